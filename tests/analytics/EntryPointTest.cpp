#include "Analytics/Entry/ANL.h"
#include "Analytics/Tracking/ANLLog.h"
#include "Analytics/Tracking/ANLTracker.h"
#include "Analytics/Tracking/ANLTrackerImpl.h"
#include "Analytics/Tracking/ANLUsageTracker.h"

#include "analytics/RecordingSender.h"

#include "platform/foundation/Date.h"
#include "platform/foundation/Directories.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/runloop/RunLoop.h"
#include "platform/runloop/Thread.h"
#include "platform/store/StoreConnection.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <chrono>
#include <future>
#include <mutex>

#include <regex>

namespace {

class ANLEntryPointTest : public ::testing::Test {
protected:
    void SetUp() override {
        ANL::setDispatcherFactory([this](const ANLTrackerSource&) {
            senders.push_back(std::make_shared<RecordingSender>());
            return senders.back();
        });
        anl.reset();
        senders.clear();
        previous = anl.logger();
        anl.setLogger(logger);
        ANLUsageTracker::getUsageSequence();
    }
    void TearDown() override {
        anl.reset();
        anl.setLogger(previous);
        ANL::setDispatcherFactory(nullptr);
    }

    ANL& anl = ANL::sharedInstance();
    std::vector<std::shared_ptr<RecordingSender>> senders;
    std::shared_ptr<RecordingLogger> logger = std::make_shared<RecordingLogger>();
    std::shared_ptr<ANLLogger> previous;
};

// Ends a death test's child without running static destructors: the analytics
// thread may still be at work (a busy store) and must not meet destroyed objects.
[[noreturn]] void endChild(bool passed) {
    std::error_code ignored;
    std::filesystem::remove_all(platform::Directories::home(), ignored);
    std::_Exit(passed ? 0 : 1);
}

} // namespace

TEST_F(ANLEntryPointTest, TrackersAreNamedByTheTrimmedName) {
    std::shared_ptr<ANLTracker> first = anl.trackerWithName(" \t app \n", "UA-1");
    ASSERT_TRUE(first);
    EXPECT_EQ(first->name(), "app");
    EXPECT_EQ(first->get("&tid"), "UA-1");
    std::shared_ptr<ANLTracker> again = anl.trackerWithName("app", "UA-2");
    EXPECT_EQ(again, first);
    EXPECT_EQ(first->get("&tid"), "UA-1");

    std::shared_ptr<ANLTracker> byId = anl.trackerWithTrackingId("UA-9");
    ASSERT_TRUE(byId);
    EXPECT_EQ(byId->name(), "UA-9");
    EXPECT_EQ(byId->get("&tid"), "UA-9");
    EXPECT_EQ(anl.trackers().size(), 2u);
    // Each call records "n", and each get "J".
    EXPECT_EQ(ANLUsageTracker::getUsageSequence(), ".nJnJnJ");

    // The tracking id is kept as given, untrimmed.
    EXPECT_EQ(anl.trackerWithName("other", " UA-3 ")->get("&tid"), " UA-3 ");
}

TEST_F(ANLEntryPointTest, BlankNamesMakeNoTracker) {
    for (const char* name : {"", "   ", "\n\t"}) {
        EXPECT_EQ(anl.trackerWithName(name, "UA-1"), nullptr) << '"' << name << '"';
    }
    EXPECT_TRUE(logger->has(ANLLogLevel::Error, "Nil or empty name supplied. Cannot create tracker."));
    EXPECT_TRUE(anl.trackers().empty());
    EXPECT_EQ(ANLUsageTracker::getUsageSequence(), ""); // refused before anything is recorded
}

TEST_F(ANLEntryPointTest, LogLinesCarryProductVersionOperationAndPlace) {
    anl.trackerWithName("", "x");
    const auto lines = logger->lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(std::regex_match(lines.back().second,
                                 std::regex(R"(AppAnalytics 3\.12 ANL::trackerWithName \(ANL\.cpp:\d+\): )"
                                            R"(Nil or empty name supplied\. Cannot create tracker\.)")))
        << lines.back().second;
}

TEST_F(ANLEntryPointTest, DefaultTrackerRules) {
    std::shared_ptr<ANLTracker> first = anl.trackerWithTrackingId("UA-1");
    std::shared_ptr<ANLTracker> second = anl.trackerWithTrackingId("UA-2");
    EXPECT_EQ(anl.defaultTracker(), first);

    anl.removeTrackerByName("not-there");
    EXPECT_EQ(anl.trackers().size(), 2u);
    EXPECT_EQ(anl.defaultTracker(), first);

    anl.removeTrackerByName("UA-1");
    EXPECT_EQ(anl.defaultTracker(), nullptr);
    EXPECT_EQ(anl.trackers().count("UA-1"), 0u);
    std::shared_ptr<ANLTracker> third = anl.trackerWithTrackingId("UA-3");
    EXPECT_EQ(anl.defaultTracker(), third);

    // Removing a tracker that is not the default leaves the default alone.
    anl.removeTrackerByName("UA-2");
    EXPECT_EQ(anl.defaultTracker(), third);

    // Any tracker may be made the default, even one the entry point does not hold.
    std::shared_ptr<ANLTracker> outside = ANLTrackerImpl::trackerWithDispatcher(senders.front(), "outside");
    anl.setDefaultTracker(outside);
    EXPECT_EQ(anl.defaultTracker(), outside);
    EXPECT_EQ(anl.trackers().count("outside"), 0u);
    // The default is not owned: once nobody holds it, there is none.
    outside.reset();
    EXPECT_EQ(anl.defaultTracker(), nullptr);
}

TEST_F(ANLEntryPointTest, ForwardsToTheDispatcherAndResetMakesANewOne) {
    EXPECT_TRUE(senders.empty()); // the reset dropped the dispatcher
    std::string clientId = anl.clientId();
    ASSERT_EQ(senders.size(), 1u);
    std::shared_ptr<RecordingSender> first = senders.front();
    EXPECT_EQ(clientId, first->store->clientId());
    anl.setDispatchInterval(30);
    EXPECT_EQ(anl.dispatchInterval(), 30);
    anl.dispatch();
    ANLDispatchOutcome outcome = ANLDispatchOutcome::Error;
    anl.dispatchWithCompletionHandler([&](ANLDispatchOutcome o) { outcome = o; });
    EXPECT_EQ(first->dispatchCount, 2);
    EXPECT_EQ(outcome, ANLDispatchOutcome::NoData);

    std::shared_ptr<ANLTracker> tracker = anl.trackerWithTrackingId("UA-1");
    anl.reset();
    EXPECT_EQ(first->interval, -1.0); // periodic dispatch stopped
    EXPECT_TRUE(anl.trackers().empty());
    EXPECT_EQ(anl.defaultTracker(), nullptr);
    anl.dispatch();
    ASSERT_EQ(senders.size(), 2u);
    EXPECT_EQ(senders.back()->dispatchCount, 1);
    // A tracker obtained before the reset keeps its own dispatcher.
    tracker->send({{"&t", platform::Value("event")}});
    EXPECT_EQ(first->takeHits().size(), 1u);
    EXPECT_TRUE(senders.back()->takeHits().empty());
}

TEST_F(ANLEntryPointTest, WithoutADispatcherNothingIsMade) {
    ANL::setDispatcherFactory(nullptr);
    anl.reset();
    EXPECT_EQ(anl.trackerWithTrackingId("UA-1"), nullptr);
    EXPECT_TRUE(logger->has(ANLLogLevel::Error, "Cannot initiate dispatcher: (null)"));
    EXPECT_TRUE(logger->has(ANLLogLevel::Error, "initialization failed: dispatcher is required."));
    EXPECT_EQ(anl.clientId(), "");
    anl.dispatch(); // no effect, no crash
}

TEST_F(ANLEntryPointTest, SwitchesAndTheirUsageCodes) {
    struct Case {
        std::function<void()> call;
        const char* usage;
    } cases[] = {
        {[&] { anl.setDryRun(true); EXPECT_TRUE(anl.dryRun()); anl.setDryRun(false); }, ".232"},
        {[&] { anl.setOptOut(true); EXPECT_TRUE(anl.optOut()); anl.setOptOut(false); }, ".qrq"},
        {[&] { anl.setTrackUncaughtExceptions(true); EXPECT_TRUE(anl.trackUncaughtExceptions()); anl.setTrackUncaughtExceptions(false); }, ".efe"},
        {[&] { anl.setLogger(anl.logger()); }, ""}, // the same logger records nothing
        {[&] { anl.setLogger(std::make_shared<RecordingLogger>()); anl.setLogger(logger); }, ".44"},
        {[&] { anl.defaultTracker(); anl.setDefaultTracker(nullptr); anl.dispatch(); anl.setDispatchInterval(5); anl.dispatchInterval(); anl.clientId(); }, ".opst"},
        {[&] { anl.trackerWithTrackingId("UA-1"); anl.removeTrackerByName("UA-1"); }, ".n7"},
    };
    for (const Case& c : cases) {
        c.call();
        EXPECT_EQ(ANLUsageTracker::getUsageSequence(), c.usage);
    }
    EXPECT_EQ(&ANL::sharedInstance(), &anl);
}

TEST(ANLDefaultLogger, LevelsDecideWhatIsWritten) {
    struct Case {
        ANLLogLevel level;
        std::vector<std::string> expected;
    } cases[] = {
        {ANLLogLevel::None, {}},
        {ANLLogLevel::Error, {"ERROR: e"}},
        {ANLLogLevel::Warning, {"WARNING: w", "ERROR: e"}},
        {ANLLogLevel::Info, {"INFO: i", "WARNING: w", "ERROR: e"}},
        {ANLLogLevel::Verbose, {"VERBOSE: v", "INFO: i", "WARNING: w", "ERROR: e"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> written;
        ANLDefaultLogger logger([&](const std::string& line) { written.push_back(line); });
        logger.setLogLevel(c.level);
        logger.verbose("v");
        logger.info("i");
        logger.warning("w");
        logger.error("e");
        EXPECT_EQ(written, c.expected) << static_cast<int>(c.level);
    }
    EXPECT_EQ(ANLDefaultLogger().logLevel(), ANLLogLevel::Warning);
}

TEST_F(ANLEntryPointTest, ResetWaitsForWorkQueuedOnTheAnalyticsThread) {
    std::shared_ptr<platform::Thread> thread = ANL::thread();
    EXPECT_EQ(thread, ANL::thread());
    EXPECT_EQ(thread->name(), "ANLThread");
    std::atomic<int> ran{0};
    std::atomic<bool> onAnalyticsThread{true};
    for (int i = 0; i < 20; ++i) {
        thread->runLoop()->perform([&] {
            onAnalyticsThread = onAnalyticsThread && platform::Thread::current()->name() == "ANLThread";
            ++ran;
        });
    }
    anl.reset();
    EXPECT_EQ(ran.load(), 20);
    EXPECT_TRUE(onAnalyticsThread);

    // A reset made on the analytics thread itself does not wait for itself.
    std::promise<void> done;
    thread->runLoop()->perform([&] {
        anl.reset();
        done.set_value();
    });
    EXPECT_EQ(done.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
}

TEST(ANLEntryPointDeathTest, TheDispatcherMayLogAndAskForTheEntryPointWhileItIsMade) {
    GTEST_FLAG_SET(death_test_style, "threadsafe"); // a fresh process, where the instance is not made yet
    EXPECT_EXIT(
        {
            ANL::setDispatcherFactory([](const ANLTrackerSource&) {
                ANL_LOG_WARNING("making the dispatcher");
                ANL::sharedInstance().optOut();
                return std::make_shared<RecordingSender>();
            });
            ANL& anl = ANL::sharedInstance();
            endChild(anl.dispatcher() && &anl == &ANL::sharedInstance());
        },
        ::testing::ExitedWithCode(0), "making the dispatcher");
}

TEST(ANLEntryPoint, TheFirstStartIsRecordedOnce) {
    ANL::sharedInstance();
    platform::Value stamp = platform::UserDefaults::standard().object(ANL::kFirstInitTimeStampKey);
    ASSERT_TRUE(stamp.isDate()) << stamp.description();

    GTEST_FLAG_SET(death_test_style, "threadsafe"); // a fresh process, where the instance is not made yet
    EXPECT_EXIT(
        {
            platform::Date earlier = platform::Date::fromUnixTime(1'400'000'000);
            platform::UserDefaults::standard().set(ANL::kFirstInitTimeStampKey, platform::Value(earlier));
            ANL::sharedInstance();
            platform::Value kept = platform::UserDefaults::standard().object(ANL::kFirstInitTimeStampKey);
            endChild(kept.asDate() && *kept.asDate() == earlier);
        },
        ::testing::ExitedWithCode(0), "");
}

// Every store file held locked by another connection (another process using
// the same home, a backup tool): the entry point starts, takes a hit, answers
// and dispatches without waiting for the lock for ever; the busy stores are
// reported and tried again once free.
TEST(ANLEntryPointDeathTest, LockedStoresNeverHoldTheStartForEver) {
    GTEST_FLAG_SET(death_test_style, "threadsafe"); // a fresh process with the real dispatcher
    EXPECT_EXIT(
        {
            const std::string library = platform::Directories::library();
            std::vector<std::unique_ptr<platform::StoreConnection>> holders;
            for (const char* name : {"analytics-v2.sql", "analytics-v3.sql", "analytics-aux-v4.sql"}) {
                holders.push_back(platform::StoreConnection::open(library + "/" + name, 0, nullptr));
                if (!holders.back() || !holders.back()->execute("CREATE TABLE held(x)", {}, nullptr) ||
                    !holders.back()->execute("BEGIN EXCLUSIVE", {}, nullptr))
                    std::_Exit(2);
            }
            auto started = std::async(std::launch::async, [] {
                ANL& anl = ANL::sharedInstance();
                std::shared_ptr<ANLTracker> tracker = anl.trackerWithTrackingId("UA-LOCKED-1");
                if (!tracker) return false;
                tracker->send({{"&t", "event"}, {"&ec", "locked"}});
                const bool answered = !anl.clientId().empty();
                anl.dispatch();
                return answered;
            });
            // Well inside the bound even while every store is busy, however slow the machine.
            const bool finished = started.wait_for(std::chrono::seconds(90)) == std::future_status::ready;
            if (!finished) std::_Exit(1); // the start still waits
            holders.clear();
            endChild(started.get());
        },
        ::testing::ExitedWithCode(0), "database is locked");
}

TEST_F(ANLEntryPointTest, ResetDeletesTheHitStoresWithTheirJournals) {
    const std::string library = platform::Directories::library();
    std::vector<std::string> files = {"analytics-v2.sql", "analytics-v3.sql", "analytics-v3.sql-journal",
                                      "analytics-v3.sql-wal", "analytics-v3.sql-shm"};
    for (const std::string& file : files) std::ofstream(library + "/" + file) << "x";
    std::ofstream(library + "/analytics-aux-v4.sql") << "x";
    anl.reset();
    for (const std::string& file : files) EXPECT_FALSE(std::filesystem::exists(library + "/" + file)) << file;
    EXPECT_TRUE(std::filesystem::exists(library + "/analytics-aux-v4.sql")); // not a hit store
    anl.reset(); // nothing to delete is no error
}

// The dispatcher factory and the dispatcher's opt-out observer may be the
// application's code: such code may start work on another thread that needs
// the entry point and wait for it. That work must go through, and however the
// two threads meet, one dispatcher serves them both.
TEST_F(ANLEntryPointTest, ApplicationCodeMayWaitForWorkThatUsesTheEntryPoint) {
    enum class Hook { Factory, OptOutObserver };
    struct Case {
        const char* name;
        Hook hook;
        bool optOut;
        std::function<void()> reach;
    } cases[] = {
        {"factory reads a switch", Hook::Factory, false, [&] { anl.dryRun(); }},
        {"factory asks for a tracker", Hook::Factory, false, [&] { anl.trackerWithTrackingId("UA-2"); }},
        {"observer lists the trackers", Hook::OptOutObserver, true, [&] { anl.trackers(); }},
        {"observer asks for the dispatcher", Hook::OptOutObserver, true, [&] { anl.dispatcher(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::mutex sendersMutex;
        std::atomic<bool> fired{false};
        std::future<void> work; // outlives the hook: waiting for it there would hold the hook for ever
        bool reached = false;
        auto reachOnce = [&] {
            if (fired.exchange(true)) return;
            work = std::async(std::launch::async, c.reach);
            reached = work.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
        };
        ANL::setDispatcherFactory([&](const ANLTrackerSource&) {
            if (c.hook == Hook::Factory) reachOnce();
            auto sender = std::make_shared<RecordingSender>();
            if (c.hook == Hook::OptOutObserver) sender->onOptOut = [&](bool) { reachOnce(); };
            std::lock_guard lock(sendersMutex);
            senders.push_back(sender);
            return sender;
        });
        anl.reset();
        anl.setOptOut(c.optOut);

        std::shared_ptr<ANLTracker> tracker = anl.trackerWithTrackingId("UA-1");
        EXPECT_TRUE(reached);
        work.wait();
        ASSERT_TRUE(tracker);
        auto installed = std::dynamic_pointer_cast<RecordingSender>(anl.dispatcher());
        ASSERT_TRUE(installed);
        EXPECT_EQ(installed->optOut, c.optOut);
        // The tracker made on the calling thread sends through the one dispatcher kept.
        tracker->send({{"&t", platform::Value("event")}});
        EXPECT_EQ(installed->takeHits().size(), 1u);
        for (const std::shared_ptr<RecordingSender>& sender : senders) {
            if (sender != installed) {
                EXPECT_TRUE(sender->takeHits().empty());
            }
        }

        anl.setOptOut(false);
        anl.reset();
        ANL::setDispatcherFactory(nullptr); // it refers to this round's locals
        std::lock_guard lock(sendersMutex);
        senders.clear();
    }
}
