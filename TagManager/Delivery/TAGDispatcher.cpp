/*
 * Puts hit URLs into a store and later sends them as network requests from the worker thread. A
 * new URL passes the rate limiter, is wrapped if a wrapper is set, and is stored; a timer or an
 * explicit call then fetches stored hits, and the answer to each request decides whether its hit
 * is deleted, marked as failed or left alone. Changes in reachability, stored hits or interval
 * meet in one function that decides whether the timer must be restarted or stopped. Posted work
 * and observers hold weak pointers, so they do not keep the dispatcher alive.
 */
#include "TagManager/Delivery/TAGDispatcher.h"

#include "TagManager/Delivery/TAGDispatchUtil.h"
#include "TagManager/Delivery/TAGNetworking.h"
#include "TagManager/Delivery/TAGRateLimiter.h"
#include "TagManager/Format/TAGValueEscapeUtil.h"
#include "TagManager/Util/TAGLog.h"

#include "platform/runloop/DispatchQueue.h"
#include "platform/runloop/RunLoop.h"
#include "platform/runloop/Thread.h"
#include "platform/runloop/Timer.h"

namespace {

// Adds the timer to the worker's run loop, not the caller's, so that `fired` runs on the thread
// that owns the dispatch state.
std::shared_ptr<platform::Timer> scheduleOnWorker(double seconds, bool repeats, std::function<void()> fired) {
    std::shared_ptr<platform::Timer> timer =
        platform::Timer::create(seconds, repeats, [fired = std::move(fired)](platform::Timer&) { fired(); });
    TAGDispatchUtil::thread()->runLoop()->addTimer(timer);
    return timer;
}

} // namespace

std::shared_ptr<TAGDispatcher> TAGDispatcher::instance() {
    // Never destroyed: read on any thread until the process ends.
    static const auto* dispatcher = new std::shared_ptr<TAGDispatcher>(create());
    return *dispatcher;
}

std::shared_ptr<TAGDispatcher> TAGDispatcher::create(std::shared_ptr<TAGDataProvider> store,
                                                     std::shared_ptr<TAGNetworking> network) {
    std::shared_ptr<TAGDispatcher> dispatcher(new TAGDispatcher(store ? std::move(store) : TAGDataProvider::create(),
                                                                network ? std::move(network) : TAGNetworking::create()));
    // A separate step after construction, because weak_from_this() yields an empty pointer until a
    // shared_ptr owns the object.
    dispatcher->start();
    return dispatcher;
}

TAGDispatcher::TAGDispatcher(std::shared_ptr<TAGDataProvider> store, std::shared_ptr<TAGNetworking> network)
    : store_(std::move(store)), network_(std::move(network)), rateLimiter_(std::make_unique<TAGRateLimiter>(60, 2.0)) {
    // Made on the caller's thread: its timers and answers belong to the worker thread.
    WT_DETACH_SEQUENCE(workerSequence_);
}

void TAGDispatcher::start() {
    std::weak_ptr<TAGDispatcher> weak = weak_from_this();
    // Both observers are set before the state is first read below, so a change in between is heard
    // and not lost. Hearing it twice does no harm, as scheduleInputsChanged compares with the last
    // known state.
    store_->setHasHitsObserver([weak](bool) {
        if (auto self = weak.lock()) self->scheduleInputsChanged(false);
    });
    network_->setReachabilityObserver([weak](bool) {
        if (auto self = weak.lock()) self->scheduleInputsChanged(false);
    });
    // The store may have opened already.
    scheduleInputsChanged(false);
    TAGDispatchUtil::background([weak] {
        if (auto self = weak.lock()) {
            WT_ASSERT_ON_SEQUENCE(self->workerSequence_, "TAGDispatcher");
            // This one-shot timer also goes through timerFired, so it sends nothing while offline,
            // without hits or with the interval at 0 or below.
            self->initialDispatchTimer_ = scheduleOnWorker(kInitialDispatchDelay, false, [weak] {
                if (auto strong = weak.lock()) strong->timerFired();
            });
        }
    }, false);
}

TAGDispatcher::~TAGDispatcher() {
    store_->setHasHitsObserver(nullptr);
    network_->setReachabilityObserver(nullptr);
    // Invalidated explicitly, since dropping these pointers alone need not stop a timer that was
    // added to the run loop.
    for (const auto& timer : {timer_, initialDispatchTimer_})
        if (timer) timer->invalidate();
}

// The logger is held weakly, so this returns null once its owner has released it.
std::shared_ptr<TAGLogger> TAGDispatcher::logger() const {
    platform::MutexLock guard(lock_);
    return logger_.lock();
}

void TAGDispatcher::setLogger(const std::shared_ptr<TAGLogger>& logger) {
    platform::MutexLock guard(lock_);
    logger_ = logger;
}

// Both strings change under one lock, so sendHitToUrl cannot pair a new URL with an old parameter.
void TAGDispatcher::setWrapper(std::string wrapperUrl, std::string queryParameter) {
    platform::MutexLock guard(lock_);
    wrapperUrl_ = std::move(wrapperUrl);
    wrapperQueryParameter_ = std::move(queryParameter);
}

void TAGDispatcher::sendHitToUrl(const std::string& url) {
    // A refused URL is dropped here, not kept for later. This must stay outside the locked block
    // below, because logger() takes the same lock.
    if (!rateLimiter_->tokenAvailable(logger())) return;
    std::string stored = url;
    {
        // The wrapper is applied when the hit is stored, so a later setWrapper does not change
        // hits already queued.
        platform::MutexLock guard(lock_);
        if (!wrapperUrl_.empty() && !wrapperQueryParameter_.empty())
            stored = wrapperUrl_ + "?" + wrapperQueryParameter_ + "=" + TAGValueEscapeUtil::urlEncode(url);
    }
    TAGLog::verbose("Dispatch url: " + stored);
    store_->addHitWithURLString(stored);
}

bool TAGDispatcher::canDispatch() const { return network_->isReachable() && store_->hasHits(); }

// The interval matters only for timed sending: with 0 the timer stays off, yet dispatch() still
// works through canDispatch.
bool TAGDispatcher::canScheduleDispatch() const { return dispatchInterval() > 0 && canDispatch(); }

void TAGDispatcher::setDispatchInterval(double seconds) {
    const double previous = dispatchInterval_.exchange(seconds);
    if (previous != seconds) scheduleInputsChanged(true);
}

// Reschedules when the ability to send flips, or when the interval changes while sending is
// possible. Going from 120 to 60 restarts a running timer, 120 to 0 stops it, and 0 to -5 does
// nothing because scheduling was and stays impossible.
void TAGDispatcher::scheduleInputsChanged(bool intervalChanged) {
    const bool now = canScheduleDispatch();
    const bool before = lastCanScheduleDispatch_.exchange(now);
    if (before != now || (now && intervalChanged)) rescheduleDispatch();
}

void TAGDispatcher::rescheduleDispatch() {
    std::weak_ptr<TAGDispatcher> weak = weak_from_this();
    TAGDispatchUtil::background([weak] {
        auto self = weak.lock();
        if (!self) return;
        WT_ASSERT_ON_SEQUENCE(self->workerSequence_, "TAGDispatcher");
        // The first reschedule drops the start timer, whether or not a repeating one follows.
        if (self->initialDispatchTimer_) {
            self->initialDispatchTimer_->invalidate();
            self->initialDispatchTimer_.reset();
        }
        // The old timer goes first so that two repeating timers never run side by side. The
        // condition is read again here because it may have changed since the block was posted.
        self->cancelTimer();
        if (self->canScheduleDispatch()) self->startTimer();
    }, false);
}

void TAGDispatcher::startTimer() {
    WT_ASSERT_ON_SEQUENCE(workerSequence_, "TAGDispatcher");
    std::weak_ptr<TAGDispatcher> weak = weak_from_this();
    timer_ = scheduleOnWorker(dispatchInterval(), true, [weak] {
        if (auto self = weak.lock()) self->timerFired();
    });
}

void TAGDispatcher::cancelTimer() {
    WT_ASSERT_ON_SEQUENCE(workerSequence_, "TAGDispatcher");
    if (timer_) timer_->invalidate();
    timer_.reset();
}

// The block writes to a local by reference, which is valid only because the call waits for it. On
// the worker thread it runs inline.
double TAGDispatcher::timerInterval() const {
    double interval = 0;
    TAGDispatchUtil::background(
        [&] {
            WT_ASSERT_ON_SEQUENCE(workerSequence_, "TAGDispatcher");
            interval = timer_ && timer_->isValid() ? timer_->interval() : 0;
        },
        true);
    return interval;
}

// Requests sent but not yet answered; dispatchWithCallback starts no new batch while there are
// some.
size_t TAGDispatcher::operationsInFlight() const {
    size_t count = 0;
    TAGDispatchUtil::background(
        [&] {
            WT_ASSERT_ON_SEQUENCE(workerSequence_, "TAGDispatcher");
            count = operations_.size();
        },
        true);
    return count;
}

// Checked again on firing, since the network or the hits may have gone since the timer was set.
void TAGDispatcher::timerFired() {
    WT_ASSERT_ON_SEQUENCE(workerSequence_, "TAGDispatcher");
    if (canScheduleDispatch()) dispatch();
}

void TAGDispatcher::dispatch() { dispatchWithCallback(nullptr); }

void TAGDispatcher::dispatchWithCallback(Callback callback) {
    // However early the answer is known, the caller hears it the same way.
    if (callback) {
        callback = [posted = std::move(callback)](ANLDispatchOutcome outcome) {
            platform::DispatchQueue::main()->async([posted, outcome] { posted(outcome); });
        };
    }
    std::weak_ptr<TAGDispatcher> weak = weak_from_this();
    TAGDispatchUtil::background([weak, callback = std::move(callback)] {
        auto self = weak.lock();
        if (!self) {
            if (callback) callback(ANLDispatchOutcome::NoData);
            return;
        }
        WT_ASSERT_ON_SEQUENCE(self->workerSequence_, "TAGDispatcher");
        // Hits in flight are still in the store until answered, so a second batch started now
        // could send them again.
        if (!self->operations_.empty() || !self->canDispatch()) {
            if (callback) callback(ANLDispatchOutcome::NoData);
            return;
        }
        // Each answered hit calls the callback once, so a limit of 1 is what keeps a caller to a
        // single answer. Without a callback a batch may be as large as the configured maximum.
        const uint32_t limit = callback ? 1 : self->maxRequestsPerDispatch();
        self->store_->fetchNotRecentlyAttemptedHitsWithLimit(limit, [weak, callback](std::optional<TAGHitList> hits) {
            auto strong = weak.lock();
            // Every caller hears back, also when nothing was there to send.
            if (!strong || !hits || hits->empty()) {
                if (callback) callback(ANLDispatchOutcome::NoData);
                return;
            }
            strong->sendHits(*hits, callback);
        });
    }, false);
}

void TAGDispatcher::sendHits(const TAGHitList& hits, const Callback& callback) {
    WT_ASSERT_ON_SEQUENCE(workerSequence_, "TAGDispatcher");
    std::weak_ptr<TAGDispatcher> weak = weak_from_this();
    for (const TAGHit& hit : hits) {
        std::shared_ptr<TAGNetOperation> operation =
            network_->sendURL(hit.dispatchURL(), [weak, hit, callback](TAGNetOperation& finished) {
                if (auto self = weak.lock()) {
                    self->hitAnswered(hit, finished, callback);
                } else if (callback) {
                    // The dispatcher ended while the request ran: the stored hit is left
                    // untouched, but the caller still gets an answer.
                    callback(ANLDispatchOutcome::NoData);
                }
            });
        // Recorded only after sendURL returns, so the answer has to arrive on a later turn. One
        // given inside the call would find nothing to erase, and the entry added afterwards would
        // block every later dispatch.
        operations_.insert(operation);
    }
}

void TAGDispatcher::hitAnswered(const TAGHit& hit, TAGNetOperation& operation, const Callback& callback) {
    WT_ASSERT_ON_SEQUENCE(workerSequence_, "TAGDispatcher");
    const int status = operation.statusCode();
    const std::string url = hit.dispatchURL();
    const std::string named = url.empty() ? "(missing URL)" : url;
    ANLDispatchOutcome outcome;
    if (status >= 200 && status <= 299) {
        if (!url.empty()) TAGLog::verbose("Successfully sent hit: " + url);
        store_->deleteHits({hit});
        outcome = ANLDispatchOutcome::Good;
    } else if (!network_->isReachable()) {
        // Offline now, so the failure is not held against the hit: it stays queued and no failure
        // is recorded.
        outcome = ANLDispatchOutcome::NoData;
    } else if (const auto first = hit.dispatchTime();
               first && -first->timeIntervalSinceNow() > kGiveUpAfterFirstFailure) {
        // Still failing four hours after the first failure: given up, and said so.
        TAGLog::verbose("Failed to send hit, giving up after four hours of failures: " + named);
        // timeIntervalSinceNow is negative for past dates, hence the minus sign: a first failure
        // 14401 s ago gives 14401 > 14400 and ends here, while exactly 14400 does not. A hit
        // without a first failure time takes the branch below.
        store_->deleteHits({hit});
        outcome = ANLDispatchOutcome::Error;
    } else {
        TAGLog::verbose("Failed to send hit: " + named);
        store_->updateFailedHits({hit});
        outcome = ANLDispatchOutcome::Error;
    }
    // The set is keyed by shared_ptr but only a reference is at hand, so the entry is found by
    // address. Erasing may release the last owner, so `operation` must not be used after this
    // loop.
    for (auto it = operations_.begin(); it != operations_.end(); ++it) {
        if (it->get() == &operation) {
            operations_.erase(it);
            break;
        }
    }
    if (callback) callback(outcome);
}
