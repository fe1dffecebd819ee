// The log facade and the default logger's level filter.

#include "RecordingLogger.h"
#include "TagManager/Util/TAGDefaultLogger.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

namespace {

// Sends one message of each severity through a fresh logger and returns what was written, in
// order. The capture is made first, so it is in place for the five calls.
std::vector<std::string> writtenAtLevel(int level) {
    testsupport::LogCapture capture;
    auto logger = std::make_shared<TAGDefaultLogger>();
    logger->setLogLevel(level);
    logger->error("E");
    logger->warning("W");
    logger->info("I");
    logger->debug("D");
    logger->verbose("V");
    return capture.messages();
}

TEST(LogTest, DefaultLoggerWritesWarningsAndErrors) {
    EXPECT_EQ(TAGDefaultLogger().logLevel(), kTAGLogLevelWarning);
    using Lines = std::vector<std::string>;
    EXPECT_EQ(writtenAtLevel(3), (Lines{"TagManager error: E", "TagManager warning: W"}));
    EXPECT_EQ(writtenAtLevel(0), (Lines{"TagManager error: E", "TagManager warning: W", "TagManager info: I",
                                        "TagManager debug: D", "TagManager verbose: V"}));
    // Raising the level drops severities from the quiet end: 0 writes five lines, 1 writes four, 3
    // writes two and 4 writes the error alone.
    EXPECT_EQ(writtenAtLevel(1).size(), 4u);
    EXPECT_EQ(writtenAtLevel(4), (Lines{"TagManager error: E"}));
    EXPECT_TRUE(writtenAtLevel(5).empty());
    // A level below 0 silences the logger, although 0 itself writes everything.
    EXPECT_TRUE(writtenAtLevel(-1).empty());
}

TEST(LogTest, FacadeForwardsToTheCurrentLogger) {
    {
        // The inner scope uninstalls the recorder before the null-logger part below starts.
        LogRecording log;
        log->setLogLevel(4);
        EXPECT_EQ(TAGLog::logLevel(), 4);
        TAGLog::warning("X");
        TAGLog::errorFormat("n=%d", 3);
        EXPECT_EQ(log->lines(), (std::vector<std::string>{"warning: X", "error: n=3"}));
    }
    // Kept so that the null logger set next does not stay installed for later tests.
    auto previous = TAGLog::logger();
    TAGLog::setLogger(nullptr);
    TAGLog::error("dropped");
    EXPECT_EQ(TAGLog::logLevel(), kTAGLogLevelNone);
    TAGLog::setLogger(previous);
}

} // namespace
