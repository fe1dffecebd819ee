#pragma once
// One hit as the store keeps it and the dispatcher sends it: its time, its
// parameters (wire names plus the non-wire keys "anlVersion" and
// "useSecure"), and, once stored, the store's identifier for it.

#include "Analytics/Tracking/ANLParameters.h"

#include "platform/foundation/Date.h"
#include "platform/foundation/Value.h"

#include <optional>
#include <vector>

struct ANLHitRecord {
    // Nothing for a record not yet given a time.
    std::optional<platform::Date> timestamp;
    ANLParameters parameters;
    // Whatever identifies the hit in its store; nil before it is stored.
    platform::Value objectID;
};

using ANLHitRecords = std::vector<ANLHitRecord>;

// Non-wire parameter keys.
inline constexpr const char* kANLHitVersionKey = "anlVersion";
inline constexpr const char* kANLHitUseSecureKey = "useSecure";

// Whether the hit asked to be sent over plain HTTP ("useSecure" set to "0").
inline bool ANLHitIsInsecure(const ANLHitRecord& hit) {
    auto found = hit.parameters.find(kANLHitUseSecureKey);
    const std::string* text = found == hit.parameters.end() ? nullptr : found->second.asString();
    return text && *text == "0";
}
