#include "RecordingTransferClient.h"
#include "platform/http/ConnectionPool.h"
#include "platform/http/TransferEngine.h"
#include "platform/security/Digest.h"
#include "servers/TestServer.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <condition_variable>
#include <sys/syscall.h>
#include <future>
#include <limits>
#include <mutex>

using namespace platform::http_detail;
using testing_support::TestServer;

namespace {

using RecordingClient = testing_support::RecordingTransferClient;

TransferOutcome run(const TransferRequest& request, const std::shared_ptr<RecordingClient>& client,
                    std::shared_ptr<ConnectionPool> pool = nullptr) {
    auto& engine = TransferEngine::shared();
    engine.start(TransferRequest(request), client, pool ? std::move(pool) : engine.makePool());
    return client->wait();
}

std::string text(const platform::Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

TransferRequest getRequest(const std::string& url) {
    TransferRequest request;
    request.url = url;
    return request;
}

} // namespace

TEST(TransferEngine, ParsesHeadAndDecodesCompressedBodies) {
    TestServer server;
    for (const char* path : {"/gzip", "/deflate"}) {
        auto client = std::make_shared<RecordingClient>();
        const auto outcome = run(getRequest(server.url(path)), client);
        EXPECT_EQ(outcome.failure, TransferOutcome::Failure::None) << outcome.message;
        EXPECT_EQ(client->head_.status, 200);
        EXPECT_EQ(client->heads_, 1);
        EXPECT_EQ(client->body_.size(), 14u * 400) << path;
    }
}

TEST(TransferEngine, MalformedRepliesFailCleanly) {
    TestServer server;
    for (const char* path : {"/garbage", "/many-headers", "/endless-folds"}) {
        auto client = std::make_shared<RecordingClient>();
        const auto outcome = run(getRequest(server.url(path)), client);
        EXPECT_EQ(outcome.failure, TransferOutcome::Failure::Transport) << path;
    }
}

TEST(TransferEngine, ANewChainStopsTheExchangeUntilTheTaskAcceptsIt) {
    // The worker never waits for a trust decision: an exchange meeting a
    // chain not yet accepted ends before sending, with the chain; the same
    // request carrying that chain goes through.
    TestServer server("selfsigned", "selfsigned");
    auto first = std::make_shared<RecordingClient>();
    TransferRequest request = getRequest(server.url("/hello", "localhost"));
    const auto stopped = run(request, first);
    EXPECT_EQ(stopped.failure, TransferOutcome::Failure::TrustDecisionNeeded);
    EXPECT_EQ(stopped.serverChain.size(), 1u);
    EXPECT_EQ(stopped.host, "localhost");
    EXPECT_EQ(first->heads_, 0);

    auto second = std::make_shared<RecordingClient>();
    request.trustedChain = stopped.serverChain;
    request.trustedHost = "127.0.0.1"; // accepted for another host: asked again
    EXPECT_EQ(run(request, std::make_shared<RecordingClient>()).failure, TransferOutcome::Failure::TrustDecisionNeeded);
    request.trustedHost = stopped.host;
    const auto outcome = run(request, second);
    EXPECT_EQ(outcome.failure, TransferOutcome::Failure::None) << outcome.message;
    EXPECT_EQ(second->heads_, 1);
}

TEST(TransferEngine, StalledExchangeTimesOut) {
    TestServer server;
    auto client = std::make_shared<RecordingClient>();
    TransferRequest request = getRequest(server.url("/stall?for=3"));
    request.idleTimeout = 0.3;
    EXPECT_EQ(run(request, client).failure, TransferOutcome::Failure::IdleTimeout);
}

TEST(TransferEngine, AnExchangeResumedAfterALookOverTheIdleOnesStillTimesOut) {
    // The worker looks over the exchanges' idle time-outs only once the
    // soonest one it knows of has passed, and a suspended exchange has none
    // while it is suspended. One resumed after such a look must bring its
    // deadline back, or it never times out (the held request is answered
    // 504 after 10 s instead). The look is made certain by a second
    // exchange timing out while the first is suspended: its start was
    // posted after the suspension.
    TestServer server;
    auto& engine = TransferEngine::shared();
    const auto pool = engine.makePool();
    TransferRequest resumed = getRequest(server.url("/held?gate=resumed-after-a-look"));
    resumed.idleTimeout = 0.3;
    auto resumedClient = std::make_shared<RecordingClient>();
    const auto id = engine.start(std::move(resumed), resumedClient, pool);
    engine.setSuspended(id, true);
    TransferRequest looked = getRequest(server.url("/held?gate=looked-over"));
    looked.idleTimeout = 0.3;
    auto lookedClient = std::make_shared<RecordingClient>();
    engine.start(std::move(looked), lookedClient, pool);
    ASSERT_EQ(lookedClient->wait().failure, TransferOutcome::Failure::IdleTimeout);
    engine.setSuspended(id, false);
    EXPECT_EQ(resumedClient->wait().failure, TransferOutcome::Failure::IdleTimeout);
    for (const char* gate : {"resumed-after-a-look", "looked-over"})
        run(getRequest(server.url(std::string("/open?gate=") + gate)), std::make_shared<RecordingClient>());
}

TEST(TransferEngine, AnExchangeKeepsNothingOfTheOneBeforeIt) {
    // Exchanges one after another on one connection pool (the worker hands
    // the same library handle on): each one's method, body, destination and
    // limits are its own.
    TestServer server;
    const auto pool = TransferEngine::shared().makePool();
    const auto file = std::filesystem::temp_directory_path() / ("engine-reuse-" + std::to_string(::getpid()));

    TransferRequest head = getRequest(server.url("/hello"));
    head.method = "HEAD";
    TransferRequest put = getRequest(server.url("/echo"));
    put.method = "PUT";
    put.body = platform::BodyStream::withData({'a', 'b', 'c'});
    put.headers = {{"X-Mark", "put"}};
    TransferRequest download = getRequest(server.url("/hello"));
    download.downloadFile = file.string();
    TransferRequest limited = getRequest(server.url("/bytes?n=100000&chunk=1000&delay=0.05"));
    limited.resourceTimeout = 0.2;
    TransferRequest remove = getRequest(server.url("/echo"));
    remove.method = "DELETE";
    // Sent to a closed port in place of the server's: only this one fails.
    TransferRequest diverted = getRequest(server.url("/hello"));
    diverted.connectTo = {"127.0.0.1:" + std::to_string(server.port()) + ":127.0.0.1:1"};
    const struct {
        TransferRequest request;
        TransferOutcome::Failure failure;
        std::string bodyHas;
    } cases[] = {
        {head, TransferOutcome::Failure::None, ""},
        {getRequest(server.url("/hello")), TransferOutcome::Failure::None, "hello"},
        {put, TransferOutcome::Failure::None, "\"method\": \"PUT\""},
        {getRequest(server.url("/echo")), TransferOutcome::Failure::None, "\"method\": \"GET\""},
        {download, TransferOutcome::Failure::None, ""},
        {getRequest(server.url("/hello")), TransferOutcome::Failure::None, "hello"},
        {limited, TransferOutcome::Failure::Transport, ""},
        {getRequest(server.url("/bytes?n=30000&chunk=10000&delay=0.1")), TransferOutcome::Failure::None, ""},
        {remove, TransferOutcome::Failure::None, "\"method\": \"DELETE\""},
        {getRequest(server.url("/echo")), TransferOutcome::Failure::None, "\"method\": \"GET\""},
        {diverted, TransferOutcome::Failure::Transport, ""},
        {getRequest(server.url("/hello")), TransferOutcome::Failure::None, "hello"},
    };
    for (const auto& [request, failure, bodyHas] : cases) {
        SCOPED_TRACE(request.method + " " + request.url);
        auto client = std::make_shared<RecordingClient>();
        const auto outcome = run(request, client, pool);
        EXPECT_EQ(outcome.failure, failure) << outcome.message;
        if (failure != TransferOutcome::Failure::None) continue;
        EXPECT_EQ(client->head_.status, 200);
        const std::string body = text(client->body_);
        if (request.method == "HEAD" || !request.downloadFile.empty()) {
            EXPECT_TRUE(body.empty()) << body;
        }
        EXPECT_NE(body.find(bodyHas), std::string::npos) << body;
        if (request.url.find("/echo") != std::string::npos) {
            EXPECT_EQ(body.find("x-mark") != std::string::npos, request.method == "PUT") << body;
            EXPECT_EQ(body.find("\"abc\"") != std::string::npos, request.method == "PUT") << body;
        }
        if (request.url.find("n=30000") != std::string::npos) {
            EXPECT_EQ(body.size(), 30000u);
        }
    }
    std::ifstream written(file);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(written), {}), "hello");
    std::filesystem::remove(file);
}

TEST(TransferEngine, ExchangesOnAKeptHandleSendOnlyTheirOwnLinesAndCookies) {
    // A kept handle keeps the header lines it was given for the next
    // exchange whose lines are the same; each exchange still sends exactly
    // its own: its caller's fields, the compressed answers it asks for or
    // not, and the session's cookies only when it takes cookies. One after
    // another on one pool, so that each runs on the handle the one before
    // it left.
    TestServer server;
    const auto pool = TransferEngine::shared().makePool();
    ASSERT_EQ(run(getRequest(server.url("/set-cookie?mark=kept")), std::make_shared<RecordingClient>(), pool).failure,
              TransferOutcome::Failure::None);
    const auto echo = [&](platform::HTTPHeaders headers, bool decodeContent, bool cookies) {
        TransferRequest request = getRequest(server.url("/echo"));
        request.headers = std::move(headers);
        request.decodeContent = decodeContent;
        request.cookies = cookies;
        return request;
    };
    const struct {
        const char* name;
        TransferRequest request;
        std::vector<std::string> sent;
        std::vector<std::string> notSent;
    } cases[] = {
        {"a field of its own", echo({{"X-One", "1"}}, true, true), {"\"x-one\": \"1\"", "\"accept-encoding\": \"gzip, deflate\"", "mark=kept"}, {"x-two"}},
        {"the same field again", echo({{"X-One", "1"}}, true, true), {"\"x-one\": \"1\"", "accept-encoding"}, {"x-two"}},
        {"another field, the body as sent", echo({{"X-Two", "2"}}, false, true), {"\"x-two\": \"2\"", "mark=kept"}, {"x-one", "accept-encoding"}},
        {"the first field's name, another value", echo({{"X-One", "3"}}, true, true), {"\"x-one\": \"3\"", "accept-encoding"}, {"x-two"}},
        {"no field", echo({}, true, true), {"accept-encoding", "mark=kept"}, {"x-one", "x-two"}},
        {"no cookies", echo({{"X-One", "1"}}, true, false), {"\"x-one\": \"1\""}, {"mark=kept", "x-two"}},
        {"cookies again", echo({}, false, true), {"mark=kept"}, {"x-one", "accept-encoding"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto client = std::make_shared<RecordingClient>();
        const auto outcome = run(c.request, client, pool);
        ASSERT_EQ(outcome.failure, TransferOutcome::Failure::None) << outcome.message;
        const std::string body = text(client->body_);
        for (const auto& line : c.sent) EXPECT_NE(body.find(line), std::string::npos) << line << " in " << body;
        for (const auto& line : c.notSent) EXPECT_EQ(body.find(line), std::string::npos) << line << " in " << body;
    }
}

TEST(TransferEngine, AnExchangePausedAndCancelledLeavesItsHandleFree) {
    // The worker hands a kept handle to the next exchange; one paused (a
    // suspended task) and cancelled must not pass its pause on to it.
    TestServer server;
    auto& engine = TransferEngine::shared();
    const auto pool = engine.makePool();
    for (const bool suspended : {false, true}) {
        SCOPED_TRACE(suspended ? "suspended first" : "cancelled only");
        auto first = std::make_shared<RecordingClient>();
        const auto id = engine.start(getRequest(server.url("/bytes?n=100000&chunk=1000&delay=0.01")), first, pool);
        {
            // Paused with the body under way, as a task suspended mid-load is.
            std::unique_lock lock(first->mutex_);
            ASSERT_TRUE(first->done_.wait_for(lock, std::chrono::seconds(20), [&] { return first->body_.size() >= 1000; }));
        }
        if (suspended) engine.setSuspended(id, true);
        engine.cancel(id);
        auto next = std::make_shared<RecordingClient>();
        const auto outcome = run(getRequest(server.url("/hello")), next, pool);
        EXPECT_EQ(outcome.failure, TransferOutcome::Failure::None) << outcome.message;
        EXPECT_EQ(text(next->body_), "hello");
    }
}

TEST(TransferEngine, APathGoesOutAsWrittenWhetherTheURLComesParsedOrAsText) {
    // A request checked by its session comes with the URL parsed already;
    // the parse must keep the path as the text would have gone out: dot
    // segments and their encoded forms are part of a name (a storage key),
    // never resolved into another one.
    TestServer server;
    const auto pool = TransferEngine::shared().makePool();
    const std::string paths[] = {"/echo/a/../b", "/echo/./c", "/echo/%2e%2e/d", "/echo/e/..", "/echo/f?g=/../h"};
    // On one pool one after another, each path once parsed and once as text,
    // so that a parsed URL follows a parsed one and one as text, and the
    // other way round: each exchange goes to its own URL, whatever URL the
    // one before it had.
    const bool parsedInTurn[] = {true, true, false, false, true};
    for (const bool flipped : {false, true}) {
        for (size_t i = 0; i < std::size(paths); ++i) {
            const std::string& path = paths[i];
            const std::string url = server.url(path);
            const bool parsed = parsedInTurn[i] != flipped;
            SCOPED_TRACE(url + (parsed ? " parsed" : " as text"));
            TransferRequest request = getRequest(url);
            if (parsed) {
                URLFacts facts = examineURL(url);
                ASSERT_EQ(facts.check, URLCheck::Valid);
                ASSERT_TRUE(facts.parsed);
                request.parsedURL = std::move(facts.parsed);
            }
            auto client = std::make_shared<RecordingClient>();
            const auto outcome = run(request, client, pool);
            ASSERT_EQ(outcome.failure, TransferOutcome::Failure::None) << outcome.message;
            EXPECT_EQ(client->head_.status, 200);
            EXPECT_EQ(client->head_.url, url);
            EXPECT_NE(text(client->body_).find("\"path\": \"" + path + "\""), std::string::npos) << text(client->body_);
        }
    }
}

TEST(TransferEngine, AnExchangeIsNamedByItsOwnURLAsTheLibraryWritesIt) {
    // The library names an exchange (its effective URL, the response's URL)
    // by the text it writes back from the URL's parse, which may differ from
    // the text asked for: a parse comes with that text, made once with it.
    // On one pool one after another, parsed and as text in turn, so that
    // every kept handle reaches a URL after another one.
    TestServer server;
    const auto pool = TransferEngine::shared().makePool();
    const std::string root = server.url("");
    const std::string asked[] = {server.url("/echo/a"), "HTTP" + root.substr(4) + "/echo/b", root, server.url("/echo/c?d=e")};
    const std::string named[] = {server.url("/echo/a"), server.url("/echo/b"), root + "/", server.url("/echo/c?d=e")};
    for (const bool parsedFirst : {true, false}) {
        for (size_t i = 0; i < std::size(asked); ++i) {
            const bool parsed = (i % 2 == 0) == parsedFirst;
            SCOPED_TRACE(asked[i] + (parsed ? " parsed" : " as text"));
            TransferRequest request = getRequest(asked[i]);
            if (parsed) {
                URLFacts facts = examineURL(asked[i]);
                ASSERT_TRUE(facts.parsed);
                request.parsedURL = std::move(facts.parsed);
            }
            auto client = std::make_shared<RecordingClient>();
            const auto outcome = run(request, client, pool);
            ASSERT_EQ(outcome.failure, TransferOutcome::Failure::None) << outcome.message;
            EXPECT_EQ(client->head_.url, named[i]);
        }
    }
}

TEST(TransferEngine, OnlyAValidURLComesWithItsParse) {
    // The host as dialled (no brackets) and the origin in lower case with
    // the scheme's port filled in, from the same parse.
    const struct {
        const char* url;
        URLCheck check;
        const char* host;
        const char* origin;
    } cases[] = {
        {"http://127.0.0.1:1/x", URLCheck::Valid, "127.0.0.1", "http://127.0.0.1:1"},
        {"https://Example.INVALID/", URLCheck::Valid, "Example.INVALID", "https://example.invalid:443"},
        {"HTTP://[::1]/a/../b", URLCheck::Valid, "::1", "http://[::1]:80"},
        {"ftp://127.0.0.1/x", URLCheck::Unsupported, nullptr, nullptr},
        {"http://", URLCheck::Malformed, nullptr, nullptr},
        {"", URLCheck::Malformed, nullptr, nullptr},
    };
    for (const auto& c : cases) {
        const URLFacts facts = examineURL(c.url);
        EXPECT_EQ(facts.check, c.check) << c.url;
        EXPECT_EQ(bool(facts.parsed), c.check == URLCheck::Valid) << c.url;
        if (c.host) {
            EXPECT_EQ(facts.host, c.host) << c.url;
        }
        if (c.origin) {
            EXPECT_EQ(facts.origin, c.origin) << c.url;
        }
    }
}

// The transfer worker's thread id, found by its name.
pid_t httpWorkerTid() {
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        if (std::getline(comm, name) && name == "http-worker") return pid_t(std::stol(task.path().filename().string()));
    }
    return 0;
}

// Whether the thread is waiting in poll right now.
bool asleepInPoll(pid_t thread) {
    std::ifstream file("/proc/self/task/" + std::to_string(thread) + "/syscall");
    long number = -1;
    file >> number;
#ifdef SYS_poll
    if (number == SYS_poll) return true;
#endif
    return number == SYS_ppoll;
}

TEST(TransferEngine, CommandsReachAWorkerAsleepInPoll) {
    // With nothing in flight the worker sleeps in poll until a command wakes
    // it (the sleep has no short bound): each exchange below starts while the
    // worker is seen asleep there, and finishes only if its command woke it.
    TestServer server;
    run(getRequest(server.url("/hello")), std::make_shared<RecordingClient>());
    const pid_t worker = httpWorkerTid();
    ASSERT_NE(worker, 0);
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        // The limit only ends a test whose worker never goes to sleep.
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!asleepInPoll(worker) && std::chrono::steady_clock::now() < limit)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_TRUE(asleepInPoll(worker));
        EXPECT_EQ(run(getRequest(server.url("/hello")), std::make_shared<RecordingClient>()).failure, TransferOutcome::Failure::None);
    }
}

// Whether a connection of this process to the port has had its peer's close
// arrive (CLOSE_WAIT: the close is read, this side has not closed yet).
bool peerClosedConnectionTo(int port) {
    std::ifstream table("/proc/self/net/tcp");
    std::string line;
    std::getline(table, line); // the column names
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state;
        fields >> slot >> local >> remote >> state;
        const auto colon = remote.find(':');
        if (colon != std::string::npos && std::stoi(remote.substr(colon + 1), nullptr, 16) == port && state == "08")
            return true;
    }
    return false;
}

TEST(TransferEngine, AKeptConnectionClosedByTheServerLeavesTheWorkerAsleep) {
    // A connection is kept for the next request once an exchange ends, and
    // nobody watches it meanwhile. When the server closes it the socket turns
    // readable for good: the worker must go on sleeping, not wake for it over
    // and over. The next exchange, on a new connection (often given the
    // closed one's descriptor number), must still be watched and answered.
    TestServer server;
    const auto pool = TransferEngine::shared().makePool();
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        ASSERT_EQ(run(getRequest(server.url("/hello-then-close")), std::make_shared<RecordingClient>(), pool).failure,
                  TransferOutcome::Failure::None);
        const pid_t worker = httpWorkerTid();
        ASSERT_NE(worker, 0);
        // The limits only end a test whose close never arrives or whose worker never sleeps.
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!peerClosedConnectionTo(server.port()) && std::chrono::steady_clock::now() < limit)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_TRUE(peerClosedConnectionTo(server.port()));
        // Seen asleep many times running: a worker woken by the close over
        // and over is almost never seen in poll, and never that often in a row.
        int asleepInARow = 0;
        while (asleepInARow < 20 && std::chrono::steady_clock::now() < limit) {
            asleepInARow = asleepInPoll(worker) ? asleepInARow + 1 : 0;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        EXPECT_EQ(asleepInARow, 20);
    }
    auto client = std::make_shared<RecordingClient>();
    EXPECT_EQ(run(getRequest(server.url("/hello")), client, pool).failure, TransferOutcome::Failure::None);
    EXPECT_EQ(text(client->body_), "hello");
}

TEST(TransferEngine, ARequestStartedWhileTheWorkerSleepsIsDueOnTime) {
    // A request starts on a kept connection while the worker sleeps with
    // nothing due for a minute. The worker must wake for the answer, and for
    // a time-out sooner than its sleep's end: a request held at a shut gate
    // is answered 504 after 10 s, which a worker left asleep would take for
    // the outcome instead of the idle time-out. The gate is opened
    // afterwards only to free the server.
    struct Case {
        const char* path;
        double idleTimeout;
        TransferOutcome::Failure failure;
        const char* body;
    };
    const Case cases[] = {
        {"/hello", 60, TransferOutcome::Failure::None, "hello"},
        {"/held?gate=asleep", 0.3, TransferOutcome::Failure::IdleTimeout, ""},
    };
    TestServer server;
    const auto pool = TransferEngine::shared().makePool();
    run(getRequest(server.url("/hello")), std::make_shared<RecordingClient>(), pool);
    const pid_t worker = httpWorkerTid();
    ASSERT_NE(worker, 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // The limit only ends a test whose worker never goes to sleep.
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!asleepInPoll(worker) && std::chrono::steady_clock::now() < limit)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_TRUE(asleepInPoll(worker));
        auto client = std::make_shared<RecordingClient>();
        TransferRequest request = getRequest(server.url(c.path));
        request.idleTimeout = c.idleTimeout;
        TransferEngine::shared().start(std::move(request), client, pool);
        EXPECT_EQ(client->wait().failure, c.failure);
        EXPECT_EQ(text(client->body_), c.body);
    }
    run(getRequest(server.url("/open?gate=asleep")), std::make_shared<RecordingClient>());
}

namespace {

// A body read once: it cannot start over.
class OneShotStream : public platform::BodyStream {
public:
    explicit OneShotStream(platform::Bytes bytes) : bytes_(std::move(bytes)) {}
    bool open() override { return true; }
    ptrdiff_t read(uint8_t* buffer, size_t maxLength) override {
        const size_t count = std::min(maxLength, bytes_.size() - offset_);
        std::copy_n(bytes_.data() + offset_, count, buffer);
        offset_ += count;
        return ptrdiff_t(count);
    }
    std::optional<int64_t> length() const override { return int64_t(bytes_.size()); }

private:
    const platform::Bytes bytes_;
    size_t offset_ = 0;
};

// Records the bytes-sent counts the worker reports.
class ProgressClient : public RecordingClient {
public:
    void transferProgress(int64_t sent, int64_t) override {
        std::lock_guard lock(mutex_);
        sent_.push_back(sent);
    }
    std::vector<int64_t> sent_;
};

// A body whose first read holds the worker's pass until a while has gone
// by, then gives all its bytes at once.
class LateFirstReadStream : public OneShotStream {
public:
    LateFirstReadStream(platform::Bytes bytes, std::chrono::milliseconds hold)
        : OneShotStream(std::move(bytes)), hold_(hold) {}
    ptrdiff_t read(uint8_t* buffer, size_t maxLength) override {
        if (!held_) {
            held_ = true;
            std::this_thread::sleep_for(hold_);
        }
        return OneShotStream::read(buffer, maxLength);
    }

private:
    const std::chrono::milliseconds hold_;
    bool held_ = false;
};

} // namespace

TEST(TransferEngine, AnExchangeThatMovedLateInALongPassIsNotIdle) {
    // Its body's first read holds the worker's pass longer than the idle
    // time-out and then gives the bytes: the exchange moved at the pass's
    // end, and is no more idle than the server is slow to answer. Progress
    // counted from the pass's start ended it "no progress" in that pass.
    TestServer server;
    TransferRequest post = getRequest(server.url("/echo"));
    post.method = "POST";
    post.idleTimeout = 2;
    post.body = std::make_shared<LateFirstReadStream>(platform::Bytes{'l', 'a', 't', 'e'}, std::chrono::milliseconds(2500));
    auto client = std::make_shared<RecordingClient>();
    const auto outcome = run(post, client);
    EXPECT_EQ(outcome.failure, TransferOutcome::Failure::None) << outcome.message;
}

TEST(TransferEngine, ARequestWhoseKeptConnectionDiesUnansweredGoesOutAgainOnlyIfItCannotHaveBeenCarriedOut) {
    // The server answers and keeps the connection, saying nothing of a
    // close, then drops the next request that comes on it: after reading it
    // all (the client reads the close), or with a reset after its head. An
    // idempotent request whose body can start over goes out again, whole, on
    // a new connection, and its bytes sent are counted once; one whose body
    // cannot fails with an error of its own. A request that is not
    // idempotent is written to the network at most once, whatever its body
    // (none, empty, bytes, a file, a stream that cannot start over): the
    // server may have carried it out. Only when the kept connection was
    // found closed before anything of the request was written ("close":
    // the server closed it right after its answer) does it go out on a new
    // connection, and then it succeeds. The new connection is tried once:
    // dropped again, the request fails.
    platform::Bytes payload(100'000);
    for (size_t i = 0; i < payload.size(); ++i) payload[i] = uint8_t(i * 7 % 251);
    const auto file = std::filesystem::temp_directory_path() / ("engine-resend-" + std::to_string(::getpid()));
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(payload.data()), std::streamsize(payload.size()));
    const std::string digest = platform::Digest::hex(platform::Digest::sha256(payload));

    enum class Body { None, Empty, Data, File, OneShot };
    struct Case {
        const char* method;
        const char* drop;       // how the server drops the request on the kept connection
        Body body;
        bool droppedAgain;      // on the new connection too
        TransferOutcome::Failure failure;
        int hits;               // requests the server saw
    };
    using Failure = TransferOutcome::Failure;
    const Case cases[] = {
        {"POST", "", Body::Data, false, Failure::None, 1},
        {"PUT", "eof", Body::Data, false, Failure::None, 2},
        {"PUT", "reset", Body::Data, false, Failure::None, 2},
        {"PUT", "eof", Body::File, false, Failure::None, 2},
        {"PUT", "reset", Body::File, false, Failure::None, 2},
        {"PUT", "eof", Body::Empty, false, Failure::None, 2},
        {"DELETE", "eof", Body::None, false, Failure::None, 2},
        {"DELETE", "reset", Body::Data, false, Failure::None, 2},
        {"PUT", "eof", Body::OneShot, false, Failure::BodyNotRewindable, 1},
        {"PUT", "reset", Body::OneShot, false, Failure::BodyNotRewindable, 1},
        {"POST", "eof", Body::Data, false, Failure::AnswerLost, 1},
        {"POST", "reset", Body::Data, false, Failure::AnswerLost, 1},
        {"POST", "eof", Body::File, false, Failure::AnswerLost, 1},
        {"POST", "reset", Body::OneShot, false, Failure::AnswerLost, 1},
        {"POST", "eof", Body::Empty, false, Failure::AnswerLost, 1},
        {"POST", "reset", Body::Empty, false, Failure::AnswerLost, 1},
        {"POST", "eof", Body::None, false, Failure::AnswerLost, 1},
        {"POST", "reset", Body::None, false, Failure::AnswerLost, 1},
        {"PATCH", "eof", Body::Data, false, Failure::AnswerLost, 1},
        {"PATCH", "reset", Body::Data, false, Failure::AnswerLost, 1},
        {"PATCH", "reset", Body::File, false, Failure::AnswerLost, 1},
        {"PATCH", "eof", Body::Empty, false, Failure::AnswerLost, 1},
        {"PATCH", "eof", Body::None, false, Failure::AnswerLost, 1},
        {"POST", "close", Body::None, false, Failure::None, 1},
        {"POST", "close", Body::Empty, false, Failure::None, 1},
        {"POST", "close", Body::Data, false, Failure::None, 1},
        {"POST", "close", Body::OneShot, false, Failure::None, 1},
        {"PATCH", "close", Body::Data, false, Failure::None, 1},
        {"PUT", "eof", Body::Data, true, Failure::Transport, 2},
        {"PUT", "reset", Body::Data, true, Failure::Transport, 2},
    };
    TestServer server;
    int row = 0;
    for (const Case& c : cases) {
        const std::string key = "resend" + std::to_string(++row);
        SCOPED_TRACE(key + " " + c.method + " " + c.drop);
        const auto pool = TransferEngine::shared().makePool();
        const std::string first = *c.drop ? std::string("/digest?key=first-") + key + "&drop-next=" + c.drop : "/digest";
        ASSERT_EQ(run(getRequest(server.url(first)), std::make_shared<RecordingClient>(), pool).failure, TransferOutcome::Failure::None);
        if (std::string_view(c.drop) == "close") {
            // The request goes out only once the server has closed the kept connection.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            std::string closed;
            while (closed != "1" && std::chrono::steady_clock::now() < deadline) {
                auto count = std::make_shared<RecordingClient>();
                run(getRequest(server.url("/hits?of=closed-first-" + key)), count);
                closed = text(count->body_);
            }
            ASSERT_EQ(closed, "1");
        }

        TransferRequest upload = getRequest(server.url("/digest?key=" + key + (c.droppedAgain ? "&drop=reset" : "")));
        upload.method = c.method;
        upload.body = c.body == Body::Data    ? platform::BodyStream::withData(payload)
                      : c.body == Body::Empty ? platform::BodyStream::withData(platform::Bytes())
                      : c.body == Body::File  ? platform::BodyStream::withFile(file.string())
                      : c.body == Body::None  ? nullptr
                                              : std::make_shared<OneShotStream>(payload);
        auto client = std::make_shared<ProgressClient>();
        const auto outcome = run(upload, client, pool);
        EXPECT_EQ(outcome.failure, c.failure) << outcome.message;
        if (c.failure == TransferOutcome::Failure::None && c.body != Body::None && c.body != Body::Empty) {
            EXPECT_NE(text(client->body_).find("\"length\": 100000"), std::string::npos) << text(client->body_);
            EXPECT_NE(text(client->body_).find(digest), std::string::npos) << text(client->body_);
            std::lock_guard lock(client->mutex_);
            EXPECT_TRUE(std::is_sorted(client->sent_.begin(), client->sent_.end()));
            ASSERT_FALSE(client->sent_.empty());
            EXPECT_EQ(client->sent_.back(), int64_t(payload.size()));
        }
        auto hits = std::make_shared<RecordingClient>();
        run(getRequest(server.url("/hits?of=" + key)), hits);
        EXPECT_EQ(text(hits->body_), std::to_string(c.hits));
    }
    std::filesystem::remove(file);
}

// The whole exchange's limit counts from its start across the send again
// on a new connection after its kept one died unanswered late: the send
// again has what is left of it, not the whole limit once more. The server
// holds the request 3 s on the kept connection before it drops it, and
// never answers it on the new one: with a limit of 4 s the exchange ends
// at about 4 s; given the whole limit again at the send, it could end no
// sooner than 3 + 4 s.
TEST(TransferEngine, ASendAgainHasOnlyWhatIsLeftOfTheWholeLimit) {
    TestServer server;
    const auto pool = TransferEngine::shared().makePool();
    ASSERT_EQ(run(getRequest(server.url("/hello?drop-next=reset&drop-after=3")), std::make_shared<RecordingClient>(), pool).failure,
              TransferOutcome::Failure::None);
    TransferRequest request = getRequest(server.url("/silent?for=9&key=whole-limit-resend"));
    request.resourceTimeout = 4;
    const auto began = std::chrono::steady_clock::now();
    const auto outcome = run(request, std::make_shared<RecordingClient>(), pool);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - began;
    EXPECT_EQ(outcome.failure, TransferOutcome::Failure::Transport) << outcome.message;
    EXPECT_EQ(outcome.curlCode, CURLE_OPERATION_TIMEDOUT) << outcome.message;
    EXPECT_LT(took.count(), 3.0 + 4.0) << "the send again was given the whole limit anew";
    auto hits = std::make_shared<RecordingClient>();
    run(getRequest(server.url("/hits?of=whole-limit-resend")), hits);
    EXPECT_EQ(text(hits->body_), "2") << "the request went out again on a new connection";
}

// Twenty times over, each body a request may have: an answer lost after a
// request that is not idempotent was read never brings it to the server twice.
TEST(TransferEngine, APostIsReceivedAtMostOnceWhateverItsBody) {
    enum class Body { None, Empty, Data, Stream };
    TestServer server;
    for (const Body body : {Body::None, Body::Empty, Body::Data, Body::Stream}) {
        for (int round = 0; round < 20; ++round) {
            const std::string key = "once-" + std::to_string(int(body)) + "-" + std::to_string(round);
            SCOPED_TRACE(key);
            const auto pool = TransferEngine::shared().makePool();
            ASSERT_EQ(run(getRequest(server.url("/digest?drop-next=eof")), std::make_shared<RecordingClient>(), pool).failure,
                      TransferOutcome::Failure::None);
            TransferRequest post = getRequest(server.url("/digest?key=" + key));
            post.method = "POST";
            const platform::Bytes bytes(1000, 0x5a);
            post.body = body == Body::None    ? nullptr
                        : body == Body::Empty ? platform::BodyStream::withData(platform::Bytes())
                        : body == Body::Data  ? platform::BodyStream::withData(bytes)
                                              : std::make_shared<OneShotStream>(bytes);
            EXPECT_EQ(run(post, std::make_shared<RecordingClient>(), pool).failure, TransferOutcome::Failure::AnswerLost);
            auto hits = std::make_shared<RecordingClient>();
            run(getRequest(server.url("/hits?of=" + key)), hits);
            EXPECT_EQ(text(hits->body_), "1");
        }
    }
}

namespace {

constexpr double kForever = std::numeric_limits<double>::infinity();

} // namespace

TEST(TransferEngine, ATimeOutBeyondTheClocksRangeNeverEndsAnExchangeEarly) {
    // A caller may give a time-out of centuries, or an infinite one, for
    // none. Each row runs on one pool after an exchange that had a short
    // limit of its own on the same kept handle: a time-out held at the
    // clock's end must neither end the exchange in the worker's first pass
    // nor leave it the limit of the exchange before. The slow body takes
    // longer than that limit.
    TestServer server;
    const auto pool = TransferEngine::shared().makePool();
    const std::string slow = server.url("/bytes?n=30000&chunk=10000&delay=0.15");
    const struct {
        const char* name;
        double idleTimeout;
        double resourceTimeout;
    } cases[] = {
        {"idle: under the clock's range", 9.2e9, 0},
        {"idle: at the clock's range", 0x1p63 / 1e9, 0},
        {"idle: over the clock's range", 1e10, 0},
        {"idle: infinite", kForever, 0},
        {"whole exchange: under the library's range", 0, 1e15},
        {"whole exchange: over the library's range", 0, 1e17},
        {"whole exchange: infinite", 0, kForever},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TransferRequest limited = getRequest(slow);
        limited.resourceTimeout = 0.1;
        ASSERT_EQ(run(limited, std::make_shared<RecordingClient>(), pool).failure, TransferOutcome::Failure::Transport);

        TransferRequest request = getRequest(slow);
        if (c.idleTimeout > 0) request.idleTimeout = c.idleTimeout;
        request.resourceTimeout = c.resourceTimeout;
        auto client = std::make_shared<RecordingClient>();
        const auto outcome = run(request, client, pool);
        EXPECT_EQ(outcome.failure, TransferOutcome::Failure::None) << outcome.message;
        EXPECT_EQ(client->body_.size(), 30000u);
    }
}

TEST(TransferEngine, WorkDueBeyondTheClocksRangeWaitsForIt) {
    // Work scheduled on the worker far off (a trust decision's time-out
    // follows the idle time-out) must not come due at once: work due now,
    // scheduled after it, runs first and finds it not run.
    const double delays[] = {9.2e9, 0x1p63 / 1e9, 1e10, kForever};
    auto& engine = TransferEngine::shared();
    for (const double delay : delays) {
        SCOPED_TRACE(delay);
        auto farRan = std::make_shared<std::atomic<bool>>(false);
        engine.after(delay, [farRan] { farRan->store(true); });
        std::promise<bool> nowRan;
        engine.after(0, [&nowRan, farRan] { nowRan.set_value(farRan->load()); });
        auto answer = nowRan.get_future();
        ASSERT_EQ(answer.wait_for(std::chrono::seconds(20)), std::future_status::ready);
        EXPECT_FALSE(answer.get());
    }
}

// The last holder of a connection pool may let go of it on any thread; its
// connections are still closed on the worker, which uses them unlocked (a
// debug build aborts a pool destroyed anywhere else). Run apart, so that
// such an abort fails this test by name.
TEST(TransferEngine, APoolLetGoOnAnotherThreadIsClosedOnTheWorker) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto letGoHere = [] {
        TestServer server;
        auto& engine = TransferEngine::shared();
        auto pool = engine.makePool();
        for (int exchange = 0; exchange < 2; ++exchange) {
            const auto outcome = run(getRequest(server.url("/hello")), std::make_shared<RecordingClient>(), pool);
            if (outcome.failure != TransferOutcome::Failure::None) return 2;
        }
        pool.reset(); // the test's thread held it last
        std::promise<void> drained;
        engine.after(0, [&drained] { drained.set_value(); });
        drained.get_future().wait();
        return 0;
    };
    EXPECT_EXIT(std::_Exit(letGoHere()), testing::ExitedWithCode(0), "");
}

namespace {

// The server's count of the requests that carried `key`, read again (each
// time on a pool of its own, which takes no turn of the tested one's) until
// it reaches `atLeast`, within a bound.
int hitsReaching(const TestServer& server, const std::string& key, int atLeast) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    int hits = -1;
    while (hits < atLeast && std::chrono::steady_clock::now() < deadline) {
        auto count = std::make_shared<RecordingClient>();
        run(getRequest(server.url("/hits?of=" + key)), count);
        hits = std::stoi("0" + text(count->body_));
    }
    return hits;
}

// An origin's exchanges held by the server, each on a gate of its own.
struct HeldExchanges {
    HeldExchanges(const TestServer& server, const std::shared_ptr<ConnectionPool>& pool, const std::string& key, int count)
        : server(server), key(key) {
        for (int i = 0; i < count; ++i) {
            clients.push_back(std::make_shared<RecordingClient>());
            TransferEngine::shared().start(getRequest(server.url("/held?key=" + key + "&gate=" + gate(i))), clients.back(), pool);
        }
    }
    std::string gate(int i) const { return key + "-" + std::to_string(i); }
    void open(int i) const { run(getRequest(server.url("/open?gate=" + gate(i))), std::make_shared<RecordingClient>()); }
    void openAll() const {
        for (int i = 0; i < int(clients.size()); ++i) open(i);
    }

    const TestServer& server;
    const std::string key;
    std::vector<std::shared_ptr<RecordingClient>> clients;
};

constexpr int kConnectionsPerOrigin = int(ConnectionPool::kConnectionsPerOrigin);

} // namespace

TEST(TransferEngine, AnOriginsExchangesBeyondItsConnectionsWaitForAPlace) {
    // At most one exchange per connection of an origin is under way; the
    // ones beyond wait and go out, first come first, as places free. One to
    // another origin of the same pool goes ahead of them.
    TestServer server;
    for (const int count : {kConnectionsPerOrigin - 1, kConnectionsPerOrigin, kConnectionsPerOrigin + 1}) {
        SCOPED_TRACE(std::to_string(count) + " held at once");
        const auto pool = TransferEngine::shared().makePool();
        const HeldExchanges held(server, pool, "turns" + std::to_string(count), count);
        const int underWay = std::min(count, kConnectionsPerOrigin);
        ASSERT_EQ(hitsReaching(server, held.key, underWay), underWay);

        auto otherOrigin = std::make_shared<RecordingClient>();
        const auto outcome = run(getRequest(server.url("/hello", "localhost")), otherOrigin, pool);
        EXPECT_EQ(outcome.failure, TransferOutcome::Failure::None) << outcome.message;
        EXPECT_EQ(text(otherOrigin->body_), "hello");
        EXPECT_EQ(hitsReaching(server, held.key, underWay), underWay) << "none of those waiting went out";

        held.open(0);
        EXPECT_EQ(held.clients[0]->wait().failure, TransferOutcome::Failure::None);
        EXPECT_EQ(hitsReaching(server, held.key, count), count) << "a freed place goes to one waiting";
        held.openAll();
        for (const auto& client : held.clients) {
            EXPECT_EQ(client->wait().failure, TransferOutcome::Failure::None);
            EXPECT_EQ(text(client->body_), "released");
        }
    }
}

TEST(TransferEngine, AWaitingExchangeCancelledNeverGoesOut) {
    // Cancelled while it waits for a place: nothing of it reaches the
    // server, its client hears nothing more, and the place it would have
    // taken goes to the next one.
    TestServer server;
    auto& engine = TransferEngine::shared();
    const auto pool = engine.makePool();
    const HeldExchanges held(server, pool, "cancelled-waiting", kConnectionsPerOrigin);
    ASSERT_EQ(hitsReaching(server, held.key, kConnectionsPerOrigin), kConnectionsPerOrigin);
    auto cancelled = std::make_shared<RecordingClient>();
    const auto id = engine.start(getRequest(server.url("/hello?key=cancelled-one")), cancelled, pool);
    engine.cancel(id);
    held.openAll();
    for (const auto& client : held.clients) EXPECT_EQ(client->wait().failure, TransferOutcome::Failure::None);

    auto next = std::make_shared<RecordingClient>();
    EXPECT_EQ(run(getRequest(server.url("/hello?key=after-the-cancelled-one")), next, pool).failure, TransferOutcome::Failure::None);
    EXPECT_EQ(hitsReaching(server, "cancelled-one", 0), 0);
    std::lock_guard lock(cancelled->mutex_);
    EXPECT_FALSE(cancelled->finished_);
    EXPECT_EQ(cancelled->heads_, 0);
}

TEST(TransferEngine, AWaitingExchangesTimeOutsCountTheWait) {
    // The wait for a place counts against both of a request's time-outs:
    // without progress for its idle time-out, or past its whole limit, an
    // exchange still waiting ends as timed out.
    TestServer server;
    const auto pool = TransferEngine::shared().makePool();
    const HeldExchanges held(server, pool, "timed-out-waiting", kConnectionsPerOrigin);
    ASSERT_EQ(hitsReaching(server, held.key, kConnectionsPerOrigin), kConnectionsPerOrigin);

    TransferRequest idle = getRequest(server.url("/hello?key=timed-out-one"));
    idle.idleTimeout = 0.3;
    EXPECT_EQ(run(idle, std::make_shared<RecordingClient>(), pool).failure, TransferOutcome::Failure::IdleTimeout);
    TransferRequest whole = getRequest(server.url("/hello?key=timed-out-one"));
    whole.resourceTimeout = 0.3;
    const auto outcome = run(whole, std::make_shared<RecordingClient>(), pool);
    EXPECT_EQ(outcome.failure, TransferOutcome::Failure::Transport);
    EXPECT_EQ(outcome.curlCode, CURLE_OPERATION_TIMEDOUT) << outcome.message;

    held.openAll();
    for (const auto& client : held.clients) EXPECT_EQ(client->wait().failure, TransferOutcome::Failure::None);
    EXPECT_EQ(hitsReaching(server, "timed-out-one", 0), 0);
}
