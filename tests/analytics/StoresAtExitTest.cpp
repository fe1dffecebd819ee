// The analytics thread stores and numbers hits until the process ends: it
// goes on while exit destroys the program's static objects. What the stores
// read then (the properties store's statements and columns, the object
// store's table and key names) must still be there.
#include "Analytics/Storage/ANLAnalyticsPropertiesStore.h"
#include "Analytics/Storage/ANLDataStore.h"
#include "Analytics/Storage/ANLSqlStore.h"

#include "platform/foundation/Date.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>

namespace {

struct Stores {
    std::shared_ptr<ANLDataStore> hits;
    std::shared_ptr<ANLAnalyticsPropertiesStore> properties;
};
// Kept for the whole process, as the application's dispatcher keeps its stores.
Stores* stores = nullptr;

bool useTheStores() {
    ANLHitRecord hit;
    hit.timestamp = platform::Date::now();
    hit.parameters = {{"&t", platform::Value("event")}};
    stores->hits->addHits({hit});
    return stores->hits->save(nullptr) && stores->hits->hitCount(nullptr) > 0 &&
           stores->properties->nextHitNumberForTrackingId("UA-TEST-1", "client").has_value();
}

// Runs after every static object made later than its registration has been
// destroyed, as the analytics thread would at that moment.
void useTheStoresDuringExit() {
    if (!useTheStores()) std::_Exit(3);
}

// A fresh process: the stores' static objects are first made after the
// handler is registered, so exit destroys them before it runs.
[[noreturn]] void storeAndExit(const std::string& directory) {
    std::atexit(useTheStoresDuringExit);
    auto sqlStore = ANLSqlStore::make("analytics-aux-v4.sql", directory);
    stores = new Stores;
    stores->hits = ANLDataStore::make(directory);
    stores->properties = ANLAnalyticsPropertiesStore::make(sqlStore);
    std::exit(useTheStores() ? 0 : 2);
}

} // namespace

TEST(StoresAtExitDeathTest, HitsAreStoredAndNumberedWhileTheProcessExits) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    char pattern[] = "/tmp/analytics-at-exit-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::string directory = pattern;
    EXPECT_EXIT(storeAndExit(directory), ::testing::ExitedWithCode(0), "");
    std::filesystem::remove_all(directory);
}
