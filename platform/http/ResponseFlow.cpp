/*
 * Passes body bytes from arrived() straight to post, or keeps them in one of two buffers until
 * allowed() sets decided_. Bytes join queuedBytes_ as they are posted and leave it through
 * released(), so a piece never released could keep a paused exchange paused. The gap between
 * pausing above 1 MiB and resuming below 256 KiB keeps reading from switching at each piece.
 */
#include "platform/http/ResponseFlow.h"

#include <algorithm>
#include <utility>

namespace platform::http_detail {

bool ResponseFlow::arrived(const uint8_t* bytes, size_t length, const Post& post) {
    // The bytes are always taken; past the window the exchange pauses
    // until the delegate queue has caught up.
    platform::MutexLock lock(mutex_);
    bool keepReading = true;
    if (!decided_) {
        // With 40 bytes held inline, 24 more still fit the 64, while 25 more move all 65 to held_.
        // Once held_ has bytes, later ones follow them there, however few, which keeps their
        // order.
        if (held_.empty() && length <= kInlineBodyBytes - heldInlineSize_) {
            std::copy(bytes, bytes + length, heldInline_.begin() + static_cast<ptrdiff_t>(heldInlineSize_));
            heldInlineSize_ += length;
        } else {
            if (heldInlineSize_ > 0) {
                held_.reserve(heldInlineSize_ + length);
                held_.assign(heldInline_.begin(), heldInline_.begin() + static_cast<ptrdiff_t>(heldInlineSize_));
                heldInlineSize_ = 0;
            }
            held_.insert(held_.end(), bytes, bytes + length);
            keepReading = static_cast<int64_t>(held_.size()) <= kMaxQueuedBytes;
        }
    } else {
        queuedBytes_ += static_cast<int64_t>(length);
        post(Data(bytes, bytes + length));
        keepReading = queuedBytes_ <= kMaxQueuedBytes;
    }
    if (!keepReading) pausedForQueue_ = true;
    return keepReading;
}

ResponseFlow::Decision ResponseFlow::allowed(const Post& post) {
    Decision decision;
    platform::MutexLock lock(mutex_);
    decided_ = true;
    if (heldInlineSize_ > 0) {
        queuedBytes_ += static_cast<int64_t>(heldInlineSize_);
        post(Data(heldInline_.begin(), heldInline_.begin() + static_cast<ptrdiff_t>(std::exchange(heldInlineSize_, 0))));
    } else if (!held_.empty()) {
        queuedBytes_ += static_cast<int64_t>(held_.size());
        post(std::exchange(held_, Data()));
    }
    decision.finish = std::exchange(finishDeferred_, false);
    // The held body waits on the queue now: a pause for it lasts until it
    // has gone from there, as for any body on the queue.
    decision.readAgain = pausedForQueue_ && queuedBytes_ < kResumeQueuedBytes;
    if (decision.readAgain) pausedForQueue_ = false;
    return decision;
}

bool ResponseFlow::released(int64_t size) {
    platform::MutexLock lock(mutex_);
    queuedBytes_ -= size;
    // From 300 KiB, releasing 100 KiB leaves 200 KiB and answers true; the cleared flag makes
    // later releases answer false until another pause.
    if (!pausedForQueue_ || queuedBytes_ >= kResumeQueuedBytes) return false;
    pausedForQueue_ = false;
    return true;
}

bool ResponseFlow::finishNowOrOnDecision() {
    platform::MutexLock lock(mutex_);
    // Checked under the lock allowed() takes, so the finish is reported either here or there,
    // never by both.
    if (decided_) return true;
    finishDeferred_ = true;
    return false;
}

void ResponseFlow::holdUntilAllowed(Data body, bool ended) {
    platform::MutexLock lock(mutex_);
    // Pieces posted earlier stay in queuedBytes_ until released; only what was held is replaced.
    decided_ = false;
    held_ = std::move(body);
    heldInlineSize_ = 0;
    finishDeferred_ = ended;
}

} // namespace platform::http_detail
