// An origin's turns for connections when an exchange gives up its place
// without ever using it: one that cannot start hands the place it was given
// to the next one waiting, however many of those cannot start either.

#include "RecordingTransferClient.h"
#include "platform/http/ConnectionPool.h"
#include "platform/http/TransferEngine.h"
#include "servers/TestServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

using namespace platform::http_detail;
using testing_support::TestServer;

namespace {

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

} // namespace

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
