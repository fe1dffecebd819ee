// Hits across the end of a process: killed with SIGKILL after storing, and
// ended by an uncaught exception with exception reporting on. The second
// process is tests/analytics/crash_helper.cpp.

#include "analytics/Collector.h"
#include "analytics/DispatcherFixture.h"
#include "analytics/HelperProcess.h"

#include <csignal>
#include <map>

namespace {

using Helper = HelperProcess;

TEST(ANLCrashTest, HitsStoredBeforeASigkillGoOutAtTheNextStart) {
    Collector collector;
    ScratchDirectory home;
    {
        Helper storing({"store", home.path(), collector.base(), "7"});
        EXPECT_EQ(storing.line(), "STORED 7\n");
        storing.kill(SIGKILL);
        const int status = storing.wait();
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    }
    EXPECT_TRUE(collector.requests().empty());
    Helper sending({"send", home.path(), collector.base()});
    EXPECT_EQ(sending.line(), "LEFT 0\n");
    const int status = sending.wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    const std::vector<Collector::Hit> hits = collector.hits();
    ASSERT_EQ(hits.size(), 7u);
    for (size_t i = 0; i < hits.size(); ++i) {
        EXPECT_EQ(Collector::value(hits[i], "ea"), "crash" + std::to_string(i));
        EXPECT_EQ(Collector::value(hits[i], "_s"), std::to_string(i));
    }
}

TEST(ANLCrashTest, AnUncaughtExceptionIsReportedAsOneFatalHitBeforeTheProcessEnds) {
    for (const char* mode : {"throw", "throw-in-callback"}) {
        Collector collector;
        ScratchDirectory home;
        Helper dying({mode, home.path(), collector.base()});
        const int status = dying.wait();
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT) << mode;
        const std::vector<Collector::Hit> hits = collector.hits();
        ASSERT_EQ(hits.size(), 1u) << mode;
        EXPECT_EQ(Collector::value(hits[0], "t"), "exception");
        EXPECT_EQ(Collector::value(hits[0], "exf"), "1");
        const std::string description = Collector::value(hits[0], "exd");
        EXPECT_EQ(description.rfind("std::runtime_error\nTrace:\n", 0), 0u) << description;
        // An uncaught exception still has the stack it was thrown on; one caught
        // by a run loop has the stack of the loop that caught it.
        if (std::string(mode) == "throw") {
            EXPECT_NE(description.find("throwFromDeepInside"), std::string::npos) << description;
        } else {
            EXPECT_NE(description.find("platform::"), std::string::npos) << description;
        }
        EXPECT_LE(description.size(), 150u);
    }
}

} // namespace

// The application started twice with one home: the first owns the stores,
// the second sends none of the first's stored hits and holds its own in
// memory, saying once which process owns them. Each process's hits reach the
// collector exactly once, while the other waits and after.
TEST(ANLCrashTest, TwoProcessesOnOneHomeSendEveryHitExactlyOnce) {
    constexpr int kHits = 500;
    Collector collector;
    ScratchDirectory home;
    Helper first({"twin", home.path(), collector.base(), std::to_string(kHits), "first", "wait"});
    EXPECT_EQ(first.line(), "STORED " + std::to_string(kHits) + " HELD 0\n");
    {
        // The second runs from start to end while the first owns the store and waits.
        Helper second({"twin", home.path(), collector.base(), std::to_string(kHits), "second"});
        EXPECT_EQ(second.line(), "STORED 0 HELD " + std::to_string(kHits) + "\n");
        EXPECT_EQ(second.line(), "LEFT 0 HELD 0\n");
        EXPECT_EQ(second.line(), "INUSE 1 DROPPED 0 LOST 0\n");
        const int status = second.wait();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    std::map<std::string, int> received;
    for (const Collector::Hit& hit : collector.hits()) ++received[Collector::value(hit, "ea")];
    std::map<std::string, int> expected;
    for (int i = 0; i < kHits; ++i) expected["second" + std::to_string(i)] = 1;
    EXPECT_EQ(received, expected);

    first.kill(SIGUSR1);
    EXPECT_EQ(first.line(), "LEFT 0 HELD 0\n");
    EXPECT_EQ(first.line(), "INUSE 0 DROPPED 0 LOST 0\n");
    const int status = first.wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    received.clear();
    for (const Collector::Hit& hit : collector.hits()) ++received[Collector::value(hit, "ea")];
    for (int i = 0; i < kHits; ++i) expected["first" + std::to_string(i)] = 1;
    EXPECT_EQ(received, expected);
}
