#pragma once
// A tracker's parameter model: sticky parameters plus the values computed
// when a hit is built (client id, language, screen, device model, screen-view
// id ...). buildDictionary() turns a model into the final parameters of one
// hit; it runs on the analytics thread, on a copy the dispatcher owns.

#include "Analytics/Tracking/ANLParameters.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

class ANLIdentityStore;

// What the application bundle says about the application; absent fields are left out of hits.
struct ANLApplicationInfo {
    std::optional<std::string> name;       // display name
    std::optional<std::string> identifier; // reverse-DNS identifier
    std::optional<std::string> version;    // short version string
};

class ANLTrackerModel {
public:
    // Without a store the model keeps its client id in memory only (with a warning).
    explicit ANLTrackerModel(std::shared_ptr<ANLIdentityStore> dataStore = nullptr);

    // The final parameters of one hit: required keys (stored or computed, the
    // null placeholder when neither), then the stored parameters, then the
    // forced ones; an empty client id is replaced by the stored one; "&z" last.
    ANLParameters buildDictionary();

    // A copy on the same store; the overlay's entries are set into the copy.
    std::shared_ptr<ANLTrackerModel> copy() const;
    std::shared_ptr<ANLTrackerModel> copyWithOverride(const ANLParameters& overlay) const;

    // The stored parameter, else the computed one, else nil.
    platform::Value get(const std::string& name);
    // Stores a parameter; nil is stored as the null placeholder.
    void set(const std::string& name, const platform::Value& value);

    const ANLParameters& parameters() const { return parameters_; }
    void setParameters(ANLParameters parameters) { parameters_ = std::move(parameters); }
    bool allowIDFACollection() const { return allowIDFACollection_; }
    void setAllowIDFACollection(bool allow) { allowIDFACollection_ = allow; }
    const std::shared_ptr<ANLIdentityStore>& dataStore() const { return dataStore_; }

    // Computed values (nothing when unavailable).
    std::optional<std::string> language();
    std::optional<std::string> idfa();
    std::optional<std::string> adTargetingEnabled();
    std::optional<std::string> deviceModelVersion();
    std::optional<std::string> screenResolution();
    std::optional<std::string> adUnitId();
    std::optional<std::string> crc();
    std::optional<std::string> clientId();
    std::optional<std::string> dataSource();

    // Process-wide tables.
    static ANLParameters makeDefaultParameters(const ANLApplicationInfo& info);
    static const ANLParameters& defaultParameters();
    static const ANLParameters& forcedParameters();
    // Computed names (in order), then the default parameters' names.
    static std::vector<std::string> requiredParameters();
    // The process-wide screen-view id ("&a"): one more for every screen view,
    // back to 1 after the largest value.
    static void willSendScreenView();
    static int32_t screenViewId();
    // The process-wide cache buster ("&z"): the current value, then one more.
    static std::string cacheBuster();

private:
    using Computed = std::optional<std::string> (ANLTrackerModel::*)();
    struct ComputedParameter {
        const char* name;
        Computed method;
    };
    static std::vector<ComputedParameter> computedParameters();

    bool allowIDFACollection_ = false;
    ANLParameters parameters_;
    std::shared_ptr<ANLIdentityStore> dataStore_;
};
