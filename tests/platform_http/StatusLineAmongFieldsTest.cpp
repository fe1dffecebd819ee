// Only a head's first line is its status line: a field line that begins
// like one ("HTTP/1.1 100 Other: x" has a colon, and the transport hands it
// on as a field) neither starts a new head, dropping the fields before it,
// nor turns the head into an interim one whose body then comes headless.

#include "RecordingTransferClient.h"
#include "platform/http/HeadLines.h"
#include "platform/http/TransferEngine.h"
#include "servers/TestServer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using platform::http_detail::HeadLines;
using platform::http_detail::TransferEngine;
using platform::http_detail::TransferOutcome;
using platform::http_detail::TransferRequest;

TEST(StatusLineAmongFields, OnlyTheFirstLineOfAHeadIsItsStatus) {
    const struct {
        const char* name;
        std::vector<std::string> lines;
        long status;
        platform::HTTPHeaders fields;
    } cases[] = {
        {"one that reads as interim",
         {"HTTP/1.1 200 OK\r\n", "Content-Length: 5\r\n", "HTTP/1.1 100 Other: x\r\n", "\r\n"}, 200,
         {{"Content-Length", "5"}, {"HTTP/1.1 100 Other", "x"}}},
        {"one that reads as another final status",
         {"HTTP/1.1 200 OK\r\n", "Content-Length: 5\r\n", "HTTP/1.1 404 Other: x\r\n", "\r\n"}, 200,
         {{"Content-Length", "5"}, {"HTTP/1.1 404 Other", "x"}}},
        {"after an interim head, the next head's first line",
         {"HTTP/1.1 100 Continue\r\n", "\r\n", "HTTP/1.1 201 Created\r\n", "HTTP/1.1 100 Other: x\r\n", "\r\n"}, 201,
         {{"HTTP/1.1 100 Other", "x"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HeadLines head;
        for (size_t i = 0; i + 1 < c.lines.size(); ++i) EXPECT_EQ(head.add(c.lines[i]), HeadLines::Step::More) << c.lines[i];
        EXPECT_EQ(head.add(c.lines.back()), HeadLines::Step::Ended);
        EXPECT_EQ(head.status(), c.status);
        EXPECT_EQ(head.fields(), c.fields);
    }
}

TEST(StatusLineAmongFields, TheBodyComesAfterTheHeadItBelongsTo) {
    // Through the transport: the head its client is given is the one the
    // server began, and the body follows it.
    testing_support::TestServer server;
    for (const char* code : {"100", "404"}) {
        SCOPED_TRACE(code);
        auto client = std::make_shared<testing_support::RecordingTransferClient>();
        TransferRequest request;
        request.url = server.url(std::string("/status-line-among-fields?code=") + code);
        auto& engine = TransferEngine::shared();
        engine.start(std::move(request), client, engine.makePool());
        const TransferOutcome outcome = client->wait();
        EXPECT_EQ(outcome.failure, TransferOutcome::Failure::None) << outcome.message;
        EXPECT_EQ(client->heads_, 1);
        EXPECT_EQ(client->head_.status, 200);
        EXPECT_EQ(client->head_.headers.value("Content-Length"), "5");
        EXPECT_EQ(std::string(client->body_.begin(), client->body_.end()), "hello");
    }
}
