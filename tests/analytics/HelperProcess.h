#pragma once
// The analytics helper (tests/analytics/crash_helper.cpp) as a second
// process: its standard output read line by line, its standard input written
// (the gates of the tests that drive it), killed when the object goes.

#include <csignal>
#include <fcntl.h>
#include <cstdio>
#include <cstdlib>
#include <spawn.h>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

class HelperProcess {
public:
    explicit HelperProcess(std::vector<std::string> arguments) {
        const char* binary = std::getenv("WT_BINARY_DIR");
        arguments.insert(arguments.begin(), std::string(binary ? binary : ".") + "/tests/analytics/anl-crash-helper");
        int output[2], input[2];
        if (::pipe2(output, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        if (::pipe2(input, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, output[1], 1);
        posix_spawn_file_actions_adddup2(&actions, input[0], 0);
        std::vector<char*> argv;
        for (auto& argument : arguments) argv.push_back(argument.data());
        argv.push_back(nullptr);
        const int spawned = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(output[1]);
        ::close(input[0]);
        out_ = ::fdopen(output[0], "r");
        in_ = input[1];
        if (spawned != 0) {
            pid_ = 0;
            throw std::runtime_error("spawn");
        }
    }
    ~HelperProcess() {
        if (pid_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (out_) std::fclose(out_);
        if (in_ >= 0) ::close(in_);
    }
    HelperProcess(const HelperProcess&) = delete;
    HelperProcess& operator=(const HelperProcess&) = delete;

    std::string line() {
        char buffer[256] = {};
        return std::fgets(buffer, sizeof buffer, out_) ? std::string(buffer) : std::string();
    }
    // Writes one line to its standard input.
    void say(const std::string& text) {
        const std::string line = text + "\n";
        if (::write(in_, line.data(), line.size()) != ssize_t(line.size())) throw std::runtime_error("write");
    }
    // Ends its standard input: it reads no more lines.
    void closeInput() {
        if (in_ >= 0) ::close(in_);
        in_ = -1;
    }
    // The wait status once it has ended.
    int wait() {
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = 0;
        return status;
    }
    void kill(int signal) { ::kill(pid_, signal); }
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = 0;
    FILE* out_ = nullptr;
    int in_ = -1;
};
