#pragma once
// Runs work off the calling thread and hands its result back on the main
// queue. An exception thrown by the work is logged ("Caught exception: ...")
// and its result is then never delivered. The result block always runs on a
// later turn of the main queue, never on the calling thread.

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
        platform::DispatchQueue::global()->async(
            [work = std::move(work), resultBlock = std::move(resultBlock)]() mutable {
                Result result{};
                if (!runCatching([&] { result = work(); })) return;
                if (!resultBlock) return;
                platform::DispatchQueue::main()->async(
                    [resultBlock = std::move(resultBlock), result = std::move(result)]() mutable {
                        resultBlock(std::move(result));
                    });
            });
    }

private:
    // False (after logging) when the work threw.
    static bool runCatching(const std::function<void()>& work);
};
