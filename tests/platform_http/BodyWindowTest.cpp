// The window of body bytes between the exchange and the delegate: the
// exchange stops reading once more than 1 MiB waits (on the delegate queue,
// or held before the delegate has allowed the response) and reads again once
// less than 256 KiB waits. A stand-in transport feeds the task by hand and a
// delegate holds each piece it is given until the test lets it go, so every
// row lands on its byte exactly, with no timing at all.

#include "platform/http/TaskDriver.h"
#include "platform/http/WorkerThread.h"
#include "HandTransport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

using namespace platform;
using namespace platform::http_detail;
using testing_support::HandTransport;

namespace {

constexpr size_t kKiB = 1 << 10;
constexpr size_t kWindow = 1024 * kKiB;    // the most that may wait with the exchange still reading
constexpr size_t kReadAgainBelow = 256 * kKiB;

// Allows the response at once or when the test says so, and keeps each
// piece of body (and so its bytes in the window) until the test lets it go.
class GatedDelegate : public URLSessionDelegate {
public:
    explicit GatedDelegate(bool allowsAtOnce) : allowsAtOnce_(allowsAtOnce) {}

    bool didReceiveResponse(const SessionPtr&, const TaskPtr&, const HTTPURLResponse&,
                            const std::function<void(URLSessionResponseDisposition)>& completion) override {
        if (allowsAtOnce_) completion(URLSessionResponseDisposition::Allow);
        std::lock_guard lock(mutex_);
        decision_ = completion;
        responded_ = true;
        changed_.notify_all();
        return true;
    }
    void didReceiveData(const SessionPtr&, const TaskPtr&, const Data& data) override {
        std::unique_lock lock(mutex_);
        pieces_.push_back(data.size());
        changed_.notify_all();
        const size_t mine = pieces_.size();
        changed_.wait(lock, [&] { return letGo_ >= mine; });
    }
    void didCompleteWithError(const SessionPtr&, const TaskPtr&, const ErrorPtr& error) override {
        std::lock_guard lock(mutex_);
        completed_ = true;
        failed_ = error != nullptr;
        changed_.notify_all();
    }

    void allow() {
        std::function<void(URLSessionResponseDisposition)> decision;
        {
            std::lock_guard lock(mutex_);
            decision = decision_;
        }
        decision(URLSessionResponseDisposition::Allow);
    }
    void letGo(size_t pieces) {
        std::lock_guard lock(mutex_);
        letGo_ = pieces;
        changed_.notify_all();
    }
    bool waitForResponse() { return waitUntil([&] { return responded_; }); }
    bool waitForPieces(size_t count) { return waitUntil([&] { return pieces_.size() >= count; }); }
    bool waitForCompletion() { return waitUntil([&] { return completed_; }); }
    std::vector<size_t> pieces() {
        std::lock_guard lock(mutex_);
        return pieces_;
    }
    bool failed() {
        std::lock_guard lock(mutex_);
        return failed_;
    }

private:
    bool waitUntil(const std::function<bool()>& ready) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(20), ready);
    }

    const bool allowsAtOnce_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::function<void(URLSessionResponseDisposition)> decision_;
    bool responded_ = false;
    std::vector<size_t> pieces_;
    size_t letGo_ = 0;
    bool completed_ = false;
    bool failed_ = false;
};

// One data task on a hand-fed session, its response head already given.
struct HandFedTask {
    explicit HandFedTask(bool allowsAtOnce)
        : transport(std::make_shared<HandTransport>()), delegate(std::make_shared<GatedDelegate>(allowsAtOnce)) {
        auto configuration = URLSessionConfiguration::ephemeralConfiguration();
        configuration.setUsesURLCache(false);
        session = TaskDriver::makeSession(configuration, delegate, transport);
        task = session->dataTask(URLRequest("http://127.0.0.1:1/body"));
        task->resume();
        client = transport->client();
        if (!client) return;
        TransferHead head;
        head.status = 200; // no length: nothing is refused or reserved ahead
        head.url = "http://127.0.0.1:1/body";
        client->transferReceivedHead(head);
    }
    ~HandFedTask() {
        delegate->letGo(SIZE_MAX); // a row that failed half-way leaves no piece held
        session->invalidateAndCancel();
    }

    // Whether the exchange may go on reading after these bytes.
    bool feed(size_t length) {
        workerThread.runsHere(); // the test plays the transfer thread
        const Data bytes(length, 0x5A);
        return client->transferReceivedBody(bytes.data(), bytes.size());
    }
    void end() {
        workerThread.runsHere(); // the test plays the transfer thread
        client->transferFinished(TransferOutcome{});
    }

    std::shared_ptr<HandTransport> transport;
    std::shared_ptr<GatedDelegate> delegate;
    std::shared_ptr<URLSession> session;
    std::shared_ptr<URLSessionTask> task;
    std::shared_ptr<TransferClient> client;
};

} // namespace

// Two pieces wait on the queue (the delegate holds the first): the exchange
// goes on while they come to at most the window, and once it has paused it
// reads again as soon as what still waits falls under the mark, not before.
TEST(BodyWindow, TheExchangePausesPastTheWindowAndReadsAgainUnderTheMark) {
    struct Case {
        const char* name;
        size_t first, second;
        bool readsOn;           // after the second piece
        int readsAgainAtOnce;   // resumes once the first piece is delivered
    };
    const Case cases[] = {
        {"one under the window", kWindow / 2, kWindow / 2 - 1, true, 0},
        {"at the window", kWindow / 2, kWindow / 2, true, 0},
        {"one over the window", kWindow / 2, kWindow / 2 + 1, false, 0},
        {"paused, one under the mark left", kWindow + 1 - (kReadAgainBelow - 1), kReadAgainBelow - 1, false, 1},
        {"paused, at the mark left", kWindow + 1 - kReadAgainBelow, kReadAgainBelow, false, 0},
        {"paused, one over the mark left", kWindow + 1 - (kReadAgainBelow + 1), kReadAgainBelow + 1, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HandFedTask hand(true);
        ASSERT_TRUE(hand.client);
        ASSERT_TRUE(hand.delegate->waitForResponse());
        EXPECT_TRUE(hand.feed(c.first));
        EXPECT_EQ(hand.feed(c.second), c.readsOn);
        // The second piece reaches the delegate only after the first one's
        // bytes have left the window.
        hand.delegate->letGo(1);
        ASSERT_TRUE(hand.delegate->waitForPieces(2));
        EXPECT_EQ(hand.transport->resumes(), c.readsAgainAtOnce);
        hand.delegate->letGo(2);
        hand.end();
        ASSERT_TRUE(hand.delegate->waitForCompletion());
        EXPECT_FALSE(hand.delegate->failed());
        // A paused exchange reads again by the time everything has been delivered.
        EXPECT_EQ(hand.transport->resumes(), c.readsOn ? 0 : 1);
        EXPECT_EQ(hand.delegate->pieces(), (std::vector<size_t>{c.first, c.second}));
    }
}

// Before the delegate has allowed the response, the body waits in the task:
// the same window bounds it. Once allowed, it goes to the delegate in one
// piece, and an exchange paused for it reads again only once that piece has
// been delivered, not while it still waits on the queue.
TEST(BodyWindow, ABodyHeldForTheDecisionHasTheSameWindow) {
    struct Case {
        const char* name;
        size_t first, second;
        bool readsOn;
    };
    const Case cases[] = {
        {"one under the window", kWindow / 2, kWindow / 2 - 1, true},
        {"at the window", kWindow / 2, kWindow / 2, true},
        {"one over the window", kWindow / 2, kWindow / 2 + 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HandFedTask hand(false);
        ASSERT_TRUE(hand.client);
        ASSERT_TRUE(hand.delegate->waitForResponse());
        EXPECT_TRUE(hand.feed(c.first));
        EXPECT_EQ(hand.feed(c.second), c.readsOn);
        hand.delegate->allow();
        ASSERT_TRUE(hand.delegate->waitForPieces(1));
        EXPECT_EQ(hand.transport->resumes(), 0);
        hand.delegate->letGo(1);
        hand.end();
        ASSERT_TRUE(hand.delegate->waitForCompletion());
        EXPECT_FALSE(hand.delegate->failed());
        EXPECT_EQ(hand.transport->resumes(), c.readsOn ? 0 : 1);
        EXPECT_EQ(hand.delegate->pieces(), (std::vector<size_t>{c.first + c.second}));
    }
}
