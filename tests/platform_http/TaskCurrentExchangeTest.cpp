// An exchange asks, without the task's lock, whether it is still its task's
// current one: once the task has ended (cancelled from another thread, or
// finished), nothing the transfer thread reports afterwards reaches the task
// or its delegate, and a task raced by its cancellation still ends once.

#include "platform/http/TaskDriver.h"
#include "platform/http/WorkerThread.h"
#include "HandTransport.h"
#include "SessionFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

using namespace platform;
using namespace platform::http_detail;
using testing_support::HandTransport;
using testing_support::RecordingDelegate;

namespace {

constexpr const char* kRacedTaskURL = "http://127.0.0.1:1/object";

struct RacedSession {
    RacedSession() : transport(std::make_shared<HandTransport>()), delegate(std::make_shared<RecordingDelegate>()) {
        auto configuration = URLSessionConfiguration::ephemeralConfiguration();
        configuration.setUsesURLCache(false);
        session = TaskDriver::makeSession(configuration, delegate, transport);
    }
    ~RacedSession() { session->invalidateAndCancel(); }
    // True once the session's queue has run everything posted before this
    // call: an event posted late would be recorded by then.
    bool drained() {
        std::atomic<bool> flushed{false};
        session->getTasks([&](URLSession::TaskLists) {
            flushed = true;
            delegate->poke();
        });
        return delegate->waitFor([&] { return flushed.load(); });
    }

    std::shared_ptr<HandTransport> transport;
    std::shared_ptr<RecordingDelegate> delegate;
    std::shared_ptr<URLSession> session;
};

// Plays the transfer thread through a whole small exchange.
void playWholeExchange(TransferClient& client) {
    workerThread.runsHere();
    TransferHead head;
    head.status = 200;
    head.url = kRacedTaskURL;
    head.headers.set("Content-Length", "5");
    client.transferReceivedHead(std::move(head));
    const uint8_t body[] = {'h', 'e', 'l', 'l', 'o'};
    client.transferReceivedBody(body, sizeof body);
    client.transferProgress(0, sizeof body);
    client.transferFinished(TransferOutcome{});
}

size_t completionsTold(const std::vector<std::string>& events) {
    return static_cast<size_t>(std::count_if(events.begin(), events.end(), [](const std::string& event) { return event.rfind("complete", 0) == 0; }));
}

} // namespace

// Cancelled before the transfer thread reports anything: the head, body,
// progress and end that come afterwards are the exchange's no longer. The
// task keeps no response, its counters stay as they were and its delegate
// hears the cancellation alone.
TEST(TaskCurrentExchange, WhatComesAfterTheTaskEndedReachesNothing) {
    RacedSession fed;
    const auto task = fed.session->dataTask(URLRequest(kRacedTaskURL));
    task->resume();
    const auto client = fed.transport->client();
    ASSERT_TRUE(client);
    task->cancel();
    ASSERT_TRUE(fed.delegate->waitForCompletions(1));
    std::thread worker([&] { playWholeExchange(*client); });
    worker.join();
    EXPECT_EQ(task->response(), nullptr);
    EXPECT_EQ(task->countOfBytesExpectedToReceive(), kTransferSizeUnknown);
    EXPECT_EQ(task->countOfBytesReceived(), 0);
    ASSERT_TRUE(task->error());
    EXPECT_EQ(task->error()->code(), kURLErrorCancelled);
    // Nothing further is told: an operation posted late would land after the completion.
    ASSERT_TRUE(fed.drained());
    EXPECT_EQ(fed.delegate->eventsCopy(), std::vector<std::string>{"complete " + std::to_string(kURLErrorCancelled)});
}

// The transfer thread reports a whole exchange while another thread cancels
// the task, over and over: each task ends exactly once, either loaded (its
// response and body told before its completion) or cancelled.
TEST(TaskCurrentExchange, AnExchangeRacingItsCancellationEndsItsTaskOnce) {
    constexpr int kRounds = 200;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        RacedSession fed;
        const auto task = fed.session->dataTask(URLRequest(kRacedTaskURL));
        task->resume();
        const auto client = fed.transport->client();
        ASSERT_TRUE(client);
        std::atomic<bool> go{false};
        std::thread worker([&] {
            while (!go.load()) std::this_thread::yield();
            playWholeExchange(*client);
        });
        go = true;
        task->cancel();
        worker.join();
        ASSERT_TRUE(fed.delegate->waitForCompletions(1));
        ASSERT_TRUE(fed.drained());
        const auto events = fed.delegate->eventsCopy();
        EXPECT_EQ(completionsTold(events), 1u);
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events.back().rfind("complete", 0), 0u) << "an event was told after the completion";
        EXPECT_EQ(task->state(), URLSessionTaskState::Completed);
    }
}
