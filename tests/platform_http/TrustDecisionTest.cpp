// A server-trust question is settled once: by the delegate's answer, the
// time-out or the task's cancellation, whichever comes first; what comes
// after it changes nothing (no second completion, no new exchange). A
// stand-in transport plays the transfer thread and fires the time-out when
// the row says so.

#include "platform/http/TaskDriver.h"
#include "platform/http/WorkerThread.h"
#include "platform/http/CachedURLResponse.h"
#include "platform/http/URLCache.h"
#include "platform/http/URLError.h"
#include "HandTransport.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <vector>

using namespace platform;
using namespace platform::http_detail;
using testing_support::HandTransport;

namespace {

// Keeps the trust challenge's completion for the test to call; records completions.
class HeldTrustDelegate : public URLSessionDelegate {
public:
    bool answersServerTrust() const override { return true; }
    bool didReceiveChallenge(const SessionPtr&, const AuthenticationChallenge& challenge, const ChallengeCompletion& completion) override {
        std::lock_guard lock(mutex_);
        completion_ = completion;
        trust_ = challenge.protectionSpace().serverTrust();
        changed_.notify_all();
        return true;
    }
    void didCompleteWithError(const SessionPtr&, const TaskPtr&, const ErrorPtr& error) override {
        std::lock_guard lock(mutex_);
        codes_.push_back(error ? error->code() : 0);
        changed_.notify_all();
    }

    bool waitForChallenge() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(20), [&] { return completion_ != nullptr; });
    }
    bool waitForCompletions(size_t count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(20), [&] { return codes_.size() >= count; });
    }
    void answer(AuthChallengeDisposition disposition) {
        ChallengeCompletion completion;
        std::shared_ptr<URLCredential> credential;
        {
            std::lock_guard lock(mutex_);
            completion = completion_;
            if (disposition == AuthChallengeDisposition::UseCredential) credential = URLCredential::forTrust(trust_);
        }
        completion(disposition, credential);
    }
    std::vector<int64_t> codes() {
        std::lock_guard lock(mutex_);
        return codes_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    ChallengeCompletion completion_;
    std::shared_ptr<Trust> trust_;
    std::vector<int64_t> codes_;
};

enum class Step { Accept, Refuse, TimeOut, Cancel };

} // namespace

TEST(TrustDecision, TheFirstToSettleItCountsAndNothingAfter) {
    struct Case {
        const char* name;
        std::vector<Step> steps;
        int exchanges;                // started in all: 2 when the chain was accepted
        std::vector<int64_t> codes;   // the completions, in order
    };
    const Case cases[] = {
        {"accepted, then timed out", {Step::Accept, Step::TimeOut}, 2, {0}},
        {"accepted, then cancelled at the new exchange", {Step::Accept, Step::Cancel}, 2, {kURLErrorCancelled}},
        {"refused, then timed out", {Step::Refuse, Step::TimeOut}, 1, {kURLErrorServerCertificateUntrusted}},
        {"timed out, then accepted", {Step::TimeOut, Step::Accept}, 1, {kURLErrorTimedOut}},
        {"cancelled, then accepted", {Step::Cancel, Step::Accept}, 1, {kURLErrorCancelled}},
        {"cancelled, then timed out", {Step::Cancel, Step::TimeOut}, 1, {kURLErrorCancelled}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto transport = std::make_shared<HandTransport>();
        auto delegate = std::make_shared<HeldTrustDelegate>();
        auto configuration = URLSessionConfiguration::ephemeralConfiguration();
        configuration.setUsesURLCache(false);
        auto session = TaskDriver::makeSession(configuration, delegate, transport);
        auto task = session->dataTask(URLRequest("https://127.0.0.1:1/secret"));
        task->resume();
        auto first = transport->client();
        ASSERT_TRUE(first);
        TransferOutcome stopped;
        stopped.failure = TransferOutcome::Failure::TrustDecisionNeeded;
        stopped.host = "127.0.0.1";
        workerThread.runsHere(); // the test plays the transfer thread
        first->transferFinished(stopped);
        ASSERT_TRUE(delegate->waitForChallenge());

        for (const Step step : c.steps) {
            switch (step) {
            case Step::Accept: delegate->answer(AuthChallengeDisposition::UseCredential); break;
            case Step::Refuse: delegate->answer(AuthChallengeDisposition::RejectProtectionSpace); break;
            case Step::TimeOut: transport->fireTimers(); break;
            case Step::Cancel: task->cancel(); break;
            }
        }
        EXPECT_EQ(transport->starts(), c.exchanges);
        // The new exchange goes ahead to its end; a cancelled one is over already.
        if (const auto second = transport->starts() == 2 ? transport->client() : nullptr) {
            workerThread.runsHere(); // the test plays the transfer thread
            TransferHead head;
            head.status = 200;
            head.url = "https://127.0.0.1:1/secret";
            second->transferReceivedHead(head);
            second->transferFinished(TransferOutcome{});
        }
        ASSERT_TRUE(delegate->waitForCompletions(c.codes.size()));
        // A second completion would be posted by now: it would reach the
        // delegate before this listing.
        std::promise<void> drained;
        session->getTasks([&](URLSession::TaskLists) { drained.set_value(); });
        drained.get_future().wait();
        EXPECT_EQ(delegate->codes(), c.codes);
        session->invalidateAndCancel();
    }
}

// The URL cache keeps the body of the exchange whose final head it saw, and
// nothing of an exchange the task no longer follows: here the one the trust
// decision replaced, whose transfer still delivers a head and a body (an
// exchange that fed the cache from its start would put its bytes into the
// kept body of the new one's response).
TEST(TrustDecision, TheCacheKeepsNothingOfTheExchangeTheDecisionReplaced) {
    const std::string url = "https://127.0.0.1:1/kept";
    const auto head = [&] {
        TransferHead h;
        h.status = 200;
        h.url = url;
        h.headers = {{"Cache-Control", "max-age=600"}, {"Content-Type", "text/plain"}};
        return h;
    };
    const auto feed = [](const std::shared_ptr<TransferClient>& client, const std::string& text) {
        workerThread.runsHere(); // the test plays the transfer thread
        client->transferReceivedBody(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    };
    const struct {
        const char* name;
        bool staleHead; // the replaced exchange's head comes before its body
    } rows[] = {{"a stale head and body", true}, {"a stale body alone", false}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto transport = std::make_shared<HandTransport>();
        auto delegate = std::make_shared<HeldTrustDelegate>();
        auto cache = std::make_shared<URLCache>(1 << 20, 0, std::string());
        auto configuration = URLSessionConfiguration::ephemeralConfiguration();
        configuration.setURLCache(cache);
        auto session = TaskDriver::makeSession(configuration, delegate, transport);
        auto task = session->dataTask(URLRequest(url));
        task->resume();
        const auto replaced = transport->client();
        ASSERT_TRUE(replaced);
        TransferOutcome stopped;
        stopped.failure = TransferOutcome::Failure::TrustDecisionNeeded;
        stopped.host = "127.0.0.1";
        workerThread.runsHere(); // the test plays the transfer thread
        replaced->transferFinished(stopped);
        ASSERT_TRUE(delegate->waitForChallenge());
        delegate->answer(AuthChallengeDisposition::UseCredential);
        ASSERT_EQ(transport->starts(), 2);
        const auto current = transport->client();

        current->transferReceivedHead(head());
        feed(current, "kept ");
        if (row.staleHead) replaced->transferReceivedHead(head());
        feed(replaced, "STALE");
        feed(current, "body");
        current->transferFinished(TransferOutcome{});
        ASSERT_TRUE(delegate->waitForCompletions(1));
        EXPECT_EQ(delegate->codes(), std::vector<int64_t>{0});

        const auto kept = cache->cachedResponseForRequest(URLRequest(url));
        ASSERT_TRUE(kept);
        EXPECT_EQ(std::string(kept->data().begin(), kept->data().end()), "kept body");
        session->invalidateAndCancel();
    }
}
