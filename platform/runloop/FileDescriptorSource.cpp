/*
 * Holds the events watched on a descriptor and a weak link to the run loop that schedules it.
 * Changes are stored here first, then passed to that loop if it still exists.
 */
#include "platform/runloop/FileDescriptorSource.h"

#include "platform/runloop/RunLoop.h"

namespace platform {

FileDescriptorSource::FileDescriptorSource(int fd, unsigned events, std::function<void(unsigned)> callback)
    : onEvent(std::move(callback)), fd_(fd), events_(events & (Readable | Writable)) {}

std::shared_ptr<FileDescriptorSource> FileDescriptorSource::create(int fd, unsigned events,
                                                                   std::function<void(unsigned)> onEvent) {
    return std::make_shared<FileDescriptorSource>(fd, events, std::move(onEvent));
}

void FileDescriptorSource::setEvents(unsigned events) {
    // Error and HangUp are masked off: a request of 5 (Readable | Error) is stored as 1.
    events_ = events & (Readable | Writable);
    // owner() has let go of loopLock_ by now, so the loop may take its own lock, which ranks
    // before loopLock_.
    if (auto loop = owner())
        loop->sourceEventsChanged();
}

bool FileDescriptorSource::isScheduled() const {
    return owner() != nullptr;
}

void FileDescriptorSource::invalidate() {
    if (auto loop = owner())
        loop->removeSourceEverywhere(*this);
}

std::shared_ptr<RunLoop> FileDescriptorSource::owner() const {
    platform::MutexLock guard(loopLock_);
    return loop_.lock();
}

void FileDescriptorSource::setOwner(std::weak_ptr<RunLoop> loop) {
    platform::MutexLock guard(loopLock_);
    loop_ = std::move(loop);
}

} // namespace platform
