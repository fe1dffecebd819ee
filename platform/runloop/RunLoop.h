#pragma once
// Every thread has one run loop, made on first use. The loop waits for
// file-descriptor sources, timers and perform requests, and handles them on
// its own thread while it runs in a mode. A source, timer or request
// scheduled in a mode is handled only while the loop runs in that mode; one
// scheduled in kCommonModes is handled in every mode of the common set (the
// default mode, plus those added with addCommonMode). Scheduling, perform and
// stop may be called from any thread and wake the loop; running a loop is
// only allowed on its own thread. Runs may nest (a callback may run the loop
// again); a timer or source whose callback is in progress is not handled by
// the nested run.
//
// The main run loop belongs to the process's initial thread; other threads
// may hold it to post work to the main thread before that thread runs it.

#include "platform/foundation/Mutex.h"
#include "platform/runloop/Deadline.h"

#include <atomic>
#include <concepts>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <sys/types.h>
#include <vector>

namespace platform {

struct ActivityWaiter;
struct PollEvent;
class Poller;
class FileDescriptorSource;
class Timer;
struct TimerState;
struct SourceState;

class RunLoop : public std::enable_shared_from_this<RunLoop> {
public:
    static constexpr const char* kDefaultMode = "default";
    static constexpr const char* kCommonModes = "common";

    enum class RunResult {
        Stopped,       // stop() was called
        TimedOut,      // the deadline passed with nothing handled
        HandledSource, // at least one request, timer or source was handled
    };

    static std::shared_ptr<RunLoop> current();
    static std::shared_ptr<RunLoop> main();

    // True on the loop's own thread; use it to check a callback's thread.
    bool isCurrent() const;
    bool isMain() const;

    void addSource(const std::shared_ptr<FileDescriptorSource>& source,
                   const std::string& mode = kDefaultMode);
    // Removes the source from one mode; it stays scheduled in its other modes.
    void removeSource(const std::shared_ptr<FileDescriptorSource>& source, const std::string& mode);
    // Removes the source from every mode (as source->invalidate() does).
    void removeSource(const std::shared_ptr<FileDescriptorSource>& source);
    void addTimer(const std::shared_ptr<Timer>& timer, const std::string& mode = kDefaultMode);
    // Runs the block on the loop's thread, in order with other requests.
    void perform(std::function<void()> block, const std::string& mode = kCommonModes);
    void perform(std::function<void()> block, std::vector<std::string> modes);
    // Runs the block on the loop's thread and waits until it has run (at once
    // when called on that thread). Returns false, without waiting, when the
    // loop's thread has ended or ends before running it. The loop must be run
    // for this to return: do not wait for a loop that nothing runs.
    bool performAndWait(std::function<void()> block, const std::string& mode = kCommonModes);

    void addCommonMode(const std::string& mode);
    // Every mode something was ever scheduled in or run in.
    std::vector<std::string> allModes() const;

    // Runs in the default mode until stop().
    void run();
    // One pass: handles what is ready, waiting until something is or until the
    // deadline. Returns after the first pass that handled anything.
    RunResult runOnce(const std::string& mode = kDefaultMode, Deadline deadline = kDistantFuture);
    // Runs until the deadline or stop(). Returns false if stopped first.
    bool runUntil(Deadline deadline, const std::string& mode = kDefaultMode);
    // Runs until the predicate holds (checked after every pass), the timeout
    // passes or stop() is called; returns the predicate's last value. For
    // tests: on a virtual clock the wait also ends after the timeout, or at
    // most a minute, of real time, so a wait for something that never
    // happens cannot hang while virtual time stands.
    bool runUntil(const std::function<bool()>& predicate, double timeoutSeconds,
                  const std::string& mode = kDefaultMode);
    // Makes the innermost run return; if the loop is not running, the next run
    // returns at once.
    void stop();
    // Makes a waiting loop re-check its timers and requests.
    void wakeUp();

    // True once the owning thread has ended; the loop then refuses new work.
    bool isDead() const;

    ~RunLoop();

private:
    friend class Timer;
    friend class FileDescriptorSource;
    friend struct RunLoopDeath;
    friend class Thread;
    friend class DispatchQueue;
    // Most requests are for the common modes alone (every queue's are):
    // those keep no list of modes, so a request costs no memory of its own.
    struct PerformRequest {
        std::function<void()> block;
        bool inCommonModes = false;
        std::vector<std::string> otherModes;
    };
    struct TimerKey {
        Deadline deadline;
        uint64_t sequence;
        bool operator<(const TimerKey& other) const {
            return deadline != other.deadline ? deadline < other.deadline : sequence < other.sequence;
        }
    };
    // A descriptor number while sources watch it. Each time the number comes
    // to be watched anew it gets a new registration tag, which its events
    // carry: an event collected before the number was given up (and perhaps
    // reused by a new file) is dropped rather than handed to a newcomer. The
    // tag wraps after 2^32 registrations, long after any event of it is gone.
    struct WatchedDescriptor {
        static constexpr unsigned kUnknown = ~0u; // forces the next sync to register again
        uint32_t registration = 0;
        unsigned registered = 0;
        bool reportedBroken = false;
        std::vector<std::shared_ptr<FileDescriptorSource>> sources;
    };

    explicit RunLoop(pid_t thread);
    static std::shared_ptr<RunLoop> make(pid_t thread);

    bool matches(const std::set<std::string>& modes, const std::string& running) const WT_REQUIRES(lock_);
    bool matches(const PerformRequest& request, const std::string& running) const WT_REQUIRES(lock_);
    bool takeStop();
    void schedulePerform(PerformRequest request);
    bool runPerforms(const std::string& mode) WT_REQUIRES(ownThread_);
    // Fires the due timers of the mode; `next` is then the deadline of the
    // first one left (read under the same lock as the last look).
    bool fireTimers(const std::string& mode, Deadline& next);
    // A run in a mode, from its start to its end: the mode is known and on
    // the stack, and the thread takes part in the clock's activity.
    class ModeScope;
    RunResult runPass(const std::string& mode, Deadline deadline, int64_t realLimit);
    // The same inside a run already in that mode: a wait for a predicate
    // enters its mode once, not for every pass.
    RunResult runPassInMode(const std::string& mode, Deadline deadline, int64_t realLimit) WT_REQUIRES(ownThread_);
    // Waits unless a wake-up came after the pass read `wakeUpsSeen`.
    bool pollSources(const std::string& mode, Deadline waitUntil, int64_t realLimit, uint64_t wakeUpsSeen);
    // Marks the loop asleep, unless the count of wake-ups moved since the
    // pass read it: then it stays awake and the caller does not wait.
    bool fallAsleep(uint64_t wakeUpsSeen);
    bool dispatchSources(const std::string& mode, const std::vector<PollEvent>& events);
    // Whether the event's descriptor is still watched under the registration it came from.
    bool isCurrentRegistration(const PollEvent& event) const WT_REQUIRES(lock_);
    // True when some descriptor is watched in the mode.
    bool syncInterest(const std::string& mode);
    void queueTimer(Timer& timer) WT_REQUIRES(lock_);
    // The calls a timer or a source makes into its loop take lock_, which
    // comes before the caller's loopLock_: the analysis refuses such a call
    // with that lock held, as it refuses taking the two the wrong way round
    // in one function. Templates only so that the analysis can name the
    // caller's lock while Timer and FileDescriptorSource are incomplete
    // here; RunLoop.cpp instantiates them for those two alone.
    template <std::same_as<Timer> ScheduledTimer>
    void removeTimer(ScheduledTimer& timer) WT_EXCLUDES(lock_, timer.loopLock_);
    template <std::same_as<Timer> ScheduledTimer>
    void rescheduleTimer(ScheduledTimer& timer, Deadline date) WT_EXCLUDES(lock_, timer.loopLock_);
    void detachSource(const std::shared_ptr<FileDescriptorSource>& source) WT_REQUIRES(lock_);
    template <std::same_as<FileDescriptorSource> ScheduledSource>
    void removeSourceEverywhere(ScheduledSource& source) WT_EXCLUDES(lock_, source.loopLock_);
    void sourceEventsChanged();
    void markDead();
    // What a scheduled timer or source keeps for this loop, under its lock
    // (see OwnerLock.h).
    TimerState& stateOf(Timer& timer) const WT_REQUIRES(lock_);
    SourceState& stateOf(FileDescriptorSource& source) const WT_REQUIRES(lock_);

    const pid_t thread_;
    std::unique_ptr<Poller> poller_;
    std::unique_ptr<ActivityWaiter> waiter_;
    int clockObserver_ = 0;

    // Taken before the lock of a timer's or a source's owner (their
    // loopLock_), never after it.
    mutable platform::Mutex lock_;
    bool dead_ WT_GUARDED_BY(lock_) = false;
    // Read twice in every pass: a flag of its own, not under lock_.
    std::atomic<bool> stopRequested_{false};
    // A wake-up counts itself, and writes to the poller only while the loop
    // is asleep in it: a loop that is running reads the count as a pass
    // begins and again as it would fall asleep, and stays awake when it
    // moved. So a request posted to a busy loop costs its poster no system
    // call, and the loop no extra pass to take back a wake-up it did not
    // need. Both are sequentially consistent: either the poster sees the
    // loop asleep, or the loop sees the count moved.
    std::atomic<uint64_t> wakeUps_{0};
    std::atomic<bool> asleep_{false};
    // Whether a timer is queued, a descriptor watched: set under lock_ as one
    // is added, cleared under it by the loop's own look that finds none.
    // A pass that reads false skips that look and its lock: whoever adds one
    // from another thread wakes the loop afterwards, which then does not
    // fall asleep (sequentially consistent, as wakeUps_). A stale true only
    // costs the look.
    std::atomic<bool> anyTimer_{false};
    std::atomic<bool> anyDescriptor_{false};
    // The same for perform requests: set under lock_ as one is queued,
    // cleared under it by the pass that takes the last one. A loop woken
    // by a request makes two passes (the one that runs it, the one that
    // finds nothing more before it sleeps): the second takes no lock.
    std::atomic<bool> anyPerform_{false};
    uint64_t nextSequence_ WT_GUARDED_BY(lock_) = 1;
    uint32_t nextRegistration_ WT_GUARDED_BY(lock_) = 0;
    std::deque<PerformRequest> performs_ WT_GUARDED_BY(lock_);
    std::map<TimerKey, std::shared_ptr<Timer>> timers_ WT_GUARDED_BY(lock_);
    std::map<int, WatchedDescriptor> descriptors_ WT_GUARDED_BY(lock_);
    std::set<std::string> commonModes_ WT_GUARDED_BY(lock_);
    // Whether a mode is one of the common ones, as last looked up: a loop
    // runs pass after pass in one mode, and the set's lookup compares names.
    // Any change of the common modes makes the next look-up read the set.
    bool isCommonMode(const std::string& mode) const WT_REQUIRES(lock_);
    uint64_t commonModesVersion_ WT_GUARDED_BY(lock_) = 0;
    struct CommonModeLookup {
        std::string mode;
        uint64_t version = 0;
        bool common = false;
        bool valid = false;
    };
    mutable CommonModeLookup lastCommonLookup_ WT_GUARDED_BY(lock_);
    std::set<std::string> knownModes_ WT_GUARDED_BY(lock_);
    // The loop's own thread: runs check at run time that they are on it.
    ThreadRole ownThread_;
    std::vector<std::string> modeStack_ WT_GUARDED_BY(ownThread_);
    // The requests a pass runs, kept between passes for its capacity; the
    // loop's thread only (a nested run finds it empty and makes its own).
    std::vector<std::function<void()>> readyPerforms_ WT_GUARDED_BY(ownThread_);
};

} // namespace platform
