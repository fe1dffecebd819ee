#include "platform/foundation/Log.h"
#include "platform/foundation/Clock.h"

#include <gtest/gtest.h>

#include <regex>

using namespace platform;

TEST(Log, WritesTimestampedLines) {
    std::vector<std::string> lines;
    Log::setSink([&](const std::string& line) { lines.push_back(line); });
    Log::write("dealloc: Server");
    Log::writeFormat("got %d packets from %s", 3, "peer");
    Log::setSink(nullptr);
    ASSERT_EQ(lines.size(), 2u);
    const std::regex form(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} [^\[ ]+\[\d+:\d+\] (.*))");
    std::smatch match;
    ASSERT_TRUE(std::regex_match(lines[0], match, form)) << lines[0];
    EXPECT_EQ(match[1], "dealloc: Server");
    ASSERT_TRUE(std::regex_match(lines[1], match, form)) << lines[1];
    EXPECT_EQ(match[1], "got 3 packets from peer");
}

TEST(Log, TimeComesFromThePlatformClock) {
    setenv("TZ", "UTC", 1);
    tzset();
    Clock::useVirtual(784111777.25);
    const std::string line = Log::formatLine("x");
    Clock::useReal();
    EXPECT_TRUE(line.starts_with("1994-11-06 08:49:37.250 ")) << line;
}
