// The collector's record read back whole, however many hits it holds: its
// pages hold at most 2,000 hits in whole requests, and a record of 5,000
// hits of 40 pairs (more values than one JSON document may hold for the
// reader) is read page by page. A count of nothing received must mean
// nothing came.

#include "analytics/Collector.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

constexpr int kPageHits = 2000;
constexpr int kHitsPerBatch = 1000;

constexpr int kPairsPerHit = 40;

// A batch of `count` hits numbered from `first`, each of kPairsPerHit pairs, one a line.
std::string batch(int first, int count) {
    std::string filler;
    for (int pair = 1; pair < kPairsPerHit; ++pair) filler += "&cd" + std::to_string(pair) + "=x";
    std::string body;
    for (int i = first; i < first + count; ++i) body += "ea=hit" + std::to_string(i) + filler + "\n";
    return body;
}

struct RecordCase {
    const char* name;
    std::vector<int> batches; // hits in each request, in order
};

class CollectorRecordTest : public ::testing::TestWithParam<RecordCase> {};

TEST_P(CollectorRecordTest, EveryHitIsReadBackInOrder) {
    Collector collector;
    int sent = 0;
    for (const int hits : GetParam().batches) {
        collector.post("/batch", batch(sent, hits));
        sent += hits;
    }
    const std::vector<Collector::Request> requests = collector.requests();
    ASSERT_EQ(requests.size(), GetParam().batches.size());
    const std::vector<Collector::Hit> hits = collector.hits();
    ASSERT_EQ(int(hits.size()), sent);
    for (int i = 0; i < sent; ++i) ASSERT_EQ(Collector::value(hits[size_t(i)], "ea"), "hit" + std::to_string(i)) << i;
}

std::vector<int> batches(int count, int hits) { return std::vector<int>(size_t(count), hits); }

INSTANTIATE_TEST_SUITE_P(
    Pages, CollectorRecordTest,
    ::testing::Values(RecordCase{"Nothing", {}}, RecordCase{"OneHit", {1}},
                      RecordCase{"OneUnderAPage", {kHitsPerBatch, kPageHits - kHitsPerBatch - 1}},
                      RecordCase{"APage", batches(kPageHits / kHitsPerBatch, kHitsPerBatch)},
                      RecordCase{"OneOverAPage", {kHitsPerBatch, kHitsPerBatch, 1}},
                      RecordCase{"ARequestLargerThanWhatIsLeftOfAPage", {1, kHitsPerBatch, kHitsPerBatch}},
                      RecordCase{"MoreThanOneAnswerCouldHold", batches(5, kHitsPerBatch)}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
