#pragma once
// Runs an asynchronous cache call and blocks until its completion block fires;
// the blocking forms of the cache calls are built on it.

#include "platform/runloop/DispatchSemaphore.h"

template <typename Start>
void waitForCompletion(Start&& start) {
    auto done = platform::DispatchSemaphore::create();
    start([done](auto&&...) { done->signal(); });
    done->wait();
}

// The same for a call that answers: `pick` takes the answer from the
// completion block's arguments.
template <typename Result, typename Start, typename Pick>
Result waitForResult(Start&& start, Pick&& pick) {
    auto done = platform::DispatchSemaphore::create();
    Result result{};
    start([&result, &pick, done](const auto&... arguments) {
        result = pick(arguments...);
        done->signal();
    });
    done->wait();
    return result;
}
