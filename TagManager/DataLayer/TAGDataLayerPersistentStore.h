#pragma once
// What the data layer needs of a store for values pushed with a lifetime, the
// flattened pairs it saves, and the store that keeps nothing.

#include "platform/foundation/Value.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// One flattened pair: a dotted key path and its leaf value.
struct TAGKeyValue {
    std::string key;
    platform::Value value;

    bool operator==(const TAGKeyValue& other) const { return key == other.key && value == other.value; }
};

class TAGDataLayerPersistentStore {
public:
    virtual ~TAGDataLayerPersistentStore() = default;
    virtual void saveKeyValues(const std::vector<TAGKeyValue>& keyValues, uint64_t lifetimeInMillis) = 0;
    // Delivers the saved pairs once, on whatever thread the store works on.
    virtual void loadSaved(std::function<void(std::vector<TAGKeyValue>)> onKeyValuesLoaded) = 0;
    virtual void clearKeysWithPrefix(const std::string& prefix) = 0;
};

// Saves nothing; loading answers an empty list at once, on the calling thread.
class TAGNoopDataLayerPersistentStore : public TAGDataLayerPersistentStore {
public:
    void saveKeyValues(const std::vector<TAGKeyValue>&, uint64_t) override {}
    void loadSaved(std::function<void(std::vector<TAGKeyValue>)> onKeyValuesLoaded) override {
        onKeyValuesLoaded({});
    }
    void clearKeysWithPrefix(const std::string&) override {}
};
