// When a kept answer stops being fresh: every source of its lifetime
// (max-age, Expires, Last-Modified), the request's own max-age and no-cache,
// and the Age field, each one second under, at and one over its limit.
// Times are explicit, so nothing depends on the clock.

#include "platform/http/HTTPCacheRules.h"

#include <gtest/gtest.h>

#include <ctime>
#include <string>

namespace {

using platform::CachedURLResponse;
using platform::Data;
using platform::HTTPHeaders;
using platform::HTTPURLResponse;
using platform::URLRequest;

// When the kept answer arrived (and was asked for).
constexpr double kArrived = 1'000'000'000;

// Formats a time as an HTTP date, always in GMT. The cast drops fractions, so whole seconds must
// be passed for a limit to land exactly: 1'000'000'000 gives "Sun, 09 Sep 2001 01:46:40 GMT".
std::string httpDate(double secondsSince1970) {
    const time_t when = static_cast<time_t>(secondsSince1970);
    std::tm parts{};
    gmtime_r(&when, &parts);
    char text[64];
    std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &parts);
    return text;
}

// One row of the table: the headers kept with the answer, the headers of the request that would
// reuse it, and the moment of asking.
struct FreshnessCase {
    const char* what;
    HTTPHeaders response;
    HTTPHeaders request;
    // Seconds since the answer arrived.
    double elapsed;
    // The expected verdict, compared with what isFresh returns.
    bool fresh;
};

// Runs each row through isFresh with a response and request built for it alone. The answer's own
// lifetime is exclusive: with max-age=100 it is fresh at 99 seconds and stale at 100. The
// request's max-age is inclusive: with 50 it still accepts an age of 50 and refuses 51, which is
// why a request max-age of 0 accepts an answer at the very second it arrived.
TEST(CacheFreshnessLimitsTest, AKeptAnswerIsFreshUntilItsAgeReachesItsLifetime) {
    // A Date equal to the arrival adds no age of its own, so in the rows that use it elapsed is
    // the whole age.
    const std::string dated = httpDate(kArrived);
    // Worked limits: a Last-Modified 1000 seconds before Date gives a tenth of that, 100 seconds.
    // One 20 days before would give 172800, but the cap of a day holds it to 86400. An Age of 30
    // uses up part of max-age=100, leaving 70 seconds after arrival, and a Date 30 seconds before
    // the arrival does the same. The malformed max-age has a letter O between its digits.
    const FreshnessCase cases[] = {
        {"max-age, a second before", {{"Cache-Control", "max-age=100"}}, {}, 99, true},
        {"max-age, at", {{"Cache-Control", "max-age=100"}}, {}, 100, false},
        {"max-age, a second after", {{"Cache-Control", "max-age=100"}}, {}, 101, false},
        {"max-age 0", {{"Cache-Control", "max-age=0"}}, {}, 0, false},
        {"the smaller of two max-ages", {{"Cache-Control", "max-age=100, max-age=10"}}, {}, 10, false},
        {"the smaller of two max-ages, before", {{"Cache-Control", "max-age=10, MAX-AGE=100"}}, {}, 9, true},
        {"quoted max-age", {{"Cache-Control", "max-age=\"100\""}}, {}, 99, true},
        {"malformed max-age is stale", {{"Cache-Control", "max-age=1O0"}}, {}, 0, false},
        {"negative max-age is stale", {{"Cache-Control", "max-age=-100"}}, {}, 0, false},
        {"huge max-age is very long", {{"Cache-Control", "max-age=99999999999999999999"}}, {}, 1e9, true},
        {"max-age wins over Expires",
         {{"Cache-Control", "max-age=100"}, {"Date", dated}, {"Expires", httpDate(kArrived + 10)}}, {}, 50, true},
        {"Expires, a second before", {{"Date", dated}, {"Expires", httpDate(kArrived + 100)}}, {}, 99, true},
        {"Expires, at", {{"Date", dated}, {"Expires", httpDate(kArrived + 100)}}, {}, 100, false},
        {"Expires before Date", {{"Date", dated}, {"Expires", httpDate(kArrived - 100)}}, {}, 0, false},
        {"invalid Expires is stale", {{"Date", dated}, {"Expires", "0"}}, {}, 0, false},
        {"Last-Modified, a tenth of its age",
         {{"Date", dated}, {"Last-Modified", httpDate(kArrived - 1000)}}, {}, 99, true},
        {"Last-Modified, at a tenth", {{"Date", dated}, {"Last-Modified", httpDate(kArrived - 1000)}}, {}, 100, false},
        {"Last-Modified, a day at most, before",
         {{"Date", dated}, {"Last-Modified", httpDate(kArrived - 20 * 86400)}}, {}, 86399, true},
        {"Last-Modified, a day at most, at",
         {{"Date", dated}, {"Last-Modified", httpDate(kArrived - 20 * 86400)}}, {}, 86400, false},
        {"Last-Modified in the future", {{"Date", dated}, {"Last-Modified", httpDate(kArrived + 100)}}, {}, 0, false},
        {"no lifetime at all", {}, {}, 0, false},
        {"request max-age, at", {{"Cache-Control", "max-age=100"}}, {{"Cache-Control", "max-age=50"}}, 50, true},
        {"request max-age, a second after",
         {{"Cache-Control", "max-age=100"}},
         {{"Cache-Control", "max-age=50"}},
         51,
         false},
        {"request max-age 0, at once", {{"Cache-Control", "max-age=100"}}, {{"Cache-Control", "max-age=0"}}, 0, true},
        {"request max-age 0, a second on",
         {{"Cache-Control", "max-age=100"}},
         {{"Cache-Control", "max-age=0"}},
         1,
         false},
        {"request max-age longer than the lifetime",
         {{"Cache-Control", "max-age=10"}},
         {{"Cache-Control", "max-age=100"}},
         10,
         false},
        {"request no-cache", {{"Cache-Control", "max-age=100"}}, {{"Cache-Control", "no-cache"}}, 0, false},
        {"request Pragma no-cache", {{"Cache-Control", "max-age=100"}}, {{"Pragma", "no-cache"}}, 0, false},
        {"request Pragma under Cache-Control",
         {{"Cache-Control", "max-age=100"}},
         {{"Cache-Control", "max-age=100"}, {"Pragma", "no-cache"}},
         0,
         true},
        {"response no-cache", {{"Cache-Control", "no-cache, max-age=100"}}, {}, 0, false},
        {"Age counts, before", {{"Cache-Control", "max-age=100"}, {"Age", "30"}}, {}, 69, true},
        {"Age counts, at", {{"Cache-Control", "max-age=100"}, {"Age", "30"}}, {}, 70, false},
        {"a Date in the past counts", {{"Cache-Control", "max-age=100"}, {"Date", httpDate(kArrived - 30)}}, {}, 70,
         false},
    };
    for (const auto& test : cases) {
        CachedURLResponse cached(HTTPURLResponse("http://127.0.0.1/r", 200, test.response), Data());
        // With both times the same, no delay between asking and arrival can add to the age.
        cached.setDates(kArrived, kArrived);
        URLRequest request("http://127.0.0.1/r");
        // setValue takes the value first and the field name second, the reverse of the pair it is
        // given here.
        for (const auto& [name, value] : test.request.fields()) request.setValue(value, name);
        // The present is passed in as arrival plus elapsed, and whole seconds of this size are
        // exact in a double, so the rows at a limit don't suffer from rounding. EXPECT lets the
        // remaining rows run after a failure, and the label tells which one failed.
        EXPECT_EQ(platform::http_detail::isFresh(cached, request, kArrived + test.elapsed), test.fresh) << test.what;
    }
}

} // namespace
