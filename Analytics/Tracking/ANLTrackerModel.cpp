/*
 * Holds the sticky parameters of a tracker and works out the rest when a hit is built. A model
 * starts with the application's default parameters; set() changes them, copyWithOverride() freezes
 * them together with one call's own, and buildDictionary() merges stored, computed and forced
 * values into the final map. Copies have their own parameters but share the identity store, so a
 * new client id written through one is seen by the others. The screen-view id and the cache buster
 * are process-wide atomics shared by all models. The model has no lock of its own, so its owner
 * must keep concurrent calls apart.
 */
#include "Analytics/Tracking/ANLTrackerModel.h"

#include "Analytics/Tracking/ANLAdIdAccess.h"
#include "Analytics/Tracking/ANLFields.h"
#include "Analytics/Tracking/ANLHitUtil.h"
#include "Analytics/Tracking/ANLIdentityStore.h"
#include "Analytics/Tracking/ANLLog.h"
#include "Analytics/Tracking/ANLStringUtil.h"

#include "platform/foundation/Bundle.h"
#include "platform/foundation/Clock.h"

#include <atomic>
#include <cstdlib>
#include <limits>
#include <mutex>

using platform::Value;

namespace {

// The screen-view id starts at a random value from 1 to 2^31 - 2.
std::atomic<int32_t>& screenViewCounter() {
    static std::atomic<int32_t> counter(static_cast<int32_t>(arc4random_uniform(2147483646u) + 1));
    return counter;
}

std::atomic<uint64_t>& cacheBusterCounter() {
    // Two 32-bit random draws fill the upper and lower half of the 64-bit start value.
    static std::atomic<uint64_t> counter((static_cast<uint64_t>(arc4random()) << 32) | arc4random());
    return counter;
}

std::optional<std::string> infoString(const Value& info, const char* key) {
    Value value = info[key];
    if (const std::string* text = value.asString()) return *text;
    return std::nullopt;
}

ANLApplicationInfo applicationInfo() {
    Value info = platform::Bundle::main().infoDictionary();
    return {infoString(info, platform::kBundleNameKey), infoString(info, platform::kBundleIdentifierKey),
            infoString(info, platform::kBundleShortVersionKey)};
}

bool isBlank(const std::optional<std::string>& text) { return !text || text->empty(); }

} // namespace

ANLTrackerModel::ANLTrackerModel(std::shared_ptr<ANLIdentityStore> dataStore)
    : parameters_(defaultParameters()), dataStore_(std::move(dataStore)) {
    // The member is tested because the argument has been moved from. After this block the store is
    // never null, which the computed values rely on.
    if (!dataStore_) {
        ANL_LOG_WARNING("nil dataStore, new dataStore instance being created for testing.");
        dataStore_ = std::make_shared<ANLMemoryIdentityStore>();
    }
}

// Takes the bundle's values as an argument instead of reading them itself. An empty name counts as
// missing and falls back to the identifier, while version and identifier are only checked for
// presence.
ANLParameters ANLTrackerModel::makeDefaultParameters(const ANLApplicationInfo& info) {
    ANLParameters defaults;
    if (!isBlank(info.name)) {
        defaults[ANLFieldAppName] = Value(*info.name);
    } else if (!isBlank(info.identifier)) {
        defaults[ANLFieldAppName] = Value(*info.identifier);
    } else {
        ANL_LOG_WARNING("could not load application name or identifier.");
    }
    if (info.version) defaults[ANLFieldAppVersion] = Value(*info.version);
    if (info.identifier) defaults[ANLFieldAppId] = Value(*info.identifier);
    defaults[ANLFieldAnlVersion] = Value(anl::kVersion);
    return defaults;
}

const ANLParameters& ANLTrackerModel::defaultParameters() {
    // Never destroyed (as below): hits may be built on the analytics thread while the process exits.
    static const auto* defaults = new ANLParameters(makeDefaultParameters(applicationInfo()));
    return *defaults;
}

const ANLParameters& ANLTrackerModel::forcedParameters() {
    static const auto* forced =
        new ANLParameters{{ANLFieldProtocolVersion, Value("1")}, {ANLFieldSdkVersion, Value("mi3.1.2")}};
    return *forced;
}

// Built anew on each call, because whether an advertising id access is registered can change while
// the process runs. The order matters: idfa() may raise the change count and replace the client
// id, so it stands before the entries that read those two, and one hit then carries matching
// values.
std::vector<ANLTrackerModel::ComputedParameter> ANLTrackerModel::computedParameters() {
    std::vector<ComputedParameter> table{{ANLFieldLanguage, &ANLTrackerModel::language}};
    if (ANLAdIdAccess::registered()) {
        table.push_back({ANLFieldIdfa, &ANLTrackerModel::idfa});
        table.push_back({ANLFieldAdTargetingEnabled, &ANLTrackerModel::adTargetingEnabled});
    } else {
        static std::once_flag reported;
        // Hits are built again and again, so the message is limited to once per process.
        std::call_once(reported, [] { ANL_LOG_VERBOSE("idfa class missing, won't collect idfa"); });
    }
    table.insert(table.end(), {{ANLFieldDeviceModelVersion, &ANLTrackerModel::deviceModelVersion},
                               {ANLFieldScreenResolution, &ANLTrackerModel::screenResolution},
                               {ANLFieldAdUnitId, &ANLTrackerModel::adUnitId},
                               {ANLFieldIdfaChangeCount, &ANLTrackerModel::crc},
                               {ANLFieldClientId, &ANLTrackerModel::clientId},
                               {ANLFieldDataSource, &ANLTrackerModel::dataSource}});
    return table;
}

std::vector<std::string> ANLTrackerModel::requiredParameters() {
    std::vector<std::string> names;
    for (const ComputedParameter& computed : computedParameters()) names.emplace_back(computed.name);
    for (const auto& entry : defaultParameters()) names.push_back(entry.first);
    return names;
}

ANLParameters ANLTrackerModel::buildDictionary() {
    ANLParameters hit;
    // The compute function runs only when nothing is stored under the name. The store updates made
    // by idfa() and crc() are therefore skipped for a hit whose parameters already hold those
    // names.
    auto requiredValue = [this](const std::string& name, auto compute) {
        auto stored = parameters_.find(name);
        if (stored != parameters_.end()) return stored->second;
        std::optional<std::string> value = compute();
        return value ? Value(*value) : Value::null();
    };
    for (const ComputedParameter& computed : computedParameters()) {
        hit[computed.name] = requiredValue(computed.name, [&] { return (this->*computed.method)(); });
    }
    // A fresh model already holds the defaults. A name can be absent after setParameters() has
    // replaced the map, and the hit then gets the null placeholder.
    for (const auto& entry : defaultParameters()) {
        hit[entry.first] = requiredValue(entry.first, [] { return std::optional<std::string>(); });
    }
    // Adds the stored names that are neither computed nor default. The forced values follow so
    // that no stored parameter can replace the protocol or SDK version.
    for (const auto& [name, value] : parameters_) hit[name] = value;
    for (const auto& [name, value] : forcedParameters()) hit[name] = value;
    // A client id can be stored yet empty, for instance after a set() without a value. It would
    // have won over the computed one above, so the identity store is asked once more.
    const Value& cid = hit[ANLFieldClientId];
    if (cid.isNull() || cid.isNil() || (cid.isString() && cid.asString()->empty())) {
        std::optional<std::string> stored = clientId();
        hit[ANLFieldClientId] = stored ? Value(*stored) : Value::null();
    }
    // Written after the merge, so a stored value under this name never survives; each build uses
    // up one number.
    hit[ANLFieldCacheBuster] = Value(cacheBuster());
    return hit;
}

std::shared_ptr<ANLTrackerModel> ANLTrackerModel::copy() const {
    // The copy goes to another thread: it shares no container with this model.
    auto model = std::make_shared<ANLTrackerModel>(*this);
    // Copying the map alone may leave nested containers shared, so each value is copied in depth.
    for (auto& entry : model->parameters_) entry.second = entry.second.deepCopy();
    return model;
}

std::shared_ptr<ANLTrackerModel> ANLTrackerModel::copyWithOverride(const ANLParameters& overlay) const {
    std::shared_ptr<ANLTrackerModel> model = copy();
    // Going through set() turns a nil entry into the null placeholder, which hides the sticky
    // value of that name in this hit.
    for (const auto& [name, value] : overlay) model->set(name, value.deepCopy());
    return model;
}

// Not const, since computing a value can write to the identity store: asking for the advertising
// id runs the same change check as building a hit.
Value ANLTrackerModel::get(const std::string& name) {
    auto stored = parameters_.find(name);
    if (stored != parameters_.end()) return stored->second;
    for (const ComputedParameter& computed : computedParameters()) {
        if (name == computed.name) {
            std::optional<std::string> value = (this->*computed.method)();
            return value ? Value(*value) : Value();
        }
    }
    return Value();
}

void ANLTrackerModel::set(const std::string& name, const Value& value) {
    parameters_[name] = value.isNil() ? Value::null() : value;
}

std::optional<std::string> ANLTrackerModel::language() { return ANLHitUtil::systemLanguage(); }

// Returns the raw identifier and, on the way, compares its hash with the stored one to notice a
// change. On first sight only the hash is stored. When the hash differs from an earlier one, the
// change count goes up by one and a new client id is generated before the hash is stored. An equal
// hash writes nothing.
std::optional<std::string> ANLTrackerModel::idfa() {
    if (!allowIDFACollection_) return std::nullopt;
    std::shared_ptr<ANLAdIdAccess> access = ANLAdIdAccess::registered();
    if (!access) return std::nullopt;
    std::optional<std::string> id = access->retrieveId();
    if (!id) return std::nullopt;
    std::string hashed = ANLHitUtil::hashIdfa(*id, clientId().value_or(""));
    std::optional<std::string> previous = dataStore_->hashedIdfa();
    if (hashed != previous) {
        if (previous) {
            // A changed identifier counts as a change and rotates the client id.
            dataStore_->setIdfaChangeCount(dataStore_->idfaChangeCount() + 1);
            dataStore_->setClientId(ANLHitUtil::generateClientId());
        }
        // Hashed again rather than reusing the value above, because the client id is an input of
        // the hash and may just have been replaced. Storing the old result would make the next
        // call see a difference and rotate the client id again.
        dataStore_->setHashedIdfa(ANLHitUtil::hashIdfa(*id, clientId().value_or("")));
    }
    return id;
}

std::optional<std::string> ANLTrackerModel::adTargetingEnabled() {
    if (!allowIDFACollection_) return std::nullopt;
    std::shared_ptr<ANLAdIdAccess> access = ANLAdIdAccess::registered();
    if (!access) return std::nullopt;
    return std::string(access->retrieveTrackingFlag() ? "1" : "0");
}

std::optional<std::string> ANLTrackerModel::deviceModelVersion() { return ANLHitUtil::deviceModelVersion(); }

std::optional<std::string> ANLTrackerModel::screenResolution() { return ANLHitUtil::systemScreenResolution(); }

std::optional<std::string> ANLTrackerModel::adUnitId() {
    return std::to_string(static_cast<uint32_t>(screenViewId()));
}

// Reports the change count and starts it over once more than 86400 seconds, one day, have passed
// since the stored time. A difference of exactly 86400 still keeps the count. Without a stored
// time 0 is used, so the first call resets the count and records the time.
std::optional<std::string> ANLTrackerModel::crc() {
    double last = dataStore_->lastChangeTimeStamp().value_or(0.0);
    double now = platform::Clock::unixNow();
    if (now - last > 86400.0) {
        dataStore_->setLastChangeTimeStamp(now);
        dataStore_->setIdfaChangeCount(0);
    }
    return ANLStringUtil::intString(dataStore_->idfaChangeCount());
}

std::optional<std::string> ANLTrackerModel::clientId() {
    std::string id = dataStore_->clientId();
    // An empty id is reported as nothing, so callers have a single case to handle.
    if (id.empty()) return std::nullopt;
    return id;
}

std::optional<std::string> ANLTrackerModel::dataSource() { return std::string("app"); }

void ANLTrackerModel::willSendScreenView() {
    std::atomic<int32_t>& counter = screenViewCounter();
    int32_t current = counter.load();
    int32_t next;
    do {
        // The test for the largest value comes first, so current + 1 is never computed where it
        // would overflow: 2147483647 goes to 1, and 41 to 42.
        next = current >= std::numeric_limits<int32_t>::max() || current + 1 <= 0 ? 1 : current + 1;
    } while (!counter.compare_exchange_weak(current, next));
}

int32_t ANLTrackerModel::screenViewId() { return screenViewCounter().load(); }

// The read and the increment are one atomic step, so hits built at the same time get different
// numbers; after the largest 64-bit value the count wraps to 0.
std::string ANLTrackerModel::cacheBuster() { return ANLStringUtil::uintString(cacheBusterCounter().fetch_add(1)); }
