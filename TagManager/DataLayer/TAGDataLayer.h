#pragma once
// The tag manager's one shared map of values. Updates are pushed as maps,
// merged deeply into the model, and heard by every listener; readers get
// values back by dotted key. An update that carries a lifetime under
// "tm" -> "lifetime" is also saved, flattened, to the persistent store, and a
// new data layer pushes the saved pairs back before any other push proceeds.
//
// Threads: push() from any thread. Updates are merged and told to the
// listeners one at a time, in the order they were pushed, by one thread at a
// time (the turn): a push made when no turn is in progress takes the turn and
// returns once everything queued meanwhile is done too; pushes made by
// listeners (on the thread of the turn) are queued and merged in order once
// the update in progress and its listeners are done; a push made on another
// thread during a turn is handed to it and returns at once. No lock of the
// data layer is held while a listener or a block runs, so a listener may wait
// for another thread that uses the data layer. get() copies its answer, so
// callers never share the model's containers.
//
// A listener loop is a chain of pushes each made while the one before it was
// heard, on the turn's thread: a push from outside the turn (any thread's
// own, or one handed over) starts at depth 0, and a push made while work of
// depth d runs has depth d + 1. A push deeper than kMaximumPushDepth is
// dropped and logged as an error on the looping thread, which ends the loop;
// nothing is thrown and nothing else queued is touched, so the other threads
// never see a loop they did not make. An exception escaping a listener or a
// block is logged at that boundary too: it never ends the turn early, leaves
// the queue waiting, or reaches the thread whose push took the turn.

#include "platform/foundation/Mutex.h"
#include "TagManager/DataLayer/TAGDataLayerPersistentStore.h"
#include "platform/foundation/Value.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

class TAGDataLayerListener {
public:
    virtual ~TAGDataLayerListener() = default;
    // One update, exactly as it was pushed.
    virtual void changed(const platform::Value& update) = 0;
};

class TAGDataLayer : public std::enable_shared_from_this<TAGDataLayer> {
public:
    // Deepest chain of pushes made by listeners (and blocks) hearing the
    // push before them; one deeper is a loop.
    static constexpr int kMaximumPushDepth = 500;

    // Starts restoring the store's saved values; a null store saves nothing
    // and the data layer is ready on return.
    static std::shared_ptr<TAGDataLayer> create(std::shared_ptr<TAGDataLayerPersistentStore> store = nullptr);

    // Waits until the saved values are restored, then merges the update (a
    // dictionary). A push deeper than kMaximumPushDepth is dropped (logged).
    void push(const platform::Value& update) WT_EXCLUDES(listenersLock_, modelLock_, queueLock_);
    void pushValue(const platform::Value& value, const std::string& key)
        WT_EXCLUDES(listenersLock_, modelLock_, queueLock_);
    // A copy of the value under the dotted key; nil when absent, null when a
    // null lies on the way.
    platform::Value get(const std::string& key) const;
    void registerListener(const std::shared_ptr<TAGDataLayerListener>& listener);
    void unregisterListener(const std::shared_ptr<TAGDataLayerListener>& listener);
    // Pushes null under the prefix, then has the store forget it.
    void clearPersistentKeysWithPrefix(const std::string& prefix);
    bool persistentStoreLoaded() const { return loaded_; }
    // Runs the block in the turn, as listeners run (after waiting for the
    // restore, as a push does): at once on the thread of the turn (from a
    // listener), else in push order, on this thread when no turn is in
    // progress, on the thread of the turn (after this returns) when one is. The
    // block owns what it uses.
    void runWhilePushing(std::function<void()> block) WT_EXCLUDES(listenersLock_, modelLock_, queueLock_);

    // As a list element of an update: leave the model's element at this index alone.
    static const platform::Value& objectNotPresent();
    // "a.b" and v give {a: {b: v}}.
    static platform::Value expandKey(const std::string& key, const platform::Value& value);
    // "250" (ms), "30 s", "2m", "1h", "1d": milliseconds, saturating; nullopt
    // (logged) for anything else or a value that is not positive.
    static std::optional<uint64_t> parseLifetime(std::string_view text);
    // Leaf pairs of an update by dotted path; "tm.lifetime" is left out.
    static std::vector<TAGKeyValue> flattenMap(const platform::Value& update);

private:
    explicit TAGDataLayer(std::shared_ptr<TAGDataLayerPersistentStore> store);
    void loadSavedMaps();
    void onKeyValuesLoaded(const std::vector<TAGKeyValue>& keyValues)
        WT_EXCLUDES(listenersLock_, modelLock_, queueLock_);
    void pushWithoutWaitingForSaved(const platform::Value& update)
        WT_EXCLUDES(listenersLock_, modelLock_, queueLock_);
    void waitForRestore();
    // An update (or a block, with the update nil) waiting for the turn.
    struct Work {
        platform::Value update;
        std::function<void()> block;
        // How many pushes, each heard in the turn, led to this one.
        int depth = 0;
    };
    void perform(Work work) WT_EXCLUDES(listenersLock_, modelLock_, queueLock_);
    void runTurn() WT_EXCLUDES(listenersLock_, modelLock_, queueLock_);
    void processUpdate(const platform::Value& update) WT_EXCLUDES(listenersLock_, modelLock_, queueLock_);
    void notifyListeners(const platform::Value& update) WT_EXCLUDES(listenersLock_, modelLock_, queueLock_);
    void savePersistentlyIfNeeded(const platform::Value& update);

    mutable platform::Mutex listenersLock_;
    std::vector<std::shared_ptr<TAGDataLayerListener>> listeners_ WT_GUARDED_BY(listenersLock_);
    mutable platform::Mutex modelLock_;
    platform::Value model_ WT_GUARDED_BY(modelLock_);
    platform::Mutex queueLock_;
    std::deque<Work> queue_ WT_GUARDED_BY(queueLock_);
    std::thread::id turnThread_ WT_GUARDED_BY(queueLock_); // none between turns
    int turnDepth_ WT_GUARDED_BY(queueLock_) = 0;          // the depth of the work the turn runs
    std::shared_ptr<TAGDataLayerPersistentStore> store_;
    platform::Mutex loadedLock_;
    std::condition_variable_any loadedCondition_;
    std::atomic<bool> loaded_{false};
    // The thread delivering the saved values: its pushes (a listener's) must not wait for themselves.
    std::atomic<std::thread::id> restoringThread_{};
};
