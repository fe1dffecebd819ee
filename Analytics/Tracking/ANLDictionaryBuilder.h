#pragma once
// Assembles one hit's parameters before they go to ANLTracker::send(). The
// factories set the hit type and every parameter of their kind (absent
// arguments become the null placeholder); build() flattens the ecommerce
// parts into indexed names.

#include "Analytics/Tracking/ANLEcommerce.h"
#include "Analytics/Tracking/ANLParameters.h"

#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class ANLDictionaryBuilder {
public:
    using Text = std::optional<std::string>;

    ANLDictionaryBuilder() = default;

    static ANLDictionaryBuilder createAppView();
    static ANLDictionaryBuilder createScreenView();
    static ANLDictionaryBuilder createEvent(const Text& category, const Text& action, const Text& label,
                                            const platform::Value& value);
    static ANLDictionaryBuilder createException(const Text& description, const platform::Value& fatal);
    static ANLDictionaryBuilder createItem(const Text& transactionId, const Text& name, const Text& sku,
                                           const Text& category, const platform::Value& price,
                                           const platform::Value& quantity, const Text& currencyCode);
    static ANLDictionaryBuilder createSocial(const Text& network, const Text& action, const Text& target);
    // The interval goes out as the number's text, in whatever unit the caller used.
    static ANLDictionaryBuilder createTiming(const Text& category, const platform::Value& interval, const Text& name,
                                             const Text& label);
    static ANLDictionaryBuilder createTransaction(const Text& transactionId, const Text& affiliation,
                                                  const platform::Value& revenue, const platform::Value& tax,
                                                  const platform::Value& shipping, const Text& currencyCode);

    // Stores a string (the null placeholder for none) under a name.
    ANLDictionaryBuilder& set(const Text& value, const std::string& name);
    // The same without recording usage (the SDK's own calls).
    ANLDictionaryBuilder& anlSet(const Text& value, const std::string& name);
    // Stores every string or null entry; other values are skipped with a warning.
    ANLDictionaryBuilder& setAll(const ANLParameters& parameters);
    // The stored string; nothing for the null placeholder, nothing plus a warning for anything else.
    Text get(const std::string& name) const;
    // Campaign parameters ("utm_source" ...) from a URL's query, or from the text itself when it has none.
    ANLDictionaryBuilder& setCampaignParametersFromUrl(const std::string& url);

    ANLDictionaryBuilder& setProductAction(std::shared_ptr<ANLEcommerceProductAction> action);
    // A missing product or promotion is ignored with a warning.
    ANLDictionaryBuilder& addProduct(std::shared_ptr<ANLEcommerceProduct> product);
    ANLDictionaryBuilder& addProductImpression(std::shared_ptr<ANLEcommerceProduct> product, const Text& listName,
                                               const Text& source);
    ANLDictionaryBuilder& addPromotion(std::shared_ptr<ANLEcommercePromotion> promotion);

    // The hit's parameters; the builder is unchanged, so build() may be called again.
    ANLParameters build() const;

    const ANLParameters& parameters() const { return parameters_; }

private:
    struct ImpressionList {
        std::string name;
        std::string source;
        std::vector<std::shared_ptr<ANLEcommerceProduct>> products;
    };

    // A hit of `hitType` holding `fields` (wire name, wire value), counted as
    // `action` in the usage record.
    static ANLDictionaryBuilder createHit(const char* action, const char* hitType,
                                          std::initializer_list<std::pair<const char*, platform::Value>> fields = {});

    ANLParameters parameters_;
    // In order of first use; the source is the one given with the list's first product.
    std::vector<ImpressionList> impressionLists_;
    std::vector<std::shared_ptr<ANLEcommerceProduct>> products_;
    std::vector<std::shared_ptr<ANLEcommercePromotion>> promotions_;
    std::shared_ptr<ANLEcommerceProductAction> productAction_;
};
