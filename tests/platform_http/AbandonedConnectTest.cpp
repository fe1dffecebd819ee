// Requests abandoned while their connection is still being made: the
// transport closes such a socket by itself, often without a word, and the
// next socket given its number must be watched all the same.

#include "platform/http/TransferEngine.h"
#include "platform/http/URLError.h"
#include "servers/TestServer.h"
#include "servers/UnansweringListener.h"
#include "SessionFixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <atomic>
#include <condition_variable>
#include <fcntl.h>
#include <mutex>
#include <thread>
#include <unistd.h>

using namespace platform::http_detail;
using testing_support::TestServer;
using testing_support::UnansweringListener;

namespace {

class WaitingClient : public TransferClient {
public:
    void transferReceivedHead(TransferHead) override {}
    bool transferReceivedBody(const uint8_t*, size_t) override { return true; }
    void transferProgress(int64_t, int64_t) override {}
    void transferFinished(const TransferOutcome& outcome) override {
        std::lock_guard lock(mutex_);
        outcome_ = outcome;
        finished_ = true;
        done_.notify_all();
    }
    // The limit only ends a test whose request never completes.
    std::optional<TransferOutcome> wait() {
        std::unique_lock lock(mutex_);
        if (!done_.wait_for(lock, std::chrono::seconds(30), [&] { return finished_; })) return std::nullopt;
        return outcome_;
    }

private:
    std::mutex mutex_;
    std::condition_variable done_;
    bool finished_ = false;
    TransferOutcome outcome_;
};

TransferRequest getRequest(const std::string& url, double idleTimeout) {
    TransferRequest request;
    request.url = url;
    request.idleTimeout = idleTimeout;
    return request;
}

} // namespace

TEST(AbandonedConnect, TheNextRequestIsWatchedAndAnsweredAtOnce) {
    // A request cancelled while it connects, then one to a server that
    // answers at once, on a connection of its own (another session): ten
    // rounds. The second request's socket often gets the number of the
    // abandoned one; were it changed in the set instead of added, it would
    // never be watched and move only on timers, for the whole time-out
    // (a minute, twice the wait's limit).
    UnansweringListener listener;
    ASSERT_TRUE(listener.ready());
    TestServer server;
    auto& engine = TransferEngine::shared();
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE(round);
        const auto abandoned = engine.start(getRequest(listener.url(), 60), std::make_shared<WaitingClient>(), engine.makePool());
        ASSERT_TRUE(listener.waitForConnect());
        engine.cancel(abandoned);
        auto client = std::make_shared<WaitingClient>();
        engine.start(getRequest(server.url("/hello"), 60), client, engine.makePool());
        const auto outcome = client->wait();
        ASSERT_TRUE(outcome);
        EXPECT_EQ(outcome->failure, TransferOutcome::Failure::None) << outcome->message;
    }
}

TEST(AbandonedConnect, SessionsCreatedCancelledAndLetGoBesideFileWorkLeaveTheSetSound) {
    // Sessions come and go while their requests connect to a server that
    // never answers and to one that does, and another thread keeps opening
    // and closing files, taking the numbers the worker frees. Each round
    // ends its unanswered request another way: cancelled, its session
    // invalidated, or left to its time-out with the session let go. Every
    // answered request completes, and every unanswered one ends as it was
    // ended.
    using testing_support::RecordingDelegate;
    UnansweringListener listener;
    ASSERT_TRUE(listener.ready());
    TestServer server;

    std::atomic<bool> stop{false};
    std::thread files([&] {
        // Bounded in count as well: the rounds end it long before.
        for (int i = 0; i < 2'000'000 && !stop.load(std::memory_order_relaxed); ++i) {
            const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
            if (fd >= 0) ::close(fd);
        }
    });
    enum class Ending { Cancelled, Invalidated, LetGo };
    constexpr int kRounds = 60;
    auto delegate = std::make_shared<RecordingDelegate>();
    std::vector<std::shared_ptr<platform::URLSessionTask>> unanswered;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        const auto ending = Ending(round % 3);
        auto session = platform::URLSession::create(platform::URLSessionConfiguration::defaultConfiguration(), delegate);
        platform::URLRequest unanswerable(listener.url());
        // Only the requests left to their time-out wait for it.
        if (ending == Ending::LetGo) unanswerable.setTimeoutInterval(0.2);
        auto stuck = session->dataTask(unanswerable);
        auto answered = session->dataTask(platform::URLRequest(server.url("/hello")));
        stuck->resume();
        answered->resume();
        ASSERT_TRUE(delegate->waitFor([&] {
            return std::find(delegate->completed.begin(), delegate->completed.end(), answered) != delegate->completed.end();
        }));
        EXPECT_FALSE(answered->error()) << answered->error()->code();
        switch (ending) {
        case Ending::Cancelled: stuck->cancel(); break;
        case Ending::Invalidated: session->invalidateAndCancel(); break;
        case Ending::LetGo: break;
        }
        unanswered.push_back(stuck);
    }
    ASSERT_TRUE(delegate->waitForCompletions(2 * kRounds));
    stop = true;
    files.join();
    for (const auto& task : unanswered) {
        ASSERT_TRUE(task->error());
        EXPECT_TRUE(task->error()->code() == platform::kURLErrorCancelled || task->error()->code() == platform::kURLErrorTimedOut)
            << task->error()->code();
    }
}
