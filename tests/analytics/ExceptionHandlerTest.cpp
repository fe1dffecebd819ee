// Installing and removing the uncaught-exception handler, and reporting only once per process.

#include "Analytics/Library/ANL.h"
#include "Analytics/Library/ANLExceptionHandler.h"

#include "analytics/RecordingSender.h"

#include <gtest/gtest.h>

#include <exception>

namespace {

[[noreturn]] void foreignHandler() { std::abort(); }

TEST(ANLExceptionHandlerTest, InstallKeepsTheFirstPreviousHandlerAndRemoveSparesAForeignOne) {
    const std::terminate_handler original = std::get_terminate();
    ANLExceptionHandler::install();
    const std::terminate_handler ours = std::get_terminate();
    EXPECT_NE(ours, original);
    ANLExceptionHandler::install();
    EXPECT_EQ(std::get_terminate(), ours);
    ANLExceptionHandler::remove();
    EXPECT_EQ(std::get_terminate(), original);

    ANLExceptionHandler::install();
    std::set_terminate(foreignHandler);
    ANLExceptionHandler::remove();
    EXPECT_EQ(std::get_terminate(), foreignHandler);
    std::set_terminate(original);
}

TEST(ANLExceptionHandlerTest, OnlyTheFirstExceptionOfAProcessIsReported) {
    auto logger = std::make_shared<RecordingLogger>();
    std::shared_ptr<ANLLogger> previous = ANL::sharedInstance().logger();
    ANL::sharedInstance().setLogger(logger);
    EXPECT_TRUE(ANLExceptionHandler::report({"FirstError", {}}));
    EXPECT_FALSE(ANLExceptionHandler::report({"SecondError", {}}));
    EXPECT_TRUE(logger->has(ANLLogLevel::Warning, "Uncaught exception: FirstError"));
    EXPECT_TRUE(logger->has(ANLLogLevel::Warning, "Bailing on multiple uncaught exceptions: SecondError"));
    ANL::sharedInstance().setLogger(previous);
}

} // namespace
