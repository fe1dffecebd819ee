#pragma once
// Shared pieces of the picture and view tests: the loopback picture server,
// a plain blocking GET for its control paths, and waiting on the main loop.

#include "platform/runloop/Deadline.h"
#include "platform/runloop/RunLoop.h"
#include "servers/PlainGet.h"
#include "servers/ServerProcess.h"

#include <functional>
#include <string>

namespace viewstest {

class ImageServer {
public:
    ImageServer() : process_("image_server.py", {}) {}
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(process_.port()) + path; }

    // The body of a GET of `path` (blocking, plain socket; for the control paths).
    std::string get(const std::string& path) const { return testing_support::plainGet(process_.port(), path); }
    // How many times the server was asked for `path` (no leading slash).
    int count(const std::string& path) const { return std::stoi("0" + get("/count/" + path)); }
    void open(const std::string& gate) const { get("/open/" + gate); }

private:
    testing_support::ServerProcess process_;
};

// Runs the main loop until the predicate holds (300 s of clock time at most).
// The bound only ends a test whose event never comes: a page is read and
// painted by a process of its own, slow on a loaded machine under sanitizers.
inline bool runMainUntil(const std::function<bool()>& predicate) { return platform::RunLoop::main()->runUntil(predicate, 300); }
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
