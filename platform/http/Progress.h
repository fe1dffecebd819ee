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
    void setTotalUnitCount(int64_t count);
    int64_t completedUnitCount() const;
    void setCompletedUnitCount(int64_t count);
    // completed / total, 0 while the total is unknown (or not positive).
    double fractionCompleted() const;

    bool isCancellable() const;
    void setCancellable(bool cancellable);
    bool isPausable() const;
    void setPausable(bool pausable);
    bool isCancelled() const;
    bool isPaused() const;
    void setCancellationHandler(Handler handler);
    void setPausingHandler(Handler handler);
    void setResumingHandler(Handler handler);

    // Marks the work cancelled (paused, resumed) and runs the handler, once per change.
    void cancel();
    void pause();
    void resume();

    // Runs after every change of the fraction. Returns a token for removal;
    // once removal returns the observer is not running and never runs again.
    int addFractionObserver(Observer observer);
    void removeFractionObserver(int token);

private:
    void changed(double before);

    mutable platform::Mutex mutex_;
    int64_t total_ = 0;
    int64_t completed_ = 0;
    bool cancellable_ = true;
    bool pausable_ = false;
    bool cancelled_ = false;
    bool paused_ = false;
    Handler cancellationHandler_;
    Handler pausingHandler_;
    Handler resumingHandler_;

    http_detail::ObserverList<const Progress&> observers_;
};

} // namespace platform
