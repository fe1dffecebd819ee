/*
 * Checks which messages CLDLogger lets through and how the printed line is built, both by calling
 * a logger directly and through the CLDLog macro, which goes by the default logger's level. Output
 * is collected by captureLog and compared as text.
 */
#include "CLDCore/Utility/CLDLogger.h"

#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

// The log's messages while the body runs, one per line.
std::string captureLog(const std::function<void()>& body) {
    // The capture has to be in place before the body runs, since the messages are read from it
    // afterwards.
    testsupport::LogCapture capture;
    body();
    std::string text;
    for (const auto& message : capture.messages()) text += message + "\n";
    return text;
}

TEST(CLDLogger, LabelsAndDefaultLevel) {
    // Levels outside 1 to 5 have no name and get "?", on both sides of the range.
    const std::pair<int32_t, const char*> labels[] = {
        {0, "?"}, {1, "Error"}, {2, "Warn"}, {3, "Info"}, {4, "Debug"}, {5, "Verbose"}, {6, "?"}, {-1, "?"},
    };
    for (const auto& [level, label] : labels)
        EXPECT_EQ(CLDLogger::logLevelLabel(level), label);
    EXPECT_EQ(CLDLogger::defaultLogger()->logLevel(), CLDLogLevelError);
    EXPECT_EQ(CLDLogger::defaultLogger(), CLDLogger::defaultLogger());
    EXPECT_EQ(CLDLogger().logLevel(), CLDLogLevelNone);
}

TEST(CLDLogger, FiltersByLevel) {
    struct Case {
        int32_t loggerLevel;
        int32_t messageLevel;
        const char* expected; // empty: nothing printed
    };
    // A message passes when its level is not above the logger's. So 0 passes at 0, -4 passes at 3
    // though it has no label, and 0 is dropped at -1.
    const Case cases[] = {
        {1, 2, ""},
        {5, 2, "CLDiOSSDKv2 [Warn] disk full 42\n"},
        {1, 1, "CLDiOSSDKv2 [Error] disk full 42\n"},
        {0, 0, "CLDiOSSDKv2 [?] disk full 42\n"},
        {0, 1, ""},
        {-1, 0, ""},
        {3, -4, "CLDiOSSDKv2 [?] disk full 42\n"},
    };
    for (const auto& c : cases) {
        CLDLogger logger;
        logger.setLogLevel(c.loggerLevel);
        EXPECT_EQ(captureLog([&] { logger.log(c.messageLevel, "disk %s %d", "full", 42); }), c.expected)
            << c.loggerLevel << " " << c.messageLevel;
    }
}

// A named function, since the macro's output includes the signature of the function it is used in.
void reportFailure(const char* what) {
    CLDLog(CLDLogLevelError, "Failed to remove destinationURL(%s): %s", what, "gone");
}

TEST(CLDLogger, MacroPrefixesFileLineAndFunction) {
    const std::string line = captureLog([] { reportFailure("/tmp/x"); });
    // rfind with position 0 tests for a prefix. The line number itself is not compared, so edits
    // above the call do not break the test.
    EXPECT_EQ(line.rfind("CLDiOSSDKv2 [Error] CLDLoggerTest.cpp line:", 0), 0u) << line;
    EXPECT_NE(line.find(" | void {anonymous}::reportFailure(const char*) | Failed to remove "
                        "destinationURL(/tmp/x): gone\n"),
              std::string::npos)
        << line;
    // A message above the default level is dropped.
    EXPECT_EQ(captureLog([] { CLDLog(CLDLogLevelDebug, "quiet"); }), "");
}

} // namespace
