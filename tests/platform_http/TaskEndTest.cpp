// Every task ends, once: a caller waiting for a task's completion never
// waits forever, whatever became of the session that made it.

#include "platform/http/TaskDriver.h"
#include "HandTransport.h"
#include "SessionFixture.h"

#include <gtest/gtest.h>

#include <optional>

using namespace platform;
using namespace platform::http_detail;
using testing_support::HandTransport;
using testing_support::RecordingDelegate;

namespace {

struct OrphanCase {
    const char* name;
    std::function<void(URLSessionTask&, std::vector<std::optional<Data>>& resumeData)> act;
    size_t resumeDataAnswers = 0;
};

const OrphanCase kOrphanCases[] = {
    {"resume", [](URLSessionTask& task, auto&) { task.resume(); }},
    {"cancel", [](URLSessionTask& task, auto&) { task.cancel(); }},
    {"cancel for resume data",
     [](URLSessionTask& task, auto& resumeData) {
         task.cancelByProducingResumeData([&](std::optional<Data> data) { resumeData.push_back(std::move(data)); });
     },
     1},
    {"resume, then cancel",
     [](URLSessionTask& task, auto&) {
         task.resume();
         task.cancel();
     }},
    {"suspend, then resume",
     [](URLSessionTask& task, auto&) {
         task.suspend();
         task.resume();
     }},
};

} // namespace

// The session is let go before its task starts (the task holds it weakly,
// so that a session and the tasks nobody resumed go together), invalidated
// first or not: the task then
// has no delegate and no queue left to run on, and completes at once with
// the cancelled error, sending nothing.
TEST(TaskEnd, ATaskWhoseSessionIsGoneCompletesOnceWithTheCancelledError) {
    for (const auto& orphan : kOrphanCases) {
        SCOPED_TRACE(orphan.name);
        for (const auto& [kind, invalidated] : {std::pair{URLSessionTaskKind::Data, false}, {URLSessionTaskKind::Download, false},
                                               {URLSessionTaskKind::Data, true}}) {
            SCOPED_TRACE(invalidated ? "invalidated, then let go" : "let go");
            auto transport = std::make_shared<HandTransport>();
            auto delegate = std::make_shared<RecordingDelegate>();
            auto session = TaskDriver::makeSession(URLSessionConfiguration::ephemeralConfiguration(), delegate, transport);
            const URLRequest request("http://127.0.0.1:1/object");
            auto task = kind == URLSessionTaskKind::Data ? session->dataTask(request) : session->downloadTask(request);
            const std::weak_ptr<URLSession> watched = session;
            if (invalidated) session->finishTasksAndInvalidate(); // waits for the task, which holds it not
            session.reset();
            ASSERT_TRUE(watched.expired());

            std::vector<std::optional<Data>> resumeData;
            orphan.act(*task, resumeData);
            EXPECT_EQ(task->state(), URLSessionTaskState::Completed);
            ASSERT_TRUE(task->error());
            EXPECT_EQ(task->error()->code(), kURLErrorCancelled);
            EXPECT_EQ(transport->starts(), 0);
            // A resume-data completion is answered, with nothing to continue from.
            ASSERT_EQ(resumeData.size(), orphan.resumeDataAnswers);
            for (const auto& answer : resumeData) EXPECT_FALSE(answer);

            // Ended once: later calls change nothing.
            const auto error = task->error();
            task->resume();
            task->cancel();
            task->cancelByProducingResumeData([&](std::optional<Data> data) { resumeData.push_back(std::move(data)); });
            EXPECT_EQ(resumeData.size(), orphan.resumeDataAnswers + 1); // answered still, with nothing
            EXPECT_EQ(task->state(), URLSessionTaskState::Completed);
            EXPECT_EQ(task->error(), error);
            EXPECT_EQ(transport->starts(), 0);
            std::lock_guard lock(delegate->mutex);
            EXPECT_TRUE(delegate->completed.empty());
        }
    }
}

// A task that has begun holds its session through its exchange: letting the
// session go then changes nothing, and the delegate hears the completion.
TEST(TaskEnd, AStartedTaskCompletesToItsDelegateAfterItsSessionIsLetGo) {
    auto transport = std::make_shared<HandTransport>();
    auto delegate = std::make_shared<RecordingDelegate>();
    auto session = TaskDriver::makeSession(URLSessionConfiguration::ephemeralConfiguration(), delegate, transport);
    auto task = session->dataTask(URLRequest("http://127.0.0.1:1/object"));
    task->resume();
    session.reset();
    task->cancel();
    ASSERT_TRUE(delegate->waitForCompletions(1));
    EXPECT_EQ(task->state(), URLSessionTaskState::Completed);
    ASSERT_TRUE(task->error());
    EXPECT_EQ(task->error()->code(), kURLErrorCancelled);
}
