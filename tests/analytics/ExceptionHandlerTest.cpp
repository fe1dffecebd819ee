// Installing and removing the uncaught-exception handler, and reporting only once per process.

#include "Analytics/Entry/ANL.h"
#include "Analytics/Entry/ANLExceptionHandler.h"

#include "analytics/RecordingSender.h"

#include <gtest/gtest.h>

#include <exception>

namespace {

// Both tests change process-wide state, the terminate handler or the shared ANL instance, and put
// it back at their end. This function is only compared by address, as a handler set by other code;
// it is not meant to run.
[[noreturn]] void foreignHandler() { std::abort(); }

TEST(ANLExceptionHandlerTest, InstallKeepsTheFirstPreviousHandlerAndRemoveSparesAForeignOne) {
    const std::terminate_handler original = std::get_terminate();
    ANLExceptionHandler::install();
    const std::terminate_handler ours = std::get_terminate();
    EXPECT_NE(ours, original);
    // A repeated install must not record our own handler as the previous one, or the remove below
    // would bring back ours instead of the original.
    ANLExceptionHandler::install();
    EXPECT_EQ(std::get_terminate(), ours);
    ANLExceptionHandler::remove();
    EXPECT_EQ(std::get_terminate(), original);

    ANLExceptionHandler::install();
    // Once another handler has replaced ours, remove has to leave it in place; restoring the
    // original here would silently discard it.
    std::set_terminate(foreignHandler);
    ANLExceptionHandler::remove();
    EXPECT_EQ(std::get_terminate(), foreignHandler);
    std::set_terminate(original);
}

TEST(ANLExceptionHandlerTest, OnlyTheFirstExceptionOfAProcessIsReported) {
    // The report goes to a recording dispatcher, never to a real collection host.
    auto sender = std::make_shared<RecordingSender>();
    ANL::setDispatcherFactory([sender](const ANLTrackerSource&) { return sender; });
    ANL& anl = ANL::sharedInstance();
    anl.reset();
    auto tracker = anl.trackerWithTrackingId("UA-EXCEPTIONS-1");
    auto logger = std::make_shared<RecordingLogger>();
    std::shared_ptr<ANLLogger> previous = anl.logger();
    anl.setLogger(logger);
    // Reporting is once per process, so this expectation holds only if nothing earlier in the same
    // process has reported an exception.
    EXPECT_TRUE(ANLExceptionHandler::report({"FirstError", {}}));
    EXPECT_FALSE(ANLExceptionHandler::report({"SecondError", {}}));
    EXPECT_TRUE(logger->has(ANLLogLevel::Warning, "Uncaught exception: FirstError"));
    EXPECT_TRUE(logger->has(ANLLogLevel::Warning, "Bailing on multiple uncaught exceptions: SecondError"));
    const std::vector<ANLParameters> hits = sender->takeHits();
    // One hit shows that the second exception was logged but not sent; the assert also guards the
    // hits[0] reads below.
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0].at("&t"), platform::Value("exception"));
    EXPECT_EQ(hits[0].at("&exd"), platform::Value("FirstError"));
    EXPECT_EQ(hits[0].at("&exf"), platform::Value("1"));
    EXPECT_GE(sender->dispatchCount, 1);
    anl.setLogger(previous);
    anl.reset();
    ANL::setDispatcherFactory(ANL::defaultDispatcherFactory());
}

} // namespace
