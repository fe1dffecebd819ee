// What moved in a pass of the worker is stamped with the clock read at the
// pass's end; an exchange that never moves beside one that moves in every
// pass must keep its own idle time-out, never take the other's stamps.

#include "RecordingTransferClient.h"
#include "platform/http/TransferEngine.h"
#include "servers/TestServer.h"

#include <gtest/gtest.h>

#include <mutex>

using platform::http_detail::TransferEngine;
using platform::http_detail::TransferOutcome;
using platform::http_detail::TransferRequest;

TEST(IdleBesideProgress, AStalledExchangeTimesOutWhileAnotherMovesEveryPass) {
    testing_support::TestServer server;
    auto& engine = TransferEngine::shared();
    const auto pool = engine.makePool();
    // A piece every 10 ms for 3 s, paced by the server: the worker passes
    // with it moving all along.
    TransferRequest moving;
    moving.url = server.url("/bytes?n=300000&chunk=1000&delay=0.01");
    auto movingClient = std::make_shared<testing_support::RecordingTransferClient>();
    const auto movingId = engine.start(std::move(moving), movingClient, pool);
    // Nothing at all for 3 s.
    TransferRequest stalled;
    stalled.url = server.url("/silent?for=3");
    stalled.idleTimeout = 0.5;
    auto stalledClient = std::make_shared<testing_support::RecordingTransferClient>();
    engine.start(std::move(stalled), stalledClient, pool);

    EXPECT_EQ(stalledClient->wait().failure, TransferOutcome::Failure::IdleTimeout);
    {
        std::lock_guard lock(movingClient->mutex_);
        EXPECT_FALSE(movingClient->finished_) << "timed out only once the other stopped moving";
        EXPECT_FALSE(movingClient->body_.empty()) << "the other moved meanwhile";
    }
    engine.cancel(movingId);
}
