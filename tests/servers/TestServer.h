#pragma once
// Starts tests/servers/http_test_server.py on 127.0.0.1 for the life of the
// object. The server exits by itself when this process goes away (its
// standard input closes).

#include "servers/TestPKI.h"

#include <csignal>
#include <cstdio>
#include <spawn.h>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace testing_support {

class TestServer {
public:
    // Plain HTTP, or HTTPS presenting the named chain and key of the test PKI.
    explicit TestServer(const std::string& chain = {}, const std::string& key = {}) {
        int toServer[2], fromServer[2];
        if (pipe(toServer) != 0 || pipe(fromServer) != 0) throw std::runtime_error("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, toServer[0], 0);
        posix_spawn_file_actions_adddup2(&actions, fromServer[1], 1);
        posix_spawn_file_actions_addclose(&actions, toServer[1]);
        posix_spawn_file_actions_addclose(&actions, fromServer[0]);
        const std::string script = sourceDir() + "/tests/servers/http_test_server.py";
        std::string chainPath = chain.empty() ? "" : TestPKI::shared().path(chain + ".pem");
        std::string keyPath = key.empty() ? "" : TestPKI::shared().path(key + ".key");
        char* argv[] = {const_cast<char*>("python3"), const_cast<char*>(script.c_str()),
                        chain.empty() ? nullptr : chainPath.data(), keyPath.data(), nullptr};
        if (posix_spawnp(&pid_, "python3", &actions, nullptr, argv, environ) != 0) throw std::runtime_error("spawn");
        posix_spawn_file_actions_destroy(&actions);
        close(toServer[0]);
        close(fromServer[1]);
        input_ = toServer[1];
        tls_ = !chain.empty();
        FILE* output = fdopen(fromServer[0], "r");
        if (!output || std::fscanf(output, "PORT %d", &port_) != 1) throw std::runtime_error("server did not start");
        std::fclose(output);
    }
    ~TestServer() {
        close(input_);
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
    TestServer(const TestServer&) = delete;
    TestServer& operator=(const TestServer&) = delete;

    int port() const { return port_; }
    std::string url(const std::string& path, const std::string& host = "127.0.0.1") const {
        return std::string(tls() ? "https://" : "http://") + host + ":" + std::to_string(port_) + path;
    }
    bool tls() const { return tls_; }

private:
    pid_t pid_ = 0;
    int input_ = -1;
    int port_ = 0;
    bool tls_ = false;
};

} // namespace testing_support
