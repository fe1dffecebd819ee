// A test server's port is read within a bound: a server that announces
// nothing, ends first or says something else is ended and named, and the
// suite's set-up fails there instead of waiting for ever.

#include "servers/ServerProcess.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using testing_support::ServerProcess;

// What the constructor threw ("" when it did not).
std::string startFailure(std::vector<std::string> arguments, double boundSeconds = 60) {
    try {
        ServerProcess server("announcing_server.py", std::move(arguments), boundSeconds);
        return {};
    } catch (const std::runtime_error& failure) {
        return failure.what();
    }
}

TEST(ServerProcess, ReadsTheAnnouncedPortInItsRange) {
    struct Row {
        std::string line;
        int port; // 0: refused
    };
    const std::vector<Row> rows = {
        {"PORT 0", 0},     {"PORT 1", 1},         {"PORT 65535", 65535}, {"PORT 65536", 0},
        {"PORT 8080", 8080}, {"PORT 8080 and more", 0}, {"PORT", 0},       {"HELLO", 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.line);
        if (row.port == 0) {
            EXPECT_EQ(startFailure({"--say", row.line}),
                      "announcing_server.py announced no port: \"" + row.line + "\"");
            continue;
        }
        ServerProcess server("announcing_server.py", {"--say", row.line});
        EXPECT_EQ(server.port(), row.port);
    }
}

TEST(ServerProcess, RefusesAnAnnouncementPastItsLongestLine) {
    const std::string atLimit = "PORT 8080" + std::string(64 - 9, ' ');
    EXPECT_EQ(startFailure({"--say", atLimit}), "announcing_server.py announced no port: \"" + atLimit + "\"");
    EXPECT_EQ(startFailure({"--say", atLimit + "x"}),
              "announcing_server.py announced no port: its first line is too long");
}

// The server waits on its standard input and never speaks: only the bound
// ends the wait.
TEST(ServerProcess, EndsAServerThatAnnouncesNothingWithinTheBound) {
    const std::string failure = startFailure({"--silent"}, 0.2);
    EXPECT_EQ(failure.rfind("announcing_server.py announced no port within 0.2", 0), 0u) << failure;
}

TEST(ServerProcess, NamesAServerThatEndsBeforeAnnouncing) {
    EXPECT_EQ(startFailure({"--quit"}), "announcing_server.py ended without announcing its port");
}

} // namespace
