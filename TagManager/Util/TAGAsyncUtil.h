#pragma once
// Runs work off the calling thread and hands its result back on the main
// queue. An exception thrown by the work is logged ("Caught exception: ...")
// and its result is then never delivered. The result block always runs on a
// later turn of the main queue, never on the calling thread. waitUntilIdle
// tells a caller that the work handed over has ended (a file written in the
// background is complete, or was given up).

#include "platform/runloop/DispatchQueue.h"

#include <exception>
#include <functional>
#include <memory>
#include <string>

class TAGAsyncUtil {
public:
    TAGAsyncUtil() = delete;

    template <class Result>
    static void invokeAsync(std::function<Result()> work, std::function<void(Result)> resultBlock = nullptr) {
        workStarted();
        platform::DispatchQueue::global()->async(
            [work = std::move(work), resultBlock = std::move(resultBlock)]() mutable {
                Result result{};
                const bool succeeded = runCatching([&] { result = work(); });
                workEnded();
                if (!succeeded) return;
                if (!resultBlock) return;
                platform::DispatchQueue::main()->async(
                    [resultBlock = std::move(resultBlock), result = std::move(result)]() mutable {
                        resultBlock(std::move(result));
                    });
            });
    }

    // Blocks until no work handed over is still running (result blocks may
    // still be on their way to the main queue).
    static void waitUntilIdle();

private:
    // False (after logging) when the work threw.
    static bool runCatching(const std::function<void()>& work);
    static void workStarted();
    static void workEnded();
};
