// A kept library handle goes from one session's exchange to the next
// session's: how a new connection's server is trusted is each exchange's
// own, never what the handle's last exchange was allowed. One exchange
// after another, each on a pool of its own (a session's, so no connection
// is shared), each on the handle the one before it left.

#include "RecordingTransferClient.h"
#include "platform/http/TransferEngine.h"
#include "servers/TestPKI.h"
#include "servers/TestServer.h"

#include <gtest/gtest.h>

#include <string>

using platform::http_detail::TransferEngine;
using platform::http_detail::TransferOutcome;
using platform::http_detail::TransferRequest;

TEST(KeptHandleTrust, EachExchangeIsTrustedByItsOwnSessionsRules) {
    testing_support::TestServer server("chain", "leaf"); // signed by the test root
    const std::string root = testing_support::TestPKI::shared().path("root.pem");
    const auto request = [&](bool trustInHandshake, const std::string& anchors) {
        TransferRequest made;
        made.url = server.url("/hello", "localhost");
        made.trustInHandshake = trustInHandshake;
        made.additionalTrustedCAFile = anchors;
        return made;
    };
    const struct {
        const char* name;
        TransferRequest request;
        TransferOutcome::Failure failure;
    } cases[] = {
        {"the test root as an extra anchor", request(true, root), TransferOutcome::Failure::None},
        {"the default anchors alone", request(true, ""), TransferOutcome::Failure::Transport},
        {"a delegate to decide", request(false, ""), TransferOutcome::Failure::TrustDecisionNeeded},
        {"the test root again", request(true, root), TransferOutcome::Failure::None},
        {"a delegate to decide after a trusted one", request(false, ""), TransferOutcome::Failure::TrustDecisionNeeded},
    };
    auto& engine = TransferEngine::shared();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto client = std::make_shared<testing_support::RecordingTransferClient>();
        engine.start(TransferRequest(c.request), client, engine.makePool());
        const auto outcome = client->wait();
        EXPECT_EQ(outcome.failure, c.failure) << outcome.message;
        EXPECT_EQ(client->heads_, c.failure == TransferOutcome::Failure::None ? 1 : 0);
    }
}
