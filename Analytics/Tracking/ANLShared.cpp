#include "Analytics/Tracking/ANLShared.h"
#include "platform/foundation/Mutex.h"

#include "platform/runloop/Thread.h"

#include <mutex>

namespace anl {
namespace {

struct LoggerSlot {
    platform::Mutex mutex;
    std::shared_ptr<ANLLogger> logger WT_GUARDED_BY(mutex) = std::make_shared<ANLDefaultLogger>();
};

LoggerSlot& loggerSlot() {
    // Never destroyed: any thread may log until the process ends.
    static auto* slot = new LoggerSlot();
    return *slot;
}

} // namespace

std::shared_ptr<platform::Thread> sharedThread() {
    // Never destroyed: the thread runs until the process ends.
    static const auto* analyticsThread =
        new std::shared_ptr<platform::Thread>(platform::Thread::startWithRunLoop("ANLThread"));
    return *analyticsThread;
}

std::shared_ptr<ANLLogger> sharedLogger() {
    LoggerSlot& slot = loggerSlot();
    platform::MutexLock lock(slot.mutex);
    return slot.logger;
}

bool replaceSharedLogger(std::shared_ptr<ANLLogger> logger) {
    LoggerSlot& slot = loggerSlot();
    platform::MutexLock lock(slot.mutex);
    if (logger == slot.logger) return false;
    slot.logger = std::move(logger);
    return true;
}

} // namespace anl
