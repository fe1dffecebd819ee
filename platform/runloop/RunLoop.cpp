/*
 * Runs one thread's queued blocks, timers and file-descriptor callbacks, and puts the thread to
 * sleep while none is due. A pass notes the wake-up count, takes a pending stop, runs the blocks,
 * fires the due timers, then polls the descriptors until the nearest deadline and calls their
 * sources. Other threads change the lists under lock_ and then call wakeUp(), whose count keeps a
 * pass that may have missed the change from sleeping. Callbacks run with lock_ released, so they
 * may add or remove work or run the loop again. A loop other than the main one is marked dead when
 * its thread ends: it drops what it holds and refuses more.
 */
#include "platform/runloop/RunLoop.h"

#include "platform/runloop/ClockWait.h"

#include "platform/foundation/Clock.h"
#include "platform/runloop/Activity.h"
#include "platform/foundation/CurrentThread.h"
#include "platform/runloop/FileDescriptorSource.h"
#include "platform/runloop/Misuse.h"
#include "platform/runloop/Poller.h"
#include "platform/runloop/Timer.h"
#include "platform/runloop/WorkerPool.h"

#include <algorithm>
#include <condition_variable>
#include <exception>

namespace platform {
namespace {

// In nanoseconds, so one millisecond: how long runUntil with a predicate lets a pass go on waiting
// before it asks the predicate again.
constexpr int64_t kPredicatePoll = 1'000'000;
// A test waiting on virtual time gives up after this much real time.
constexpr int64_t kVirtualRealCap = 60'000'000'000;
// While time auto-advances, a waiting loop looks every millisecond whether
// everything else waits too.
constexpr int64_t kAutoAdvancePoll = 1'000'000;

// The activity of threads (who waits, who was woken) is kept only for a
// virtual clock that moves by itself once everything waits.
bool clockMovesByItself() {
    return Clock::isVirtual() && Clock::autoAdvances();
}

// Exceptions escaping a callback are reported rather than unwinding the loop.
template <typename Fn> void runGuarded(const char* what, Fn&& fn) {
    // The callers rely on coming back here normally: fireTimers and dispatchSources clear their
    // firing and inCallback marks after the call, and an exception passing through would leave a
    // timer or source marked as busy for good.
    try {
        fn();
    } catch (const std::exception& e) {
        reportUncaughtException(std::string("uncaught exception in ") + what + ": " + e.what());
    } catch (...) {
        reportUncaughtException(std::string("uncaught exception in ") + what);
    }
}

// Holds a thread's loop for as long as the thread lives. Its destructor runs as the thread-local
// is torn down and is defined further down, since it needs RunLoopDeath complete.
struct CurrentLoopHolder {
    std::shared_ptr<RunLoop> loop;
    ~CurrentLoopHolder();
};

thread_local CurrentLoopHolder currentHolder;

} // namespace

struct RunLoopDeath {
    static void threadEnded(RunLoop& loop) { loop.markDead(); }
};

namespace {
CurrentLoopHolder::~CurrentLoopHolder() {
    // The main loop is left as it is: it is held by a static pointer as well, and other threads
    // may go on posting to it.
    if (loop && !loop->isMain())
        RunLoopDeath::threadEnded(*loop);
}
} // namespace

std::shared_ptr<RunLoop> RunLoop::make(pid_t thread) {
    std::shared_ptr<RunLoop> loop(new RunLoop(thread));
    // The observer holds the loop weakly. A shared pointer here would keep the loop alive through
    // the clock, and the destructor that takes the observer away would not run.
    std::weak_ptr<RunLoop> weak = loop;
    loop->clockObserver_ = Clock::addAdvanceObserver([weak] {
        // The lock gives a hold for the length of the wake-up, so the loop cannot be destroyed in
        // the middle of it; a loop already gone is passed over.
        if (auto strong = weak.lock())
            strong->wakeUp();
    });
    return loop;
}

RunLoop::RunLoop(pid_t thread)
    : thread_(thread), poller_(std::make_unique<Poller>()), waiter_(std::make_unique<ActivityWaiter>()) {
    // The default mode is a common one from the start, so work scheduled under kCommonModes runs
    // in a plain run() with no call to addCommonMode.
    commonModes_.insert(kDefaultMode);
    knownModes_.insert(kDefaultMode);
}

RunLoop::~RunLoop() {
    Clock::removeAdvanceObserver(clockObserver_);
}

std::shared_ptr<RunLoop> RunLoop::main() {
    // Never destroyed: worker threads may still post to it during exit.
    static auto* mainLoop = new std::shared_ptr<RunLoop>(make(::getpid()));
    return *mainLoop;
}

std::shared_ptr<RunLoop> RunLoop::current() {
    // The loop is made the first time a thread asks for it. The initial thread gets the shared
    // main loop instead of one of its own.
    if (!currentHolder.loop)
        currentHolder.loop = isInitialThread() ? main() : make(currentThreadId());
    return currentHolder.loop;
}

bool RunLoop::isCurrent() const {
    return currentThreadId() == thread_;
}
bool RunLoop::isMain() const {
    // On Linux the initial thread's id equals the process id, which is also what main() passes to
    // make().
    return thread_ == ::getpid();
}

bool RunLoop::isDead() const {
    platform::MutexLock guard(lock_);
    return dead_;
}

void RunLoop::markDead() {
    // The lists are swapped into these locals, declared outside the locked block, so what the
    // blocks captured is destroyed with lock_ free. A destructor there may call back into the
    // loop; a dropped performAndWait request also wakes its caller this way.
    std::deque<PerformRequest> performs;
    std::map<TimerKey, std::shared_ptr<Timer>> timers;
    std::map<int, WatchedDescriptor> descriptors;
    {
        platform::MutexLock guard(lock_);
        // Set under the same lock that empties the lists: perform, addTimer and addSource test it
        // under lock_, so nothing can slip into a list after the swap.
        dead_ = true;
        performs.swap(performs_);
        timers.swap(timers_);
        descriptors.swap(descriptors_);
        // queued has to match presence in timers_, because rescheduleTimer uses the entry it looks
        // up without testing that it was found.
        for (auto& [key, timer] : timers)
            stateOf(*timer).queued = false;
        for (auto& [fd, watched] : descriptors)
            for (auto& source : watched.sources) {
                stateOf(*source).modes.clear();
                source->setOwner({});
            }
    }
    for (auto& [key, timer] : timers)
        timer->invalidate();
    // Blocks and callbacks are destroyed here, outside the lock.
}

TimerState& RunLoop::stateOf(Timer& timer) const WT_NO_THREAD_SAFETY_ANALYSIS {
    // The loop's lock guards it: the analysis cannot follow that lock into the timer.
    return timer.loopState_;
}

SourceState& RunLoop::stateOf(FileDescriptorSource& source) const WT_NO_THREAD_SAFETY_ANALYSIS {
    // The loop's lock guards it: the analysis cannot follow that lock into the source.
    return source.loopState_;
}

bool RunLoop::matches(const std::set<std::string>& modes, const std::string& running) const {
    if (modes.count(running))
        return true;
    // Work under kCommonModes matches whichever common mode is running. A timer with modes
    // {kCommonModes} fires while kDefaultMode runs: the first test finds no such name, this one
    // finds kCommonModes and sees that the default mode is common.
    return modes.count(kCommonModes) && isCommonMode(running);
}

bool RunLoop::isCommonMode(const std::string& mode) const {
    // Remembers the last answer, as a pass asks about the same mode for item after item. The
    // matches() callers hold lock_, which also keeps this shared entry consistent.
    CommonModeLookup& last = lastCommonLookup_;
    if (!last.valid || last.version != commonModesVersion_ || last.mode != mode)
        last = {mode, commonModesVersion_, commonModes_.count(mode) > 0, true};
    return last.common;
}

bool RunLoop::matches(const PerformRequest& request, const std::string& running) const {
    // Common modes are kept as a flag rather than a name in the list, so a request for a single
    // ordinary mode is settled by one string comparison.
    if (std::find(request.otherModes.begin(), request.otherModes.end(), running) != request.otherModes.end())
        return true;
    return request.inCommonModes && isCommonMode(running);
}

void RunLoop::addCommonMode(const std::string& mode) {
    platform::MutexLock guard(lock_);
    commonModes_.insert(mode);
    // Makes the remembered lookup stale. Without it, a mode just found not to be common would go
    // on being answered so until another mode was asked about.
    ++commonModesVersion_;
    knownModes_.insert(mode);
}

std::vector<std::string> RunLoop::allModes() const {
    platform::MutexLock guard(lock_);
    return {knownModes_.begin(), knownModes_.end()};
}

void RunLoop::wakeUp() {
    Activity::shared().wake(*waiter_);
    // The count goes up before asleep_ is read, while fallAsleep sets asleep_ before it reads the
    // count. With these sequentially consistent operations at least one side sees the other, so a
    // wake-up is not lost between them.
    wakeUps_.fetch_add(1);
    // The plain load spares an awake loop the write. Of several threads waking a sleeping loop at
    // once, the exchange lets one through to the poller's system call.
    if (asleep_.load() && asleep_.exchange(false))
        poller_->wake();
}

bool RunLoop::fallAsleep(uint64_t wakeUpsSeen) {
    // Suppose the pass saw a count of 7. A waker that raised it to 8 before the load below makes
    // this return false; one that raises it later finds asleep_ set and writes to the poller, so
    // the coming wait returns at once.
    asleep_.store(true);
    if (wakeUps_.load() == wakeUpsSeen)
        return true;
    asleep_.store(false);
    return false;
}

// ---- perform requests ----

void RunLoop::perform(std::function<void()> block, const std::string& mode) {
    if (mode == kCommonModes)
        return schedulePerform({std::move(block), true, {}});
    perform(std::move(block), std::vector<std::string>{mode});
}

void RunLoop::perform(std::function<void()> block, std::vector<std::string> modes) {
    // Duplicates are dropped and kCommonModes becomes the flag: {a, kCommonModes, a} gives
    // inCommonModes with otherModes {a}. An empty list gives a request that matches no mode, so it
    // stays queued until the loop is marked dead.
    PerformRequest request{std::move(block), false, {}};
    for (auto& mode : modes) {
        if (mode == kCommonModes)
            request.inCommonModes = true;
        else if (std::find(request.otherModes.begin(), request.otherModes.end(), mode) == request.otherModes.end())
            request.otherModes.push_back(std::move(mode));
    }
    schedulePerform(std::move(request));
}

void RunLoop::schedulePerform(PerformRequest request) {
    {
        // Declared before the guard and so destroyed after it: what its destructor does happens
        // with lock_ free. The same order is used in addTimer and addSource.
        DeferredMisuse misuse;
        platform::MutexLock guard(lock_);
        if (dead_) {
            misuse.set("perform request on the run loop of a thread that has ended was dropped");
            return;
        }
        for (auto& mode : request.otherModes)
            knownModes_.insert(mode);
        performs_.push_back(std::move(request));
        // Set under lock_ together with the push and before the wake-up, so a pass woken for this
        // request does not take the early way out of runPerforms.
        anyPerform_.store(true);
    }
    // On the loop's own thread no wake-up is needed: a callback that adds work makes its pass
    // count as handled, so the loop looks at the lists again before it sleeps.
    if (!isCurrent())
        wakeUp();
}

bool RunLoop::performAndWait(std::function<void()> block, const std::string& mode) {
    // Waiting here for the loop's own thread would deadlock, so the block runs at once, whatever
    // mode was asked for. The result is true even if the block threw, as the exception is reported
    // and swallowed.
    if (isCurrent()) {
        runGuarded("a run-loop perform request", block);
        return true;
    }
    struct Outcome {
        platform::Mutex lock;
        std::condition_variable_any settled;
        bool done WT_GUARDED_BY(lock) = false;
        bool ran WT_GUARDED_BY(lock) = false;
    };
    // Settles the outcome when the request is destroyed, whether it ran or
    // was dropped with the loop of an ended thread.
    struct Settle {
        explicit Settle(std::shared_ptr<Outcome> o) : outcome(std::move(o)) {}
        Settle(const Settle&) = delete;
        Settle& operator=(const Settle&) = delete;
        std::shared_ptr<Outcome> outcome;
        bool ran = false;
        // Runs when the last copy of the request's closure goes, so a caller is released on either
        // path: ran is true after the block was called, false when the request was dropped.
        ~Settle() {
            platform::MutexLock guard(outcome->lock);
            outcome->done = true;
            outcome->ran = ran;
            notifyWaiters(outcome->settled);
        }
    };
    auto outcome = std::make_shared<Outcome>();
    // Shared because std::function needs a copyable closure. Copies share one Settle, so the
    // outcome is settled once, by the last of them.
    auto settle = std::make_shared<Settle>(outcome);
    perform(
        [settle, block = std::move(block)] {
            runGuarded("a run-loop perform request", block);
            settle->ran = true;
        },
        mode);
    // Drops this thread's own hold. If it were kept, the destructor could not run before this
    // function returned, and the wait below would not end. For a request refused by a dead loop
    // this is the last hold, so the outcome is settled right here.
    settle.reset();
    platform::UniqueLock guard(outcome->lock);
    // There is no time limit: the caller waits until the loop runs in a matching mode or its
    // thread ends.
    waitUntilDeadline(guard, outcome->settled, kDistantFuture, [&] {
        outcome->lock.assertHeld(); // the wait asks with the lock taken again
        return outcome->done;
    });
    return outcome->ran;
}

bool RunLoop::runPerforms(const std::string& mode) {
    if (!anyPerform_.load())
        return false;
    // Reuses the storage of earlier passes. Moving it out leaves the member empty, so a block that
    // runs the loop again gets a list of its own instead of changing the one walked here.
    std::vector<std::function<void()>> ready = std::move(readyPerforms_);
    {
        platform::MutexLock guard(lock_);
        // The requests at the front (as a rule all of them) leave it by a
        // pop; one behind a request of another mode by an erase.
        while (!performs_.empty() && matches(performs_.front(), mode)) {
            ready.push_back(std::move(performs_.front().block));
            performs_.pop_front();
        }
        // Whatever is left behind keeps its order, and so do the blocks taken: they run in the
        // order they were posted among those that match the mode.
        for (auto it = performs_.begin(); it != performs_.end();) {
            if (matches(*it, mode)) {
                ready.push_back(std::move(it->block));
                it = performs_.erase(it);
            } else {
                ++it;
            }
        }
        anyPerform_.store(!performs_.empty());
    }
    // The list is fixed by now: a request posted by one of these blocks waits for a later pass, so
    // a block that keeps posting itself cannot hold back timers and descriptors.
    for (auto& block : ready) {
        runGuarded("a run-loop perform request", block);
        block = nullptr; // what it captured goes before the next one runs
    }
    const bool ran = !ready.empty();
    ready.clear();
    readyPerforms_ = std::move(ready);
    return ran;
}

// ---- timers ----

void RunLoop::addTimer(const std::shared_ptr<Timer>& timer, const std::string& mode) {
    if (!timer)
        return;
    {
        DeferredMisuse misuse;
        platform::MutexLock guard(lock_);
        if (dead_) {
            misuse.set("timer added to the run loop of a thread that has ended was refused");
            return;
        }
        if (!timer->isValid())
            return;
        {
            // Taken while lock_ is held. Code that needs both locks has to keep this order, or two
            // threads could deadlock.
            platform::MutexLock timerGuard(timer->loopLock_);
            // A timer whose former loop is destroyed yields null here and may be scheduled anew;
            // one whose loop still lives elsewhere is refused.
            auto owner = timer->loop_.lock();
            if (owner && owner.get() != this) {
                misuse.set("a timer can be scheduled on one run loop only; refused");
                return;
            }
            timer->loop_ = weak_from_this();
        }
        if (mode != kCommonModes)
            knownModes_.insert(mode);
        auto& state = stateOf(*timer);
        state.modes.insert(mode);
        // A timer already queued just gains a mode. One inside its callback is left out of the
        // list, since fireTimers queues it afterwards and a second entry would make it fire twice.
        if (!state.queued && !state.firing)
            queueTimer(*timer);
    }
    if (!isCurrent())
        wakeUp();
}

void RunLoop::queueTimer(Timer& timer) {
    auto& state = stateOf(timer);
    state.sequence = nextSequence_++;
    state.queued = true;
    // The key holds the fire date as it is now, and removal looks the timer up by that date. So
    // fireDate_ must not change while the timer is queued, except by taking it out and queueing it
    // again. The new sequence number tells apart timers due at the same instant.
    timers_.emplace(TimerKey{timer.fireDate(), state.sequence}, timer.shared_from_this());
    anyTimer_.store(true);
}

template <std::same_as<Timer> ScheduledTimer>
void RunLoop::removeTimer(ScheduledTimer& timer) {
    // Takes over the list's pointer, which may be the last one, so that the timer and what its
    // callback captured are destroyed after lock_ is let go.
    std::shared_ptr<Timer> keepAlive;
    {
        platform::MutexLock guard(lock_);
        auto& state = stateOf(timer);
        if (state.queued) {
            auto it = timers_.find(TimerKey{timer.fireDate(), state.sequence});
            if (it != timers_.end()) {
                keepAlive = std::move(it->second);
                timers_.erase(it);
            }
            state.queued = false;
        }
        // Also reaches a timer that is inside its callback and so not queued: fireTimers finds no
        // modes left and does not queue it again.
        state.modes.clear();
    }
    if (!isCurrent())
        wakeUp();
}

template <std::same_as<Timer> ScheduledTimer>
void RunLoop::rescheduleTimer(ScheduledTimer& timer, Deadline date) {
    {
        platform::MutexLock guard(lock_);
        auto& state = stateOf(timer);
        if (state.queued) {
            auto it = timers_.find(TimerKey{timer.fireDate(), state.sequence});
            // Keeps the timer alive between the erase and queueTimer, which needs an owner for
            // shared_from_this. The new date is set after the erase, because the lookup above
            // needs the old one.
            auto keep = it->second;
            timers_.erase(it);
            timer.fireDate_ = date;
            queueTimer(timer);
        } else {
            timer.fireDate_ = date;
            // Tells fireTimers to keep this date instead of working out the next beat. It does not
            // revive a one-shot timer, which becomes invalid after its callback either way.
            if (state.firing)
                state.fireDateChangedWhileFiring = true;
        }
    }
    if (!isCurrent())
        wakeUp();
}

// The templates accept Timer alone; these lines build that one version here, where their bodies
// are.
template void RunLoop::removeTimer(Timer&);
template void RunLoop::rescheduleTimer(Timer&, Deadline);

bool RunLoop::fireTimers(const std::string& mode, Deadline& next) {
    next = kDistantFuture;
    if (!anyTimer_.load())
        return false;
    bool fired = false;
    // Read once for the whole call. The next beat worked out below lies after it, so a repeating
    // timer with a short interval does not fire over and over while blocks and descriptors wait.
    const Deadline now = Clock::monotonicNanos();
    for (;;) {
        std::shared_ptr<Timer> timer;
        {
            platform::MutexLock guard(lock_);
            anyTimer_.store(!timers_.empty());
            next = kDistantFuture;
            // Starts again from the front after each callback, since lock_ was free meanwhile and
            // the list may have changed. The walk relies on the map being ordered by deadline: the
            // first matching timer not yet due is the next one, and timers of other modes are
            // stepped over without affecting it.
            for (auto it = timers_.begin(); it != timers_.end(); ++it) {
                auto& state = stateOf(*it->second);
                if (!matches(state.modes, mode))
                    continue;
                if (it->first.deadline > now) {
                    next = it->first.deadline;
                    break;
                }
                // The pointer is moved out before the erase, so state, which lies inside the
                // timer, stays valid for the lines that follow.
                timer = std::move(it->second);
                timers_.erase(it);
                state.queued = false;
                state.firing = true;
                state.fireDateChangedWhileFiring = false;
                break;
            }
        }
        if (!timer)
            return fired;
        fired = true;
        // Saved before the callback, which may set a new date. The cadence counts from when the
        // timer was due, not from when it got to run, so lateness does not add up.
        const Deadline firedAt = timer->fireDate();
        // Asked again because another thread may have invalidated the timer after lock_ was let
        // go.
        if (timer->isValid())
            runGuarded("a timer callback", [&] { timer->callback_(*timer); });

        platform::MutexLock guard(lock_);
        auto& state = stateOf(*timer);
        state.firing = false;
        if (!timer->isValid() || state.modes.empty())
            continue;
        if (!timer->repeats_) {
            timer->valid_ = false;
            state.modes.clear();
            continue;
        }
        if (!state.fireDateChangedWhileFiring) {
            // Keep the cadence; skip beats that were missed while late.
            const int64_t interval = timer->interval_;
            const Deadline current = Clock::monotonicNanos();
            // With interval 10, due at 100 and finished at 135: 110 has passed, so (25 / 10 + 1) *
            // 10 = 30 is added, giving 140. Finished at exactly 130 it is also 140, as the result
            // must lie after the current time. This next hides the out-parameter, which the
            // following turn sets from the list.
            Deadline next = firedAt + interval;
            if (next <= current)
                next += ((current - next) / interval + 1) * interval;
            timer->fireDate_ = next;
        }
        queueTimer(*timer);
    }
}

// ---- sources ----

void RunLoop::addSource(const std::shared_ptr<FileDescriptorSource>& source, const std::string& mode) {
    if (!source)
        return;
    {
        DeferredMisuse misuse;
        platform::MutexLock guard(lock_);
        if (dead_) {
            misuse.set("source added to the run loop of a thread that has ended was refused");
            return;
        }
        auto owner = source->owner();
        if (owner && owner.get() != this) {
            misuse.set("a source can be scheduled on one run loop only; refused");
            return;
        }
        source->setOwner(weak_from_this());
        if (mode != kCommonModes)
            knownModes_.insert(mode);
        stateOf(*source).modes.insert(mode);
        // One entry serves every source on the same descriptor number, because epoll keeps one
        // interest mask per descriptor; syncInterest merges what the sources want.
        auto [entry, isNew] = descriptors_.try_emplace(source->fd());
        anyDescriptor_.store(true);
        auto& watched = entry->second;
        // A new entry gets a new number, so an event collected for an earlier entry under the same
        // descriptor is recognised as stale and dropped.
        if (isNew)
            watched.registration = ++nextRegistration_;
        if (std::find(watched.sources.begin(), watched.sources.end(), source) == watched.sources.end()) {
            watched.sources.push_back(source);
            watched.registered = WatchedDescriptor::kUnknown; // the number may name a new file
        }
    }
    if (!isCurrent())
        wakeUp();
}

void RunLoop::detachSource(const std::shared_ptr<FileDescriptorSource>& source) {
    // Both callers hold lock_ and a shared pointer of their own, as the erase below may drop the
    // list's last one.
    stateOf(*source).modes.clear();
    source->setOwner({});
    auto it = descriptors_.find(source->fd());
    if (it == descriptors_.end())
        return;
    auto& sources = it->second.sources;
    sources.erase(std::remove(sources.begin(), sources.end(), source), sources.end());
    if (sources.empty()) {
        // Forget the descriptor now: it may be closed and its number reused
        // by a new file before the loop next looks.
        poller_->setInterest(it->first, it->second.registration, 0);
        descriptors_.erase(it);
    }
}

void RunLoop::removeSource(const std::shared_ptr<FileDescriptorSource>& source, const std::string& mode) {
    if (!source)
        return;
    std::shared_ptr<FileDescriptorSource> keepAlive = source;
    {
        platform::MutexLock guard(lock_);
        if (source->owner().get() != this)
            return;
        auto& modes = stateOf(*source).modes;
        modes.erase(mode);
        // The source stays attached while it has another mode. With the last one gone it leaves
        // the loop and may be scheduled on another.
        if (modes.empty())
            detachSource(source);
    }
    if (!isCurrent())
        wakeUp();
}

void RunLoop::removeSource(const std::shared_ptr<FileDescriptorSource>& source) {
    if (source)
        removeSourceEverywhere(*source);
}

template <std::same_as<FileDescriptorSource> ScheduledSource>
void RunLoop::removeSourceEverywhere(ScheduledSource& source) {
    std::shared_ptr<FileDescriptorSource> self; // released after the lock
    {
        platform::MutexLock guard(lock_);
        auto it = descriptors_.find(source.fd());
        if (it == descriptors_.end())
            return;
        // The caller has a plain reference; the matching entry supplies the shared pointer
        // detachSource needs. If none matches, the source is not scheduled here and nothing
        // changes.
        for (auto& candidate : it->second.sources)
            if (candidate.get() == &source)
                self = candidate;
        if (!self)
            return;
        detachSource(self);
    }
    if (!isCurrent())
        wakeUp();
}

template void RunLoop::removeSourceEverywhere(FileDescriptorSource&);

void RunLoop::sourceEventsChanged() {
    // The new events reach the poller through syncInterest at the next pass; a loop asleep has to
    // be woken to get there.
    if (!isCurrent())
        wakeUp();
}

bool RunLoop::syncInterest(const std::string& mode) {
    if (!anyDescriptor_.load())
        return false;
    std::vector<int> broken;
    bool watching = false;
    {
        platform::MutexLock guard(lock_);
        for (auto it = descriptors_.begin(); it != descriptors_.end();) {
            auto& watched = it->second;
            unsigned wanted = 0;
            for (auto& source : watched.sources) {
                const auto& state = stateOf(*source);
                // A source inside its callback is left out. The poller watches descriptors
                // level-triggered, so data the callback has not read yet would otherwise end every
                // wait of a loop run from within it.
                if (!state.inCallback && matches(state.modes, mode))
                    wanted |= source->events();
            }
            // A system call is made just for a changed mask. With one source wanting Readable and
            // another Writable on the same descriptor, both bits are registered once and later
            // passes find them equal.
            if (wanted != watched.registered) {
                if (poller_->setInterest(it->first, watched.registration, wanted)) {
                    watched.registered = wanted;
                } else if (!watched.reportedBroken) {
                    // The message is given once per entry, but registered stays different from
                    // wanted, so the descriptor is tried again on later passes.
                    watched.reportedBroken = true;
                    broken.push_back(it->first);
                }
            }
            watching = watching || watched.registered != 0;
            if (watched.sources.empty() && watched.registered == 0)
                it = descriptors_.erase(it);
            else
                ++it;
        }
        anyDescriptor_.store(!descriptors_.empty());
    }
    for (int fd : broken)
        reportMisuse("file descriptor " + std::to_string(fd) + " was closed while still scheduled; ignored");
    return watching;
}

bool RunLoop::pollSources(const std::string& mode, Deadline waitUntil, int64_t realLimit, uint64_t wakeUpsSeen) {
    const bool watching = syncInterest(mode);
    // A look that does not wait serves descriptor sources alone: with none
    // watched it is skipped (a pass that ran work pays no system call for
    // it), and a wake-up that came meanwhile keeps the next pass from sleeping.
    if (deadlinePassed(waitUntil))
        return watching && dispatchSources(mode, poller_->wait(0));

    // Who waits, and until when, matters only to a clock that moves by
    // itself once everything waits. A loop waiting on any other clock is
    // not listed: turning such a clock on wakes every loop (its observer),
    // and the loop's next wait lists it.
    auto& activity = Activity::shared();
    // Decided once, so that beginWait and endWait stay paired even if the clock is switched during
    // the wait.
    const bool listed = clockMovesByItself();
    if (listed)
        activity.beginWait(*waiter_, waitUntil);
    std::vector<Poller::Event> events;
    for (;;) {
        // Read afresh on every turn, since the clock may have been switched while the loop slept.
        const bool isVirtual = Clock::isVirtual();
        const bool autoAdvance = isVirtual && Clock::autoAdvances();
        // Virtual time only moves by advance(), which wakes every loop.
        int64_t realDeadline = (isVirtual || waitUntil == kDistantFuture) ? -1 : waitUntil;
        // The nearer limit wins: a deadline of 500 with a real limit of 300 waits until 300. A
        // realLimit of -1 means there is none.
        if (realLimit > 0 && (realDeadline < 0 || realLimit < realDeadline))
            realDeadline = realLimit;
        if (autoAdvance) {
            const int64_t poll = Clock::realMonotonicNanos() + kAutoAdvancePoll;
            if (realDeadline < 0 || poll < realDeadline)
                realDeadline = poll;
        }
        if (!fallAsleep(wakeUpsSeen))
            break; // woken since the pass began: it looks again
        events = poller_->wait(realDeadline);
        // The wait may have ended by an event or the deadline, with the mark still set; left so,
        // later wakers would make a needless system call.
        asleep_.store(false);
        if (!autoAdvance || !events.empty() || activity.isWoken(*waiter_))
            break;
        // Still waiting: look whether everything else waits too (this may
        // move the clock, which wakes this loop).
        activity.maybeAdvance();
        // maybeAdvance may have moved the clock up to the deadline. Without this look the loop
        // would go back to sleep with a timer already due.
        if (Clock::monotonicNanos() >= waitUntil ||
            (realLimit > 0 && Clock::realMonotonicNanos() >= realLimit))
            break;
    }
    if (listed)
        activity.endWait(*waiter_);
    return dispatchSources(mode, events);
}

bool RunLoop::isCurrentRegistration(const PollEvent& event) const {
    const auto it = descriptors_.find(event.fd);
    // Needs lock_. If descriptor 7 was watched as registration 3, then dropped and added again as
    // 4, a late event tagged 3 fails here and does not reach the new source.
    return it != descriptors_.end() && it->second.registration == event.registration;
}

bool RunLoop::dispatchSources(const std::string& mode, const std::vector<PollEvent>& events) {
    bool handled = false;
    for (const auto& event : events) {
        // A copy, since callbacks run unlocked and may change the entry's list; its shared
        // pointers keep the sources alive meanwhile.
        std::vector<std::shared_ptr<FileDescriptorSource>> candidates;
        {
            platform::MutexLock guard(lock_);
            if (isCurrentRegistration(event))
                candidates = descriptors_.find(event.fd)->second.sources;
        }
        for (auto& source : candidates) {
            unsigned delivered = 0;
            {
                platform::MutexLock guard(lock_);
                // Re-checked per source: an earlier callback may have removed
                // it, or given up the number and watched it again.
                auto& state = stateOf(*source);
                if (source->owner().get() != this || !isCurrentRegistration(event) || state.inCallback ||
                    !matches(state.modes, mode))
                    continue;
                // Errors and hang-ups are delivered unasked, as epoll reports them regardless of
                // the mask. An event of Readable and HangUp reaches a source that wants Writable
                // as HangUp alone.
                delivered = event.events &
                            (source->events() | FileDescriptorSource::Error | FileDescriptorSource::HangUp);
                if (delivered == 0)
                    continue;
                // Keeps a loop run from within the callback from entering the same source again,
                // here and in syncInterest.
                state.inCallback = true;
            }
            handled = true;
            if (source->onEvent)
                runGuarded("a file-descriptor source callback", [&] { source->onEvent(delivered); });
            platform::MutexLock guard(lock_);
            stateOf(*source).inCallback = false;
        }
    }
    return handled;
}

// ---- running ----

bool RunLoop::takeStop() {
    // Reading first avoids a write on every pass. The exchange uses the request up, so one stop()
    // ends one run: with nested runs, the one that sees it first.
    return stopRequested_.load() && stopRequested_.exchange(false);
}

void RunLoop::stop() {
    // The flag is set before the count goes up. A pass notes the count before it reads the flag,
    // so it either sees the flag or finds the count changed and does not sleep.
    stopRequested_.store(true);
    wakeUp();
}

RunLoop::RunResult RunLoop::runOnce(const std::string& mode, Deadline deadline) {
    return runPass(mode, deadline, -1);
}

class RunLoop::ModeScope {
public:
    ModeScope(RunLoop& loop, const std::string& mode) WT_REQUIRES(loop.ownThread_) : loop_(loop) {
        {
            // The lock covers knownModes_, which other threads add to and read. The mode stack
            // belongs to the loop's own thread and is pushed without it.
            platform::MutexLock guard(loop.lock_);
            if (mode != kCommonModes)
                loop.knownModes_.insert(mode);
        }
        loop.modeStack_.push_back(mode);
    }
    // Made by the loop's own thread (above), so it ends there too.
    ~ModeScope() {
        loop_.ownThread_.runsHere();
        loop_.modeStack_.pop_back();
    }
    ModeScope(const ModeScope&) = delete;
    ModeScope& operator=(const ModeScope&) = delete;

private:
    RunLoop& loop_;
    Activity::Participation participating_;
};

// Enters the mode for one pass, while both runUntil versions enter it once and call runPassInMode
// repeatedly.
RunLoop::RunResult RunLoop::runPass(const std::string& mode, Deadline deadline, int64_t realLimit) {
    if (!isCurrent()) {
        reportMisuse("a run loop can only be run on its own thread; refused");
        return RunResult::Stopped;
    }
    ownThread_.runsHere();
    ModeScope inMode(*this, mode);
    return runPassInMode(mode, deadline, realLimit);
}

RunLoop::RunResult RunLoop::runPassInMode(const std::string& mode, Deadline deadline, int64_t realLimit) {
    for (;;) {
        // Read and cleared before looking at the stop flag, requests and timers:
        // a wake-up after this point belongs to something this pass may not see.
        const uint64_t wakeUpsSeen = wakeUps_.load();
        if (clockMovesByItself())
            Activity::shared().clearWoken(*waiter_);
        if (takeStop())
            return RunResult::Stopped;
        bool handled = runPerforms(mode);
        Deadline nextTimer = kDistantFuture;
        // The call stands before the ||, so it is made even when blocks have already run; the
        // other way round, a steady flow of blocks would keep timers from firing. The poll below
        // is written so for the same reason.
        handled = fireTimers(mode, nextTimer) || handled;
        // Work already done turns the poll into a look without waiting. Otherwise the nearer date
        // counts: a deadline of 900 and a timer due at 400 wait until 400, and the next turn fires
        // the timer.
        const Deadline waitUntil = handled ? 0 : std::min(deadline, nextTimer);
        handled = pollSources(mode, waitUntil, realLimit, wakeUpsSeen) || handled;
        // Looked at again for a stop requested by a callback of this pass; it takes precedence
        // over reporting handled work.
        if (takeStop())
            return RunResult::Stopped;
        // Blocks and timers count as handled too, not just descriptor sources. A wake-up that
        // brought nothing for this mode falls through and goes round again.
        if (handled)
            return RunResult::HandledSource;
        if (deadlinePassed(deadline))
            return RunResult::TimedOut;
        if (realLimit > 0 && Clock::realMonotonicNanos() >= realLimit)
            return RunResult::TimedOut;
    }
}

void RunLoop::run() {
    runUntil(kDistantFuture, kDefaultMode);
}

// The mode is entered once for the whole run, not for every pass: entering
// it takes the loop's lock and the clock's activity's.
bool RunLoop::runUntil(Deadline deadline, const std::string& mode) {
    if (!isCurrent()) {
        reportMisuse("a run loop can only be run on its own thread; refused");
        return false;
    }
    ownThread_.runsHere();
    ModeScope inMode(*this, mode);
    for (;;) {
        const RunResult result = runPassInMode(mode, deadline, -1);
        if (result == RunResult::Stopped)
            return false;
        // The deadline is tested after handled work too; otherwise a loop that finds something to
        // do on each pass would run past it.
        if (result == RunResult::TimedOut || deadlinePassed(deadline))
            return true;
    }
}

bool RunLoop::runUntil(const std::function<bool()>& predicate, double timeoutSeconds,
                       const std::string& mode) {
    if (!isCurrent()) {
        // Off the loop's thread the predicate is merely asked, without waiting; the misuse is
        // reported if it does not hold yet.
        if (predicate())
            return true;
        reportMisuse("a run loop can only be run on its own thread; refused");
        return predicate();
    }
    ownThread_.runsHere();
    const int64_t timeout = secondsToNanos(timeoutSeconds);
    const Deadline deadline = deadlineAfterNanos(timeout);
    // Under a virtual clock the deadline may not be reached by itself, so real time bounds the
    // wait as well: a timeout of 300 seconds gives up after 60 real ones, one of 5 seconds after
    // 5.
    const int64_t realLimit =
        Clock::realMonotonicNanos() + (Clock::isVirtual() ? std::min(timeout, kVirtualRealCap) : timeout);
    ModeScope inMode(*this, mode);
    for (;;) {
        if (predicate())
            return true;
        if (Clock::monotonicNanos() >= deadline || Clock::realMonotonicNanos() >= realLimit)
            return false;
        // Other threads change what the predicate reads without waking the
        // loop, so it is looked at again at least every millisecond.
        const int64_t slice = std::min(realLimit, Clock::realMonotonicNanos() + kPredicatePoll);
        // Other results, a timed-out slice among them, just lead back to the predicate. After a
        // stop it is asked one last time, as the work just done may have made it true.
        if (runPassInMode(mode, deadline, slice) == RunResult::Stopped)
            return predicate();
    }
}

} // namespace platform
