/*
 * Turns a session's delegate callbacks into state that a test thread can wait for and compare.
 * Callbacks append short event strings and store bodies, totals and finished tasks under one
 * mutex; a condition variable wakes the waiting test. A session wrapper creates the delegate
 * first, hands it to the session, runs tasks by counting completions, and on destruction
 * invalidates the session and waits for that to be reported. Handlers a test needs have to be
 * installed before the task that triggers them is resumed.
 */
#pragma once
// A recording session delegate and helpers shared by the URL-session tests.

#include "platform/http/URLError.h"
#include "platform/http/URLSession.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

namespace testing_support {

class RecordingDelegate : public platform::URLSessionDelegate {
public:
    using TaskPtr = std::shared_ptr<platform::URLSessionTask>;
    using SessionPtr = std::shared_ptr<platform::URLSession>;

    // Whether the session may ask this delegate about server trust (read
    // when the session is made); false: it never answers such challenges.
    bool answersTrust = true;
    // The constructor of SessionUnderTest sets the flag before it creates the session, since a
    // later change may go unread.
    bool answersServerTrust() const override { return answersTrust; }

    // Behaviours a test may install; unset means "not implemented".
    std::function<std::optional<platform::AuthChallengeDisposition>(const platform::AuthenticationChallenge&)> onChallenge;
    // The inner optional is handed to the completion unchanged, so a handler can pass on a request
    // or none. The outer one must hold a value, because it is dereferenced without a check.
    std::function<std::optional<std::optional<platform::URLRequest>>(const platform::HTTPURLResponse&, const platform::URLRequest&)>
        onRedirect;
    // Runs with the mutex held, so a handler must not call record, poke, waitFor, eventsCopy or
    // bodyText: each locks the same non-recursive mutex.
    std::function<void(const std::string& location)> onDownloaded;

    bool didReceiveChallenge(const SessionPtr&, const platform::AuthenticationChallenge& challenge,
                             const platform::ChallengeCompletion& completion) override {
        if (!onChallenge) return false;
        const auto disposition = onChallenge(challenge);
        // An empty answer counts as not implemented: the challenge is declined and no event is
        // left.
        if (!disposition) return false;
        // Recorded before the answer is given, so the event precedes whatever the answer sets off.
        record("challenge");
        completion(*disposition, *disposition == platform::AuthChallengeDisposition::UseCredential
                                     ? platform::URLCredential::forTrust(challenge.protectionSpace().serverTrust())
                                     : nullptr);
        return true;
    }
    bool willPerformHTTPRedirection(const SessionPtr&, const TaskPtr&, const platform::HTTPURLResponse& response,
                                    const platform::URLRequest& proposed,
                                    const std::function<void(std::optional<platform::URLRequest>)>& completion) override {
        if (!onRedirect) return false;
        record("redirect " + std::to_string(response.statusCode()));
        completion(*onRedirect(response, proposed));
        return true;
    }
    // Leaves no event and notifies nobody, so a predicate on these totals is looked at again only
    // when something else wakes the waiter.
    void didSendBodyData(const SessionPtr&, const TaskPtr&, int64_t, int64_t total, int64_t expected) override {
        std::lock_guard lock(mutex);
        sentTotals.push_back(total);
        expectedToSend = expected;
    }
    bool didReceiveResponse(const SessionPtr&, const TaskPtr&, const platform::HTTPURLResponse& response,
                            const std::function<void(platform::URLSessionResponseDisposition)>& completion) override {
        record("response " + std::to_string(response.statusCode()));
        completion(platform::URLSessionResponseDisposition::Allow);
        return true;
    }
    void didReceiveData(const SessionPtr&, const TaskPtr&, const platform::Data& data) override {
        std::lock_guard lock(mutex);
        // Consecutive pieces collapse into one event, because their number depends on how the
        // transfer was cut up. Three pieces after a 200 response leave "response 200", "data".
        if (events.empty() || events.back() != "data") events.push_back("data");
        body.insert(body.end(), data.begin(), data.end());
    }
    void didWriteData(const SessionPtr&, const TaskPtr&, int64_t, int64_t total, int64_t) override {
        std::lock_guard lock(mutex);
        if (events.empty() || events.back() != "write") events.push_back("write");
        writtenTotal = total;
    }
    void didResumeAtOffset(const SessionPtr&, const TaskPtr&, int64_t offset, int64_t) override {
        record("resumed at " + std::to_string(offset));
    }
    // Replaces the body with the file's content instead of appending. The event comes before the
    // body and location are set, so seeing it does not mean they are filled in. The file is read
    // without the lock.
    void didFinishDownloading(const SessionPtr&, const TaskPtr&, const std::string& location) override {
        record("finished downloading");
        std::ifstream in(location, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        const std::string content = text.str();
        std::lock_guard lock(mutex);
        body.assign(content.begin(), content.end());
        downloadLocation = location;
        if (onDownloaded) onDownloaded(location);
    }
    // Event, state and task change under one lock, so a waiter that sees the new count also sees
    // the other two.
    void didCompleteWithError(const SessionPtr&, const TaskPtr& task, const platform::ErrorPtr& error) override {
        std::lock_guard lock(mutex);
        events.push_back(error ? "complete " + std::to_string(error->code()) : "complete");
        completedState = task->state();
        completed.push_back(task);
        changed.notify_all();
    }
    bool didFinishEventsForBackgroundSession(const SessionPtr&) override {
        record("all events delivered");
        return true;
    }
    void didBecomeInvalid(const SessionPtr&, const platform::ErrorPtr&) override {
        std::lock_guard lock(mutex);
        events.push_back("invalid");
        invalidated = true;
        changed.notify_all();
    }

    // Takes the lock itself, so callers must not hold it.
    void record(const std::string& event) {
        std::lock_guard lock(mutex);
        events.push_back(event);
        changed.notify_all();
    }
    // Wakes waiters after a change made outside the delegate (a counter observer).
    void poke() {
        std::lock_guard lock(mutex);
        changed.notify_all();
    }
    // The predicate runs with the mutex held: it may read the fields directly but must not call a
    // method that locks. After 20 seconds without success the result is false, so a stuck test
    // fails instead of hanging.
    bool waitFor(const std::function<bool()>& predicate) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(20), predicate);
    }
    // Counts completions since the delegate was made, failed tasks included, not those since the
    // call.
    bool waitForCompletions(size_t count) {
        return waitFor([&] { return completed.size() >= count; });
    }
    std::vector<std::string> eventsCopy() {
        std::lock_guard lock(mutex);
        return events;
    }
    std::string bodyText() {
        std::lock_guard lock(mutex);
        return std::string(body.begin(), body.end());
    }

    // Guards the recorded fields below; use the copying methods, or lock it, while callbacks may
    // still arrive.
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> events;
    platform::Data body;
    std::vector<int64_t> sentTotals;
    int64_t expectedToSend = 0;
    int64_t writtenTotal = 0;
    std::string downloadLocation;
    std::vector<TaskPtr> completed;
    // The state the latest finished task showed inside its completion callback.
    platform::URLSessionTaskState completedState = platform::URLSessionTaskState::Running;
    bool invalidated = false;
};

// A session with a recording delegate, invalidated (and its delegate let go) at the end.
struct SessionUnderTest {
    explicit SessionUnderTest(platform::URLSessionConfiguration configuration = platform::URLSessionConfiguration::defaultConfiguration(),
                              bool delegateAnswersTrust = true)
        : delegate(withTrustAnswers(delegateAnswersTrust)), session(platform::URLSession::create(configuration, delegate)) {}
    // After eventsUntilInvalid the flag is already set, so this wait returns at once.
    ~SessionUnderTest() {
        session->invalidateAndCancel();
        delegate->waitFor([&] { return delegate->invalidated; });
    }

    // Runs one task to completion and answers its error code (0 for none).
    int64_t run(const std::shared_ptr<platform::URLSessionTask>& task) {
        // Taken before resume, since a quick task could otherwise be counted already and the wait
        // would expect one more. With one earlier completion, before is 1 and the wait is for 2.
        // Another task finishing meanwhile would satisfy the count too, so run tasks one at a
        // time.
        size_t before = 0;
        {
            std::lock_guard lock(delegate->mutex);
            before = delegate->completed.size();
        }
        task->resume();
        EXPECT_TRUE(delegate->waitForCompletions(before + 1));
        const auto error = task->error();
        return error ? error->code() : 0;
    }

    // Every event the delegate will ever hear, once its tasks have finished:
    // the session is invalidated after them, and its invalidation is the last
    // event it sends (it lets go of the delegate there).
    std::vector<std::string> eventsUntilInvalid() {
        // A task is finished with once its completion's turn on the delegate
        // queue is over, and this listing takes the turn after it.
        std::promise<bool> idle;
        session->getTasks([&](platform::URLSession::TaskLists lists) {
            idle.set_value(lists.dataTasks.empty() && lists.uploadTasks.empty() && lists.downloadTasks.empty());
        });
        // Blocks until the listing has run, which also keeps the promise alive for the callback
        // that refers to it.
        EXPECT_TRUE(idle.get_future().get()) << "a task is still running";
        session->finishTasksAndInvalidate();
        EXPECT_TRUE(delegate->waitFor([&] { return delegate->invalidated; }));
        return delegate->eventsCopy();
    }

    // Declared before the session because members are initialised in this order and the session is
    // created from the delegate.
    std::shared_ptr<RecordingDelegate> delegate;
    std::shared_ptr<platform::URLSession> session;

private:
    static std::shared_ptr<RecordingDelegate> withTrustAnswers(bool answers) {
        auto delegate = std::make_shared<RecordingDelegate>();
        delegate->answersTrust = answers;
        return delegate;
    }
};

// Byte i holds i modulo 256, so a length of 258 ends in 255, 0, 1. A shift by a multiple of 256
// does not show in the values.
inline platform::Data pattern(size_t length) {
    platform::Data data(length);
    for (size_t i = 0; i < length; ++i) data[i] = static_cast<uint8_t>(i % 256);
    return data;
}

} // namespace testing_support
