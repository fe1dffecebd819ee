/*
 * Drives a URL session manager against local servers and, for events that are hard to provoke, by
 * calling its delegate methods directly. A typical test makes a task, runs it until the completion
 * handler has recorded a result, then keeps the main queue running until the completion
 * notification arrives; the notification follows the handler, so looking for it at once may find
 * nothing. Body buffers are compared by address to show that they are shared and not copied. Flags
 * and counters set by callbacks away from the main thread are atomic. A second fixture tries
 * security policies against TLS servers with test certificates.
 */
#include "webclient/WCURLSessionManager.h"

#include "ManagerFixture.h"
#include "platform/foundation/FileManager.h"
#include "platform/http/URLError.h"
#include "platform/runloop/OperationQueue.h"
#include "platform/security/Trust.h"
#include "servers/HostileServer.h"
#include "support/OtherThread.h"
#include "support/ServerSuite.h"
#include "webclient/WCSecurityPolicy.h"
#include "webclient/WCURLResponseSerialization.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <future>

using namespace platform;
using namespace testing_support;

namespace {

using ManagerTest = testing_support::ServerSuite;

// Counts its calls and answers the body as text, with an error for non-2xx answers.
class TextSerializer : public WCURLResponseSerialization {
public:
    // Returns the text even when it reports an error, so tests can see an object and an error
    // arrive together. A null response skips the status check, and a null error pointer means the
    // failure is not reported.
    Value responseObjectForResponse(const std::shared_ptr<const HTTPURLResponse>& response, const Data* data,
                                    ErrorPtr* error) override {
        ++calls;
        // Keeps the address and not the bytes. It is there to be compared with other holders of
        // the buffer and must not be dereferenced later, when the buffer may be gone.
        lastData = data;
        if (response && (response->statusCode() < 200 || response->statusCode() > 299) && error) {
            *error = makeURLError(kURLErrorBadServerResponse, response->url());
        }
        // No body gives an empty Value, which differs from the empty string that a body of zero
        // bytes gives.
        return data ? Value(std::string(data->begin(), data->end())) : Value();
    }
    // Atomic, as is the pointer below, because the serializer may be called on a thread other than
    // the one on which the test reads them.
    std::atomic<int> calls = 0;
    std::atomic<const Data*> lastData = nullptr;
};

// Builds a name and creates nothing. The same name comes back on the next run, so a test that
// writes there has to clear leftovers itself.
std::string temporaryPath(const std::string& name) { return (std::filesystem::temp_directory_path() / name).string(); }

} // namespace

// Follows one task through its order of events: made suspended, run, handler called on the main
// queue, notification posted, task delegate dropped.
TEST_F(ManagerTest, DataTaskCompletesOnTheMainQueueThenNotifies) {
    ManagerUnderTest m;
    auto serializer = std::make_shared<TextSerializer>();
    m.manager->setResponseSerializer(serializer);
    // Made before the task runs, since a post without a listener would be lost. With no task
    // given, the log takes completions of any task.
    NotificationLog completed(TaskDidCompleteNotification);
    std::optional<Completion> completion;
    size_t notifiedBeforeCompletion = 0;
    auto record = m.recordInto(completion);
    auto task = m.manager->dataTaskWithRequest(URLRequest(url("/hello")), [&](auto response, Value object, ErrorPtr error) {
        // Samples the log inside the handler, the one moment that can tell whether the
        // notification came first. It does so before recording, because the recorded result is
        // what lets the test go on.
        notifiedBeforeCompletion = completed.count();
        record(response, object, error);
    });
    ASSERT_TRUE(task);
    EXPECT_EQ(task->taskDescription(), m.manager->taskDescriptionForSessionTasks());
    // A new task does nothing until it is resumed, which leaves time to attach observers. Here it
    // is run that starts it.
    EXPECT_EQ(task->state(), URLSessionTaskState::Suspended);
    const Completion result = m.run(task, completion);
    EXPECT_TRUE(result.onMain);
    EXPECT_EQ(result.error, nullptr);
    EXPECT_EQ(result.object, Value("hello"));
    EXPECT_EQ(result.response->statusCode(), 200);
    EXPECT_EQ(notifiedBeforeCompletion, 0u); // the notification follows the handler
    // The result can be there before the notification has been posted, so the count is awaited and
    // not checked straight away.
    ASSERT_TRUE(runMainUntil([&] { return completed.count() == 1; }));
    const auto notification = completed.posts().front();
    EXPECT_EQ(notification.object, task);
    EXPECT_EQ(notification.userInfo.get(TaskDidCompleteResponseSerializerKey).asObject(), serializer);
    EXPECT_EQ(notification.userInfo.get(TaskDidCompleteResponseDataKey), Value(dataFromString("hello")));
    // The serializer read the very bytes the notification carries: the body
    // is not copied on its way from the buffer to either.
    EXPECT_EQ(notification.userInfo.asDictionary()->at(Value(TaskDidCompleteResponseDataKey)).asData(), serializer->lastData.load());
    EXPECT_EQ(notification.userInfo.get(TaskDidCompleteSerializedResponseKey), Value("hello"));
    // On success the key is absent altogether; listeners can test for its presence instead of for
    // null.
    EXPECT_FALSE(notification.userInfo.contains(TaskDidCompleteErrorKey));
    // The progress object belongs to the task's delegate, so a null here shows that the manager
    // has let the delegate go. That happens some time after the completion and is therefore
    // polled.
    EXPECT_TRUE(runMainUntil([&] { return !m.manager->downloadProgressForTask(task); })); // the task delegate goes
}

// A raw body is held once: the completion's object, the notification's body
// and its serialized response are one buffer, not copies of it.
TEST_F(ManagerTest, ARawBodyIsOneBufferForTheCompletionAndTheNotification) {
    ManagerUnderTest m;
    // The plain serializer hands the body back as it is, so the serialized response should be the
    // body itself and not a second copy.
    m.manager->setResponseSerializer(WCHTTPResponseSerializer::serializer());
    NotificationLog completed(TaskDidCompleteNotification);
    std::optional<Completion> completion;
    const Data* completedBytes = nullptr;
    auto record = m.recordInto(completion);
    auto task = m.manager->dataTaskWithRequest(URLRequest(url("/hello")), [&](auto response, Value object, ErrorPtr error) {
        // Takes the address from the handler's own argument. Equal contents would not prove that
        // the buffer is shared; equal addresses do.
        completedBytes = object.asData();
        record(response, object, error);
    });
    const Completion result = m.run(task, completion);
    EXPECT_EQ(result.error, nullptr);
    EXPECT_EQ(result.object, Value(dataFromString("hello")));
    ASSERT_TRUE(runMainUntil([&] { return completed.count() == 1; }));
    const auto info = completed.posts().front().userInfo.asDictionary();
    // A null address would also equal that of a body missing from the notification, so it is ruled
    // out first.
    ASSERT_TRUE(completedBytes);
    EXPECT_EQ(info->at(Value(TaskDidCompleteResponseDataKey)).asData(), completedBytes);
    EXPECT_EQ(info->at(Value(TaskDidCompleteSerializedResponseKey)).asData(), completedBytes);
}

// Contrasts two kinds of failure. An error status is still a complete reply, so it is serialized
// and the object comes with the error; a transfer that breaks off has no body worth reading, and
// the completion gets the error alone.
TEST_F(ManagerTest, ServerErrorsAndTransportErrorsReachTheCompletion) {
    ManagerUnderTest m;
    auto serializer = std::make_shared<TextSerializer>();
    m.manager->setResponseSerializer(serializer);
    {
        // A serializer error comes with the object it still produced.
        std::optional<Completion> completion;
        // The server answers this unknown path with the text "not found" and a status outside 200
        // to 299, which TextSerializer turns into an object plus an error.
        const auto result = m.run(m.manager->dataTaskWithRequest(URLRequest(url("/nothing-here")), m.recordInto(completion)), completion);
        EXPECT_EQ(result.object, Value("not found"));
        ASSERT_TRUE(result.error);
        EXPECT_EQ(result.error->code(), kURLErrorBadServerResponse);
    }
    {
        // With a transport error the serializer is not asked.
        std::optional<Completion> completion;
        // The serializer has already served the block above, so its count is compared with this
        // value and not with zero.
        const int before = serializer->calls;
        // A long reply sent slowly, so it cannot be complete when the cancel follows right after
        // the resume.
        auto task = m.manager->dataTaskWithRequest(URLRequest(url("/chunked?n=100000&chunk=10&delay=0.05")), m.recordInto(completion));
        // Bound to this task because the notification of the task in the block above may still be
        // queued and would otherwise be counted here.
        NotificationLog completed(TaskDidCompleteNotification, task);
        task->resume();
        task->cancel();
        // Waits for both: the completion alone would not guarantee a post in the log, and front()
        // below needs one.
        ASSERT_TRUE(runMainUntil([&] { return completion.has_value() && completed.count() == 1; }));
        EXPECT_EQ(completion->error->code(), kURLErrorCancelled);
        EXPECT_FALSE(completion->object.hasValue());
        EXPECT_EQ(serializer->calls, before);
        const auto info = completed.posts().front().userInfo;
        EXPECT_TRUE(info.contains(TaskDidCompleteErrorKey));
        EXPECT_FALSE(info.contains(TaskDidCompleteSerializedResponseKey));
        EXPECT_FALSE(info.contains(TaskDidCompleteResponseDataKey)); // what came before the cancel goes with it
    }
}

// A body within the task's bound is handed on whole, once, to the serializer
// and the notification. A body refused at the bound (or failing otherwise)
// is handed on to nobody: its part is let go as it is, never joined into
// one more buffer of up to the bound's size.
TEST_F(ManagerTest, OnlyABodyWithinTheBoundIsHandedOn) {
    // 1 << 20 is 1048576 bytes. The rows go one byte below, exactly to and one byte above it, so
    // they pin down that a body equal to the limit is accepted and 1048577 bytes are refused.
    constexpr int64_t kLimit = 1 << 20;
    const HostileServer hostile;
    struct Case {
        const char* path;
        int64_t size;
        int64_t error; // 0 for success
    };
    // The size is that of the decoded body. A compressed row that passes must hand on exactly that
    // many bytes, so the limit counts what comes out of decompression and not what crosses the
    // wire. The last row asks for 32 times the limit to show that a far larger body ends with the
    // same error.
    const Case cases[] = {
        {"/chunked?gzip=1&size=", kLimit - 1, 0},
        {"/chunked?gzip=1&size=", kLimit, 0},
        {"/chunked?gzip=1&size=", kLimit + 1, kURLErrorDataLengthExceedsMaximum},
        {"/gzip-bomb?size=", kLimit - 1, 0},
        {"/gzip-bomb?size=", kLimit, 0},
        {"/gzip-bomb?size=", kLimit + 1, kURLErrorDataLengthExceedsMaximum},
        {"/chunked?size=", kLimit - 1, 0},
        {"/chunked?size=", kLimit, 0},
        {"/chunked?size=", kLimit + 1, kURLErrorDataLengthExceedsMaximum},
        {"/gzip-bomb?size=", 32 * kLimit, kURLErrorDataLengthExceedsMaximum},
    };
    auto configuration = URLSessionConfiguration::defaultConfiguration();
    configuration.setMaximumResponseBodyBytes(kLimit);
    // With the cache off no row can be answered from a stored reply, so each one meets the limit
    // as it is received.
    configuration.setUsesURLCache(false);
    ManagerUnderTest m(configuration);
    auto serializer = std::make_shared<TextSerializer>();
    m.manager->setResponseSerializer(serializer);
    for (const auto& c : cases) {
        const std::string path = c.path + std::to_string(c.size);
        SCOPED_TRACE(path);
        std::optional<Completion> completion;
        // One serializer counts across all rows, so each row measures from the count it started
        // with.
        const int callsBefore = serializer->calls;
        auto task = m.manager->dataTaskWithRequest(URLRequest(hostile.url(path)), m.recordInto(completion));
        NotificationLog completed(TaskDidCompleteNotification, task);
        task->resume();
        ASSERT_TRUE(runMainUntil([&] { return completion.has_value() && completed.count() == 1; }));
        // Yields a nil value when the notification has no body, which is what the failing rows
        // expect.
        const Value handedOn = completed.posts().front().userInfo.get(TaskDidCompleteResponseDataKey);
        if (c.error == 0) {
            EXPECT_EQ(completion->error, nullptr);
            // Exactly one more call: the body must arrive whole and not be serialized piece by
            // piece.
            EXPECT_EQ(serializer->calls, callsBefore + 1);
            ASSERT_TRUE(handedOn.asData());
            EXPECT_EQ(handedOn.asData()->size(), size_t(c.size));
            EXPECT_EQ(completion->object.stringOr().size(), size_t(c.size));
        } else {
            ASSERT_TRUE(completion->error);
            EXPECT_EQ(completion->error->code(), c.error);
            EXPECT_EQ(serializer->calls, callsBefore); // no body to read
            EXPECT_TRUE(handedOn.isNil());             // nor one to carry
            EXPECT_FALSE(completion->object.hasValue());
        }
    }
}

// The destination block receives the temporary location and the response and answers with the path
// it wants. The manager moves the file there, and the completion's object is that final path.
TEST_F(ManagerTest, DownloadIsMovedToItsDestination) {
    ManagerUnderTest m;
    const std::string destination = temporaryPath("wt-manager-download.bin");
    // The name is fixed, so a file from an earlier run could be lying there and make the size
    // check below pass for the wrong file.
    std::filesystem::remove(destination);
    NotificationLog completed(TaskDidCompleteNotification);
    std::optional<Completion> completion;
    // Atomic because the progress block runs on the thread that counts the bytes and not on the
    // test's thread.
    std::atomic<int> progressCalls = 0;
    auto task = m.manager->downloadTaskWithRequest(
        URLRequest(url("/bytes?n=200000")), [&](const Progress&) { ++progressCalls; },
        [&](const std::string&, const std::shared_ptr<const HTTPURLResponse>& response) {
            EXPECT_EQ(response->statusCode(), 200);
            return std::optional<std::string>(destination);
        },
        m.recordInto(completion));
    const auto result = m.run(task, completion);
    EXPECT_EQ(result.error, nullptr);
    EXPECT_EQ(result.object, Value(destination));
    EXPECT_EQ(std::filesystem::file_size(destination), 200000u);
    EXPECT_GT(progressCalls.load(), 0);
    ASSERT_TRUE(runMainUntil([&] { return completed.count() == 1; }));
    const auto info = completed.posts().front().userInfo;
    EXPECT_EQ(info.get(TaskDidCompleteAssetPathKey), Value(destination));
    // The body went to a file, so the notification carries its path in place of the data.
    EXPECT_FALSE(info.contains(TaskDidCompleteResponseDataKey));
    std::filesystem::remove(destination);
}

// Both ways of choosing a destination have to report a failed move alike: the block given with the
// task and the block set on the manager. In either case the completion gets an error and no path,
// and a notification names the task.
TEST_F(ManagerTest, ADownloadThatCannotBeMovedFailsWithTheMoveError) {
    // The directory in the middle of this path does not exist, so a file cannot be moved there.
    const std::string nowhere = temporaryPath("wt-no-such-directory/file.bin");
    for (bool managerLevel : {false, true}) {
        SCOPED_TRACE(managerLevel ? "manager-level destination" : "task destination");
        ManagerUnderTest m;
        NotificationLog failedMove(DownloadDidFailToMoveFileNotification);
        std::optional<Completion> completion;
        // Stays empty in the manager-level round, so the path can come from nowhere but the
        // manager's own block.
        WCURLSessionManager::Destination destination;
        if (managerLevel) {
            m.manager->setDownloadTaskDidFinishDownloadingBlock(
                [&](const auto&, const auto&, const std::string&) { return std::optional<std::string>(nowhere); });
        } else {
            destination = [&](const std::string&, const auto&) { return std::optional<std::string>(nowhere); };
        }
        auto task = m.manager->downloadTaskWithRequest(URLRequest(url("/bytes?n=1000")), nullptr, destination, m.recordInto(completion));
        const auto result = m.run(task, completion);
        ASSERT_TRUE(result.error);
        EXPECT_FALSE(result.object.hasValue());
        // Checked without waiting, so the failed move has to be announced by the time the
        // completion has been recorded.
        EXPECT_EQ(failedMove.count(), 1u);
        EXPECT_EQ(failedMove.posts().front().object, task);
    }
}

// Tells two announcements apart. Any task of the process posts the private one itself during the
// call; the manager then publishes its own notification on the main queue, and does so for its own
// tasks alone.
TEST_F(ManagerTest, ResumeAndSuspendOfItsOwnTasksArePublished) {
    ManagerUnderTest m;
    ManagerUnderTest other;
    std::optional<Completion> completion;
    // The answer is held back until the gate opens: the task cannot end (and
    // stop being the manager's business) while it is resumed and suspended.
    auto task = m.manager->dataTaskWithRequest(URLRequest(url("/held?gate=own-tasks")), m.recordInto(completion));
    // A new manager adopts the tasks its session already has, once the session
    // answers; its task lists come in the same order, so after this answer a
    // task made on its session behind its back stays foreign.
    EXPECT_TRUE(other.manager->tasks().empty());
    auto foreign = other.manager->session()->dataTask(URLRequest(url("/hello")));
    // This session has no manager, so its task covers the case of a task that nobody publishes
    // for.
    auto plain = URLSession::create(URLSessionConfiguration::ephemeralConfiguration());
    auto unrelated = plain->dataTask(URLRequest(url("/hello")));
    // Each log follows one task: posts still queued by earlier tests do not count.
    NotificationLog resumed(TaskDidResumeNotification, task);
    NotificationLog suspended(TaskDidSuspendNotification, task);
    NotificationLog privateResumed(SessionTaskResumedNotification, task);
    NotificationLog foreignPublished(TaskDidResumeNotification, foreign);
    NotificationLog foreignAnnounced(SessionTaskResumedNotification, foreign);
    NotificationLog unrelatedPublished(TaskDidResumeNotification, unrelated);
    NotificationLog unrelatedAnnounced(SessionTaskResumedNotification, unrelated);
    // The five calls make three changes of state: running, suspended, running again. That is why
    // two resumes and one suspend are expected below.
    task->resume();
    task->resume(); // already running: nothing
    task->suspend();
    task->suspend(); // already suspended: nothing
    task->resume();
    // Tasks the manager did not make are not its business, but every task of
    // the process announces its own resume.
    foreign->resume();
    unrelated->resume();
    // Read before the main queue has had a chance to run: the private announcements are posted
    // within the calls, unlike the published ones awaited next.
    EXPECT_EQ(privateResumed.count(), 2u);
    EXPECT_EQ(foreignAnnounced.count(), 1u);
    EXPECT_EQ(unrelatedAnnounced.count(), 1u);
    // Waits for at least the expected posts. A surplus would not be noticed here but is caught by
    // the exact counts after the completion.
    ASSERT_TRUE(runMainUntil([&] { return resumed.count() >= 2 && suspended.count() >= 1; }));
    EXPECT_EQ(task->state(), URLSessionTaskState::Running);
    // Lets the held reply go, which has to wait until the resumes and suspends are over.
    openGate("own-tasks");
    ASSERT_TRUE(runMainUntil([&] { return completion.has_value(); }));
    ASSERT_TRUE(completion->response);
    EXPECT_EQ(completion->response->statusCode(), 200); // released by the gate, not by its time limit
    // The completion was queued after every publication of the calls above.
    EXPECT_EQ(resumed.count(), 2u);
    EXPECT_EQ(suspended.count(), 1u);
    EXPECT_EQ(foreignPublished.count(), 0u);
    EXPECT_EQ(unrelatedPublished.count(), 0u);
    task->resume(); // a completed task announces again
    // The two announcements from before and this one make three, so a listener to the private
    // notification must expect it from finished tasks too.
    EXPECT_EQ(privateResumed.count(), 3u);
    // The test made this session itself and has to end it, which also cancels the unrelated task.
    plain->invalidateAndCancel();
}

// First checks that both progress objects reach completion, then that control works in the other
// direction, from the progress object to its task.
TEST_F(ManagerTest, ProgressFollowsTheTaskAndControlsIt) {
    ManagerUnderTest m;
    std::optional<Completion> completion;
    std::atomic<double> lastUpload = 0;
    std::atomic<double> lastDownload = 0;
    const Data body(100000, 'x');
    auto task = m.manager->uploadTaskWithRequest(
        URLRequest(url("/echo")), body, [&](const Progress& progress) { lastUpload = progress.fractionCompleted(); },
        m.recordInto(completion));
    // Until the task runs, the total is unknown even though the 100000 bytes of the body are
    // already at hand.
    EXPECT_EQ(m.manager->uploadProgressForTask(task)->totalUnitCount(), kTransferSizeUnknown);
    // The observer has to be added before the task runs: the progress object goes with the task's
    // delegate after completion, and asking for it then gives null.
    m.manager->downloadProgressForTask(task)->addFractionObserver(
        [&](const Progress& progress) { lastDownload = progress.fractionCompleted(); });
    const auto result = m.run(task, completion);
    EXPECT_EQ(result.error, nullptr);
    // The last fraction reported must be exactly the whole, which also requires that the unknown
    // total has been replaced by a real one.
    EXPECT_DOUBLE_EQ(lastUpload.load(), 1.0);
    EXPECT_DOUBLE_EQ(lastDownload.load(), 1.0);

    // Pausing the progress suspends the task, resuming resumes it, cancelling cancels it.
    std::optional<Completion> second;
    // A slow reply keeps the task alive while it is paused, resumed and cancelled below.
    auto slow = m.manager->dataTaskWithRequest(URLRequest(url("/chunked?n=100000&chunk=100&delay=0.05")), m.recordInto(second));
    slow->resume();
    auto progress = m.manager->downloadProgressForTask(slow);
    progress->pause();
    // Read straight after the call, so pausing has to act on the task before it returns and not
    // through a queue.
    EXPECT_EQ(slow->state(), URLSessionTaskState::Suspended);
    progress->resume();
    EXPECT_EQ(slow->state(), URLSessionTaskState::Running);
    progress->cancel();
    ASSERT_TRUE(runMainUntil([&] { return second.has_value(); }));
    EXPECT_EQ(second->error->code(), kURLErrorCancelled);
}

// The progress block runs on the thread that counted the bytes, from the
// task's counter observer through the progress object's observer: neither
// holds a lock meanwhile, so the block may hand work on the same task and
// progress to another thread and wait for it (bounded, to fail rather than hang).
TEST_F(ManagerTest, AProgressBlockMayWaitForAnotherThreadUsingTheSameTaskAndProgress) {
    ManagerUnderTest m;
    m.manager->setResponseSerializer(std::make_shared<TextSerializer>());
    std::optional<Completion> completion;
    // Declared ahead of the call because the progress block captures it by reference. It is
    // assigned before run starts the task, so the block does not see it null.
    std::shared_ptr<URLSessionTask> task;
    std::atomic<int> waits = 0;
    std::atomic<bool> finished = false;
    OtherThread other;
    task = m.manager->dataTaskWithRequest(
        URLRequest(url("/bytes?n=200000")), nullptr,
        [&](const Progress&) {
            // exchange returns the old value: the first call finds 0 and goes on, later calls find
            // 1 and return. A final value of 1 therefore also shows that the block ran at all.
            if (waits.exchange(1) != 0) return;
            // The block waits here while the other thread works on the same objects. A lock held
            // by the caller would keep that thread from finishing, and finished would stay false.
            finished = other.runAndWait([&] {
                // Adds an observer and removes it at once, the inner call running first. This
                // changes the task's list of observers and leaves nothing behind; the line for the
                // progress object does the same.
                task->removeCounterObserver(task->addCounterObserver([](TaskCounter, int64_t) {}));
                const auto progress = m.manager->downloadProgressForTask(task);
                progress->removeFractionObserver(progress->addFractionObserver([](const Progress&) {}));
            });
        },
        m.recordInto(completion));
    const auto result = m.run(task, completion);
    EXPECT_EQ(result.error, nullptr);
    EXPECT_EQ(waits, 1);
    EXPECT_TRUE(finished);
}

// The tasks are never resumed, so none can finish and drop out of the lists while they are
// compared.
TEST_F(ManagerTest, TaskListsAnswerAlsoOnTheDelegateQueue) {
    ManagerUnderTest m;
    EXPECT_TRUE(m.manager->tasks().empty());
    auto data = m.manager->dataTaskWithRequest(URLRequest(url("/hello")), nullptr);
    auto upload = m.manager->uploadTaskWithRequest(URLRequest(url("/echo")), Data{1}, nullptr, nullptr);
    auto download = m.manager->downloadTaskWithRequest(URLRequest(url("/hello")), nullptr, nullptr, nullptr);
    using Tasks = std::vector<std::shared_ptr<URLSessionTask>>;
    // Comparing vectors fixes the order as well as the content: data, upload, download.
    EXPECT_EQ(m.manager->tasks(), (Tasks{data, upload, download}));
    EXPECT_EQ(m.manager->uploadTasks(), Tasks{upload});

    // Asks for a list from inside an operation on the delegate queue. An answer that needed a free
    // slot on that same queue would never come, so the wait is limited to ten seconds and a
    // deadlock shows as a failure instead of a hang.
    std::promise<Tasks> fromDelegateQueue;
    m.manager->operationQueue()->addOperation([&] { fromDelegateQueue.set_value(m.manager->downloadTasks()); });
    auto answer = fromDelegateQueue.get_future();
    ASSERT_EQ(answer.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(answer.get(), Tasks{download});
}

// Covers the delegate methods that the manager reports as missing until a block is set for them.
// Reporting them from the start would tell the session that somebody wants to decide, when nobody
// does.
TEST_F(ManagerTest, OverridesAndHiddenDelegateMethods) {
    ManagerUnderTest m;
    const WCSessionDelegateMethod hidden[] = {WCSessionDelegateMethod::WillPerformHTTPRedirection,
                                              WCSessionDelegateMethod::DidReceiveResponse, WCSessionDelegateMethod::WillCacheResponse,
                                              WCSessionDelegateMethod::DidFinishEventsForBackgroundSession};
    for (auto method : hidden) EXPECT_FALSE(m.manager->respondsToDelegateMethod(method));
    EXPECT_TRUE(m.manager->respondsToDelegateMethod(WCSessionDelegateMethod::DidReceiveData));

    std::atomic<int> redirects = 0;
    std::atomic<int64_t> expectedToSend = 0;
    std::atomic<bool> completeOverride = false;
    // Returning an empty optional refuses the redirect. The 302 itself then becomes the reply, and
    // /hello is not fetched.
    m.manager->setTaskWillPerformHTTPRedirectionBlock([&](const auto&, const auto&, const HTTPURLResponse&, const URLRequest&) {
        ++redirects;
        return std::optional<URLRequest>();
    });
    m.manager->setTaskDidSendBodyDataBlock([&](const auto&, const auto&, int64_t, int64_t, int64_t expected) { expectedToSend = expected; });
    // This block runs on the delegate queue, so after setting the flag it wakes the main thread,
    // which is waiting for its condition to be looked at again.
    m.manager->setTaskDidCompleteBlock([&](const auto&, const auto&, const ErrorPtr&) {
        completeOverride = true;
        wakeMain();
    });
    EXPECT_TRUE(m.manager->respondsToDelegateMethod(WCSessionDelegateMethod::WillPerformHTTPRedirection));

    std::optional<Completion> completion;
    auto redirect = m.manager->dataTaskWithRequest(URLRequest(url("/redirect?to=/hello&code=302")), m.recordInto(completion));
    EXPECT_EQ(m.run(redirect, completion).response->statusCode(), 302);
    EXPECT_EQ(redirects.load(), 1);
    EXPECT_TRUE(runMainUntil([&] { return completeOverride.load(); })); // after the task delegate, on the delegate queue

    // A streamed body of unknown length takes its expected total from Content-Length.
    struct Unsized : BodyStream {
        // Forwards opening and reading to a stream of 5000 bytes but says nothing about its
        // length, so the session sees a body of unknown size.
        std::shared_ptr<BodyStream> inner = BodyStream::withData(Data(5000, 'y'));
        bool open() override { return inner->open(); }
        ptrdiff_t read(uint8_t* buffer, size_t max) override { return inner->read(buffer, max); }
    };
    URLRequest streamed(url("/echo"));
    streamed.setHTTPMethod("POST");
    streamed.setHTTPBodyStream(std::make_shared<Unsized>());
    std::optional<Completion> upload;
    EXPECT_EQ(m.run(m.manager->uploadTaskWithStreamedRequest(streamed, nullptr, m.recordInto(upload)), upload).error, nullptr);
    // With neither a length from the stream nor a header, the block is told that the total is
    // unknown.
    EXPECT_EQ(expectedToSend.load(), kTransferSizeUnknown);
    // The header supplies what the stream cannot. It matches the 5000 bytes that the inner stream
    // really holds.
    streamed.setValue("5000", "Content-Length");
    // The first upload has read its stream to the end, so the second needs a new one.
    streamed.setHTTPBodyStream(std::make_shared<Unsized>());
    // Clears the first result, so that a value found here can only be that of the second upload.
    upload.reset();
    EXPECT_EQ(m.run(m.manager->uploadTaskWithStreamedRequest(streamed, nullptr, m.recordInto(upload)), upload).error, nullptr);
    EXPECT_EQ(expectedToSend.load(), 5000);
}

// Calls the session-level and task-level methods directly with two challenges that give the
// manager nothing to build a credential from: a server-trust challenge without a trust object, and
// one of another method.
TEST_F(ManagerTest, ChallengesWithoutACredentialGetDefaultHandlingAtBothLevels) {
    ManagerUnderTest m;
    const AuthenticationChallenge withoutTrust(URLProtectionSpace("localhost", 443, "https", kAuthenticationMethodServerTrust, nullptr));
    const AuthenticationChallenge otherMethod(URLProtectionSpace("localhost", 443, "https", kAuthenticationMethodDefault, nullptr));
    for (const auto* challenge : {&withoutTrust, &otherMethod}) {
        // Both start empty in each round, so a handler that is not called fails the comparison
        // below instead of passing on a leftover value.
        std::optional<AuthChallengeDisposition> session, task;
        m.manager->didReceiveChallenge(m.manager->session(), *challenge,
                                       [&](AuthChallengeDisposition d, std::shared_ptr<URLCredential>) { session = d; });
        // The task is null, so the answer has to come from the challenge alone.
        m.manager->didReceiveTaskChallenge(m.manager->session(), nullptr, *challenge,
                                           [&](AuthChallengeDisposition d, std::shared_ptr<URLCredential>) { task = d; });
        EXPECT_EQ(session, AuthChallengeDisposition::PerformDefaultHandling);
        EXPECT_EQ(task, AuthChallengeDisposition::PerformDefaultHandling);
    }
}

// A copy is a new manager made from the same configuration. Blocks, policy and serializer set on
// the original are not taken over, so whoever copies a manager has to set them again.
TEST_F(ManagerTest, ACopyHasTheConfigurationAndNothingElse) {
    auto configuration = URLSessionConfiguration::ephemeralConfiguration();
    configuration.setTimeoutIntervalForRequest(7);
    ManagerUnderTest m(configuration);
    m.manager->setTaskDidCompleteBlock([](const auto&, const auto&, const auto&) {});
    m.manager->setSecurityPolicy(WCSecurityPolicy::policyWithPinningMode(SSLPinningModeCertificate, {}));
    ManagerUnderTest copy(m.manager->copy());
    // Each manager has a session of its own; ending one does not end the other's.
    EXPECT_NE(copy.manager->session(), m.manager->session());
    EXPECT_EQ(copy.manager->sessionConfiguration().timeoutIntervalForRequest(), 7);
    EXPECT_TRUE(copy.manager->sessionConfiguration().isEphemeral());
    // The original pins certificates, but the copy is back to no pinning at all. Code that relies
    // on pinning must not assume that a copy has it.
    EXPECT_EQ(copy.manager->securityPolicy()->SSLPinningMode(), SSLPinningModeNone);
    // The cast is non-null for a JSON serializer, which is what a manager starts with.
    EXPECT_TRUE(std::dynamic_pointer_cast<WCJSONResponseSerializer>(copy.manager->responseSerializer()));
    EXPECT_NE(copy.manager->description().find("WCURLSessionManager"), std::string::npos);
}

namespace {

// Runs two TLS servers for the whole suite: one presents a chain under the test root, the other a
// self-signed certificate. They are static raw pointers made in the suite's set-up and deleted in
// its tear-down.
class ManagerTrustTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Makes the test root a system anchor for the whole process, which is what lets the
        // default policy accept the genuine server.
        Trust::installSystemAnchors(Certificate::fromPEM(TestPKI::shared().pem("root")));
        genuine_ = new TestServer("chain", "leaf");
        selfSigned_ = new TestServer("selfsigned", "selfsigned");
    }
    static void TearDownTestSuite() {
        delete genuine_;
        delete selfSigned_;
        // An empty list takes the test root out again, so that suites running later do not go on
        // trusting it.
        Trust::installSystemAnchors({});
    }
    // Gives the DER bytes of the first certificate under that name, the form in which the pinning
    // policies take their certificates.
    static Data der(const std::string& name) { return Certificate::fromPEM(TestPKI::shared().pem(name)).at(0).data(); }
    static TestServer* genuine_;
    static TestServer* selfSigned_;
};
TestServer* ManagerTrustTest::genuine_ = nullptr;
TestServer* ManagerTrustTest::selfSigned_ = nullptr;

} // namespace

TEST_F(ManagerTrustTest, ThePolicyDecidesEachNewConnection) {
    struct Case {
        const char* name;
        // A function and not a finished policy, so each row builds a policy of its own when its
        // turn comes.
        std::function<std::shared_ptr<WCSecurityPolicy>()> policy;
        TestServer** server;
        int64_t code;
    };
    // Pinning narrows what is accepted. The genuine chain passes by default and with its
    // intermediate pinned, but fails once a certificate outside it is pinned. The self-signed
    // server is refused by default and accepted in the last row, where its public key is pinned,
    // invalid certificates are allowed and the domain name is not checked.
    const Case cases[] = {
        {"default policy, trusted chain", [] { return WCSecurityPolicy::defaultPolicy(); }, &genuine_, 0},
        {"default policy, self-signed", [] { return WCSecurityPolicy::defaultPolicy(); }, &selfSigned_, kURLErrorServerCertificateUntrusted},
        {"intermediate pinned", [] { return WCSecurityPolicy::policyWithPinningMode(SSLPinningModeCertificate, {{der("intermediate")}}); },
         &genuine_, 0},
        {"wrong pin", [] { return WCSecurityPolicy::policyWithPinningMode(SSLPinningModeCertificate, {{der("selfsigned")}}); },
         &genuine_, kURLErrorServerCertificateUntrusted},
        {"self-signed key pinned, invalid allowed",
         [] {
             auto policy = WCSecurityPolicy::policyWithPinningMode(SSLPinningModePublicKey, {{der("selfsigned")}});
             policy->setAllowInvalidCertificates(true);
             policy->setValidatesDomainName(false);
             return policy;
         },
         &selfSigned_, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new manager brings a new session, so a connection accepted under the policy of one row
        // cannot be reused in the next.
        ManagerUnderTest m;
        m.manager->setSecurityPolicy(c.policy());
        std::optional<Completion> completion;
        const auto result =
            m.run(m.manager->dataTaskWithRequest(URLRequest((*c.server)->url("/json", "localhost")), m.recordInto(completion)), completion);
        // Maps the absence of an error to 0, the value by which the table marks success.
        EXPECT_EQ(result.error ? result.error->code() : 0, c.code);
    }
}

// Drives a task delegate by hand, without a manager, to show that finishing a task depends on the
// serializer the delegate was given and not on a manager that may have been destroyed meanwhile.
TEST_F(ManagerTest, ACompletionAfterTheManagerWentStillUsesTheSerializerOfItsTask) {
    auto serializer = std::make_shared<TextSerializer>();
    auto session = URLSession::create(URLSessionConfiguration::ephemeralConfiguration());
    auto task = session->dataTask(URLRequest(url("/hello")));
    std::optional<Completion> completion;
    // A default-constructed weak pointer locks to null, just as one does whose manager has been
    // destroyed.
    std::weak_ptr<WCURLSessionManager> gone; // no manager at all
    WCURLSessionManagerTaskDelegate delegate(gone, serializer);
    delegate.setCompletionHandler([&](auto response, Value object, ErrorPtr error) {
        completion = Completion{std::move(response), std::move(object), std::move(error), true};
    });
    // The task is never resumed, so no request is sent: the body is what this call delivers. The
    // data has to come before the completion, which serializes what has been collected; a null
    // error there means success.
    delegate.didReceiveData(task, dataFromString("kept"));
    delegate.didCompleteWithError(session, task, nullptr);
    // The handler is not called within didCompleteWithError but later, so the main queue has to
    // run first.
    ASSERT_TRUE(runMainUntil([&] { return completion.has_value(); }));
    EXPECT_EQ(completion->object, Value("kept"));
    EXPECT_EQ(completion->error, nullptr);
    EXPECT_EQ(serializer->calls, 1);
    session->invalidateAndCancel();
}

// Each override block answers its delegate method, with what the session
// gave it; without the block the method keeps its default.
TEST_F(ManagerTest, EachOverrideBlockAnswersItsDelegateMethod) {
    // Outlive the manager, whose blocks hold on to them.
    std::vector<std::string> heard;
    std::atomic<bool> finishedEvents = false;
    std::atomic<int> invalidations = 0;
    ManagerUnderTest m;
    const auto session = m.manager->session();
    const auto task = m.manager->dataTaskWithRequest(URLRequest(url("/hello")), nullptr);
    const auto download = m.manager->dataTaskWithRequest(URLRequest(url("/hello")), nullptr);
    const HTTPURLResponse response(url("/hello"), 200, {});

    // Without a block these methods answer false, meaning that the manager has not decided and the
    // caller must. The null handler is then not called.
    EXPECT_FALSE(m.manager->didReceiveResponse(session, task, response, nullptr));
    EXPECT_FALSE(m.manager->didFinishEventsForBackgroundSession(session));

    m.manager->setDataTaskDidReceiveResponseBlock([&](const auto&, const auto& t, const HTTPURLResponse& r) {
        // The suffix is added when the very same task arrives, so the expected text checks
        // identity along with the status code.
        heard.push_back("response " + std::to_string(r.statusCode()) + (t == task ? " task" : ""));
        return URLSessionResponseDisposition::BecomeDownload;
    });
    m.manager->setDataTaskDidReceiveDataBlock(
        [&](const auto&, const auto&, const Data& data) { heard.push_back("data " + stringFromData(data)); });
    m.manager->setDataTaskDidBecomeDownloadTaskBlock([&](const auto&, const auto& from, const auto& to) {
        heard.push_back(std::string("download") + (from == task && to == download ? " task" : ""));
    });
    m.manager->setDownloadTaskDidWriteDataBlock([&](const auto&, const auto&, int64_t written, int64_t total, int64_t expected) {
        heard.push_back("wrote " + std::to_string(written) + "/" + std::to_string(total) + "/" + std::to_string(expected));
    });
    m.manager->setDownloadTaskDidResumeBlock([&](const auto&, const auto&, int64_t offset, int64_t expected) {
        heard.push_back("resumed " + std::to_string(offset) + "/" + std::to_string(expected));
    });
    m.manager->setTaskNeedNewBodyStreamBlock([&](const auto&, const auto&) {
        heard.push_back("stream");
        return BodyStream::withData(dataFromString("abc"));
    });
    // The credential is passed by reference for the block to fill in. Cancelling needs none, so it
    // is left alone and the disposition is the whole answer.
    m.manager->setTaskDidReceiveAuthenticationChallengeBlock(
        [&](const auto&, const auto&, const AuthenticationChallenge&, WCURLSessionManager::Credential&) {
            heard.push_back("challenge");
            return AuthChallengeDisposition::CancelAuthenticationChallenge;
        });
    // Captures the session by value, so this block keeps it alive, as the invalidation block below
    // does. Both are cleared at the end for that reason.
    m.manager->setDidFinishEventsForBackgroundURLSessionBlock([&, session](const auto& s) {
        finishedEvents = s == session;
        wakeMain();
    });
    m.manager->setSessionDidBecomeInvalidBlock([&, session](const auto& s, const ErrorPtr&) {
        if (s == session) ++invalidations;
    });
    EXPECT_TRUE(m.manager->respondsToDelegateMethod(WCSessionDelegateMethod::DidReceiveResponse));
    EXPECT_TRUE(m.manager->respondsToDelegateMethod(WCSessionDelegateMethod::DidFinishEventsForBackgroundSession));

    // Starts empty so that a block's answer that never reaches the handler is told apart from any
    // real disposition.
    std::optional<URLSessionResponseDisposition> disposition;
    EXPECT_TRUE(m.manager->didReceiveResponse(session, task, response, [&](URLSessionResponseDisposition d) { disposition = d; }));
    EXPECT_EQ(disposition, URLSessionResponseDisposition::BecomeDownload);
    m.manager->didReceiveData(session, task, dataFromString("xy"));
    m.manager->didBecomeDownloadTask(session, task, download);
    // Three different numbers for written, total and expected, so that a swapped argument would
    // show up in "wrote 2/7/10".
    m.manager->didWriteData(session, download, 2, 7, 10);
    m.manager->didResumeAtOffset(session, download, 5, 10);
    std::shared_ptr<BodyStream> stream;
    EXPECT_TRUE(m.manager->needNewBodyStream(session, task, [&](std::shared_ptr<BodyStream> s) { stream = std::move(s); }));
    EXPECT_TRUE(stream);
    const AuthenticationChallenge challenge(URLProtectionSpace("localhost", 443, "https", kAuthenticationMethodDefault, nullptr));
    std::optional<AuthChallengeDisposition> answered;
    EXPECT_TRUE(m.manager->didReceiveTaskChallenge(session, task, challenge,
                                                   [&](AuthChallengeDisposition d, std::shared_ptr<URLCredential>) { answered = d; }));
    EXPECT_EQ(answered, AuthChallengeDisposition::CancelAuthenticationChallenge);
    EXPECT_TRUE(m.manager->didFinishEventsForBackgroundSession(session));
    EXPECT_TRUE(runMainUntil([&] { return finishedEvents.load(); })); // on the main queue
    // One entry for each of the seven blocks that write to the list, in the order of the calls: a
    // block that ran twice, or not at all, breaks the comparison. The blocks for finished events
    // and invalidation report through atomics instead.
    EXPECT_EQ(heard, (std::vector<std::string>{"response 200 task", "data xy", "download task", "wrote 2/7/10",
                                               "resumed 5/10", "stream", "challenge"}));
    m.manager->didBecomeInvalid(session, nullptr);
    EXPECT_EQ(invalidations.load(), 1);
    // The blocks holding the session go before the manager does.
    m.manager->setDidFinishEventsForBackgroundURLSessionBlock(nullptr);
    m.manager->setSessionDidBecomeInvalidBlock(nullptr);
}

// Asks three times about the same proposed response: without a block, with one that changes it and
// with one that refuses it. Each answer is recorded as text, or as nullopt where nothing is to be
// cached.
TEST_F(ManagerTest, TheWillCacheOverrideChoosesWhatTheURLCacheKeeps) {
    ManagerUnderTest m;
    const CachedURLResponse proposed(HTTPURLResponse(url("/hello"), 200, {}), dataFromString("proposed"));
    std::vector<std::optional<std::string>> answers;
    // Expects true every time, even without a block, because the method always answers through its
    // handler. This differs from didReceiveResponse, which returns false when no block is set.
    const auto ask = [&] {
        EXPECT_TRUE(m.manager->willCacheResponse(m.manager->session(), nullptr, proposed, [&](std::optional<CachedURLResponse> kept) {
            answers.push_back(kept ? std::optional(stringFromData(kept->data())) : std::nullopt);
        }));
    };
    ask(); // without an override the proposal stands
    m.manager->setDataTaskWillCacheResponseBlock([](const auto&, const auto&, const CachedURLResponse& offered) {
        // Replaces the data and keeps the offered response, which shows that a block may rewrite
        // what is stored and not just accept or refuse it.
        return std::optional(CachedURLResponse(offered.response(), dataFromString("changed")));
    });
    EXPECT_TRUE(m.manager->respondsToDelegateMethod(WCSessionDelegateMethod::WillCacheResponse));
    ask();
    // An empty optional tells the cache to keep nothing. Setting this block replaces the one
    // before it.
    m.manager->setDataTaskWillCacheResponseBlock([](const auto&, const auto&, const CachedURLResponse&) { return std::optional<CachedURLResponse>(); });
    ask();
    EXPECT_EQ(answers, (std::vector<std::optional<std::string>>{"proposed", "changed", std::nullopt}));
}
