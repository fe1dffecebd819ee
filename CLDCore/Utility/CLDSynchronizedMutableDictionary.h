#pragma once
// A map that many threads may use at once: every operation runs, one at a
// time, on the object's own serial queue. Do not call an object's operations
// from its own queue (from inside another of its operations).

#include "platform/foundation/Value.h"

#include <map>
#include <memory>
#include <vector>

namespace platform {
class DispatchQueue;
}

class CLDSynchronizedMutableDictionary {
public:
    CLDSynchronizedMutableDictionary();

    // The object stored under the key, or nil.
    platform::Value objectForKey(const platform::Value& key) const;
    // Replaces any earlier object under the key. A nil key or object is ignored.
    void setObjectForKey(const platform::Value& object, const platform::Value& key);
    void removeObjectForKey(const platform::Value& key);
    // The keys at this moment, in the map's order.
    std::vector<platform::Value> allKeys() const;

private:
    platform::Dictionary dictionary_;
    std::shared_ptr<platform::DispatchQueue> dispatchQueue_;
};
