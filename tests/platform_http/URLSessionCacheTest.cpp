// Data tasks through a URL cache against tests/servers/cache_server.py, whose
// answers carry scripted caching fields and count the requests. Ages come
// from the virtual clock, started at the server's real time.

#include "platform/foundation/Clock.h"
#include "platform/http/URLCache.h"
#include "platform/http/URLSession.h"
#include "servers/ServerProcess.h"
#include "SessionFixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <map>
#include <memory>
#include <sstream>

using namespace platform;
using testing_support::RecordingDelegate;
using testing_support::SessionUnderTest;

namespace {

// The virtual clock is advanced in nanoseconds, so a row's wait of 200 becomes 200'000'000'000,
// which needs the 64-bit type.
constexpr int64_t kSecond = 1'000'000'000;

// Answers the cache's question as a test says; records that it was asked.
class CachingDelegate : public RecordingDelegate {
public:
    // Left unset, the delegate declines to answer and the session decides by itself. An empty
    // optional refuses to keep the answer, and a filled one is kept in place of what was proposed.
    // Tests set it between loads, while nothing is in flight.
    std::function<std::optional<CachedURLResponse>(const CachedURLResponse&)> onWillCache;

    // The result says whether the delegate takes the question: false leaves completion uncalled,
    // true goes with exactly one call of it, made here before returning. The question is recorded
    // in both cases, so "will cache" shows up in the events even when no handler is set.
    bool willCacheResponse(const SessionPtr&, const TaskPtr&, const CachedURLResponse& proposed,
                           const std::function<void(std::optional<CachedURLResponse>)>& completion) override {
        record("will cache");
        if (!onWillCache) return false;
        completion(onWillCache(proposed));
        return true;
    }
};

// What one finished load left behind, copied out of the delegate and the task so that the next
// load may clear the recorder without changing it.
struct Load {
    int64_t error = 0;
    int status = 0;
    std::string body;
    std::vector<std::string> events;
    std::shared_ptr<const HTTPURLResponse> response; // as the task ended with it
};

// One server process serves the whole suite, while the cache, the session and the delegate are new
// for each test. The server's counts therefore outlive a test: a resource name must be used by one
// test only, or its first body would no longer end in 1.
class URLSessionCacheTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { server() = std::make_unique<testing_support::ServerProcess>("cache_server.py", std::vector<std::string>{}); }
    // Ends the server object with the suite instead of leaving it to the destruction of statics at
    // exit.
    static void TearDownTestSuite() { server().reset(); }

    // Reads the system clock directly, so it keeps real time while Clock is virtual; the
    // difference between the two is the skew that load() sends.
    static double realNow() { return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count(); }
    // Virtual time restarts at the server's (real) time, whole seconds as its dates have.
    static void restartClock() { Clock::useVirtual(std::floor(realNow())); }

    // The clock turns virtual before the cache and the session exist, so neither sees real time
    // first. The cache has 1 MiB of memory and no disk, so nothing it keeps can reach the next
    // test.
    void SetUp() override {
        restartClock();
        cache = std::make_shared<URLCache>(1 << 20, 0, std::string());
        auto configuration = URLSessionConfiguration::defaultConfiguration();
        configuration.setURLCache(cache);
        delegate = std::make_shared<CachingDelegate>();
        session = URLSession::create(configuration, delegate);
    }
    // Waits until the delegate has heard of the invalidation before real time comes back, so the
    // session has finished with its tasks while the clock is still the virtual one.
    void TearDown() override {
        session->invalidateAndCancel();
        delegate->waitFor([&] { return delegate->invalidated; });
        Clock::useReal();
    }

    // Takes the delegate's mutex itself, so it is called outside a block that already holds it, as
    // load() does.
    size_t completedCount() {
        std::lock_guard lock(delegate->mutex);
        return delegate->completed.size();
    }

    static std::string url(const std::string& path) { return "http://127.0.0.1:" + std::to_string(server()->port()) + path; }

    // Runs one data task to its end and gathers what it left. Events and body are cleared first,
    // but the list of completions keeps growing over the test, so the wait is for one more than
    // there were: after two loads, the third waits for 3.
    Load load(URLRequest request) {
        {
            std::lock_guard lock(delegate->mutex);
            delegate->events.clear();
            delegate->body.clear();
        }
        auto task = session->dataTask(std::move(request));
        // Read before resume(): a quick answer could otherwise be counted already, and the wait
        // would be for a completion that does not come.
        const size_t before = completedCount();
        task->resume();
        EXPECT_TRUE(delegate->waitForCompletions(before + 1));
        Load result;
        result.error = task->error() ? task->error()->code() : 0;
        result.response = task->response();
        // A status of 0 stands for no response at all, as when nothing is kept and the policy
        // forbids loading.
        result.status = result.response ? result.response->statusCode() : 0;
        result.body = delegate->bodyText();
        result.events = delegate->eventsCopy();
        return result;
    }
    // Builds the request for a path and loads it. The skew header is set first and the caller's
    // fields after it. A skew of about 150 goes out after the clock was advanced by 150 s.
    Load load(const std::string& path, URLRequestCachePolicy policy = URLRequestCachePolicy::UseProtocolCachePolicy,
              const HTTPHeaders& fields = {}) {
        URLRequest request(url(path), policy);
        // The server dates its answers by the virtual clock.
        request.setValue(std::to_string(std::lround(Clock::unixNow() - realNow())), "X-Clock-Skew");
        for (const auto& [name, value] : fields.fields()) request.setValue(value, name);
        return load(std::move(request));
    }

    // What the server saw of a resource: "count" and the fields of its last request.
    static std::map<std::string, std::string> stats(const std::string& name) {
        // Asks through a separate session without a cache, so the question neither changes the
        // cache under test nor clears what its delegate recorded.
        auto configuration = URLSessionConfiguration::ephemeralConfiguration();
        configuration.setUsesURLCache(false);
        SessionUnderTest plain(configuration);
        EXPECT_EQ(plain.run(plain.session->dataTask(URLRequest(url("/stats/" + name)))), 0);
        std::map<std::string, std::string> result;
        std::istringstream lines(plain.delegate->bodyText());
        for (std::string line; std::getline(lines, line);) {
            // Splits at the first '=' so that a value may hold one itself:
            // "cache-control=max-age=0" gives "cache-control" and "max-age=0". Lines without one
            // are skipped.
            const auto equals = line.find('=');
            if (equals != std::string::npos) result[line.substr(0, equals)] = line.substr(equals + 1);
        }
        return result;
    }

    std::shared_ptr<URLCache> cache;
    std::shared_ptr<CachingDelegate> delegate;
    std::shared_ptr<URLSession> session;

private:
    // Hands out a reference to a local static, so the suite's set-up can fill the same pointer
    // that its tear-down empties and url() reads.
    static std::unique_ptr<testing_support::ServerProcess>& server() {
        static std::unique_ptr<testing_support::ServerProcess> instance;
        return instance;
    }
};

// One row of the freshness table: a resource is loaded, time passes, and it is loaded again. The
// number ending a body tells which request it was made for, so two requests with a body ending in
// 1 mean the kept body was confirmed by a 304, while one ending in 2 was sent anew.
struct SessionFreshnessCase {
    const char* name;
    const char* query;          // the server's script for this resource
    int64_t wait;               // seconds between the two loads
    URLRequestCachePolicy policy; // of the second load
    HTTPHeaders firstFields, secondFields;
    int requests;               // the server's count after both loads
    const char* secondBody;     // what the second load delivered
    const char* conditionSent;  // "if-none-match" / "if-modified-since" with the second request, or nullptr
    int secondStatus = 200;
};

constexpr auto kProtocol = URLRequestCachePolicy::UseProtocolCachePolicy;

} // namespace

// Some rows traced: "stale-etag" lives 100 s and is asked for after 200, so it goes out with
// If-None-Match and the kept body comes back. "age" arrives 95 s old and waits 10 more; 105
// exceeds 100, and without a validator a new body is sent. The two heuristic rows have a
// modification date but no stated lifetime: still fresh after 50 s, stale after 150.
TEST_F(URLSessionCacheTest, FreshnessAndPolicies) {
    const SessionFreshnessCase cases[] = {
        {"fresh", "cc=max-age%3D100", 10, kProtocol, {}, {}, 1, "fresh 1", nullptr},
        {"private", "cc=private,max-age%3D100", 10, kProtocol, {}, {}, 1, "private 1", nullptr},
        {"stale-etag", "cc=max-age%3D100&etag=v1", 200, kProtocol, {}, {}, 2, "stale-etag 1", "if-none-match"},
        {"stale-lm", "cc=max-age%3D10&lm=1000", 20, kProtocol, {}, {}, 2, "stale-lm 1", "if-modified-since"},
        {"stale-plain", "cc=max-age%3D10", 20, kProtocol, {}, {}, 2, "stale-plain 2", nullptr},
        {"heuristic", "lm=1000", 50, kProtocol, {}, {}, 1, "heuristic 1", nullptr},
        {"heuristic-over", "lm=1000", 150, kProtocol, {}, {}, 2, "heuristic-over 1", "if-modified-since"},
        {"no-validator-no-lifetime", "", 0, kProtocol, {}, {}, 2, "no-validator-no-lifetime 2", nullptr},
        {"no-store", "cc=no-store,max-age%3D100&etag=n", 0, kProtocol, {}, {}, 2, "no-store 2", nullptr},
        {"no-cache", "cc=no-cache&etag=c", 0, kProtocol, {}, {}, 2, "no-cache 1", "if-none-match"},
        {"expires", "expires=60", 30, kProtocol, {}, {}, 1, "expires 1", nullptr},
        {"expires-passed", "expires=60", 90, kProtocol, {}, {}, 2, "expires-passed 2", nullptr},
        {"expires-bad", "expires=bad", 0, kProtocol, {}, {}, 2, "expires-bad 2", nullptr},
        {"age", "cc=max-age%3D100&age=95", 10, kProtocol, {}, {}, 2, "age 2", nullptr},
        {"shared-only", "cc=s-maxage%3D100", 10, kProtocol, {}, {}, 2, "shared-only 2", nullptr},
        {"not-200", "cc=max-age%3D100&status=404", 0, kProtocol, {}, {}, 2, "not-200 2", nullptr, 404},
        // The caller's own condition is its business: it goes out, and its 304 comes back as it is.
        {"own-condition", "cc=max-age%3D100&etag=o", 0, kProtocol, {}, {{"If-None-Match", "\"o\""}}, 2, "", "if-none-match", 304},
        {"request-no-cache", "cc=max-age%3D100&etag=r", 0, kProtocol, {}, {{"Cache-Control", "no-cache"}}, 2, "request-no-cache 1",
         "if-none-match"},
        {"request-no-store", "cc=max-age%3D100", 0, kProtocol, {{"Cache-Control", "no-store"}}, {}, 2, "request-no-store 2", nullptr},
        {"vary-same", "cc=max-age%3D100&vary=X-Variant", 0, kProtocol, {{"X-Variant", "a"}}, {{"X-Variant", "a"}}, 1, "vary-same 1", nullptr},
        {"vary-other", "cc=max-age%3D100&vary=X-Variant", 0, kProtocol, {{"X-Variant", "a"}}, {{"X-Variant", "b"}}, 2, "vary-other 2",
         nullptr},
        {"vary-star", "cc=max-age%3D100&vary=*", 0, kProtocol, {}, {}, 2, "vary-star 2", nullptr},
        {"policy-1", "cc=max-age%3D100", 0, URLRequestCachePolicy::ReloadIgnoringLocalCacheData, {}, {}, 2, "policy-1 2", nullptr},
        {"policy-2", "cc=max-age%3D1", 100, URLRequestCachePolicy::ReturnCacheDataElseLoad, {}, {}, 1, "policy-2 1", nullptr},
        {"policy-3", "cc=max-age%3D1", 100, URLRequestCachePolicy::ReturnCacheDataDontLoad, {}, {}, 1, "policy-3 1", nullptr},
        {"policy-4", "cc=max-age%3D100&etag=p", 0, URLRequestCachePolicy::ReloadIgnoringLocalAndRemoteCacheData, {}, {}, 2,
         "policy-4 2", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Undoes the advances of earlier rows, which would otherwise add up. The cache is not
        // emptied between rows; their differing names keep their entries apart.
        restartClock();
        const std::string path = std::string("/r/") + c.name + "?" + c.query;
        // The first load uses the protocol policy in each row, so the entry is made the same way
        // and the row's policy decides about the second load alone.
        const Load first = load(path, kProtocol, c.firstFields);
        ASSERT_EQ(first.error, 0);
        EXPECT_EQ(first.body, std::string(c.name) + " 1");
        Clock::advance(c.wait * kSecond);
        Load second = load(path, c.policy, c.secondFields);
        // Whether the second answer is offered for keeping depends on the row and is not what the
        // table checks, so that event is taken out before comparing.
        std::erase(second.events, "will cache");
        EXPECT_EQ(second.error, 0);
        EXPECT_EQ(second.body, c.secondBody);
        EXPECT_EQ(second.status, c.secondStatus);
        std::vector<std::string> events{"response " + std::to_string(c.secondStatus), "data", "complete"};
        // An empty body raises no data event, as with the 304 that answers the caller's own
        // condition.
        if (second.body.empty()) std::erase(events, "data");
        EXPECT_EQ(second.events, events);
        const auto seen = stats(c.name);
        EXPECT_EQ(seen.at("count"), std::to_string(c.requests));
        // The server reports the fields of its last request. After a single request that is still
        // the first load, so the condition can be judged only when the second load went out too.
        if (c.requests == 2) {
            for (const char* field : {"if-none-match", "if-modified-since"}) {
                // Both sides are booleans: the field is filled exactly when it is the one the row
                // names. With no name given, both fields must be empty.
                EXPECT_EQ(!seen.at(field).empty(), c.conditionSent && std::string(field) == c.conditionSent) << field;
            }
        }
        if (c.policy == URLRequestCachePolicy::ReloadIgnoringLocalAndRemoteCacheData) {
            EXPECT_EQ(seen.at("cache-control"), "no-cache");
            EXPECT_EQ(seen.at("pragma"), "no-cache");
        }
    }
}

// Timeline: kept at 0 s, confirmed by a 304 at 150 s, asked for again at 200 s.
TEST_F(URLSessionCacheTest, ARevalidatedAnswerCarriesTheRefreshedFieldsAndStaysFresh) {
    const std::string path = "/r/refresh?cc=max-age%3D100&etag=v";
    ASSERT_EQ(load(path).body, "refresh 1");
    Clock::advance(150 * kSecond);
    // The 304's own date replaces the kept one: the entry is fresh again for 100 s.
    const Load revalidated = load(path);
    EXPECT_EQ(revalidated.body, "refresh 1");
    EXPECT_EQ(revalidated.status, 200);
    // The body is now 200 s old, but the 304 only 50 s; the next load stays within the 100 s
    // lifetime only if the age is counted from the 304.
    Clock::advance(50 * kSecond);
    EXPECT_EQ(load(path).body, "refresh 1");
    EXPECT_EQ(stats("refresh").at("count"), "2");
    const auto kept = cache->cachedResponseForRequest(URLRequest(url(path)));
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->response().valueForHTTPHeaderField("ETag"), "\"v\"");
    // The 9 bytes of "refresh 1", still the kept body's length after the 304.
    EXPECT_EQ(kept->response().valueForHTTPHeaderField("Content-Length"), "9");
}

// A 304's fields update the kept answer's, field by field: what it sends
// replaces the kept value, what it leaves out (the body's type and length)
// stays; the caller and the cache both get the merged fields.
TEST_F(URLSessionCacheTest, ARevalidationMergesThe304sFieldsOverTheKeptOnes) {
    const std::string path = "/r/merged?cc=max-age%3D100&etag=m&note=n";
    const Load first = load(path);
    ASSERT_EQ(first.body, "merged 1");
    ASSERT_TRUE(first.response);
    EXPECT_EQ(first.response->valueForHTTPHeaderField("X-Note"), "n 1");
    // Past the 100 s lifetime, so the next load asks the server with the kept ETag instead of
    // being answered from the cache.
    Clock::advance(150 * kSecond);
    const Load revalidated = load(path);
    EXPECT_EQ(revalidated.body, "merged 1");
    EXPECT_EQ(stats("merged").at("count"), "2");
    const auto kept = cache->cachedResponseForRequest(URLRequest(url(path)));
    ASSERT_TRUE(kept);
    ASSERT_TRUE(revalidated.response);
    // The response given to the caller and the one left in the cache are checked alike, since
    // merging for one of them alone would pass half of this.
    for (const HTTPURLResponse* response : {revalidated.response.get(), &kept->response()}) {
        EXPECT_EQ(response->statusCode(), 200);
        EXPECT_EQ(response->valueForHTTPHeaderField("X-Note"), "n 2");          // sent by the 304
        EXPECT_EQ(response->valueForHTTPHeaderField("Content-Type"), "text/plain"); // left out by it
        // The length of "merged 1".
        EXPECT_EQ(response->valueForHTTPHeaderField("Content-Length"), "8");
        EXPECT_EQ(response->valueForHTTPHeaderField("ETag"), "\"m\"");
    }
}

// A 304 that describes its own empty body (its type and a length of 0)
// changes nothing of the kept body's fields; its other fields still count.
TEST_F(URLSessionCacheTest, A304sFieldsOfItsOwnEmptyBodyLeaveTheKeptBodysFields) {
    const std::string path = "/r/own-body?cc=max-age%3D100&etag=b&note=n&own304=1";
    ASSERT_EQ(load(path).body, "own-body 1");
    Clock::advance(150 * kSecond);
    const Load revalidated = load(path);
    EXPECT_EQ(revalidated.body, "own-body 1");
    EXPECT_EQ(stats("own-body").at("count"), "2");
    const auto kept = cache->cachedResponseForRequest(URLRequest(url(path)));
    ASSERT_TRUE(kept);
    ASSERT_TRUE(revalidated.response);
    for (const HTTPURLResponse* response : {revalidated.response.get(), &kept->response()}) {
        EXPECT_EQ(response->valueForHTTPHeaderField("Content-Type"), "text/plain");
        // The 10 bytes of "own-body 1"; taking over the 304's length of 0 would describe a body
        // that is not the one delivered.
        EXPECT_EQ(response->valueForHTTPHeaderField("Content-Length"), "10");
        EXPECT_EQ(response->valueForHTTPHeaderField("X-Note"), "n 2");
    }
}

TEST_F(URLSessionCacheTest, NothingKeptWithPolicy3FailsWithoutARequest) {
    const Load result = load("/r/never?cc=max-age%3D100", URLRequestCachePolicy::ReturnCacheDataDontLoad);
    EXPECT_EQ(result.error, kURLErrorResourceUnavailable);
    EXPECT_EQ(result.events, (std::vector<std::string>{"complete -1008"}));
    // The server reports a count of 0 for a name it has not served, so this shows that no request
    // went out.
    EXPECT_EQ(stats("never").at("count"), "0");
}

TEST_F(URLSessionCacheTest, TheDelegateMayRefuseOrChangeWhatIsKept) {
    delegate->onWillCache = [](const CachedURLResponse&) { return std::optional<CachedURLResponse>(); };
    const std::string refused = "/r/refused?cc=max-age%3D100";
    // The question comes after the body and before the completion, so the decision about keeping
    // is made before the caller hears that the load is over.
    EXPECT_EQ(load(refused).events, (std::vector<std::string>{"response 200", "data", "will cache", "complete"}));
    EXPECT_EQ(load(refused).body, "refused 2");

    delegate->onWillCache = [](const CachedURLResponse& proposed) {
        return std::optional<CachedURLResponse>(CachedURLResponse(proposed.response(), dataFromString("changed")));
    };
    const std::string changed = "/r/changed?cc=max-age%3D100";
    // The substitute goes to the cache only: this load still delivers what the server sent, and
    // the next one gets "changed".
    EXPECT_EQ(load(changed).body, "changed 1");
    const Load fromCache = load(changed);
    EXPECT_EQ(fromCache.body, "changed");
    EXPECT_EQ(fromCache.events, (std::vector<std::string>{"response 200", "data", "complete"})); // no load, nothing to keep
}

// The bodies tell the outcomes apart: a last load of "changing 1" would mean the old entry
// survived the POST, and "changing 2" that the POST's answer was kept for a GET.
TEST_F(URLSessionCacheTest, ChangingTheResourceDropsTheKeptAnswer) {
    const std::string path = "/r/changing?cc=max-age%3D100";
    ASSERT_EQ(load(path).body, "changing 1");
    URLRequest post(url(path));
    post.setHTTPMethod("POST");
    post.setHTTPBody(dataFromString("new"));
    EXPECT_EQ(load(post).body, "changing 2");
    EXPECT_EQ(load(path).body, "changing 3");
}

TEST_F(URLSessionCacheTest, OversizedAnswersAndOtherTaskKindsBypassTheCache) {
    // A body larger than a tenth of the memory capacity (no disk here) is not kept.
    const std::string big = "/r/big?cc=max-age%3D100&size=" + std::to_string((1 << 20) / 10 + 1);
    // The capacity is 1'048'576 bytes and a tenth of it 104'857, so the requested 104'858 is one
    // byte too many.
    load(big);
    load(big);
    EXPECT_EQ(stats("big").at("count"), "2");

    // A kept answer larger than a task may receive is not given to it: the
    // task loads, and its bound ends the load.
    const std::string kept = "/r/kept?cc=max-age%3D100";
    ASSERT_EQ(load(kept).body, "kept 1");
    auto bounded = session->dataTask(URLRequest(url(kept)));
    // Fewer than the 6 bytes of "kept 1", so the fresh entry does not fit the task.
    bounded->setMaximumResponseBodyBytes(3);
    size_t completions = completedCount();
    bounded->resume();
    ASSERT_TRUE(delegate->waitForCompletions(completions + 1));
    ASSERT_TRUE(bounded->error());
    EXPECT_EQ(bounded->error()->code(), kURLErrorDataLengthExceedsMaximum);
    EXPECT_EQ(stats("kept").at("count"), "2");

    const std::string path = "/r/download?cc=max-age%3D100";
    load(path);
    // A fresh answer is kept at this point, yet the download goes to the server, which then counts
    // 2.
    auto download = session->downloadTask(URLRequest(url(path)));
    completions = completedCount();
    download->resume();
    ASSERT_TRUE(delegate->waitForCompletions(completions + 1));
    EXPECT_EQ(stats("download").at("count"), "2");
}

TEST_F(URLSessionCacheTest, ConfigurationsChooseTheirCache) {
    EXPECT_EQ(URLSessionConfiguration::defaultConfiguration().urlCache(), URLCache::shared());
    EXPECT_FALSE(URLSessionConfiguration::backgroundConfiguration("cache-test").urlCache());
    const auto ephemeral = URLSessionConfiguration::ephemeralConfiguration();
    ASSERT_TRUE(ephemeral.urlCache());
    EXPECT_NE(ephemeral.urlCache(), URLCache::shared());
    EXPECT_EQ(ephemeral.urlCache()->diskCapacity(), 0);
    EXPECT_EQ(ephemeral.urlCache(), URLSessionConfiguration(ephemeral).urlCache()); // copies share it

    // A session told not to use its cache neither reads nor fills it.
    auto configuration = URLSessionConfiguration::defaultConfiguration();
    // The cache is set and then switched off, so the switch has to win over a cache that is there.
    // Two requests show it was not read, and the empty lookup at the end that it was not filled.
    configuration.setURLCache(cache);
    configuration.setUsesURLCache(false);
    SessionUnderTest off(configuration);
    const std::string path = "/r/unused?cc=max-age%3D100";
    EXPECT_EQ(off.run(off.session->dataTask(URLRequest(url(path)))), 0);
    EXPECT_EQ(off.run(off.session->dataTask(URLRequest(url(path)))), 0);
    EXPECT_EQ(stats("unused").at("count"), "2");
    EXPECT_FALSE(cache->cachedResponseForRequest(URLRequest(url(path))));
}
