#include "platform/http/URLSessionTask.h"

#include "platform/http/TaskDriver.h"

#include <atomic>
#include <cstdio>
#include <map>

namespace platform {

namespace {

struct LifecycleRegistry {
    platform::Mutex mutex;
    std::map<int, URLSessionTask::LifecycleObserver> observers WT_GUARDED_BY(mutex);
    int nextToken WT_GUARDED_BY(mutex) = 0;

    static LifecycleRegistry& shared() {
        // Never destroyed: tasks are resumed on any thread until the process
        // ends (the analytics thread sends hits while the application exits).
        static auto* registry = new LifecycleRegistry;
        return *registry;
    }

    // Set under the lock with the list; read without it by a task that
    // starts, which then skips the lock while nobody observes (the usual case).
    std::atomic<bool> observed{false};

    std::vector<URLSessionTask::LifecycleObserver> snapshot() {
        if (!observed.load()) return {};
        platform::MutexLock lock(mutex);
        std::vector<URLSessionTask::LifecycleObserver> copies;
        for (const auto& [token, observer] : observers) copies.push_back(observer);
        return copies;
    }
};

std::shared_ptr<URLSessionTask> self(URLSessionTask* task) {
    return std::static_pointer_cast<URLSessionTask>(task->shared_from_this());
}

} // namespace

URLSessionTask::URLSessionTask(Key, URLSessionTaskKind kind, uint64_t identifier, URLRequest&& request, std::weak_ptr<URLSession> session,
                               http_detail::TaskRuntime& runtime)
    : kind_(kind), identifier_(identifier), originalRequest_(std::move(request)), session_(std::move(session)), runtime_(&runtime) {}

URLSessionTask::~URLSessionTask() {
    // A download nobody finished leaves no temporary file behind; a file it
    // never claimed (resume data it did not get to continue) is not its own.
    if (runtime_->download.claim && !runtime_->download.keepFile) std::remove(runtime_->download.path.c_str());
}

std::string URLSessionTask::taskDescription() const {
    platform::MutexLock lock(mutex_);
    return description_;
}

void URLSessionTask::setTaskDescription(std::string description) {
    platform::MutexLock lock(mutex_);
    description_ = std::move(description);
}

URLRequest URLSessionTask::currentRequest() const {
    platform::MutexLock lock(mutex_);
    return currentRequestLocked();
}

std::shared_ptr<const HTTPURLResponse> URLSessionTask::response() const {
    platform::MutexLock lock(mutex_);
    return response_;
}

ErrorPtr URLSessionTask::error() const {
    platform::MutexLock lock(mutex_);
    return error_;
}

// The state observers hear is the one the call itself found under the
// task's lock: two threads resuming at once never both report a change.
void URLSessionTask::resume() {
    const auto task = self(this);
    const URLSessionTaskState before = http_detail::TaskDriver::resume(task);
    for (const auto& observer : LifecycleRegistry::shared().snapshot()) {
        if (observer.resumed) observer.resumed(task, before);
    }
}

void URLSessionTask::suspend() {
    const auto task = self(this);
    const URLSessionTaskState before = http_detail::TaskDriver::suspend(task);
    for (const auto& observer : LifecycleRegistry::shared().snapshot()) {
        if (observer.suspended) observer.suspended(task, before);
    }
}

void URLSessionTask::cancel() { http_detail::TaskDriver::cancel(self(this)); }

void URLSessionTask::cancelByProducingResumeData(std::function<void(std::optional<Data>)> completion) {
    http_detail::TaskDriver::cancel(self(this), completion ? std::move(completion) : [](std::optional<Data>) {});
}

int URLSessionTask::addCounterObserver(CounterObserver observer) { return counterObservers_.add(std::move(observer)); }

void URLSessionTask::removeCounterObserver(int token) { counterObservers_.remove(token); }

bool URLSessionTask::storeCounter(TaskCounter counter, int64_t value) {
    return counters_[static_cast<int>(counter)].exchange(value) != value;
}

int URLSessionTask::addLifecycleObserver(LifecycleObserver observer) {
    auto& registry = LifecycleRegistry::shared();
    platform::MutexLock lock(registry.mutex);
    registry.observers.emplace(++registry.nextToken, std::move(observer));
    registry.observed.store(true);
    return registry.nextToken;
}

void URLSessionTask::removeLifecycleObserver(int token) {
    auto& registry = LifecycleRegistry::shared();
    platform::MutexLock lock(registry.mutex);
    registry.observers.erase(token);
    registry.observed.store(!registry.observers.empty());
}

std::string URLSessionTask::description() const {
    static const char* kinds[] = {"data", "upload", "download"};
    return "<URLSessionTask " + std::string(kinds[static_cast<int>(kind_)]) + " " + std::to_string(identifier_) + " " +
           originalRequest_.url() + ">";
}

} // namespace platform
