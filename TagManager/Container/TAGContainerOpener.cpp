/*
 * Opens a container by id, or joins an open of that id already under way, and hands the result to
 * whoever asked. The first opener puts its notifier in a process-wide waiting list, opens the
 * container with a callback and sets a timer; the callback or the timer, whichever comes first,
 * takes the list out and tells those in it. Later openers of the id add to that list and do
 * nothing more. The waiting list has its own lock, and notifiers are called with neither that lock
 * nor the opener's held.
 */
#include "TagManager/Container/TAGContainerOpener.h"

#include "TagManager/Container/TAGContainer.h"
#include "TagManager/Container/TAGManager.h"
#include "TagManager/Util/TAGLog.h"

#include "platform/foundation/Clock.h"
#include "platform/runloop/RunLoop.h"
#include "platform/runloop/Timer.h"

#include <map>
#include <vector>

namespace {

using NotifierList = std::vector<std::shared_ptr<TAGContainerOpenerNotifier>>;

// Per container id, the notifiers waiting for the opener that started the load.
platform::Mutex& waitingLock() {
    static platform::Mutex lock;
    return lock;
}
// An id has an entry from the moment an opener takes charge of its load until callNotifiers takes
// the list out, so the entry itself tells later openers to join.
std::map<std::string, NotifierList>& waiting() WT_REQUIRES(waitingLock()) {
    // Never destroyed: read on any thread until the process ends.
    static auto* lists = new std::map<std::string, NotifierList>;
    return *lists;
}

class ContainerFutureImpl : public TAGContainerFuture {
public:
    std::shared_ptr<TAGContainer> get() override {
        // In slices of 0.1 s, so that what the run loop delivers (the opener's
        // timer, the container's fetch) keeps going on this thread.
        while (!isDone()) platform::RunLoop::current()->runUntil([this] { return isDone(); }, 0.1);
        // The lock pairs with set(). The result is null if the notification carried no container.
        platform::MutexLock guard(lock_);
        return container_;
    }
    bool isDone() const override { return done_.load(); }
    void set(const std::shared_ptr<TAGContainer>& container) {
        platform::MutexLock guard(lock_);
        // Stored before the flag goes up, so a thread that sees isDone() finds the container in
        // place.
        container_ = container;
        done_ = true;
    }

private:
    mutable platform::Mutex lock_;
    std::shared_ptr<TAGContainer> container_ WT_GUARDED_BY(lock_);
    std::atomic<bool> done_{false};
};

class FutureNotifier : public TAGContainerOpenerNotifier {
public:
    explicit FutureNotifier(std::shared_ptr<ContainerFutureImpl> future) : future_(std::move(future)) {}
    void containerAvailable(const std::shared_ptr<TAGContainer>& container) override { future_->set(container); }

private:
    // Shared with the caller, so the future is still there to be set if the caller has dropped its
    // copy.
    std::shared_ptr<ContainerFutureImpl> future_;
};

} // namespace

// Ends the wait on a successful load, saved or fetched, or on a failed fetch. Its strong pointer
// keeps the opener alive, since openContainerWithId lets go of its own on return.
class TAGContainerOpener::WaitForNonDefaultRefresh : public TAGContainerCallback {
public:
    explicit WaitForNonDefaultRefresh(std::shared_ptr<TAGContainerOpener> opener) : opener_(std::move(opener)) {}
    void containerRefreshBegin(TAGContainer&, int32_t) override {}
    void containerRefreshSuccess(TAGContainer& container, int32_t) override { notify(container); }
    void containerRefreshFailure(TAGContainer& container, int32_t, int32_t refreshType) override {
        // Other failures are passed over and the wait goes on. After a failed network refresh the
        // waiters get the container as it stands.
        if (refreshType == kTAGRefreshTypeNetwork) notify(container);
    }

protected:
    void notify(TAGContainer& container) { opener_->callNotifiers(container.shared_from_this()); }
    std::shared_ptr<TAGContainerOpener> opener_;
};

class TAGContainerOpener::WaitForFresh : public TAGContainerOpener::WaitForNonDefaultRefresh {
public:
    WaitForFresh(std::shared_ptr<TAGContainerOpener> opener, double oldestTimeToBeFresh)
        : WaitForNonDefaultRefresh(std::move(opener)), oldestTimeToBeFresh_(oldestTimeToBeFresh) {}
    void containerRefreshSuccess(TAGContainer& container, int32_t refreshType) override {
        // A fetched copy counts whatever its time. For a saved one both sides are in milliseconds:
        // with a 12 h period and an open at 100,000 s, the limit is 100,000,000 - 43,200,000 =
        // 56,800,000, and a copy saved at exactly that time is too old.
        if (refreshType == kTAGRefreshTypeNetwork || container.lastRefreshTime() > oldestTimeToBeFresh_) notify(container);
    }

private:
    const double oldestTimeToBeFresh_;
};

TAGContainerOpener::TAGContainerOpener(std::string containerId, std::shared_ptr<TAGManager> manager,
                                       std::optional<double> timeout,
                                       std::shared_ptr<TAGContainerOpenerNotifier> notifier)
    : containerId_(std::move(containerId)), manager_(std::move(manager)), timeout_(timeout.value_or(kDefaultTimeout)),
      notifier_(std::move(notifier)) {
    // Only a warning: the value is used as given, so 2000 meant as milliseconds waits 2000 s.
    if (timeout_ >= 100.0)
        TAGLog::warningFormat("Excessive timeout detected (%f). Timeout should be in seconds.", timeout_);
}

std::shared_ptr<TAGContainerFuture> TAGContainerOpener::openContainerWithId(const std::string& containerId,
                                                                            const std::shared_ptr<TAGManager>& manager,
                                                                            int32_t openType,
                                                                            std::optional<double> timeout) {
    // Checked here as well as in the overload below, which returns nothing and so could not tell
    // this caller that its future will not be set.
    if (containerId.empty()) {
        TAGLog::error("containerId must be non-nil");
        return nullptr;
    }
    if (!manager) {
        TAGLog::error("tagManager must be non-nil");
        return nullptr;
    }
    auto future = std::make_shared<ContainerFutureImpl>();
    openContainerWithId(containerId, manager, openType, timeout, std::make_shared<FutureNotifier>(future));
    return future;
}

void TAGContainerOpener::openContainerWithId(const std::string& containerId, const std::shared_ptr<TAGManager>& manager,
                                             int32_t openType, std::optional<double> timeout,
                                             std::shared_ptr<TAGContainerOpenerNotifier> notifier) {
    if (containerId.empty()) return TAGLog::error("containerId must be non-nil");
    if (!manager) return TAGLog::error("tagManager must be non-nil");
    if (!notifier) return TAGLog::error("notifier must be non-nil");
    // The constructor is private, so make_shared cannot reach it. The shared pointer must exist
    // before openWithRefreshType, which calls shared_from_this().
    std::shared_ptr<TAGContainerOpener> opener(
        new TAGContainerOpener(containerId, manager, timeout, std::move(notifier)));
    opener->openWithRefreshType(openType == kOpenTypePreferNonDefault ? 0 : 1);
}

void TAGContainerOpener::openWithRefreshType(int32_t refreshType) {
    const double start = platform::Clock::unixNow();
    // Asked before the waiting list's lock is taken: the manager's and the
    // containers' locks are never taken while holding it.
    std::shared_ptr<TAGContainer> existing = manager_->getContainerById(containerId_);
    {
        platform::MutexLock guard(waitingLock());
        // The joining opener's own refresh type and time-out go unused: if the first has 2 s and
        // this one joins after 1.5 s asking for 10 s, it is still told after about 0.5 s at the
        // latest.
        if (auto list = waiting().find(containerId_); list != waiting().end()) {
            // Another opener is waiting for this id: its notification reaches this one too.
            list->second.push_back(std::move(notifier_));
            return;
        }
        // Entered before the container is opened, so a callback that comes during
        // openContainerById finds the list.
        if (!existing) waiting()[containerId_] = {notifier_};
    }
    // An open container is handed over at once, inside this call, whatever its age and the type
    // asked for.
    if (existing) {
        {
            platform::MutexLock guard(lock_);
            container_ = existing;
        }
        notifier_->containerAvailable(existing);
        notifier_.reset();
        return;
    }
    notifier_.reset();
    // The container is opened outside the waiting list's lock: its callbacks
    // take that lock while holding the container's own.
    std::shared_ptr<TAGContainerCallback> wait;
    if (refreshType == 1)
        wait = std::make_shared<WaitForFresh>(shared_from_this(), start * 1000.0 - TAGContainer::kRefreshPeriodOnSuccess);
    else
        wait = std::make_shared<WaitForNonDefaultRefresh>(shared_from_this());
    std::shared_ptr<TAGContainer> opened = manager_->openContainerById(containerId_, wait);
    // Opened meanwhile by a direct call of the manager: whatever is open under
    // the id is the answer, so no waiter is left without one.
    if (!opened) opened = manager_->getContainerById(containerId_);
    {
        platform::MutexLock guard(lock_);
        container_ = opened;
    }
    auto self = shared_from_this();
    // Time spent opening counts against the time-out: of 2 s, 0.5 s spent leaves 1.5 s, and 3 s
    // spent gives 0 rather than a negative delay. The timer sits on the run loop of the opening
    // thread, which must turn for the time-out to come.
    const double remaining = std::max(0.0, timeout_ - (platform::Clock::unixNow() - start));
    // The timer holds the opener until it fires.
    platform::RunLoop::current()->addTimer(platform::Timer::create(remaining, false, [self](platform::Timer&) {
        std::shared_ptr<TAGContainer> container;
        {
            // Copied out so that the lock is free again when callNotifiers takes it.
            platform::MutexLock guard(self->lock_);
            container = self->container_;
        }
        self->callNotifiers(container);
    }));
}

void TAGContainerOpener::callNotifiers(const std::shared_ptr<TAGContainer>& container) {
    {
        platform::MutexLock guard(lock_);
        // The callback and the timer can both arrive; the first to set the flag does the work and
        // the other leaves here.
        if (haveNotified_) return;
        haveNotified_ = true;
    }
    NotifierList list;
    {
        platform::MutexLock guard(waitingLock());
        if (auto found = waiting().find(containerId_); found != waiting().end()) {
            // Taken out and erased under one lock: another opener either got into this list and is
            // told below, or finds no entry and goes its own way.
            list = std::move(found->second);
            waiting().erase(found);
        }
    }
    // Called without a lock, so a notifier may open the same id again from here.
    for (const auto& notifier : list)
        if (notifier) notifier->containerAvailable(container);
}
