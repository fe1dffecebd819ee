// Tasks are resumed on any thread until the process ends: the analytics
// thread sends its stored hits while the application exits. Each resume
// reads the lifecycle observers, so their registry must still be there while
// exit destroys the program's static objects; so must the texts a task
// describes its answer with.
#include "platform/http/HTTPURLResponse.h"
#include "platform/http/URLError.h"
#include "platform/http/URLSessionTask.h"

#include <gtest/gtest.h>

#include <cstdlib>

using platform::URLSessionTask;

namespace {

// Runs after every static object made later than its registration has been
// destroyed, as a thread that resumes a task at that moment would.
void touchTheObserversDuringExit() {
    URLSessionTask::removeLifecycleObserver(URLSessionTask::addLifecycleObserver({}));
}

} // namespace

TEST(TaskLifecycleAtExitDeathTest, ObserversCanBeReachedWhileTheProcessExits) {
    // A fresh process: the registry is first made after the handler below is registered.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            std::atexit(touchTheObserversDuringExit);
            // Kept for the whole process, as a library's hook is.
            URLSessionTask::addLifecycleObserver({});
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

namespace {

// A task that ends while the process exits still describes its answer and
// its error: the texts they are read from outlive exit's destructors.
void describeAnswersDuringExit() {
    const bool described = platform::HTTPURLResponse::localizedStringForStatusCode(404) == "not found" &&
                           platform::makeURLError(platform::kURLErrorTimedOut, "http://127.0.0.1/")
                                   ->localizedDescription() == "The request timed out.";
    if (!described) std::_Exit(3);
}

} // namespace

TEST(TaskLifecycleAtExitDeathTest, AnswersAndErrorsAreDescribedWhileTheProcessExits) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            std::atexit(describeAnswersDuringExit);
            // The texts are first made after the handler is registered.
            describeAnswersDuringExit();
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}
