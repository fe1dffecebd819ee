#pragma once
// Observers called with no lock held. A notification takes the observers
// registered when it begins, lets go of the list's lock and calls them on
// the notifying thread, skipping any removed meanwhile; several threads may
// notify at once. Removing an observer waits while it runs on another
// thread, so once removal returns it is not running and never runs again;
// an observer that removes itself does not wait for itself. An observer may
// start work on another thread that adds, removes (other observers),
// notifies or reads through the same list and wait for it; it must not wait
// for another thread's removal of that very observer.

#include "platform/foundation/Mutex.h"
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace platform::http_detail {

template <class... Args>
class ObserverList {
public:
    using Observer = std::function<void(Args...)>;

    int add(Observer observer) WT_EXCLUDES(mutex_) {
        platform::MutexLock lock(mutex_);
        if (!ended_) ended_ = std::make_unique<std::condition_variable_any>();
        auto slot = std::make_shared<Slot>();
        slot->token = ++nextToken_;
        slot->observer = std::move(observer);
        slots_.push_back(std::move(slot));
        count_.store(slots_.size(), std::memory_order_release);
        return nextToken_;
    }

    void remove(int token) WT_EXCLUDES(mutex_) {
        platform::UniqueLock lock(mutex_);
        const auto found = std::find_if(slots_.begin(), slots_.end(), [token](const auto& slot) { return slot->token == token; });
        if (found == slots_.end()) return;
        const auto slot = *found;
        slots_.erase(found);
        count_.store(slots_.size(), std::memory_order_release);
        slot->removed = true;
        const auto self = std::this_thread::get_id();
        ended_->wait(lock, [&] {
            mutex_.assertHeld(); // the wait asks with the lock taken again
            return std::all_of(slot->runningOn.begin(), slot->runningOn.end(), [&](auto thread) { return thread == self; });
        });
    }

    // Whether any observer is registered (any thread, without the lock): a
    // notifier with nothing to tell skips the work of reaching their thread.
    bool empty() const { return count_.load(std::memory_order_acquire) == 0; }

    void notify(const Args&... args) WT_EXCLUDES(mutex_) {
        std::vector<std::shared_ptr<Slot>> slots;
        {
            platform::MutexLock lock(mutex_);
            slots = slots_;
        }
        for (const auto& slot : slots) {
            {
                platform::MutexLock lock(mutex_);
                if (slot->removed) continue;
                slot->runningOn.push_back(std::this_thread::get_id());
            }
            struct Ended {
                ObserverList& list;
                Slot& slot;
                ~Ended() { list.ended(slot); }
            } ended{*this, *slot};
            slot->observer(args...);
        }
    }

private:
    struct Slot {
        int token = 0;
        Observer observer;
        bool removed = false;
        std::vector<std::thread::id> runningOn; // one entry per call in progress
    };

    void ended(Slot& slot) WT_EXCLUDES(mutex_) {
        std::condition_variable_any* ended = nullptr;
        {
            platform::MutexLock lock(mutex_);
            slot.runningOn.erase(std::find(slot.runningOn.begin(), slot.runningOn.end(), std::this_thread::get_id()));
            ended = ended_.get();
        }
        ended->notify_all();
    }

    platform::Mutex mutex_;
    // Made with the first observer: most lists (a task's counters) never
    // have one, and the condition holds a block of memory of its own. Never
    // let go of before the list, so that it is read without the lock once made.
    std::unique_ptr<std::condition_variable_any> ended_ WT_GUARDED_BY(mutex_);
    std::vector<std::shared_ptr<Slot>> slots_ WT_GUARDED_BY(mutex_);
    int nextToken_ WT_GUARDED_BY(mutex_) = 0;
    std::atomic<size_t> count_{0};
};

} // namespace platform::http_detail
