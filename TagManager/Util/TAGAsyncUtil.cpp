/*
 * Counts the background work in progress and turns exceptions into log lines. The count rises
 * before a block is queued and falls after its work has returned or thrown, so a failure cannot
 * leave waitUntilIdle blocked.
 */
#include "TagManager/Util/TAGAsyncUtil.h"
#include "platform/foundation/Mutex.h"

#include "TagManager/Util/TAGLog.h"
#include "platform/foundation/Exception.h"

#include <condition_variable>
#include <mutex>

namespace {

platform::Mutex gLock;
// The _any form is needed because the wait uses the platform's lock type, not std::unique_lock
// over std::mutex.
std::condition_variable_any gIdle;
size_t gRunning WT_GUARDED_BY(gLock) = 0;

} // namespace

void TAGAsyncUtil::workStarted() {
    platform::MutexLock guard(gLock);
    ++gRunning;
}

void TAGAsyncUtil::workEnded() {
    platform::MutexLock guard(gLock);
    if (--gRunning == 0) gIdle.notify_all();
}

void TAGAsyncUtil::waitUntilIdle() {
    platform::UniqueLock lock(gLock);
    while (gRunning != 0) gIdle.wait(lock);
}

bool TAGAsyncUtil::runCatching(const std::function<void()>& work) {
    try {
        work();
        return true;
    } catch (const platform::Exception& exception) {
        TAGLog::error("Caught exception: " + exception.description());
    } catch (const std::exception& exception) {
        TAGLog::error(std::string("Caught exception: ") + exception.what());
    } catch (...) {
        TAGLog::error("Caught exception: unknown");
    }
    return false;
}
