#pragma once
// Progress of one piece of work: completed against total units, a fraction
// that can be observed, and cancel, pause and resume requests passed on to
// handlers. Thread-safe; observers and handlers run on the thread that
// changed the counts (or asked), with none of its locks held.

#include "platform/foundation/Mutex.h"
#include "platform/http/ObserverList.h"

#include <cstdint>
#include <functional>
#include <mutex>

namespace platform {

class Progress {
public:
    using Handler = std::function<void()>;
    using Observer = std::function<void(const Progress&)>;

    Progress() = default;
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    int64_t totalUnitCount() const;
    void setTotalUnitCount(int64_t count) WT_EXCLUDES(mutex_);
    void setCompletedUnitCount(int64_t count) WT_EXCLUDES(mutex_);
    // completed / total, 0 while the total is unknown (or not positive).
    double fractionCompleted() const;

    bool isCancellable() const;
    void setCancellable(bool cancellable);
    bool isPausable() const;
    void setPausable(bool pausable);
    bool isCancelled() const;
    void setCancellationHandler(Handler handler);
    void setPausingHandler(Handler handler);
    void setResumingHandler(Handler handler);

    // Marks the work cancelled (paused, resumed) and runs the handler, once per change.
    void cancel() WT_EXCLUDES(mutex_);
    void pause() WT_EXCLUDES(mutex_);
    void resume() WT_EXCLUDES(mutex_);

    // Runs after every change of the fraction. Returns a token for removal;
    // once removal returns the observer is not running and never runs again.
    int addFractionObserver(Observer observer);
    void removeFractionObserver(int token);

private:
    void changed(double before);

    mutable platform::Mutex mutex_;
    int64_t total_ WT_GUARDED_BY(mutex_) = 0;
    int64_t completed_ WT_GUARDED_BY(mutex_) = 0;
    bool cancellable_ WT_GUARDED_BY(mutex_) = true;
    bool pausable_ WT_GUARDED_BY(mutex_) = false;
    bool cancelled_ WT_GUARDED_BY(mutex_) = false;
    bool paused_ WT_GUARDED_BY(mutex_) = false;
    Handler cancellationHandler_ WT_GUARDED_BY(mutex_);
    Handler pausingHandler_ WT_GUARDED_BY(mutex_);
    Handler resumingHandler_ WT_GUARDED_BY(mutex_);

    http_detail::ObserverList<const Progress&> observers_;
};

} // namespace platform
