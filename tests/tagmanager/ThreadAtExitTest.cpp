// The tag manager's thread and dispatcher serve until the process ends: a
// hit sent or a container saved while the application exits asks for them
// after exit has destroyed the program's static objects.
#include "TagManager/Delivery/TAGDispatchUtil.h"
#include "TagManager/Delivery/TAGDispatcher.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

bool reachTheThreadAndDispatcher() {
    return TAGDispatchUtil::thread() && !TAGDispatchUtil::isWorkerThread() && TAGDispatcher::instance();
}

// Runs after every static object made later than its registration has been destroyed.
void reachThemDuringExit() {
    if (!reachTheThreadAndDispatcher()) std::_Exit(3);
}

// A fresh process: the thread and the dispatcher are first made after the handler is registered.
[[noreturn]] void reachAndExit() {
    std::atexit(reachThemDuringExit);
    std::exit(reachTheThreadAndDispatcher() ? 0 : 2);
}

} // namespace

TEST(TagThreadAtExitDeathTest, TheThreadAndTheDispatcherAreThereWhileTheProcessExits) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(reachAndExit(), ::testing::ExitedWithCode(0), "");
}
