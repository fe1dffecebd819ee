// An exchange that fails midway (the head refused, the connection reset,
// no progress within its time-out, an answer that is no HTTP) gives its
// library handle back to the pool as any other: the next exchange on it
// sends exactly its own request and reads its whole answer.

#include "RecordingTransferClient.h"
#include "platform/http/TransferEngine.h"
#include "servers/TestServer.h"

#include <gtest/gtest.h>

#include <string>

using platform::http_detail::TransferEngine;
using platform::http_detail::TransferOutcome;
using platform::http_detail::TransferRequest;

// Each row gets two exchanges, strictly one after the other on the same pool: the failing one,
// then a plain GET to /echo whose answer shows what was really sent.
TEST(KeptHandleAfterFailure, TheNextExchangeOnTheHandleIsWhole) {
    testing_support::TestServer server;
    const auto failing = [&](const std::string& path, const std::string& method, double idleTimeout) {
        TransferRequest request;
        request.url = server.url(path);
        request.method = method;
        // A marker no later request sets: if the next echo shows it, a header of the failed
        // exchange stayed on the handle.
        request.headers = {{"X-Failing", "1"}};
        // The rows with 60 are meant to fail by other means; only the stall row, 0.3 against a
        // stall of 2, is ended by this limit.
        request.idleTimeout = idleTimeout;
        // Only the PUT row carries a body, so its reset comes with upload state on the handle that
        // the next GET must not inherit.
        if (method == "PUT") request.body = platform::BodyStream::withData({'a', 'b', 'c'});
        return request;
    };
    const struct {
        const char* name;
        TransferRequest request;
    } cases[] = {
        {"a head of too many fields", failing("/many-headers", "GET", 60)},
        {"endless folds", failing("/endless-folds", "HEAD", 60)},
        {"no HTTP answer", failing("/garbage", "DELETE", 60)},
        {"a reset with the body under way", failing("/echo?drop=reset", "PUT", 60)},
        {"no progress within the time-out", failing("/stall?for=2", "GET", 0.3)},
    };
    auto& engine = TransferEngine::shared();
    const auto pool = engine.makePool();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto failed = std::make_shared<testing_support::RecordingTransferClient>();
        engine.start(TransferRequest(c.request), failed, pool);
        // Waiting for the end before starting the next exchange matters: a library handle runs one
        // transfer at a time, so overlapping ones could not share it.
        EXPECT_NE(failed->wait().failure, TransferOutcome::Failure::None);

        auto next = std::make_shared<testing_support::RecordingTransferClient>();
        TransferRequest echo;
        echo.url = server.url("/echo");
        engine.start(std::move(echo), next, pool);
        const auto outcome = next->wait();
        // Fatal, as the checks below mean nothing without an answer; it also ends the loop, so
        // later rows do not run.
        ASSERT_EQ(outcome.failure, TransferOutcome::Failure::None) << outcome.message;
        EXPECT_EQ(next->head_.status, 200);
        const std::string body(next->body_.begin(), next->body_.end());
        // After the HEAD, DELETE and PUT rows, a method left on the handle would show here.
        EXPECT_NE(body.find("\"method\": \"GET\""), std::string::npos) << body;
        EXPECT_NE(body.find("\"body\": \"\""), std::string::npos) << body;
        EXPECT_EQ(body.find("x-failing"), std::string::npos) << body;
        EXPECT_EQ(body.find("transfer-encoding"), std::string::npos) << body;
        EXPECT_EQ(body.find("content-length"), std::string::npos) << body;
    }
}
