#pragma once
// A file descriptor watched by a run loop. While scheduled in the mode the loop
// runs in, onEvent is called on the loop's thread whenever the descriptor is
// readable or writable (as asked). Removing the source, even from inside a
// callback, guarantees it is never called again, even for an event the loop
// has already collected.

#include "platform/foundation/Mutex.h"
#include "platform/runloop/OwnerLock.h"
#include "platform/runloop/RunLoop.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>

namespace platform {

// What the loop a source is scheduled on keeps in it, under that loop's lock.
struct SourceState {
    std::set<std::string> modes;
    bool inCallback = false;
};

class FileDescriptorSource {
public:
    enum Event : unsigned {
        Readable = 1,
        Writable = 2,
        Error = 4,  // always reported, never asked for
        HangUp = 8, // peer closed; always reported, never asked for
    };

    // The source does not own the descriptor; unschedule it before closing.
    static std::shared_ptr<FileDescriptorSource> create(int fd, unsigned events,
                                                        std::function<void(unsigned events)> onEvent = {});

    // Called on the loop's thread with the events that occurred. Set it before
    // scheduling or from the loop's thread.
    std::function<void(unsigned events)> onEvent;

    int fd() const { return fd_; }
    unsigned events() const { return events_.load(); }
    // Changes the events watched (e.g. Writable only while there is data to send).
    void setEvents(unsigned events);

    bool isScheduled() const;
    // Removes the source from its loop in every mode.
    void invalidate();

    FileDescriptorSource(int fd, unsigned events, std::function<void(unsigned)> onEvent);

private:
    friend class RunLoop;
    std::shared_ptr<RunLoop> owner() const WT_EXCLUDES(loopLock_);
    void setOwner(std::weak_ptr<RunLoop> loop) WT_EXCLUDES(loopLock_);

    const int fd_;
    std::atomic<unsigned> events_;
    mutable platform::Mutex loopLock_ WT_ACQUIRED_AFTER(RunLoop::lock_);
    std::weak_ptr<RunLoop> loop_ WT_GUARDED_BY(loopLock_);
    OwnerLock ownerLock_;
    SourceState loopState_ WT_GUARDED_BY(ownerLock_);
};

} // namespace platform
