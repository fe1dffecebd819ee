#pragma once
// Cooperative cancellation. The owner of a piece of work holds a
// CLDCancellationTokenSource and cancels through it; the work (and the task
// continuations given the token) consults the token, and observers registered
// on it hear of the cancellation once, on the cancelling thread.

#include "platform/foundation/Mutex.h"
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class CLDCancellationToken;
class CLDCancellationTokenRegistration;
using CLDCancellationTokenPtr = std::shared_ptr<CLDCancellationToken>;
using CLDCancellationTokenRegistrationPtr = std::shared_ptr<CLDCancellationTokenRegistration>;

class CLDCancellationToken : public std::enable_shared_from_this<CLDCancellationToken> {
    // Only a source makes tokens: a token works only when a shared pointer owns it.
    friend class CLDCancellationTokenSource;
    struct Key {
        explicit Key() = default;
    };

public:
    explicit CLDCancellationToken(Key) {}

    // The operations below that check for disposal throw platform::Exception
    // "NSInternalInconsistencyException" ("Object already disposed") once the
    // token has been disposed.
    bool isCancellationRequested() const;
    // Requests cancellation once: withdraws any pending delayed cancellation
    // and notifies the observers in registration order, outside the lock.
    void cancel() WT_EXCLUDES(lock_);
    // Cancels after the delay in milliseconds on the platform clock, from any
    // thread: 0 cancels now, -1 only withdraws a pending delayed cancellation,
    // below -1 throws "NSInvalidArgumentException" ("Delay must be >= -1").
    // Each call replaces the previous schedule; disposal withdraws it.
    void cancelAfterDelay(int32_t millis);

    // An observer registered after cancellation is never called.
    CLDCancellationTokenRegistrationPtr registerCancellationObserverWithBlock(std::function<void()> block);
    void unregisterRegistration(const CLDCancellationTokenRegistrationPtr& registration);
    // Disposes every registration and empties the list; a second call does nothing.
    void dispose() WT_EXCLUDES(lock_);

private:
    void throwIfDisposed() const WT_REQUIRES(lock_);
    // Under the lock: invalidates any scheduled delayed cancellation.
    void withdrawDelayedCancellation() WT_REQUIRES(lock_) { ++delayedCancellationGeneration_; }

    // Never held while observers run, so an observer may use the token.
    mutable platform::Mutex lock_;
    bool cancellationRequested_ WT_GUARDED_BY(lock_) = false;
    bool disposed_ WT_GUARDED_BY(lock_) = false;
    uint64_t delayedCancellationGeneration_ WT_GUARDED_BY(lock_) = 0;
    std::vector<CLDCancellationTokenRegistrationPtr> registrations_ WT_GUARDED_BY(lock_);
};

class CLDCancellationTokenRegistration
    : public std::enable_shared_from_this<CLDCancellationTokenRegistration> {
public:
    static CLDCancellationTokenRegistrationPtr registrationWithToken(const CLDCancellationTokenPtr& token,
                                                                     std::function<void()> observer);

    // Removes the registration from its token; its observer is dropped and
    // never called afterwards. A second call does nothing.
    void dispose() WT_EXCLUDES(lock_);
    // Calls the observer, unless the registration has been disposed.
    void notifyDelegate() WT_EXCLUDES(lock_);
    bool isDisposed() const;

private:
    friend class CLDCancellationToken;
    // Disposal by the token itself, which has already emptied its list.
    void detachFromToken() WT_EXCLUDES(lock_);

    // Waits, under the lock, until an observer running on another thread has
    // returned: after dispose returns the observer is never running.
    // The wait lets the caller's lock go and takes it again before it returns.
    void waitUntilIdle(platform::UniqueLock& guard) WT_REQUIRES(lock_);

    // Never held while the observer runs, so the observer, and any thread
    // it waits for, may use the registration.
    mutable platform::Mutex lock_;
    std::condition_variable_any idle_;
    bool running_ WT_GUARDED_BY(lock_) = false;
    std::thread::id runningOn_ WT_GUARDED_BY(lock_);
    bool disposed_ WT_GUARDED_BY(lock_) = false;
    std::weak_ptr<CLDCancellationToken> token_ WT_GUARDED_BY(lock_);
    std::function<void()> observer_ WT_GUARDED_BY(lock_);
};

class CLDCancellationTokenSource {
public:
    CLDCancellationTokenSource() : token_(std::make_shared<CLDCancellationToken>(CLDCancellationToken::Key{})) {}
    static std::shared_ptr<CLDCancellationTokenSource> cancellationTokenSource() {
        return std::make_shared<CLDCancellationTokenSource>();
    }

    const CLDCancellationTokenPtr& token() const { return token_; }
    bool isCancellationRequested() const { return token_->isCancellationRequested(); }
    void cancel() { token_->cancel(); }
    void cancelAfterDelay(int32_t millis) { token_->cancelAfterDelay(millis); }
    void dispose() { token_->dispose(); }

private:
    CLDCancellationTokenPtr token_;
};
