#include "platform/http/DelegateEvents.h"

#include "platform/runloop/OperationQueue.h"

namespace platform::http_detail {

namespace {
// Batches one operation runs before it lets the queue's other operations
// (another session may share the queue) take their turn.
constexpr int kBatchesPerOperation = 8;
thread_local DelegateEvents::Batch* openBatch = nullptr;
} // namespace

DelegateEvents::Batch::Batch() : outer_(openBatch) { openBatch = this; }

void DelegateEvents::Batch::close() {
    if (!open_) return;
    open_ = false;
    openBatch = outer_;
    const auto held = std::move(held_);
    held_.clear();
    // In the order they came, should sessions share a queue.
    for (const auto& events : held) events->schedule();
}

void DelegateEvents::post(std::function<void()> event) {
    {
        platform::MutexLock lock(mutex_);
        pending_.push_back(std::move(event));
        if (scheduled_) return;
        scheduled_ = true;
    }
    if (openBatch) {
        openBatch->held_.push_back(shared_from_this());
    } else {
        schedule();
    }
}

void DelegateEvents::schedule() {
    queue_->addOperation([self = shared_from_this()] { self->drain(); });
}

void DelegateEvents::drain() {
    std::vector<std::function<void()>> batch;
    for (int round = 0; round < kBatchesPerOperation; ++round) {
        {
            platform::MutexLock lock(mutex_);
            if (pending_.empty()) {
                scheduled_ = false;
                return;
            }
            batch.swap(pending_);
        }
        // Events may post more (a delegate's answer releases held body bytes):
        // those join pending_ and run in a later batch, after these.
        for (auto& event : batch) {
            event();
            event = nullptr; // what it held (body bytes) goes before the next one runs
        }
        batch.clear();
    }
    schedule();
}

} // namespace platform::http_detail
