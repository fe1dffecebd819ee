#pragma once
// The tag manager's one URL session (no cache, no cookies, explicit
// time-outs). Each request's events (response, data, end) are handed, in
// order, to the executor its starter chose: the worker thread for hits, the
// container's run loop for container fetches.

#include "platform/foundation/Data.h"
#include "platform/foundation/Error.h"

#include <cstdint>
#include <functional>

namespace platform {
class HTTPURLResponse;
class URLRequest;
} // namespace platform

class TAGSessionRouter {
public:
    static constexpr double kRequestTimeoutSeconds = 60.0;

    using Executor = std::function<void(std::function<void()>)>;
    struct Handlers {
        std::function<void(const platform::HTTPURLResponse&)> response;
        std::function<void(const platform::Data&)> data;
        // Called once at the end; null error for a completed exchange.
        std::function<void(const platform::ErrorPtr&)> complete;
    };

    // The task's identifier, or 0 (complete is not called) when no task could be made.
    static uint64_t start(const platform::URLRequest& request, Executor executor, Handlers handlers);
};
