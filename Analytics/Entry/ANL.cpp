#include "Analytics/Entry/ANL.h"

#include "Analytics/Dispatch/ANLBatchingDispatcher.h"
#include "Analytics/Dispatch/ANLURLConnection.h"
#include "Analytics/Storage/ANLDeliveredHitMarks.h"
#include "Analytics/Entry/ANLExceptionHandler.h"
#include "Analytics/Tracking/ANLFields.h"
#include "Analytics/Tracking/ANLLog.h"
#include "Analytics/Tracking/ANLShared.h"
#include "Analytics/Tracking/ANLStringUtil.h"
#include "Analytics/Tracking/ANLTrackerImpl.h"
#include "Analytics/Tracking/ANLUsageTracker.h"

#include "platform/foundation/Date.h"
#include "platform/foundation/Directories.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/runloop/RunLoop.h"
#include "platform/runloop/Thread.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>

namespace {

platform::Mutex gFactoryMutex;
ANL::DispatcherFactory gDispatcherFactory WT_GUARDED_BY(gFactoryMutex) = ANL::defaultDispatcherFactory();

ANL::DispatcherFactory dispatcherFactory() {
    platform::MutexLock lock(gFactoryMutex);
    return gDispatcherFactory;
}

// How long a reset waits for the work queued on the analytics thread.
constexpr std::chrono::seconds kResetDrainLimit{30};

} // namespace

ANL& ANL::sharedInstance() {
    // Never destroyed: trackers and the analytics thread may use it until the process ends. Its
    // construction runs none of the application's code, so a thread asking for it meanwhile waits
    // for nothing but the SDK.
    static ANL* instance = new ANL();
    // The dispatcher is made once the instance exists, outside its construction: the factory is the
    // application's and may use the instance from any thread. The first caller makes it; the others
    // go on, and make it themselves should they need it first.
    static std::atomic<bool> started{false};
    if (!started.exchange(true) && !instance->makeDispatcher()) ANL_LOG_ERROR("Dispatcher initialization failed: (null)");
    return *instance;
}

std::shared_ptr<ANLLogger> ANL::sharedLogger() { return anl::sharedLogger(); }

std::shared_ptr<platform::Thread> ANL::thread() { return anl::sharedThread(); }

ANL::DispatcherFactory ANL::defaultDispatcherFactory() {
    return [](ANLTrackerSource trackers) -> std::shared_ptr<ANLDispatchSender> {
        return ANLBatchingDispatcher::dispatcher(std::move(trackers));
    };
}

void ANL::setDispatcherFactory(DispatcherFactory factory) {
    platform::MutexLock lock(gFactoryMutex);
    gDispatcherFactory = std::move(factory);
}

ANL::ANL() {
    // The first start of the installation, written once and never changed.
    platform::UserDefaults& defaults = platform::UserDefaults::standard();
    if (defaults.object(kFirstInitTimeStampKey).isNil()) {
        defaults.set(kFirstInitTimeStampKey, platform::Value(platform::Date::now()));
        defaults.synchronize();
    }
}

// The factory, the dispatcher it makes and the logger may all be the
// application's code, and may need this instance from any thread: none of
// them is called with the lock held.
std::shared_ptr<ANLDispatchSender> ANL::makeDispatcher() {
    bool optOut = false;
    {
        platform::MutexLock lock(mutex_);
        if (dispatcher_) return dispatcher_;
        optOut = optOut_;
    }
    DispatcherFactory factory = dispatcherFactory();
    if (!factory) return nullptr;
    // The instance is never destroyed, so the dispatcher may keep it.
    std::shared_ptr<ANLDispatchSender> made =
        factory([this](const std::string& trackingId) { return trackerWithTrackingId(trackingId); });
    if (!made) return nullptr;
    // A new dispatcher starts from the switch as it stands, not from its own
    // default, before any tracker can hand it a hit.
    if (optOut) made->optOutChanged(true);
    bool now = false;
    {
        platform::MutexLock lock(mutex_);
        // Another thread made one meanwhile: there is only ever one, and ours is dropped.
        if (dispatcher_) return dispatcher_;
        dispatcher_ = made;
        now = optOut_;
    }
    if (now != optOut) tellOptOut(made, now);
    return made;
}

void ANL::tellOptOut(const std::shared_ptr<ANLDispatchSender>& sender, bool optOut) {
    // A change made by another thread while this one was telling is told too,
    // so that what the dispatcher hears last is the switch as it stands.
    for (;;) {
        sender->optOutChanged(optOut);
        platform::MutexLock lock(mutex_);
        if (optOut_ == optOut || dispatcher_ != sender) return;
        optOut = optOut_;
    }
}

std::shared_ptr<ANLDispatchSender> ANL::dispatcher() {
    std::shared_ptr<ANLDispatchSender> dispatcher = makeDispatcher();
    if (!dispatcher) ANL_LOG_ERROR("Cannot initiate dispatcher: (null)");
    return dispatcher;
}

std::shared_ptr<ANLTracker> ANL::trackerWithName(const std::string& name, const std::string& trackingId) {
    std::string trimmed = ANLStringUtil::trim(name);
    if (trimmed.empty()) {
        ANL_LOG_ERROR("Nil or empty name supplied. Cannot create tracker.");
        return nullptr;
    }
    {
        platform::MutexLock lock(mutex_);
        ANLUsageTracker::trackAction("trackerWithName:trackingId:");
        if (auto found = trackers_.find(trimmed); found != trackers_.end()) return found->second;
    }
    // The tracker asks the dispatcher for its store while it is made.
    std::shared_ptr<ANLTrackerImpl> tracker = ANLTrackerImpl::trackerWithDispatcher(dispatcher(), trimmed);
    if (!tracker) return nullptr;
    tracker->anlSet(ANLFieldTrackingId, trackingId);
    platform::MutexLock lock(mutex_);
    // Another thread stored one under this name meanwhile: the name keeps that one.
    auto [stored, inserted] = trackers_.emplace(trimmed, tracker);
    if (inserted && !defaultTracker_.lock()) defaultTracker_ = tracker;
    return stored->second;
}

std::shared_ptr<ANLTracker> ANL::trackerWithTrackingId(const std::string& trackingId) {
    return trackerWithName(trackingId, trackingId);
}

void ANL::removeTrackerByName(const std::string& name) {
    platform::MutexLock lock(mutex_);
    ANLUsageTracker::trackAction("removeTrackerByName:");
    auto found = trackers_.find(name);
    if (found == trackers_.end()) return;
    std::shared_ptr<ANLTracker> tracker = found->second;
    trackers_.erase(tracker->name());
    if (defaultTracker_.lock() == tracker) defaultTracker_.reset();
}

std::shared_ptr<ANLTracker> ANL::defaultTracker() {
    platform::MutexLock lock(mutex_);
    ANLUsageTracker::trackAction("defaultTracker");
    return defaultTracker_.lock();
}

void ANL::setDefaultTracker(const std::shared_ptr<ANLTracker>& tracker) {
    platform::MutexLock lock(mutex_);
    ANLUsageTracker::trackAction("setDefaultTracker:");
    defaultTracker_ = tracker;
}

std::map<std::string, std::shared_ptr<ANLTracker>> ANL::trackers() {
    platform::MutexLock lock(mutex_);
    return trackers_;
}

// The forwarders call the dispatcher outside the instance's lock: the dispatcher
// may wait for the analytics thread, and work there may need the instance.
std::string ANL::clientId() {
    std::shared_ptr<ANLDispatchSender> sender = dispatcher();
    return sender ? sender->clientId() : std::string();
}

double ANL::dispatchInterval() {
    std::shared_ptr<ANLDispatchSender> sender = dispatcher();
    return sender ? sender->dispatchInterval() : 0.0;
}

void ANL::setDispatchInterval(double seconds) {
    ANLUsageTracker::trackAction("setDispatchInterval:");
    if (std::shared_ptr<ANLDispatchSender> sender = dispatcher()) sender->setDispatchInterval(seconds);
}

void ANL::dispatch() {
    ANLUsageTracker::trackAction("dispatch");
    if (std::shared_ptr<ANLDispatchSender> sender = dispatcher()) sender->dispatch();
}

void ANL::dispatchWithCompletionHandler(std::function<void(ANLDispatchOutcome)> handler) {
    ANLUsageTracker::trackAction("dispatchWithCompletionHandler:");
    if (std::shared_ptr<ANLDispatchSender> sender = dispatcher()) sender->dispatchWithCompletionHandler(std::move(handler));
}

bool ANL::trackUncaughtExceptions() {
    platform::MutexLock lock(mutex_);
    ANLUsageTracker::trackAction("trackUncaughtExceptions");
    return trackUncaughtExceptions_;
}

void ANL::setTrackUncaughtExceptions(bool track) {
    platform::MutexLock lock(mutex_);
    ANLUsageTracker::trackAction("setTrackUncaughtExceptions:");
    if (track) ANLExceptionHandler::install();
    else ANLExceptionHandler::remove();
    trackUncaughtExceptions_ = track;
}

bool ANL::dryRun() {
    platform::MutexLock lock(mutex_);
    ANLUsageTracker::trackAction("dryRun");
    return dryRun_;
}

void ANL::setDryRun(bool dryRun) {
    {
        platform::MutexLock lock(mutex_);
        ANLUsageTracker::trackAction("setDryRun:");
        dryRun_ = dryRun;
    }
    ANLURLConnection::setDryRun(dryRun);
}

bool ANL::optOut() {
    platform::MutexLock lock(mutex_);
    ANLUsageTracker::trackAction("optOut");
    return optOut_;
}

void ANL::setOptOut(bool optOut) {
    std::shared_ptr<ANLDispatchSender> sender;
    {
        platform::MutexLock lock(mutex_);
        ANLUsageTracker::trackAction("setOptOut:");
        optOut_ = optOut;
        sender = dispatcher_;
    }
    if (sender) tellOptOut(sender, optOut);
}

std::shared_ptr<ANLLogger> ANL::logger() { return anl::sharedLogger(); }

void ANL::setLogger(std::shared_ptr<ANLLogger> logger) {
    if (anl::replaceSharedLogger(std::move(logger))) ANLUsageTracker::trackAction("setLogger:");
}

void ANL::reset() {
    std::shared_ptr<ANLDispatchSender> dropped;
    {
        platform::MutexLock lock(mutex_);
        ANLUsageTracker::trackAction("setDispatchInterval:");
        trackers_.clear();
        defaultTracker_.reset();
        dropped = std::move(dispatcher_);
        dispatcher_.reset();
    }
    // Stops the periodic dispatch of the dispatcher being dropped; none is made just for that.
    if (dropped) dropped->setDispatchInterval(-1.0);
    dropped.reset();
    // Outside the lock: let everything queued on the analytics thread run
    // (on that thread itself there is nothing to wait for).
    std::shared_ptr<platform::RunLoop> loop = thread()->runLoop();
    if (!loop->isCurrent()) {
        auto drained = std::make_shared<std::promise<void>>();
        std::future<void> done = drained->get_future();
        loop->perform([drained] { drained->set_value(); });
        // Bounded: a thread stuck on a busy store must not hold the caller for ever.
        if (done.wait_for(kResetDrainLimit) != std::future_status::ready)
            ANL_LOG_ERROR("The analytics thread is busy; resetting without waiting for it");
    }
    // The hit stores start afresh. Their journals go too: a journal left
    // beside a new database of the same name would be replayed into it; and
    // so do their delivered-hit marks, which no new store names.
    const std::string library = platform::Directories::library();
    for (const char* store : {"analytics-v2.sql", "analytics-v3.sql"}) {
        for (const char* suffix : {"", "-journal", "-wal", "-shm", ANLDeliveredHitMarks::kFileSuffix}) {
            std::error_code ignored;
            std::filesystem::remove(library + "/" + store + suffix, ignored);
        }
    }
}
