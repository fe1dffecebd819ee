#pragma once
// One of the Python test servers under tests/servers/, started on 127.0.0.1
// for the life of the object. The server announces its port as "PORT n" on
// its standard output, and exits by itself when this process goes away (its
// standard input closes).

#include "servers/TestPKI.h"

#include <csignal>
#include <cstdio>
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
    // script: file name under tests/servers/; arguments follow it.
    ServerProcess(const std::string& script, std::vector<std::string> arguments) {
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
        FILE* output = fdopen(fromServer[0], "r");
        if (!output || std::fscanf(output, "PORT %d", &port_) != 1) throw std::runtime_error("server did not start");
        std::fclose(output);
    }
    ~ServerProcess() {
        close(input_);
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    int port() const { return port_; }
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = 0;
    int input_ = -1;
    int port_ = 0;
};

} // namespace testing_support
