#pragma once
// Keeps the data-layer values pushed with a lifetime in an SQLite file in the
// Library directory ("tagmanager.db" for the default store), one row per
// flattened pair with its expiry in milliseconds since 1970, oldest rows
// evicted first above the row limit. Every database step runs on one private
// serial operation queue that opens the file, works and closes it again.

#include "TagManager/DataLayer/TAGDataLayerPersistentStore.h"

#include "platform/foundation/Data.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform {
class OperationQueue;
}

// One pair in stored form: the dotted key and the value's keyed archive.
struct TAGKeyAndSerialized {
    std::string key;
    platform::Data serialized;

    std::string description() const;
};

class TAGDataLayerPersistentStoreImpl : public TAGDataLayerPersistentStore {
public:
    static constexpr const char* kDefaultDatabaseName = "tagmanager.db";
    static constexpr uint32_t kDefaultMaxNumStoredItems = 2000;

    TAGDataLayerPersistentStoreImpl();
    TAGDataLayerPersistentStoreImpl(std::string databaseName, uint32_t maxNumStoredItems,
                                    std::shared_ptr<platform::OperationQueue> operationQueue);
    ~TAGDataLayerPersistentStoreImpl() override;

    void saveKeyValues(const std::vector<TAGKeyValue>& keyValues, uint64_t lifetimeInMillis) override;
    void loadSaved(std::function<void(std::vector<TAGKeyValue>)> onKeyValuesLoaded) override;
    void clearKeysWithPrefix(const std::string& prefix) override;

    const std::string& databaseName() const { return databaseName_; }
    // The file the store works on: the Library directory joined with the name.
    std::string databasePath() const;
    uint32_t maxNumStoredItems() const;
    void setMaxNumStoredItems(uint32_t count);
    const std::shared_ptr<platform::OperationQueue>& operationQueue() const { return operationQueue_; }
    // Waits until every queued database step has run (tests, shutdown).
    void waitUntilIdle();

    // Milliseconds since 1970 on the platform clock.
    static double currentTimeInMilliseconds();
    // now + lifetime, saturating at the largest expiry instead of wrapping.
    static uint64_t expiryFor(double nowMillis, uint64_t lifetimeInMillis);

private:
    class Connection;

    const std::string databaseName_;
    std::shared_ptr<Connection> connection_;
    const std::shared_ptr<platform::OperationQueue> operationQueue_;
};
