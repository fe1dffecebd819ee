// An origin's turns for connections when an exchange gives up its place
// without ever using it: one that cannot start hands the place it was given
// to the next one waiting, however many of those cannot start either; one
// whose whole time limit ran out while it waited is never sent.

#include "RecordingTransferClient.h"
#include "platform/http/ConnectionPool.h"
#include "platform/http/TransferEngine.h"
#include "servers/PlainGet.h"
#include "servers/TestServer.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

using namespace platform::http_detail;
using testing_support::TestServer;

// Named: a unity build puts other tests' helpers of the same names beside these.
namespace origin_turns_give_up_test {

using RecordingClient = testing_support::RecordingTransferClient;

TransferRequest getRequest(const std::string& url) {
    TransferRequest request;
    request.url = url;
    return request;
}

TransferOutcome run(TransferRequest request, const std::shared_ptr<ConnectionPool>& pool) {
    auto client = std::make_shared<RecordingClient>();
    TransferEngine::shared().start(std::move(request), client, pool);
    return client->wait();
}

// The server's count of requests that carried `key`, asked on a pool of its
// own (no turn of the tested one's) until it reaches `atLeast`, within a bound.
int hitsReaching(const TestServer& server, const std::string& key, int atLeast) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    int hits = -1;
    while (hits < atLeast && std::chrono::steady_clock::now() < deadline) {
        auto count = std::make_shared<RecordingClient>();
        TransferEngine::shared().start(getRequest(server.url("/hits?of=" + key)), count, TransferEngine::shared().makePool());
        count->wait();
        hits = std::stoi("0" + std::string(count->body_.begin(), count->body_.end()));
    }
    return hits;
}

// A client that takes body bytes as they come; one call can be made to
// wait (so the worker's pass that makes it lasts) until the test lets go.
class HoldingClient : public RecordingClient {
public:
    bool transferReceivedBody(const uint8_t* bytes, size_t length) override {
        {
            std::unique_lock lock(holdMutex_);
            if (holdNext_ && !released_) {
                held_ = true;
                holdChanged_.notify_all();
                holdChanged_.wait(lock, [&] { return released_; });
            }
        }
        return RecordingClient::transferReceivedBody(bytes, length);
    }
    // Holds the next call; true once one is held (within a bound).
    bool holdNextCall() {
        std::unique_lock lock(holdMutex_);
        holdNext_ = true;
        return holdChanged_.wait_for(lock, std::chrono::seconds(20), [&] { return held_; });
    }
    void release() {
        std::lock_guard lock(holdMutex_);
        released_ = true;
        holdChanged_.notify_all();
    }

private:
    std::mutex holdMutex_;
    std::condition_variable holdChanged_;
    bool holdNext_ = false, held_ = false, released_ = false;
};


TEST(OriginTurnsGiveUp, ExchangesThatCannotStartHandTheirPlaceOn) {
    // Every place of the origin is held by the server; behind them wait
    // exchanges whose download file cannot be made (each ends as it is
    // given a place), then one that can run. When one held exchange ends,
    // its place passes down the whole line to the last one. A line as long
    // as a screen's burst of downloads into a folder removed meanwhile must
    // not end the process: each place is handed on in turn, not from inside
    // the hand-over before it.
    TestServer server;
    constexpr int kPlaces = int(ConnectionPool::kConnectionsPerOrigin);
    for (const int failing : {1, 40000}) {
        SCOPED_TRACE(std::to_string(failing) + " that cannot start");
        const std::string key = "give-up-" + std::to_string(failing);
        auto& engine = TransferEngine::shared();
        const auto pool = engine.makePool();
        std::vector<std::shared_ptr<RecordingClient>> held;
        for (int i = 0; i < kPlaces; ++i) {
            held.push_back(std::make_shared<RecordingClient>());
            engine.start(getRequest(server.url("/held?key=" + key + "&gate=" + key + "-" + std::to_string(i))), held.back(), pool);
        }
        ASSERT_EQ(hitsReaching(server, key, kPlaces), kPlaces);

        std::vector<std::shared_ptr<RecordingClient>> cannotStart;
        for (int i = 0; i < failing; ++i) {
            TransferRequest download = getRequest(server.url("/hello?key=" + key));
            download.downloadFile = "/nonexistent-folder-of-the-turns-test/file";
            cannotStart.push_back(std::make_shared<RecordingClient>());
            engine.start(std::move(download), cannotStart.back(), pool);
        }
        auto last = std::make_shared<RecordingClient>();
        engine.start(getRequest(server.url("/hello?key=" + key + "-last")), last, pool);

        run(getRequest(server.url("/open?gate=" + key + "-0")), engine.makePool());
        EXPECT_EQ(held[0]->wait().failure, TransferOutcome::Failure::None);
        for (const auto& client : cannotStart) ASSERT_EQ(client->wait().failure, TransferOutcome::Failure::FileWrite);
        const auto outcome = last->wait();
        EXPECT_EQ(outcome.failure, TransferOutcome::Failure::None) << outcome.message;
        EXPECT_EQ(std::string(last->body_.begin(), last->body_.end()), "hello");
        for (int i = 1; i < kPlaces; ++i) run(getRequest(server.url("/open?gate=" + key + "-" + std::to_string(i))), engine.makePool());
        for (const auto& client : held) EXPECT_EQ(client->wait().failure, TransferOutcome::Failure::None);
    }
}

TEST(OriginTurnsGiveUp, OneWhoseWholeLimitRanOutWhileItWaitedIsNeverSent) {
    // The place it waited for frees in a pass of the worker that began
    // before its limit ran out and lasted past it (a client's call held
    // the worker): the limit is over when the place comes, whatever the
    // pass's start says, so it ends as timed out without being sent.
    TestServer server;
    constexpr int kPlaces = int(ConnectionPool::kConnectionsPerOrigin);
    constexpr double kLimit = 1.0;
    const std::string key = "limit-ran-out";
    auto& engine = TransferEngine::shared();
    const auto pool = engine.makePool();
    // Another origin of the same pool (it takes no place of the full one),
    // going first: the worker's pass goes on to the held exchanges after
    // the call it holds, and reads the answer that frees a place then.
    auto slow = std::make_shared<HoldingClient>();
    const auto slowId = engine.start(getRequest(server.url("/bytes?n=100000&chunk=100&delay=0.01", "localhost")), slow, pool);
    std::vector<std::shared_ptr<RecordingClient>> held;
    for (int i = 0; i < kPlaces; ++i) {
        held.push_back(std::make_shared<RecordingClient>());
        engine.start(getRequest(server.url("/held?key=" + key + "&gate=" + key + "-" + std::to_string(i))), held.back(), pool);
    }
    ASSERT_EQ(hitsReaching(server, key, kPlaces), kPlaces);

    TransferRequest late = getRequest(server.url("/hello?key=" + key + "-late"));
    late.resourceTimeout = kLimit;
    auto lateClient = std::make_shared<RecordingClient>();
    const auto lateStarted = std::chrono::steady_clock::now();
    engine.start(std::move(late), lateClient, pool);
    // The worker has taken it up (waiting) once a command posted after it ran.
    auto taken = std::make_shared<std::promise<void>>();
    engine.after(0, [taken] { taken->set_value(); });
    ASSERT_EQ(taken->get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
    ASSERT_TRUE(slow->holdNextCall());

    // The worker is held: the gate is opened around it, and the answer
    // waits on its socket until the pass goes on past the limit.
    EXPECT_EQ(testing_support::plainGet(server.port(), "/open?gate=" + key + "-0"), "open");
    const auto limitOver = lateStarted + std::chrono::milliseconds(int(kLimit * 1000) + 200);
    while (std::chrono::steady_clock::now() < limitOver) std::this_thread::sleep_until(limitOver);
    slow->release();
    engine.cancel(slowId);

    const auto outcome = lateClient->wait();
    EXPECT_EQ(outcome.failure, TransferOutcome::Failure::Transport) << outcome.message;
    EXPECT_EQ(outcome.curlCode, CURLE_OPERATION_TIMEDOUT) << outcome.message;
    EXPECT_EQ(lateClient->heads_, 0);
    EXPECT_EQ(held[0]->wait().failure, TransferOutcome::Failure::None);
    for (int i = 1; i < kPlaces; ++i) EXPECT_EQ(testing_support::plainGet(server.port(), "/open?gate=" + key + "-" + std::to_string(i)), "open");
    for (const auto& client : held) EXPECT_EQ(client->wait().failure, TransferOutcome::Failure::None);
    EXPECT_EQ(testing_support::plainGet(server.port(), "/hits?of=" + key + "-late"), "0") << "sent after its limit ran out";
}

} // namespace origin_turns_give_up_test
