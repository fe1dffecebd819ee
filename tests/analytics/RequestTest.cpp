// Compression, payloads and requests, and the reachability checker.

#include "Analytics/Dispatch/ANLCompressionUtil.h"
#include "Analytics/Dispatch/ANLReachabilityChecker.h"
#include "Analytics/Dispatch/ANLRequestBuilder.h"

#include "platform/http/Reachability.h"

#include <gtest/gtest.h>

#include <thread>

using platform::Value;

namespace {

TEST(ANLCompressionTest, EveryModeRoundTripsAndBadInputIsRefused) {
    const std::string text(5000, 'a');
    for (auto mode : {ANLCompressionUtil::Mode::Zlib, ANLCompressionUtil::Mode::Gzip, ANLCompressionUtil::Mode::RawDeflate}) {
        // zlib's own level 0 stores bytes without shrinking them, which would fail the size check
        // below. So 0, like the out-of-range 42, must still lead to real compression.
        for (int level : {ANLCompressionUtil::kDefaultLevel, 0, 1, 9, 42}) {
            auto packed = ANLCompressionUtil::compress(reinterpret_cast<const uint8_t*>(text.data()), text.size(), level, mode);
            ASSERT_TRUE(packed);
            EXPECT_LT(packed->size(), text.size());
            // Raw deflate has no header to recognise, so it needs its own call, while inflate
            // accepts both the zlib and the gzip wrapping.
            auto unpacked = mode == ANLCompressionUtil::Mode::RawDeflate ? ANLCompressionUtil::rawInflate(*packed)
                                                                         : ANLCompressionUtil::inflate(*packed);
            ASSERT_TRUE(unpacked);
            EXPECT_EQ(platform::stringFromData(*unpacked), text);
        }
    }
    auto gzip = *ANLCompressionUtil::gzip(text);
    // 0x1f 0x8b are the two bytes that open a gzip stream.
    EXPECT_EQ(gzip[0], 0x1f);
    EXPECT_EQ(gzip[1], 0x8b);
    EXPECT_FALSE(ANLCompressionUtil::gzip(""));
    EXPECT_FALSE(ANLCompressionUtil::inflate(platform::Data{1, 2, 3, 4}));
    // Half a stream has no end marker or checksum, so it is refused rather than returned as
    // partial text.
    platform::Data cut(gzip.begin(), gzip.begin() + gzip.size() / 2);
    EXPECT_FALSE(ANLCompressionUtil::inflate(cut));
    platform::Data trailing = gzip;
    // One extra byte is enough for refusal: the input must be a single stream and nothing after
    // it.
    trailing.push_back(0);
    EXPECT_FALSE(ANLCompressionUtil::inflate(trailing));
    // A small bomb stays within the limit it is given.
    auto bomb = *ANLCompressionUtil::gzip(std::string(1 << 20, '\0'));
    // The data unpacks to 1048576 bytes against a limit of 1000. The answer is no value, not the
    // first 1000 bytes.
    EXPECT_FALSE(ANLCompressionUtil::inflate(bomb.data(), bomb.size(), false, 1000));
}

// Keys starting with "&" go out without it, sorted by name, and keys without it, such as
// useSecure, stay behind. A null value drops its parameter, while an empty one leaves the bare
// name "el". The times and then z follow the sorted part.
TEST(ANLRequestBuilderTest, PayloadsKeepWireParametersInOrderWithTimesLast) {
    ANLHitRecord hit;
    hit.timestamp = platform::Date::fromUnixTime(1000.5);
    hit.parameters = {{"&t", Value("screenview")}, {"&cd", Value("Home")}, {"&z", Value("7")},
                      {"&ni", Value::null()},      {"&el", Value("")},     {"anlVersion", Value("3.12")},
                      {"useSecure", Value("0")},   {"&ev", Value(int64_t(5))}, {"&ul", Value("a b&c")}};
    // ht is the hit's time in milliseconds, 1000.5 s giving 1000500. qt is the wait until now:
    // 1002.0 - 1000.5 = 1.5 s, so 1500.
    EXPECT_EQ(ANLRequestBuilder::parametersForHit(hit, 1002.0),
              "cd=Home&el&ev=5&t=screenview&ul=a+b%26c&ht=1000500&qt=1500&z=7");
    // A hit from the future has no queue time.
    EXPECT_EQ(ANLRequestBuilder::parametersForHit(hit, 900.0),
              "cd=Home&el&ev=5&t=screenview&ul=a+b%26c&ht=1000500&z=7");
}

TEST(ANLRequestBuilderTest, GetAndPostRequestsCarryTheirHeaders) {
    ANLRequestBuilder builder;
    builder.setUserAgent("Agent/1");
    platform::URLRequest get = builder.requestGetUrl("http://h/collect", "v=1&t=x");
    EXPECT_EQ(get.httpMethod(), "GET");
    EXPECT_EQ(get.url(), "http://h/collect?v=1&t=x");
    EXPECT_EQ(get.valueForHTTPHeaderField("Content-Type"), "application/x-www-form-urlencoded; charset=UTF-8");
    EXPECT_EQ(get.valueForHTTPHeaderField("User-Agent"), "Agent/1");
    EXPECT_FALSE(get.httpBody());

    const std::string payload(3000, 'p');
    struct Case {
        // A plain unsigned lets the table pass 7, which is none of the builder's modes used here;
        // the body then goes uncompressed and without an encoding header.
        unsigned compression;
        std::optional<std::string> encoding;
    } cases[] = {{ANLRequestBuilder::Gzip, "gzip"}, {ANLRequestBuilder::Deflate, "deflate"}, {ANLRequestBuilder::None, std::nullopt}, {7, std::nullopt}};
    for (const Case& c : cases) {
        platform::URLRequest post = builder.requestPostUrl("http://h/batch", payload, c.compression);
        EXPECT_EQ(post.httpMethod(), "POST");
        EXPECT_EQ(post.url(), "http://h/batch");
        EXPECT_EQ(post.valueForHTTPHeaderField("Content-Encoding"), c.encoding);
        ASSERT_TRUE(post.httpBody());
        // The length is that of the body as sent, after compression, not the 3000 bytes of the
        // payload.
        EXPECT_EQ(post.valueForHTTPHeaderField("Content-Length"), std::to_string(post.httpBody()->size()));
        auto body = c.encoding ? ANLCompressionUtil::inflate(*post.httpBody()) : std::optional(*post.httpBody());
        ASSERT_TRUE(body);
        EXPECT_EQ(platform::stringFromData(*body), payload);
    }
    // Nothing to compress: the body goes as it is, never empty-but-encoded.
    platform::URLRequest empty = builder.requestPostUrl("http://h/batch", "", ANLRequestBuilder::Gzip);
    EXPECT_EQ(empty.valueForHTTPHeaderField("Content-Encoding"), std::nullopt);
    EXPECT_EQ(empty.valueForHTTPHeaderField("Content-Length"), "0");
}

// Without bit 0x2 the status is 1. 0x2 alone gives 2, and adding 0x40000 gives 3. Bit 0x4 takes
// 0x6 back to 1 unless 0x8 or 0x20 is there too, as in 0xE and 0x26. Adding 0x10 to 0x26 makes
// 0x36, which is 1 again.
TEST(ANLReachabilityCheckerTest, FlagsBecomeStatuses) {
    struct Case {
        uint32_t flags;
        int status;
    } cases[] = {{0x0, 1}, {0x2, 2}, {0x40002, 3}, {0x26, 2}, {0x6, 1}, {0x36, 1}, {0xE, 2}, {0x4, 1}};
    for (const Case& c : cases) EXPECT_EQ(ANLReachabilityChecker::statusForFlags(c.flags), c.status) << c.flags;
}

// A platform table that records the callback instead of watching the network.
std::function<void(uint32_t)> gCallback;
// The entries are positional. The second keeps the checker's callback in gCallback, through which
// the test plays the network, and the last clears it. The callback lives at namespace scope, so
// the lambdas need no captures.
const ANLReachabilityApi kFakeApi = {
    [](const std::string& host) -> ANLReachabilityApi::Handle { return platform::Reachability::withName(host); },
    [](const ANLReachabilityApi::Handle&, std::function<void(uint32_t)> callback) {
        gCallback = std::move(callback);
        return true;
    },
    [](const ANLReachabilityApi::Handle&) { return true; },
    [](const ANLReachabilityApi::Handle&) {},
    [](const ANLReachabilityApi::Handle&) { gCallback = nullptr; },
};

// Keeps statuses in the order they arrive, so a test can check for repeats as well as values.
struct RecordingDelegate : ANLReachabilityDelegate {
    void reachabilityStatusChanged(ANLReachabilityChecker&, int status) override { statuses.push_back(status); }
    std::vector<int> statuses;
};

TEST(ANLReachabilityCheckerTest, ChangesReachTheDelegateOnceEachAndTheTableIsFixedWhileRunning) {
    // With no delegate and an empty host, make gives no checker.
    EXPECT_FALSE(ANLReachabilityChecker::make({}, ""));
    auto delegate = std::make_shared<RecordingDelegate>();
    auto checker = ANLReachabilityChecker::make(delegate, "collector.example");
    ASSERT_TRUE(checker);
    checker->setReachabilityApi(&kFakeApi);
    ASSERT_TRUE(checker->start());
    EXPECT_TRUE(checker->isActive());
    // Ignored while the checker runs. Swapping the table now would send the later stop to
    // functions that never saw the callback being set.
    checker->setReachabilityApi(ANLReachabilityApi::platformApi());
    EXPECT_EQ(checker->reachabilityApi(), &kFakeApi);
    // The second 0x2 leaves the status at 2 and is not reported, so four calls give three entries:
    // 2, 1 and 3.
    for (uint32_t flags : {0x2u, 0x2u, 0x0u, 0x40002u}) gCallback(flags);
    EXPECT_EQ(delegate->statuses, (std::vector<int>{2, 1, 3}));
    checker->stop();
    EXPECT_FALSE(checker->isActive());
    // 0 is a status that none of the flag cases above produces, so a stopped checker can be told
    // from an unreachable host.
    EXPECT_EQ(checker->reachabilityStatus(), 0);
    // An empty callback shows that stop ran the table's last entry.
    EXPECT_FALSE(gCallback);
}

#if WT_SEQUENCE_CHECKS
// The platform reports on the main run loop; a report from elsewhere aborts debug builds.
TEST(ANLReachabilityCheckerDeathTest, FlagsFromAnotherThreadAbortNamingTheChecker) {
    // In this style GoogleTest starts the test program again for the death check instead of just
    // forking, which is unreliable once other threads exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto checker = ANLReachabilityChecker::make(std::make_shared<RecordingDelegate>(), "collector.example");
    ASSERT_TRUE(checker);
    // The statement runs in a child process, so its abort leaves this checker untouched. The ".*"
    // parts stand for thread descriptions that vary between runs.
    EXPECT_DEATH(std::thread([&] { checker->reachabilityFlagsChanged(0x2u); }).join(),
                 "ANLReachabilityChecker::reachabilityFlagsChanged called on thread .* but ANLReachabilityChecker "
                 "belongs to thread .*the main thread");
    // The same call is accepted here even though the checker was not started, so the thread alone
    // decides.
    checker->reachabilityFlagsChanged(0x2u);
    EXPECT_EQ(checker->reachabilityStatus(), 2) << "on the main thread";
}
#endif

} // namespace
