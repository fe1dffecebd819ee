#pragma once
// One of the Python test servers under tests/servers/, started on 127.0.0.1
// for the life of the object. The server announces its port as "PORT n" on
// its standard output, and exits by itself when this process goes away (its
// standard input closes). A server that has not announced its port within
// the bound (or ends, or says something else, first) is ended and the
// constructor throws, naming the script: a suite's set-up then fails there
// instead of waiting for ever.

#include "servers/TestPKI.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace testing_support {

class ServerProcess {
public:
    // Generous: a Python server starts in well under a second on a quiet machine.
    static constexpr double kPortBoundSeconds = 60;

    // script: file name under tests/servers/; arguments follow it.
    ServerProcess(const std::string& script, std::vector<std::string> arguments,
                  double portBoundSeconds = kPortBoundSeconds) {
        int toServer[2], fromServer[2];
        if (pipe(toServer) != 0 || pipe(fromServer) != 0) throw std::runtime_error("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, toServer[0], 0);
        posix_spawn_file_actions_adddup2(&actions, fromServer[1], 1);
        posix_spawn_file_actions_addclose(&actions, toServer[1]);
        posix_spawn_file_actions_addclose(&actions, fromServer[0]);
        arguments.insert(arguments.begin(), {"python3", sourceDir() + "/tests/servers/" + script});
        std::vector<char*> argv;
        for (auto& argument : arguments) argv.push_back(argument.data());
        argv.push_back(nullptr);
        if (posix_spawnp(&pid_, "python3", &actions, nullptr, argv.data(), environ) != 0) throw std::runtime_error("spawn");
        posix_spawn_file_actions_destroy(&actions);
        close(toServer[0]);
        close(fromServer[1]);
        input_ = toServer[1];
        const std::string trouble = readPort(fromServer[0], portBoundSeconds);
        close(fromServer[0]);
        if (!trouble.empty()) {
            end(SIGKILL);
            throw std::runtime_error(script + " " + trouble);
        }
    }
    ~ServerProcess() { end(SIGTERM); }
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    int port() const { return port_; }
    pid_t pid() const { return pid_; }

private:
    void end(int signal) {
        close(input_);
        kill(pid_, signal);
        waitpid(pid_, nullptr, 0);
    }

    // Reads the announcement's line within the bound; "" once the port is
    // known, else what went wrong.
    std::string readPort(int output, double boundSeconds) {
        using Clock = std::chrono::steady_clock;
        const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                                 std::chrono::duration<double>(boundSeconds));
        std::string line;
        constexpr size_t kLongestLine = 64;
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0)
                return "announced no port within " + std::to_string(boundSeconds) + " s";
            pollfd ready{output, POLLIN, 0};
            const int polled = poll(&ready, 1, int(left.count()));
            if (polled < 0 && errno == EINTR)
                continue;
            if (polled < 0)
                return "could not be read";
            if (polled == 0)
                continue;
            char c = 0;
            const ssize_t got = read(output, &c, 1);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                return "ended without announcing its port";
            if (c == '\n')
                break;
            if (line.size() == kLongestLine)
                return "announced no port: its first line is too long";
            line += c;
        }
        char rest = 0;
        if (std::sscanf(line.c_str(), "PORT %d%c", &port_, &rest) != 1 || port_ <= 0 || port_ > 65535)
            return "announced no port: \"" + line + "\"";
        return {};
    }

    pid_t pid_ = 0;
    int input_ = -1;
    int port_ = 0;
};

} // namespace testing_support
