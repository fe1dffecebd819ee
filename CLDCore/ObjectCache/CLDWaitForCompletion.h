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
