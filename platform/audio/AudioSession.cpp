/*
 * Keeps the session's settings behind one mutex and delivers permission answers and volume changes
 * on a single worker thread. A request copies the values it needs under the lock and posts a job;
 * the worker runs jobs in order with the lock released, so callbacks can call the session again.
 * The first post starts the thread, and the destructor joins it after the queued jobs have run.
 * drain waits for the worker, or runs the queue itself when called on it.
 */
#include "platform/audio/AudioSession.h"
#include "platform/foundation/Mutex.h"

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace platform {

struct AudioSession::State {
    mutable platform::Mutex mutex;
    std::condition_variable_any wake;
    std::condition_variable_any idle;
    std::deque<std::function<void()>> work WT_GUARDED_BY(mutex);
    int running WT_GUARDED_BY(mutex) = 0; // jobs in progress: one, and those a drain runs inside it
    bool quitting WT_GUARDED_BY(mutex) = false;
    bool active WT_GUARDED_BY(mutex) = false;
    bool granted WT_GUARDED_BY(mutex) = true;
    float volume WT_GUARDED_BY(mutex) = 1.0f;
    int nextToken WT_GUARDED_BY(mutex) = 1;
    std::map<int, std::function<void(float)>> observers WT_GUARDED_BY(mutex);
    std::thread thread WT_GUARDED_BY(mutex); // started on first use

    void post(std::function<void()> job) {
        platform::MutexLock lock(mutex);
        // The new thread blocks on the mutex until this function returns, so it finds the job
        // already queued.
        if (!thread.joinable())
            thread = std::thread([this] { serve(); });
        work.push_back(std::move(job));
        wake.notify_one();
    }

    void serve() {
        platform::UniqueLock lock(mutex);
        for (;;) {
            wake.wait(lock, [this] {
                mutex.assertHeld(); // the wait asks with the lock taken again
                return quitting || !work.empty();
            });
            // Quitting alone does not end the loop: jobs still queued are run first.
            if (work.empty())
                return;
            runQueued();
        }
    }

    // Runs the queued jobs in order, each with the lock let go.
    void runQueued() WT_REQUIRES(mutex) {
        while (!work.empty()) {
            // The job leaves the queue before it runs, so a drain called from inside it cannot run
            // it again.
            auto job = std::move(work.front());
            work.pop_front();
            // Raised before unlocking, or a drain on another thread could see an empty queue while
            // the last job is still in progress.
            ++running;
            mutex.unlock();
            job();
            mutex.lock();
            --running;
        }
        // A nested run does not signal: the outer job holds the count at 1, the inner one takes it
        // to 2 and back to 1. Only the outer loop reaches 0.
        if (running == 0)
            idle.notify_all();
    }

    // Before the first post the thread has the default id, which matches no running thread.
    bool onOwnThread() const WT_REQUIRES(mutex) { return thread.get_id() == std::this_thread::get_id(); }
};

AudioSession& AudioSession::shared() {
    static AudioSession session;
    return session;
}

AudioSession::AudioSession() : state_(std::make_unique<State>()) {
    // Only the exact text "denied" refuses; any other value grants.
    if (const char* p = std::getenv("WT_AUDIO_RECORD_PERMISSION"))
        state_->granted = std::string(p) != "denied";
    if (const char* v = std::getenv("WT_AUDIO_OUTPUT_VOLUME")) {
        char* end = nullptr;
        const float value = std::strtof(v, &end);
        // Text without a leading number, values outside 0..1 and NaN leave the default. Trailing
        // text is ignored, so "0.5x" gives 0.5.
        if (end != v && value >= 0.0f && value <= 1.0f)
            state_->volume = value;
    }
}

AudioSession::~AudioSession() {
    {
        // The lock must be released before the join, because the worker needs it to wake and
        // finish.
        platform::MutexLock lock(state_->mutex);
        state_->quitting = true;
        state_->wake.notify_all();
    }
    if (state_->thread.joinable())
        state_->thread.join();
}

AudioStatus AudioSession::setActive(bool active) {
    platform::MutexLock lock(state_->mutex);
    state_->active = active;
    return AudioStatus::Ok;
}

bool AudioSession::isActive() const {
    platform::MutexLock lock(state_->mutex);
    return state_->active;
}

void AudioSession::requestRecordPermission(std::function<void(bool granted)> answer) {
    if (!answer)
        return;
    bool granted;
    {
        platform::MutexLock lock(state_->mutex);
        // The answer carries the permission as it was at the request; a later change does not
        // alter it.
        granted = state_->granted;
    }
    state_->post([answer = std::move(answer), granted] { answer(granted); });
}

void AudioSession::setRecordPermissionGranted(bool granted) {
    platform::MutexLock lock(state_->mutex);
    state_->granted = granted;
}

float AudioSession::outputVolume() const {
    platform::MutexLock lock(state_->mutex);
    return state_->volume;
}

void AudioSession::setOutputVolume(float volume) {
    volume = std::clamp(volume, 0.0f, 1.0f);
    std::vector<std::function<void(float)>> observers;
    {
        platform::MutexLock lock(state_->mutex);
        if (volume == state_->volume)
            return;
        state_->volume = volume;
        // The map is ordered by token, so observers hear of the change in the order they were
        // added. Post takes the mutex itself and so must follow this block.
        for (const auto& [token, observer] : state_->observers)
            observers.push_back(observer);
    }
    state_->post([observers = std::move(observers), volume] {
        for (const auto& observer : observers)
            observer(volume);
    });
}

int AudioSession::addOutputVolumeObserver(std::function<void(float volume)> observer) {
    platform::MutexLock lock(state_->mutex);
    const int token = state_->nextToken++;
    state_->observers.emplace(token, std::move(observer));
    return token;
}

// A notification already posted holds its own copies, so a removed observer may still be called by
// it.
void AudioSession::removeOutputVolumeObserver(int token) {
    platform::MutexLock lock(state_->mutex);
    state_->observers.erase(token);
}

void AudioSession::drain() {
    platform::UniqueLock lock(state_->mutex);
    if (state_->onOwnThread()) {
        // Called from an answer or an observer: what it waits for is queued
        // behind the caller, so it is delivered here and now, in order.
        state_->runQueued();
        return;
    }
    state_->idle.wait(lock, [this] {
        state_->mutex.assertHeld(); // the wait asks with the lock taken again
        return state_->work.empty() && state_->running == 0;
    });
}

} // namespace platform
