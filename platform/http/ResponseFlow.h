#pragma once
// The body of one response on its way from the transfer thread to the
// delegate queue. Its bytes reach the delegate only once the delegate has
// allowed the response; until then they are held here. Bytes handed out for
// the queue are counted until their memory is gone: past kMaxQueuedBytes
// waiting (held, or on the queue) the exchange stops reading, and it reads
// again once less than kResumeQueuedBytes waits on the queue.
//
// A body of at most kInlineBodyBytes that came before the decision is held
// in the flow itself, and made into the piece the delegate gets only as it
// is allowed, on the delegate queue: a block made on the transfer thread
// and freed on the delegate's costs both threads' allocators more than the
// small body's own work, and most answers of a few bytes come whole before
// their response is allowed.
//
// Everything is under mutex_, which nothing outside this class takes. The
// one call made with it held is the caller's Post, which only queues a
// piece for the delegate queue: the pieces then reach the queue in the
// order they arrived, the held ones first, and all of them before the
// completion that the transfer's end posts. Invariants:
// - held_ and heldInline_ are empty once decided_, and at most one of them
//   holds bytes (a body that outgrows heldInline_ moves to held_);
// - finishDeferred_ is set only while !decided_, and reported once by allowed();
// - queuedBytes_ is the sum of the pieces handed out to post and not yet released();
// - pausedForQueue_ is set only by an arrival that answered "stop reading",
//   and cleared by the first allowed() or released() that answers "read again".
// Internal to platform/http.

#include "platform/foundation/Data.h"
#include "platform/foundation/Mutex.h"

#include <array>
#include <cstdint>
#include <functional>

namespace platform::http_detail {

class ResponseFlow {
public:
    // Body bytes waiting on the delegate queue before the worker stops reading.
    // They are held on top of what the delegate has gathered (and the memory
    // they took stays with the process), so the window is kept small: a body
    // refused at its bound then costs little more than the bound.
    static constexpr int64_t kMaxQueuedBytes = 1 << 20;
    static constexpr int64_t kResumeQueuedBytes = 256 << 10;
    // The largest body held before the decision without a block of its own.
    static constexpr size_t kInlineBodyBytes = 64;

    // `decided`: the delegate is not asked about the response (download tasks).
    explicit ResponseFlow(bool decided) : decided_(decided) {}

    // Queues a piece of body for the delegate; it is counted until released.
    using Post = std::function<void(Data)>;

    // Transfer thread: body bytes of the response, posted at once when the
    // response is allowed. False: the exchange pauses until told to read again.
    bool arrived(const uint8_t* bytes, size_t length, const Post& post) WT_EXCLUDES(mutex_);

    struct Decision {
        bool finish = false;    // the transfer ended while the decision was pending
        bool readAgain = false; // a paused exchange may read again
    };
    // The delegate allowed the response: the body held so far is posted.
    Decision allowed(const Post& post) WT_EXCLUDES(mutex_);

    // Delegate queue: a posted piece of `size` bytes is gone. True when a
    // paused exchange may read again.
    bool released(int64_t size) WT_EXCLUDES(mutex_);

    // The transfer ended well. True when the task may finish now; false when
    // it finishes once the delegate allowed the response (allowed() says so).
    bool finishNowOrOnDecision() WT_EXCLUDES(mutex_);

    // A response whose body is known before it is allowed: a kept body the
    // cache answers a revalidation with, or a redirect answer delivered as
    // the task's response (`ended`: no more body comes, the transfer is over).
    void holdUntilAllowed(Data body, bool ended) WT_EXCLUDES(mutex_);

private:
    platform::Mutex mutex_;
    bool decided_ WT_GUARDED_BY(mutex_);
    // What arrived before the decision: in heldInline_ while it fits there.
    Data held_ WT_GUARDED_BY(mutex_);
    std::array<uint8_t, kInlineBodyBytes> heldInline_ WT_GUARDED_BY(mutex_);
    size_t heldInlineSize_ WT_GUARDED_BY(mutex_) = 0;
    bool finishDeferred_ WT_GUARDED_BY(mutex_) = false;
    int64_t queuedBytes_ WT_GUARDED_BY(mutex_) = 0;
    bool pausedForQueue_ WT_GUARDED_BY(mutex_) = false;
};

} // namespace platform::http_detail
