// The intake stores hits in passes of at most kHitsPerPass, oldest first,
// and says whether more wait behind a pass.
#include "Analytics/Dispatch/ANLHitIntake.h"
#include "Analytics/Storage/ANLHitStore.h"
#include "Analytics/Tracking/ANLIdentityStore.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Keeps what it is given; every save succeeds.
class KeepingHitStore : public ANLHitStore, public ANLMemoryIdentityStore {
public:
    // Appends, so `added` keeps the order of storing across passes.
    void addHits(const ANLHitRecords& hits) override { added.insert(added.end(), hits.begin(), hits.end()); }
    bool save(platform::ErrorPtr*) override { return true; }
    // Ignores the limit and returns everything added so far.
    std::optional<ANLHitRecords> fetchHitsWithLimit(size_t, platform::ErrorPtr*) override { return added; }
    // Reports success but removes nothing, so `added` and hitCount() never shrink.
    bool deleteHitsWithIds(const std::vector<platform::Value>&, platform::ErrorPtr*) override { return true; }
    bool deleteAllHits(platform::ErrorPtr*) override { return true; }
    int64_t hitCount(platform::ErrorPtr*) override { return int64_t(added.size()); }
    int64_t heldHitCount() override { return 0; }
    void setHitsInFlight(const std::vector<platform::Value>&) override {}
    // The base is named explicitly here and in the identity methods below, since the plain name
    // would call this override again without end.
    std::string clientId() override { return ANLMemoryIdentityStore::clientId(); }
    void setClientId(const std::string& id) override { ANLMemoryIdentityStore::setClientId(id); }
    std::optional<std::string> hashedIdfa() override { return ANLMemoryIdentityStore::hashedIdfa(); }
    void setHashedIdfa(const std::string& idfa) override { ANLMemoryIdentityStore::setHashedIdfa(idfa); }
    int64_t idfaChangeCount() override { return ANLMemoryIdentityStore::idfaChangeCount(); }
    void setIdfaChangeCount(int64_t count) override { ANLMemoryIdentityStore::setIdfaChangeCount(count); }
    std::optional<double> lastChangeTimeStamp() override { return ANLMemoryIdentityStore::lastChangeTimeStamp(); }
    void setLastChangeTimeStamp(double seconds) override { ANLMemoryIdentityStore::setLastChangeTimeStamp(seconds); }

    ANLHitRecords added;
};

// Needs a string under "dp"; the test puts each hit's insertion number there, so the text gives
// its place in the order.
std::string pageOf(const ANLHitRecord& hit) { return *hit.parameters.at("dp").asString(); }

} // namespace

TEST(ANLHitIntakeTest, APassStoresAtMostItsBoundOldestFirstAndSaysWhatWaits) {
    constexpr size_t bound = ANLHitIntake::kHitsPerPass;
    // One below, at and one above the bound: a full pass with nothing behind it must not report
    // more.
    for (const size_t waiting : {bound - 1, bound, bound + 1}) {
        SCOPED_TRACE(std::to_string(waiting) + " hits waiting");
        auto store = std::make_shared<KeepingHitStore>();
        ANLHitIntake intake(store, nullptr);
        // No pass runs inside this loop, so the queue stops being empty just once, at i == 0.
        for (size_t i = 0; i < waiting; ++i)
            EXPECT_EQ(intake.add(ANLParameters{{"dp", platform::Value(std::to_string(i))}}), i == 0)
                << "only the first waiting hit asks for a pass";

        bool more = false;
        const ANLHitRecords first = intake.storeWaiting(&more);
        // Asserted, so a wrong size ends the test before front() and back() could touch an empty
        // result.
        ASSERT_EQ(first.size(), std::min(waiting, bound));
        EXPECT_EQ(more, waiting > bound);
        EXPECT_EQ(pageOf(first.front()), "0");
        EXPECT_EQ(pageOf(first.back()), std::to_string(first.size() - 1));
        EXPECT_EQ(store->added.size(), first.size()) << "a pass stores what it returns";

        // With bound + 1 waiting, the first pass takes hits 0 to bound - 1 and this one takes the
        // single hit numbered bound; in the other two cases it finds nothing.
        const ANLHitRecords rest = intake.storeWaiting(&more);
        EXPECT_EQ(rest.size(), waiting - first.size());
        // After bound + 1 hits `more` was still true, so this also shows that the second pass
        // writes the flag.
        EXPECT_FALSE(more);
        if (!rest.empty()) {
            EXPECT_EQ(pageOf(rest.front()), std::to_string(bound));
        }
    }
}
