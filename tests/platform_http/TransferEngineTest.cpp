#include "platform/http/TransferEngine.h"
#include "servers/TestServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

using namespace platform::http_detail;
using testing_support::TestServer;

namespace {

// Records what the worker reports and lets the test wait for the end.
class RecordingClient : public TransferClient {
public:
    void transferReceivedHead(const TransferHead& head) override {
        std::lock_guard lock(mutex_);
        head_ = head;
        ++heads_;
    }
    bool transferReceivedBody(const uint8_t* bytes, size_t length) override {
        std::lock_guard lock(mutex_);
        body_.insert(body_.end(), bytes, bytes + length);
        return true;
    }
    void transferProgress(int64_t, int64_t) override {}
    void transferFinished(const TransferOutcome& outcome) override {
        std::lock_guard lock(mutex_);
        outcome_ = outcome;
        finished_ = true;
        done_.notify_all();
    }

    TransferOutcome wait() {
        std::unique_lock lock(mutex_);
        EXPECT_TRUE(done_.wait_for(lock, std::chrono::seconds(20), [&] { return finished_; }));
        return outcome_;
    }

    std::mutex mutex_;
    std::condition_variable done_;
    bool finished_ = false;
    TransferOutcome outcome_;
    TransferHead head_;
    int heads_ = 0;
    platform::Bytes body_;
};

TransferOutcome run(const TransferRequest& request, const std::shared_ptr<RecordingClient>& client) {
    auto& engine = TransferEngine::shared();
    engine.start(request, client, engine.makePool());
    return client->wait();
}

TransferRequest get(const std::string& url) {
    TransferRequest request;
    request.url = url;
    return request;
}

} // namespace

TEST(TransferEngine, ParsesHeadAndDecodesCompressedBodies) {
    TestServer server;
    for (const char* path : {"/gzip", "/deflate"}) {
        auto client = std::make_shared<RecordingClient>();
        const auto outcome = run(get(server.url(path)), client);
        EXPECT_EQ(outcome.failure, TransferOutcome::Failure::None) << outcome.message;
        EXPECT_EQ(client->head_.status, 200);
        EXPECT_EQ(client->heads_, 1);
        EXPECT_EQ(client->body_.size(), 14u * 400) << path;
    }
}

TEST(TransferEngine, MalformedRepliesFailCleanly) {
    TestServer server;
    for (const char* path : {"/garbage", "/many-headers"}) {
        auto client = std::make_shared<RecordingClient>();
        const auto outcome = run(get(server.url(path)), client);
        EXPECT_EQ(outcome.failure, TransferOutcome::Failure::Transport) << path;
    }
}

TEST(TransferEngine, ANewChainStopsTheExchangeUntilTheTaskAcceptsIt) {
    // The worker never waits for a trust decision: an exchange meeting a
    // chain not yet accepted ends before sending, with the chain; the same
    // request carrying that chain goes through.
    TestServer server("selfsigned", "selfsigned");
    auto first = std::make_shared<RecordingClient>();
    TransferRequest request = get(server.url("/hello", "localhost"));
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
    TransferRequest request = get(server.url("/stall?for=3"));
    request.idleTimeout = 0.3;
    EXPECT_EQ(run(request, client).failure, TransferOutcome::Failure::IdleTimeout);
}
