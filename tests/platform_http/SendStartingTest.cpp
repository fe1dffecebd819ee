// The decision taken before every send of a request on a connection (the
// library's own sends again included): the first always goes; a later one
// goes for a method whose repetition changes nothing, and for one that is
// not idempotent only while nothing of it has been written, neither head
// bytes (the library's count for the handle) nor body read for sending.
// The exchanges that reach a second send depend on how a kept connection
// breaks, so the decision is driven here directly, on a handle of its own.

#include "platform/http/BodyStream.h"
#include "platform/http/Transfer.h"
#include "servers/TestServer.h"

#include <gtest/gtest.h>

using namespace platform::http_detail;

namespace {

enum class Written { Nothing, Body, Head };

// A transfer of `method` on a fresh handle, with `written` of it gone out
// before its second send is about to start.
std::unique_ptr<Transfer> transferAfterFirstSend(const std::string& method, Written written,
                                                 const testing_support::TestServer& server) {
    TransferRequest request;
    request.url = server.url("/digest");
    request.method = method;
    request.body = platform::BodyStream::withData(platform::Bytes(100, 0x2a));
    auto transfer = std::make_unique<Transfer>(1, std::move(request), nullptr, nullptr);
    transfer->easy = curl_easy_init();
    EXPECT_EQ(Transfer::onSendStarting(transfer.get(), nullptr, nullptr, 0, 0), CURL_PREREQFUNC_OK) << "the first send";
    if (written == Written::Body)
        transfer->bodyOpened = true;
    if (written == Written::Head) {
        // A request's head bytes, counted by the library on this handle.
        curl_easy_setopt(transfer->easy, CURLOPT_URL, transfer->request.url.c_str());
        curl_easy_setopt(transfer->easy, CURLOPT_NOBODY, 1L);
        EXPECT_EQ(curl_easy_perform(transfer->easy), CURLE_OK);
    }
    return transfer;
}

} // namespace

TEST(SendStarting, ASecondSendOfARequestThatIsNotIdempotentGoesOnlyWhileNothingOfItWasWritten) {
    struct Case {
        const char* method;
        Written written;
        bool goesAgain;
    };
    const Case cases[] = {
        {"POST", Written::Nothing, true}, {"PATCH", Written::Nothing, true}, {"POST", Written::Body, false},
        {"POST", Written::Head, false},   {"PATCH", Written::Head, false},   {"PUT", Written::Body, true},
        {"DELETE", Written::Head, true},
    };
    const testing_support::TestServer server;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " written " + std::to_string(static_cast<int>(c.written)));
        const auto transfer = transferAfterFirstSend(c.method, c.written, server);
        EXPECT_EQ(Transfer::onSendStarting(transfer.get(), nullptr, nullptr, 0, 0),
                  c.goesAgain ? CURL_PREREQFUNC_OK : CURL_PREREQFUNC_ABORT);
        EXPECT_EQ(transfer->answerLost, !c.goesAgain) << "a refused send is reported as a lost answer";
        if (c.goesAgain && c.written == Written::Nothing) {
            EXPECT_EQ(Transfer::onSendStarting(transfer.get(), nullptr, nullptr, 0, 0), CURL_PREREQFUNC_OK)
                << "a third send, still with nothing written";
        }
    }
}
