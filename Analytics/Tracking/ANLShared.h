#pragma once
// What every part of the SDK shares with its entry point (ANL) without
// including it: the SDK's own run-loop thread, the logger every line goes
// through, and the user-defaults key of the installation's first start. The
// entry point hands them on as its own (ANL::thread(), ANL::sharedLogger(),
// ANL::setLogger(), ANL::kFirstInitTimeStampKey).

#include "Analytics/Tracking/ANLLogger.h"

#include <memory>

namespace platform {
class Thread;
}

namespace anl {

// User-defaults key of the date of the installation's first start.
inline constexpr const char* kFirstInitTimeStampKey = "ANLFirstInitTimeStamp";

// The thread "ANLThread" with its run loop, started on first use (safely under
// concurrent first calls) and running until the process ends.
std::shared_ptr<platform::Thread> sharedThread();

// The logger every line of the SDK goes to: a default logger until replaced;
// null silences the SDK. Never waits for anything but its own lock.
std::shared_ptr<ANLLogger> sharedLogger();
// Replaces the shared logger; false, with nothing changed, when `logger` is
// the one already held.
bool replaceSharedLogger(std::shared_ptr<ANLLogger> logger);

} // namespace anl
