// The request that carries the hits chosen for a dispatch, at every limit it
// keeps: hits of exact payload sizes (the virtual clock keeps the hit times,
// and so the payloads, fixed) one under, at and one over the GET limit, the
// hit size limit and the body limit, and the endpoint each kind of request
// goes to.

#include "Analytics/Dispatch/ANLBatchRequest.h"

#include "Analytics/Storage/ANLHitRecord.h"

#include "platform/foundation/Clock.h"
#include "platform/foundation/Date.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using platform::Value;

namespace {

constexpr size_t kGet = ANLBatchRequest::kGetPayloadLimit;

struct RequestCase {
    const char* name;
    // The payload size of each hit, the oldest first; the first one goes over http when `insecure`.
    std::vector<size_t> hitSizes;
    bool insecure;
    unsigned maxHitSize;
    unsigned maxBodySize;
    // "" when no request can carry the hits.
    const char* method;
    const char* url;
    size_t carried;
    size_t oversized;
};

class ANLBatchRequestTest : public ::testing::TestWithParam<RequestCase> {
protected:
    void SetUp() override { platform::Clock::useVirtual(1.7e9); }
    void TearDown() override { platform::Clock::useReal(); }

    // A hit stamped now (no queue time), whose payload is `size` bytes.
    static ANLHitRecord hitOfSize(size_t size, bool insecure) {
        ANLHitRecord hit{platform::Date::now(), {{"&ea", Value("x")}}, {}};
        if (insecure) hit.parameters[kANLHitUseSecureKey] = Value("0");
        const size_t shortest = ANLRequestBuilder::parametersForHit(hit).size();
        if (size > shortest) hit.parameters["&ea"] = Value(std::string(size - shortest + 1, 'x'));
        return hit;
    }
};

TEST_P(ANLBatchRequestTest, TheRequestKeepsEveryLimit) {
    const RequestCase& row = GetParam();
    ANLHitRecords hits;
    for (size_t i = 0; i < row.hitSizes.size(); ++i) {
        hits.push_back(hitOfSize(row.hitSizes[i], row.insecure && i == 0));
        ASSERT_EQ(ANLRequestBuilder::parametersForHit(hits.back()).size(), row.hitSizes[i]);
    }
    ANLDispatchSettings settings;
    settings.maxHitSize = row.maxHitSize;
    settings.maxBodySize = row.maxBodySize;
    settings.compressionStrategy = ANLRequestBuilder::None;
    const ANLCollectorEndpoints endpoints = ANLCollectorEndpoints::withBases("http://h", "https://h");

    const ANLBatchRequest made = ANLBatchRequest::make(hits, endpoints, ANLRequestBuilder(), settings);

    EXPECT_EQ(made.carried.size(), row.carried);
    EXPECT_EQ(made.oversized.size(), row.oversized);
    if (std::string(row.method).empty()) {
        EXPECT_FALSE(made.request);
        return;
    }
    ASSERT_TRUE(made.request);
    EXPECT_EQ(made.request->httpMethod(), row.method);
    EXPECT_EQ(made.request->url().substr(0, made.request->url().find('?')), row.url);
    const std::string body = ANLBatchRequest::payload(made.carried, 0, nullptr);
    if (made.request->httpMethod() == "POST") {
        ASSERT_TRUE(made.request->httpBody());
        EXPECT_EQ(std::string(made.request->httpBody()->begin(), made.request->httpBody()->end()), body);
    } else {
        EXPECT_EQ(made.request->url(), std::string(row.url) + "?" + body);
    }
}

// Two hits of 900 bytes join into 1801 bytes (the line feed counts).
INSTANTIATE_TEST_SUITE_P(
    Limits, ANLBatchRequestTest,
    ::testing::Values(
        // A single hit goes by GET while its payload is under the limit.
        RequestCase{"GetOneUnderTheLimit", {kGet - 1}, false, 0, 0, "GET", "https://h/collect", 1, 0},
        RequestCase{"PostAtTheGetLimit", {kGet}, false, 0, 0, "POST", "https://h/collect", 1, 0},
        RequestCase{"PostOneOverTheGetLimit", {kGet + 1}, false, 0, 0, "POST", "https://h/collect", 1, 0},
        RequestCase{"SingleInsecureHit", {100}, true, 0, 0, "GET", "http://h/collect", 1, 0},
        // Batches always go by POST, over the scheme of the oldest hit.
        RequestCase{"ShortBatch", {100, 100}, false, 0, 0, "POST", "https://h/batch", 2, 0},
        RequestCase{"InsecureBatch", {100, 100}, true, 0, 0, "POST", "http://h/batch", 2, 0},
        // A hit over the hit size limit is handed back, never carried.
        RequestCase{"HitOneUnderItsLimit", {499}, false, 500, 0, "GET", "https://h/collect", 1, 0},
        RequestCase{"HitAtItsLimit", {500}, false, 500, 0, "GET", "https://h/collect", 1, 0},
        RequestCase{"HitOneOverItsLimit", {501}, false, 500, 0, "", "", 0, 1},
        RequestCase{"OversizedHitLeavesTheBatch", {501, 100, 100}, false, 500, 0, "POST", "https://h/batch", 2, 1},
        // The body limit, for a single hit by GET and by POST, and for a joined batch.
        RequestCase{"GetPayloadAtTheBodyLimit", {900}, false, 0, 900, "GET", "https://h/collect", 1, 0},
        RequestCase{"GetPayloadOneOverTheBodyLimit", {900}, false, 0, 899, "", "", 1, 0},
        RequestCase{"PostBodyOneUnderTheBodyLimit", {kGet + 100}, false, 0, kGet + 101, "POST", "https://h/collect", 1, 0},
        RequestCase{"PostBodyAtTheBodyLimit", {kGet + 100}, false, 0, kGet + 100, "POST", "https://h/collect", 1, 0},
        RequestCase{"PostBodyOneOverTheBodyLimit", {kGet + 100}, false, 0, kGet + 99, "", "", 1, 0},
        RequestCase{"BatchAtTheBodyLimit", {900, 900}, false, 0, 1801, "POST", "https://h/batch", 2, 0},
        RequestCase{"BatchOneOverTheBodyLimit", {900, 900}, false, 0, 1800, "", "", 2, 0}),
    [](const ::testing::TestParamInfo<RequestCase>& info) { return std::string(info.param.name); });

} // namespace
