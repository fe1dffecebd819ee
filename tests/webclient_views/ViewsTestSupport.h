#pragma once
// Shared pieces of the picture and view tests: the loopback picture server,
// a plain blocking GET for its control paths, and waiting on the main loop.

#include "platform/runloop/Deadline.h"
#include "platform/runloop/RunLoop.h"
#include "servers/ServerProcess.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <string>

namespace viewstest {

class ImageServer {
public:
    ImageServer() : process_("image_server.py", {}) {}
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(process_.port()) + path; }

    // The body of a GET of `path` (blocking, plain socket; for the control paths).
    std::string get(const std::string& path) const {
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(process_.port()));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        timeval timeout{10, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        std::string reply;
        if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
            const std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
            if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) == ssize_t(request.size())) {
                char buffer[4096];
                for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) reply.append(buffer, size_t(n));
            }
        }
        close(fd);
        const auto body = reply.find("\r\n\r\n");
        return body == std::string::npos ? std::string() : reply.substr(body + 4);
    }
    // How many times the server was asked for `path` (no leading slash).
    int count(const std::string& path) const { return std::stoi("0" + get("/count/" + path)); }
    void open(const std::string& gate) const { get("/open/" + gate); }

private:
    testing_support::ServerProcess process_;
};

// Runs the main loop until the predicate holds (20 s of clock time at most).
inline bool runMainUntil(const std::function<bool()>& predicate) { return platform::RunLoop::main()->runUntil(predicate, 20); }
inline void runMainFor(double seconds) { platform::RunLoop::main()->runUntil(platform::deadlineAfter(seconds)); }
// For state that other threads change without waking the main loop: polls every millisecond, 10 s at most.
inline bool eventually(const std::function<bool()>& predicate) {
    for (int i = 0; i < 10000; ++i) {
        if (predicate()) return true;
        runMainFor(0.001);
    }
    return predicate();
}

} // namespace viewstest
