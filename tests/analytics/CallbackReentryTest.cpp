// Every callback the SDK offers the application, called so that it may start
// work on another thread that needs the same object, and wait for it: no
// callback runs where that work would wait for the callback in turn (the
// analytics thread, a lock of the SDK, the entry point's construction). Each
// row's wait is bounded only so that a fault fails the row instead of hanging.

#include "Analytics/Entry/ANL.h"
#include "Analytics/Tracking/ANLLog.h"

#include "analytics/DispatcherFixture.h"
#include "analytics/RecordingSender.h"

#include "platform/foundation/Clock.h"
#include "platform/foundation/Directories.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/http/HTTPURLResponse.h"
#include "platform/runloop/RunLoop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace {

constexpr auto kProbeBound = std::chrono::seconds(30);

// Runs `work` on a thread of its own and waits for it: true when it finished.
// The thread is let go, so that a probe stuck for good fails its row instead
// of holding the caller.
bool probe(std::function<void()> work) {
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    std::thread([work = std::move(work), done] {
        work();
        done->set_value();
    }).detach();
    return finished.wait_for(kProbeBound) == std::future_status::ready;
}

// A connection the test answers itself: nothing leaves the process, and a
// request stays in flight until the test lets it end.
class Switchboard {
public:
    // The status the next requests are answered with; none leaves them in flight.
    void answerWith(std::optional<int> status) {
        std::lock_guard lock(mutex_);
        status_ = status;
    }
    // Answers every request left in flight with `status`.
    void release(int status) {
        std::vector<Pending> pending;
        {
            std::lock_guard lock(mutex_);
            pending.swap(pending_);
        }
        for (Pending& request : pending) answer(request, status);
    }
    ANLConnection::Factory factory() {
        return [this](const platform::URLRequest& request, std::shared_ptr<platform::DispatchQueue> queue,
                      ANLConnection::CompletionHandler handler) -> std::shared_ptr<ANLConnection> {
            Pending pending{request.url(), std::move(queue), std::move(handler)};
            std::optional<int> status;
            {
                std::lock_guard lock(mutex_);
                status = status_;
                if (!status) pending_.push_back(pending);
            }
            if (status) answer(pending, *status);
            return std::make_shared<Held>();
        };
    }

private:
    struct Held : ANLConnection {
        void cancel() override {}
    };
    struct Pending {
        std::string url;
        std::shared_ptr<platform::DispatchQueue> queue;
        ANLConnection::CompletionHandler handler;
    };
    static void answer(const Pending& request, int status) {
        auto response = std::make_shared<const platform::HTTPURLResponse>(request.url, status, platform::HTTPHeaders{});
        auto handler = request.handler;
        request.queue->async([handler, response] { handler(response, platform::Data(), nullptr); });
    }

    std::mutex mutex_;
    std::optional<int> status_ = 200;
    std::vector<Pending> pending_;
};

class ANLCallbackReentryTest : public DispatcherFixture {
protected:
    void SetUp() override {
        // Time stands: a refused request keeps the dispatcher backing off for the whole row.
        platform::Clock::useVirtual(1'700'000'000.0);
        DispatcherFixture::SetUp();
        dispatcher->setConnectionFactory(switchboard.factory());
        // The application's queue for outcomes, which the test's thread runs.
        dispatcher->setCompletionQueue(platform::DispatchQueue::main());
    }
    void TearDown() override {
        switchboard.release(200);
        DispatcherFixture::TearDown();
        platform::Clock::useReal();
    }

    // A dispatch whose handler waits for work needing the dispatcher and its
    // store on another thread: the outcome, or nothing when the handler never
    // ran or its work never finished.
    template <class Sender> std::optional<ANLDispatchOutcome> dispatchWaitingInHandler(Sender& sender) {
        auto outcome = std::make_shared<std::optional<ANLDispatchOutcome>>();
        auto finished = std::make_shared<std::atomic<bool>>(false);
        auto called = std::make_shared<std::atomic<bool>>(false);
        std::shared_ptr<ANLBatchingDispatcher> held = dispatcher;
        std::shared_ptr<ANLDataStore> heldStore = store;
        sender.dispatchWithCompletionHandler([=](ANLDispatchOutcome o) {
            *outcome = o;
            *finished = probe([held, heldStore] {
                held->hostReachable();
                heldStore->hitCount(nullptr);
            });
            *called = true;
        });
        platform::RunLoop::main()->runUntil([&] { return called->load(); }, 60.0);
        if (!*called || !*finished) return std::nullopt;
        return *outcome;
    }

    Switchboard switchboard;
};

// One row per way a dispatch can end; the outcome codes are those a handler
// called in place used to get.
struct DispatchEnd {
    const char* name;
    void (*before)(ANLCallbackReentryTest& test); // brings the dispatcher to the state
    ANLDispatchOutcome expected;
};

class ADispatchHandler : public ANLCallbackReentryTest, public ::testing::WithParamInterface<DispatchEnd> {
public:
    static void nothing(ANLCallbackReentryTest&) {}
    static void oneHit(ANLCallbackReentryTest& test) { static_cast<ADispatchHandler&>(test).sendEvents(1); }
    static void refusal(ANLCallbackReentryTest& test) {
        oneHit(test);
        static_cast<ADispatchHandler&>(test).switchboard.answerWith(500);
    }
    static void backingOff(ANLCallbackReentryTest& test) {
        refusal(test);
        auto& self = static_cast<ADispatchHandler&>(test);
        ASSERT_EQ(self.dispatchWaitingInHandler(*self.dispatcher), ANLDispatchOutcome::Error);
    }
    static void inFlight(ANLCallbackReentryTest& test) {
        auto& self = static_cast<ADispatchHandler&>(test);
        self.sendEvents(2);
        self.switchboard.answerWith(std::nullopt);
        self.dispatcher->dispatch();
        ANLBatchingDispatcher::waitForAnalyticsThread();
    }
};

TEST_P(ADispatchHandler, MayWaitForWorkOnTheAnalyticsThread) {
    GetParam().before(*this);
    EXPECT_EQ(dispatchWaitingInHandler(*dispatcher), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    ANLCallbackReentry, ADispatchHandler,
    ::testing::Values(DispatchEnd{"NothingToSend", &ADispatchHandler::nothing, ANLDispatchOutcome::NoData},
                      DispatchEnd{"Sent", &ADispatchHandler::oneHit, ANLDispatchOutcome::Good},
                      DispatchEnd{"Refused", &ADispatchHandler::refusal, ANLDispatchOutcome::Error},
                      DispatchEnd{"BackingOffAfterARefusal", &ADispatchHandler::backingOff, ANLDispatchOutcome::NoData},
                      DispatchEnd{"ARequestStillInFlight", &ADispatchHandler::inFlight, ANLDispatchOutcome::NoData}),
    [](const ::testing::TestParamInfo<DispatchEnd>& info) { return std::string(info.param.name); });

// The same through the entry point, which hands the handler to its dispatcher.
TEST_F(ANLCallbackReentryTest, TheEntryPointsDispatchHandlerMayWaitToo) {
    std::shared_ptr<ANLBatchingDispatcher> made = dispatcher;
    ANL::setDispatcherFactory([made](const ANLTrackerSource&) { return made; });
    ANL& anl = ANL::sharedInstance();
    anl.reset();
    EXPECT_EQ(dispatchWaitingInHandler(anl), ANLDispatchOutcome::NoData);
    sendEvents(1);
    EXPECT_EQ(dispatchWaitingInHandler(anl), ANLDispatchOutcome::Good);
    anl.reset();
    ANL::setDispatcherFactory(nullptr);
}

// Observers of the will-dispatch notification and the connection factory run
// on the analytics thread by design, in the middle of the dispatch: what they
// may wait for is the dispatcher's work that needs no thread of its own.
TEST_F(ANLCallbackReentryTest, WillDispatchObserversAndTheConnectionFactoryMayWaitForTheDispatchersSettings) {
    std::atomic<int> finished{0};
    auto settings = [&] {
        if (probe([held = dispatcher] {
                held->hasHits();
                held->dispatchInterval();
            }))
            ++finished;
    };
    int observer = 0;
    platform::NotificationCenter::defaultCenter().addObserver(&observer, ANLBatchingDispatcher::kWillDispatchNotification,
                                                              nullptr, [&](const platform::Notification&) { settings(); });
    ANLConnection::Factory answering = switchboard.factory();
    dispatcher->setConnectionFactory([&, answering](const platform::URLRequest& request,
                                                    std::shared_ptr<platform::DispatchQueue> queue,
                                                    ANLConnection::CompletionHandler handler) {
        settings();
        return answering(request, std::move(queue), std::move(handler));
    });
    sendEvents(1);
    EXPECT_EQ(dispatchWaitingInHandler(*dispatcher), ANLDispatchOutcome::Good);
    platform::NotificationCenter::defaultCenter().removeObserver(&observer);
    EXPECT_EQ(finished.load(), 2);
}

// The application's logger hears lines from every thread of the SDK, never
// while a lock of the entry point is held: it may wait for work that needs it.
TEST_F(ANLCallbackReentryTest, TheLoggerMayWaitForWorkOnTheEntryPoint) {
    struct ProbingLogger : RecordingLogger {
        void error(const std::string& message) override {
            RecordingLogger::error(message);
            if (armed.exchange(false)) finished = probe([] {
                ANL::sharedInstance().optOut();
                ANL::sharedInstance().trackers();
            });
        }
        std::atomic<bool> armed{true};
        std::atomic<bool> finished{false};
    };
    auto logger = std::make_shared<ProbingLogger>();
    ANL& anl = ANL::sharedInstance();
    const std::shared_ptr<ANLLogger> previous = anl.logger();
    anl.setLogger(logger);
    // A hit no request can carry is dropped with an error line, on the analytics thread.
    tracker->send({{"&t", platform::Value("event")}, {"&ea", platform::Value(std::string(9000, 'x'))}});
    EXPECT_EQ(dispatchWaitingInHandler(*dispatcher), ANLDispatchOutcome::Good);
    // And one from the entry point itself.
    logger->armed = true;
    anl.trackerWithName(" ", "UA-TEST-1");
    anl.setLogger(previous);
    EXPECT_FALSE(logger->armed.load());
    EXPECT_TRUE(logger->finished.load());
}

// Ends a death test's child without running static destructors (the analytics thread may be at work).
[[noreturn]] void endProbeChild(bool passed) {
    std::error_code ignored;
    std::filesystem::remove_all(platform::Directories::home(), ignored);
    std::_Exit(passed ? 0 : 1);
}

// The dispatcher factory of an entry point not made yet: it runs once the
// instance exists, so another thread asking for the instance meanwhile is
// answered instead of waiting for the factory.
TEST(ANLCallbackReentryDeathTest, TheDispatcherFactoryMayWaitForAThreadUsingTheEntryPoint) {
    GTEST_FLAG_SET(death_test_style, "threadsafe"); // a fresh process, where the instance is not made yet
    EXPECT_EXIT(
        {
            auto finished = std::make_shared<std::atomic<bool>>(false);
            ANL::setDispatcherFactory([finished](const ANLTrackerSource&) {
                *finished = probe([] { ANL::sharedInstance().optOut(); });
                return std::make_shared<RecordingSender>();
            });
            ANL& anl = ANL::sharedInstance();
            endProbeChild(*finished && anl.dispatcher() != nullptr);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
