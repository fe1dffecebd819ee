/*
 * Keeps hits, each a URL with its timestamps, in an object store whose context is used only on the
 * worker thread. Public calls pack their work into onWorker(); those that add, delete or mark hits
 * end in save(), which trims the store, writes it and refreshes the has-hits flag. Fetches refresh
 * the same flag and answer through a completion on the worker thread. The flag's observer hears
 * changes only. Without a context, changes are skipped and a fetch answers nullopt.
 */
#include "TagManager/Delivery/TAGDataProvider.h"

#include "TagManager/Delivery/TAGDispatchUtil.h"
#include "TagManager/Delivery/TAGModel.h"
#include "TagManager/Util/TAGLog.h"

#include "platform/foundation/NotificationCenter.h"
#include "platform/runloop/RunLoop.h"
#include "platform/runloop/Thread.h"
#include "platform/store/ObjectContext.h"

namespace {

// Gives nullopt for an unset value as well as for one that is not a date. A new hit has no
// dispatch times, so both of those read as nullopt until updateFailedHits() sets them.
std::optional<platform::Date> dateOf(const platform::ManagedObject& object, const char* key) {
    const platform::Value value = object.valueForKey(key);
    if (const platform::Date* date = value.asDate()) return *date;
    return std::nullopt;
}

} // namespace

std::string TAGHit::dispatchURL() const {
    const platform::Value value = object_->valueForKey("dispatchURL");
    const std::string* text = value.asString();
    return text ? *text : std::string();
}
std::optional<platform::Date> TAGHit::timestamp() const { return dateOf(*object_, "timestamp"); }
std::optional<platform::Date> TAGHit::dispatchTime() const { return dateOf(*object_, "dispatchTime"); }
std::optional<platform::Date> TAGHit::lastDispatchTime() const { return dateOf(*object_, "lastDispatchTime"); }

std::shared_ptr<TAGDataProvider> TAGDataProvider::create(std::string path) {
    std::shared_ptr<TAGDataProvider> provider(
        new TAGDataProvider(path.empty() ? TAGDispatchUtil::databaseFullPath("TM.sql") : std::move(path)));
    // The observers hold the provider weakly; a strong reference would let the notification centre
    // keep it alive, and the destructor that removes them would not run.
    std::weak_ptr<TAGDataProvider> weak = provider;
    std::vector<uint64_t> exitObservers;
    for (const char* name : {kTAGApplicationWillResignActiveNotification, kTAGApplicationWillTerminateNotification}) {
        exitObservers.push_back(platform::NotificationCenter::defaultCenter().addObserver(
            name, nullptr, [weak](const platform::Notification&) {
                if (auto strong = weak.lock()) strong->onExit();
            }));
    }
    {
        platform::MutexLock guard(provider->observerLock_);
        provider->exitObservers_ = std::move(exitObservers);
    }
    // This cannot move into the constructor: onWorker() uses shared_from_this(), which needs a
    // shared_ptr that already owns the object. Handing it over before returning puts the open
    // ahead of any work the caller adds.
    provider->onWorker([](TAGDataProvider& self) { self.open(); });
    return provider;
}

TAGDataProvider::TAGDataProvider(std::string path) : path_(std::move(path)) {
    // Made on the caller's thread: it belongs to the worker thread, where its first work runs.
    WT_DETACH_SEQUENCE(workerSequence_);
}

TAGDataProvider::~TAGDataProvider() {
    for (uint64_t token : exitObservers_) platform::NotificationCenter::defaultCenter().removeObserver(token);
    // The context belongs to the worker thread: it is let go there.
    if (context_) {
        // onWorker() is no use here, because shared_from_this() throws once the last reference is
        // gone. The context is moved into the lambda instead, which touches nothing of the dying
        // provider, saves what is pending and releases the context on its own thread.
        TAGDispatchUtil::background([context = std::move(context_)]() mutable {
            if (context->hasChanges()) context->save();
            context.reset();
        }, false);
    }
}

// The captured reference keeps the provider alive until the body has run. Exceptions are logged
// and stop here, so one failed operation does not keep later ones from running.
void TAGDataProvider::onWorker(std::function<void(TAGDataProvider&)> body, bool wait) {
    std::shared_ptr<TAGDataProvider> self = shared_from_this();
    TAGDispatchUtil::background([self, body = std::move(body)] {
        WT_ASSERT_ON_SEQUENCE(self->workerSequence_, "TAGDataProvider");
        try {
            body(*self);
        } catch (const std::exception& exception) {
            TAGLog::warning(std::string("Hit store: ") + exception.what());
        } catch (...) {
            TAGLog::warning("Hit store: an operation failed");
        }
    }, wait);
}

void TAGDataProvider::open() {
    WT_ASSERT_ON_SEQUENCE(workerSequence_, "TAGDataProvider");
    context_ = TAGModel::contextWithPath(path_);
    // The first dispatch looks into the store, whatever it holds.
    setHasHits(true);
}

// The new observer is not told the current value; it hears the next change.
void TAGDataProvider::setHasHitsObserver(std::function<void(bool)> observer) {
    platform::MutexLock guard(observerLock_);
    hasHitsObserver_ = std::move(observer);
}

void TAGDataProvider::setHasHits(bool value) {
    // The exchange sets the flag and reads the old value in one step, so of two threads setting
    // the same new value only one goes on to notify.
    if (hasHits_.exchange(value) == value) return;
    std::function<void(bool)> observer;
    {
        platform::MutexLock guard(observerLock_);
        // Copied under the lock and called outside it, so an observer can replace itself through
        // setHasHitsObserver() without deadlock.
        observer = hasHitsObserver_;
    }
    if (observer) observer(value);
}

void TAGDataProvider::addHitWithURLString(const std::string& url) {
    onWorker([url](TAGDataProvider& self) {
        WT_ASSERT_ON_SEQUENCE(self.workerSequence_, "TAGDataProvider");
        if (!self.context_) return;
        platform::ErrorPtr error;
        platform::ManagedObjectPtr hit = self.context_->insertObject("TAGHit", &error);
        if (!hit) {
            TAGLog::warning("Hit store: cannot add a hit: " + (error ? error->description() : std::string()));
            return;
        }
        hit->setValueForKey(platform::Value(url), "dispatchURL");
        hit->setValueForKey(platform::Value(platform::Date::now()), "timestamp");
        self.save();
    });
}

// The completion gets nullopt when there is no context or the fetch failed, and an empty list when
// no hit matched, so callers can tell the two apart.
void TAGDataProvider::fetch(uint32_t limit, std::optional<platform::Date> lastDispatchedBefore,
                            std::function<void(std::optional<TAGHitList>)> completion) {
    onWorker([limit, lastDispatchedBefore, completion = std::move(completion)](TAGDataProvider& self) {
        WT_ASSERT_ON_SEQUENCE(self.workerSequence_, "TAGDataProvider");
        std::optional<TAGHitList> hits;
        if (self.context_) {
            const platform::FetchRequest request = lastDispatchedBefore
                                                       ? TAGModel::requestHitsWithLimit(limit, *lastDispatchedBefore)
                                                       : TAGModel::requestHitsWithLimit(limit);
            platform::ErrorPtr error;
            if (auto objects = self.context_->fetch(request, &error)) {
                hits.emplace();
                for (auto& object : *objects) hits->emplace_back(std::move(object));
            } else {
                TAGLog::warning("Hit store: fetch failed: " + (error ? error->description() : std::string()));
            }
        }
        bool any = hits && !hits->empty();
        // Hits tried less than 120 s ago are still waiting: the queue is not
        // empty because none of them is due yet, and the timer must keep
        // running for their retry.
        if (hits && !any && lastDispatchedBefore) {
            // If 3 stored hits were all tried 30 s ago, the fetch returns none but the count is 3,
            // and the flag stays true.
            const std::optional<size_t> count = self.hitCount();
            any = count && *count != 0;
        }
        // Set before the completion runs, so code called from there already sees the new state.
        // The list is moved away on the next line, which is why its emptiness was worked out
        // earlier.
        self.setHasHits(any);
        if (completion) completion(std::move(hits));
    });
}

void TAGDataProvider::fetchHitsWithLimit(uint32_t limit, std::function<void(std::optional<TAGHitList>)> completion) {
    fetch(limit, std::nullopt, std::move(completion));
}

void TAGDataProvider::fetchNotRecentlyAttemptedHitsWithLimit(
    uint32_t limit, std::function<void(std::optional<TAGHitList>)> completion) {
    // The cutoff is taken when the call is made, not when the worker gets to it. With an interval
    // of 120 s and a call at 12:02:00 it is 12:00:00: a hit last tried at 11:59:50 is due, one
    // tried at 12:01:00 is not.
    fetch(limit, platform::Date::now().addingTimeInterval(-kRecentAttemptInterval), std::move(completion));
}

void TAGDataProvider::deleteHits(const TAGHitList& hits) {
    onWorker([hits](TAGDataProvider& self) {
        WT_ASSERT_ON_SEQUENCE(self.workerSequence_, "TAGDataProvider");
        if (!self.context_) return;
        for (const TAGHit& hit : hits) self.context_->deleteObject(hit.object());
        self.save();
    });
}

void TAGDataProvider::updateFailedHits(const TAGHitList& hits) {
    onWorker([hits](TAGDataProvider& self) {
        WT_ASSERT_ON_SEQUENCE(self.workerSequence_, "TAGDataProvider");
        if (!self.context_) return;
        const platform::Date now = platform::Date::now();
        for (const TAGHit& hit : hits) {
            // The first failed attempt is recorded once and kept, while the last attempt is
            // overwritten every time. After failures at 10:00 and 10:05 the hit holds 10:00 and
            // 10:05; a third at 10:10 changes only the second value.
            if (!hit.dispatchTime()) hit.object()->setValueForKey(platform::Value(now), "dispatchTime");
            hit.object()->setValueForKey(platform::Value(now), "lastDispatchTime");
        }
        self.save();
    });
}

// Waits for the worker, so pending changes are handled before the notification handler returns and
// the application goes on to suspend or quit.
void TAGDataProvider::onExit() {
    onWorker([](TAGDataProvider& self) { self.save(); }, true);
}

// The empty body is queued behind earlier work, so the wait ends only after that work has run.
void TAGDataProvider::waitUntilIdle() {
    onWorker([](TAGDataProvider&) {}, true);
}

void TAGDataProvider::save() {
    WT_ASSERT_ON_SEQUENCE(workerSequence_, "TAGDataProvider");
    if (!context_ || !context_->hasChanges()) return;
    // Trimming comes before the write so that its deletions go out in the same save. With nothing
    // changed, the return above skips both.
    deleteExcessHits();
    platform::ErrorPtr error;
    if (!context_->save(&error)) {
        TAGLog::warning("Hit store: save failed: " + (error ? error->description() : std::string()));
    }
    const std::optional<size_t> count = hitCount();
    setHasHits(count && *count != 0);
}

// Limit 0 stands for no limit here, so this counts all hits. The context must not be null; callers
// check that first. Nullopt means the count failed, which is different from 0.
std::optional<size_t> TAGDataProvider::hitCount() {
    WT_ASSERT_ON_SEQUENCE(workerSequence_, "TAGDataProvider");
    return context_->count(TAGModel::requestHitsWithLimit(0));
}

// Applies the age limit first and the count limit second; a limit of 0 switches that step off. The
// objects are only marked deleted in the context, and save() writes the result. False means a
// lookup failed, though deletions already made stay.
bool TAGDataProvider::deleteExcessHits() {
    WT_ASSERT_ON_SEQUENCE(workerSequence_, "TAGDataProvider");
    bool succeeded = true;
    if (const double age = maxHitAge(); age != 0) {
        platform::FetchRequest old = TAGModel::requestHitsWithLimit(0);
        // With a maximum age of 3600 s, a hit stamped exactly 3600 s ago or earlier is deleted.
        old.predicate = platform::Predicate::compare("timestamp", platform::Predicate::Operator::LessOrEqual,
                                                     platform::Value(platform::Date::now().addingTimeInterval(-age)));
        if (auto expired = context_->fetch(old)) {
            for (const auto& hit : *expired) context_->deleteObject(hit);
        } else {
            succeeded = false;
        }
    }
    if (const uint32_t limit = maxHitCount(); limit != 0) {
        const std::optional<size_t> count = hitCount();
        if (!count) return false;
        if (*count > limit) {
            // Only the surplus is fetched: 2050 hits against a limit of 2000 ask for 50. The check
            // above ensures that the subtraction is at least 1, which matters because a limit of 0
            // would fetch everything.
            if (auto excess = context_->fetch(TAGModel::requestHitsWithLimit(static_cast<uint32_t>(*count - limit)))) {
                for (const auto& hit : *excess) context_->deleteObject(hit);
            } else {
                succeeded = false;
            }
        }
    }
    return succeeded;
}
