// What a signed request may and may not do while it is in the driver's
// hands: follow a redirect away from its service, read an endless error
// body, wait on a token service that never answers, or hold up the other
// requests of its client while it backs off or refreshes its credentials.

#include "StorageFixture.h"

#include "CLDCore/Signing/CLDCredentialsProvider.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/FileManager.h"
#include "platform/http/URLError.h"
#include "webclient/RecordingServer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <unistd.h>

namespace {

using platform::Value;
using storage_test::patternBytes;
using storage_test::StorageClient;
using storage_test::StorageFixture;
using storage_test::Tamper;

// Whether the task ends within the real time given, whatever the clock's
// mode (a test with virtual time moves that clock by hand).
bool endsWithin(const CLDTaskPtr& task, double seconds) {
    auto ended = std::make_shared<std::promise<void>>();
    auto future = ended->get_future();
    task->continueWithBlock([ended](const CLDTaskPtr&) -> Value {
        ended->set_value();
        return {};
    });
    return future.wait_for(std::chrono::duration<double>(seconds)) == std::future_status::ready;
}

// A one-shot gate the test waits on, with a bound in real time.
struct Gate {
    std::promise<void> promise;
    std::future<void> future = promise.get_future();
    std::atomic<bool> opened{false};
    void open() {
        if (!opened.exchange(true)) promise.set_value();
    }
    bool waitOpen(double seconds = 60) { return future.wait_for(std::chrono::duration<double>(seconds)) == std::future_status::ready; }
};

// Manually moved virtual time starting at the real time (so signatures stay fresh).
struct ManualClockScope {
    ManualClockScope() { platform::Clock::useVirtual(platform::Clock::unixNow()); }
    ~ManualClockScope() { platform::Clock::useReal(); }
};

// Keys that hold for hours (from the start, or once the test gives them),
// and a refresh that ends only when the test says so; `reached` opens when
// the refresh starts.
class GatedRefreshProvider : public CLDCredentialsProvider {
public:
    explicit GatedRefreshProvider(bool hasKeys) : hasKeys_(hasKeys) {}
    bool implements(CLDCredentialsMember member) const override { return member != CLDCredentialsMember::SessionKey; }
    std::optional<std::string> accessKey() const override {
        return hasKeys_ ? std::optional<std::string>(testing_support::StorageServer::kAccessKey) : std::nullopt;
    }
    std::optional<std::string> secretKey() const override {
        return hasKeys_ ? std::optional<std::string>(testing_support::StorageServer::kSecretKey) : std::nullopt;
    }
    void giveKeys() { hasKeys_ = true; }
    std::optional<platform::Date> expiration() const override { return platform::Date::now().addingTimeInterval(6 * 3600); }
    CLDTaskPtr refresh() override {
        refreshes += 1;
        reached.open();
        return release->task();
    }

    Gate reached;
    std::atomic<int> refreshes{0};
    const std::shared_ptr<CLDTaskCompletionSource> release = CLDTaskCompletionSource::taskCompletionSource();

private:
    std::atomic<bool> hasKeys_;
};

// Answers the first failure of a request with the given decision and a long
// back-off; `reached` opens when that decision is taken, after onDecision ran.
class GatedRetryHandler : public CLDURLRequestRetryHandler {
public:
    GatedRetryHandler(CLDRetryType decision, double delay) : CLDURLRequestRetryHandler(3), decision_(decision), delay_(delay) {}
    CLDRetryType shouldRetry(uint32_t count, const std::shared_ptr<const platform::HTTPURLResponse>&, const Value&,
                             const platform::ErrorPtr& error) override {
        if (!error || count > 0) return CLDRetryTypeShouldNotRetry;
        if (onDecision) onDecision();
        reached.open();
        return decision_;
    }
    double timeIntervalForRetry(uint32_t, const std::shared_ptr<const platform::HTTPURLResponse>&, const Value&,
                                const platform::ErrorPtr&) override {
        return delay_;
    }

    Gate reached;
    std::function<void()> onDecision;

private:
    const CLDRetryType decision_;
    const double delay_;
};

class RequestIsolationTest : public StorageFixture {};

TEST_F(RequestIsolationTest, ARedirectAwayFromTheServiceEndsTheRequestAndNothingReachesTheOtherHost) {
    auto& other = testing_support::RecordingServer::shared();
    const std::string hostAndPort = other.url("").substr(std::string("http://").size());
    const std::string port = hostAndPort.substr(hostAndPort.find(':'));
    const std::string cases[] = {
        other.url("/zeblo/moved.bin"),                      // plain http, another port
        "http://localhost" + port + "/zeblo/moved.bin",     // another host name
        "https://127.0.0.1" + port + "/zeblo/moved.bin",    // https elsewhere
    };
    StorageClient client(server());
    for (const std::string& target : cases) {
        SCOPED_TRACE(target);
        const int recordedBefore = other.count();
        server().addFault(R"({"operation": "PutObject", "action": "respond", "status": 307, "headers": {"Location": ")" + target +
                          R"("}})");
        const CLDTaskPtr task = client.send(client.putObject("voice.wav", patternBytes(1000)));
        ASSERT_TRUE(task->error());
        EXPECT_EQ(task->error()->domain(), CLDNetworkingErrorDomain);
        EXPECT_EQ(task->error()->code(), CLDNetworkingErrorRedirected);
        EXPECT_EQ(task->error()->userInfoValue(Value("location")).stringOr(), target);
        EXPECT_NE(task->error()->localizedDescription().find(target), std::string::npos);
        EXPECT_EQ(other.count(), recordedBefore) << other.last().header("X-Cld-Date") << " " << other.last().header("X-Cld-Security-Token");
        EXPECT_EQ(entries("PutObject").count(), 1u) << "a redirect is not retried";
        server().clearLog();
    }
}

TEST_F(RequestIsolationTest, AnEndlessErrorBodyIsReadOnlyUpToItsBound) {
    StorageClient client(server());
    server().addFault(R"({"operation": "PutObject", "action": "stall-body", "status": 400, "size": 1073741824, "after": 3145728})");
    const CLDTaskPtr task = client.send(client.putObject("voice.wav", patternBytes(1000)));
    ASSERT_TRUE(task->error());
    EXPECT_EQ(task->error()->domain(), CLDNetworkingErrorDomain);
    EXPECT_EQ(task->error()->code(), CLDNetworkingErrorHTTPStatus);
    EXPECT_EQ(task->error()->userInfoValue(Value("statusCode")).integerValue(), 400);
    EXPECT_TRUE(task->error()->userInfoValue(Value("bodyTruncated")).boolValue());
    EXPECT_EQ(task->error()->userInfoValue(Value("body")).stringOr().size(), size_t{1} << 20);
    EXPECT_EQ(entries("PutObject").count(), 1u);
}

TEST_F(RequestIsolationTest, AHangingCredentialsRefreshFailsTheRequestAtItsBoundWithNothingSent) {
    struct Case {
        const char* name;
        std::optional<double> configured;
        double bound;
    };
    // One second is the least bound there is: a bound of 0 or less is none.
    const Case cases[] = {{"default bound", std::nullopt, 20}, {"configured bound", 5, 5}, {"a bound of one second", 1, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ManualClockScope clock;
        auto provider = std::make_shared<GatedRefreshProvider>(false);
        StorageClient client(server(), Tamper::None, provider);
        if (c.configured) client.configuration->setCredentialsRefreshTimeout(*c.configured);
        const CLDTaskPtr task = client.networking->sendRequest(client.putObject("voice.wav", patternBytes(1000)));
        ASSERT_TRUE(provider->reached.waitOpen());
        platform::Clock::advance(static_cast<int64_t>((c.bound - 0.5) * 1e9));
        EXPECT_FALSE(task->isCompleted()) << "the bound is the configured one";
        platform::Clock::advance(static_cast<int64_t>(1e9));
        ASSERT_TRUE(endsWithin(task, 60));
        ASSERT_TRUE(task->error());
        EXPECT_EQ(task->error()->domain(), CLDNetworkingErrorDomain);
        EXPECT_EQ(task->error()->code(), CLDNetworkingErrorCredentialsRefreshTimedOut);
        EXPECT_EQ(server().log().count(), 0u) << "nothing goes to storage without credentials";
        EXPECT_EQ(provider->refreshes.load(), 1);
        provider->release->trySetResult({});
    }
}

// A bound of 0 (or less) is no bound at all; a refresh that ends within its bound
// takes its deadline away, so the request's outcome stays what it was.
TEST_F(RequestIsolationTest, ARefreshBoundOfZeroIsNoneAndARefreshInTimeLeavesNoDeadline) {
    struct Case {
        const char* name;
        double configured;
        double waitedBeforeTheRefreshEnds;
    };
    const Case cases[] = {{"a bound of 0", 0, 86400},
                          {"a bound under 0", -1, 86400},
                          {"a refresh ending a second inside its bound", 5, 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ManualClockScope clock;
        auto provider = std::make_shared<GatedRefreshProvider>(false);
        StorageClient client(server(), Tamper::None, provider);
        client.configuration->setCredentialsRefreshTimeout(c.configured);
        const std::string key = std::string("bound-") + std::to_string(int(c.configured)) + ".wav";
        const CLDTaskPtr task = client.networking->sendRequest(client.putObject(key, patternBytes(1000)));
        ASSERT_TRUE(provider->reached.waitOpen());
        platform::Clock::advance(static_cast<int64_t>(c.waitedBeforeTheRefreshEnds * 1e9));
        EXPECT_FALSE(task->isCompleted()) << "no deadline has passed";
        // The service's clock moves on as far, so the request is not signed out of its time.
        server().setClockOffset(c.waitedBeforeTheRefreshEnds);
        provider->giveKeys();
        provider->release->trySetResult({});
        ASSERT_TRUE(endsWithin(task, 60));
        EXPECT_FALSE(task->error()) << task->error()->description();
        // Past where the deadline would have been: nothing changes.
        platform::Clock::advance(static_cast<int64_t>(60 * 1e9));
        EXPECT_FALSE(task->error());
        EXPECT_EQ(provider->refreshes.load(), 1);
        size_t puts = 0;
        const Value all = entries("PutObject");
        for (size_t i = 0; i < all.count(); ++i) puts += all.at(i)["key"].stringOr() == key;
        EXPECT_EQ(puts, 1u);
    }
}

TEST_F(RequestIsolationTest, OtherRequestsGoAheadWhileOneBacksOffOrRefreshesItsCredentials) {
    struct Case {
        const char* name;
        CLDRetryType decision;
        double delay;
    };
    const Case cases[] = {
        {"backing off", CLDRetryTypeShouldRetry, 300},
        {"refreshing its credentials", CLDRetryTypeShouldRefreshCredentialsAndRetry, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server().reset();
        ManualClockScope clock;
        auto provider = std::make_shared<GatedRefreshProvider>(true);
        auto handler = std::make_shared<GatedRetryHandler>(c.decision, c.delay);
        StorageClient first(server(), Tamper::None, provider);
        first.configuration->setRetryHandler(handler);
        StorageClient second(server());

        server().addFault(R"({"operation": "PutObject", "action": "status", "status": 503, "count": 1})");
        const CLDTaskPtr waiting = first.networking->sendRequest(first.putObject("waiting.wav", patternBytes(1000)));
        ASSERT_TRUE(handler->reached.waitOpen());
        const CLDTaskPtr others[] = {
            first.networking->sendRequest(first.putObject("one.wav", patternBytes(2000))),
            first.networking->sendRequest(first.putObject("two.wav", patternBytes(3000))),
            second.networking->sendRequest(second.putObject("three.wav", patternBytes(4000))),
        };
        for (const auto& other : others) {
            EXPECT_TRUE(endsWithin(other, 60));
            EXPECT_FALSE(other->error());
        }
        EXPECT_FALSE(waiting->isCompleted());

        // Its wait over, the first request is sent again and succeeds.
        if (c.delay > 0) platform::Clock::advance(static_cast<int64_t>(c.delay * 1e9));
        provider->release->trySetResult({});
        ASSERT_TRUE(endsWithin(waiting, 60));
        EXPECT_FALSE(waiting->error()) << waiting->error()->description();
        EXPECT_EQ(entries("PutObject").count(), 5u);
    }
}

// Cancelled before its back-off starts or while it waits one out, a request
// ends as cancelled at once (virtual time stands still) and is never sent again.
TEST_F(RequestIsolationTest, ARequestCancelledDuringItsBackOffEndsAtOnce) {
    const bool cancelBeforeTheDecision[] = {true, false};
    for (const bool early : cancelBeforeTheDecision) {
        SCOPED_TRACE(early ? "cancelled as the answer is judged" : "cancelled while backing off");
        server().reset();
        ManualClockScope clock;
        auto handler = std::make_shared<GatedRetryHandler>(CLDRetryTypeShouldRetry, 300);
        StorageClient client(server());
        client.configuration->setRetryHandler(handler);
        server().addFault(R"({"operation": "PutObject", "action": "status", "status": 503, "count": 1})");
        const auto request = client.putObject("waiting.wav", patternBytes(1000));
        if (early) {
            // The answer's task is already over: only the back-off is left to cut short.
            handler->onDecision = [weak = std::weak_ptr(request)] {
                if (const auto cancelled = weak.lock()) cancelled->cancel();
            };
        }
        const CLDTaskPtr task = client.networking->sendRequest(request);
        ASSERT_TRUE(handler->reached.waitOpen());
        if (!early) request->cancel();
        ASSERT_TRUE(endsWithin(task, 60)) << "the request waited for its back-off";
        ASSERT_TRUE(task->error());
        EXPECT_EQ(task->error()->domain(), CLDNetworkingErrorDomain);
        EXPECT_EQ(task->error()->code(), CLDNetworkingErrorCancelled);
        platform::Clock::advance(static_cast<int64_t>(301e9));
        StorageClient other(server());
        EXPECT_FALSE(other.send(other.putObject("after.wav", patternBytes(10)))->error()) << "the client still works";
        EXPECT_EQ(entries("PutObject").count(), 2u) << "the cancelled request is not sent again";
    }
}

// What each send hands to the serializer and to the retry decision: a body
// within the session's bound whole; a body refused at the bound, or the part
// of one that failed, nowhere (it is let go as it lies, never joined into one
// more buffer).
TEST_F(RequestIsolationTest, OnlyABodyWithinTheBoundIsHandedOn) {
    constexpr int64_t kBound = 256 << 10;
    struct Seen {
        std::mutex mutex;
        std::vector<Value> serialized; // the data each serializer call got
        std::vector<Value> decided;    // the data each retry decision got
    };
    const auto seen = std::make_shared<Seen>();
    struct RecordingSerializer : storage_test::ErrorDocumentSerializer {
        std::shared_ptr<Seen> seen;
        Value responseObjectForResponse(const std::shared_ptr<const platform::HTTPURLResponse>& response, const platform::URLRequest& original,
                                        const platform::URLRequest& current, const Value& data, platform::ErrorPtr* error) override {
            {
                std::lock_guard lock(seen->mutex);
                seen->serialized.push_back(data);
            }
            return storage_test::ErrorDocumentSerializer::responseObjectForResponse(response, original, current, data, error);
        }
    };
    struct RecordingRetryHandler : CLDURLRequestRetryHandler {
        std::shared_ptr<Seen> seen;
        RecordingRetryHandler() : CLDURLRequestRetryHandler(3) {}
        CLDRetryType shouldRetry(uint32_t, const std::shared_ptr<const platform::HTTPURLResponse>&, const Value& data,
                                 const platform::ErrorPtr&) override {
            std::lock_guard lock(seen->mutex);
            seen->decided.push_back(data);
            return CLDRetryTypeShouldNotRetry;
        }
    };
    StorageClient client(server());
    for (const int64_t size : {kBound - 1, kBound, kBound + 1}) {
        ASSERT_FALSE(client.send(client.putObject("bounded-" + std::to_string(size), patternBytes(size_t(size))))->error());
    }
    auto sessionConfiguration = server().sessionConfiguration();
    sessionConfiguration.setMaximumResponseBodyBytes(kBound);
    client.configuration->setSessionConfiguration(sessionConfiguration);
    auto serializer = std::make_shared<RecordingSerializer>();
    serializer->seen = seen;
    client.configuration->setResponseSerializer(serializer);
    auto handler = std::make_shared<RecordingRetryHandler>();
    handler->seen = seen;
    client.configuration->setRetryHandler(handler);
    client.networking = std::make_unique<CLDNetworking>(client.configuration);

    struct Case {
        int64_t size;
        // The request is cancelled once the first piece of the body is in;
        // the server sends the body slowly (16 s for all of it), so the
        // cancel always comes before its end.
        bool cancelled;
    };
    for (const Case c : {Case{kBound - 1, false}, Case{kBound, false}, Case{kBound + 1, false}, Case{kBound - 1, true}}) {
        const int64_t size = c.size;
        SCOPED_TRACE(std::to_string(size) + (c.cancelled ? " cancelled" : ""));
        {
            std::lock_guard lock(seen->mutex);
            seen->serialized.clear();
            seen->decided.clear();
        }
        auto request = std::make_shared<CLDNetworkingRequest>();
        request->setURLString("/zeblo/bounded-" + std::to_string(size));
        request->setHTTPMethod(CLDHTTPMethodGET);
        if (c.cancelled) {
            server().addFault(R"({"operation": "GetObject", "action": "slow-body", "rate": 16384})");
            std::weak_ptr<CLDNetworkingRequest> weak = request;
            request->setDownloadProgress([weak](int64_t, int64_t, int64_t) {
                if (const auto cancelling = weak.lock()) cancelling->cancel();
            });
        }
        const CLDTaskPtr task = client.send(request);
        std::lock_guard lock(seen->mutex);
        if (c.cancelled) {
            ASSERT_TRUE(task->error());
            EXPECT_TRUE(seen->serialized.empty());
            ASSERT_EQ(seen->decided.size(), 1u) << task->error()->description();
            EXPECT_TRUE(seen->decided.front().isNil()) << "the part that came reached the retry decision";
        } else if (size <= kBound) {
            EXPECT_FALSE(task->error());
            ASSERT_EQ(seen->serialized.size(), 1u);
            ASSERT_TRUE(seen->serialized.front().asData());
            EXPECT_EQ(seen->serialized.front().asData()->size(), size_t(size));
            EXPECT_TRUE(seen->decided.empty());
        } else {
            ASSERT_TRUE(task->error());
            EXPECT_EQ(task->error()->domain(), platform::kURLErrorDomain);
            EXPECT_EQ(task->error()->code(), platform::kURLErrorDataLengthExceedsMaximum);
            EXPECT_TRUE(seen->serialized.empty());
            ASSERT_EQ(seen->decided.size(), 1u);
            EXPECT_TRUE(seen->decided.front().isNil()) << "the refused part reached the retry decision";
        }
    }
}

// An error answer's body is kept up to its bound and marked when cut there.
TEST_F(RequestIsolationTest, AnErrorBodyIsKeptUpToItsBoundAndMarkedWhenCut) {
    constexpr size_t kErrorBodyBound = 1 << 20;
    StorageClient client(server());
    for (const size_t size : {kErrorBodyBound - 1, kErrorBodyBound, kErrorBodyBound + 1}) {
        SCOPED_TRACE(size);
        server().addFault(R"({"operation": "PutObject", "action": "respond", "status": 400, "body": ")" + std::string(size, 'e') +
                          R"("})");
        const CLDTaskPtr task = client.send(client.putObject("voice.wav", patternBytes(1000)));
        ASSERT_TRUE(task->error());
        EXPECT_EQ(task->error()->code(), CLDNetworkingErrorHTTPStatus);
        EXPECT_EQ(task->error()->userInfoValue(Value("body")).stringOr().size(), std::min(size, kErrorBodyBound));
        EXPECT_EQ(task->error()->userInfoValue(Value("bodyTruncated")).boolValue(), size > kErrorBodyBound);
    }
}

// A direct download whose file cannot be opened keeps its body in memory, but
// no more of it than the session allows there (the task's own bound is lifted
// for bodies that go to a file).
TEST_F(RequestIsolationTest, ADownloadWhoseFileCannotBeOpenedHoldsNoMoreThanTheSessionsBound) {
    constexpr int64_t kBound = 256 << 10;
    StorageClient client(server());
    for (const int64_t size : {kBound - 1, kBound, kBound + 1}) {
        ASSERT_FALSE(client.send(client.putObject("held-" + std::to_string(size), patternBytes(size_t(size))))->error());
    }
    auto sessionConfiguration = server().sessionConfiguration();
    sessionConfiguration.setMaximumResponseBodyBytes(kBound);
    client.configuration->setSessionConfiguration(sessionConfiguration);
    client.networking = std::make_unique<CLDNetworking>(client.configuration);
    const std::string nowhere = "/tmp/wt-no-such-directory-" + std::to_string(::getpid()) + "/object.bin";
    for (const int64_t size : {kBound - 1, kBound, kBound + 1}) {
        SCOPED_TRACE(size);
        auto request = std::make_shared<CLDNetworkingRequest>();
        request->setURLString("/zeblo/held-" + std::to_string(size));
        request->setHTTPMethod(CLDHTTPMethodGET);
        request->setDownloadingFileURL(nowhere);
        request->setShouldWriteDirectly(true);
        const CLDTaskPtr task = client.send(request);
        if (size <= kBound) {
            EXPECT_FALSE(task->error()) << task->error()->description();
        } else {
            ASSERT_TRUE(task->error());
            EXPECT_EQ(task->error()->domain(), platform::kURLErrorDomain);
            EXPECT_EQ(task->error()->code(), platform::kURLErrorDataLengthExceedsMaximum);
        }
        EXPECT_FALSE(platform::FileManager::fileExists(nowhere));
    }
}

} // namespace
