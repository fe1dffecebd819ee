#include "CLDCore/Utility/CLDCancellationToken.h"

#include "platform/foundation/Exception.h"
#include "platform/runloop/DispatchQueue.h"

#include <algorithm>

bool CLDCancellationToken::isCancellationRequested() const {
    platform::MutexLock guard(lock_);
    throwIfDisposed();
    return cancellationRequested_;
}

void CLDCancellationToken::cancel() {
    std::vector<CLDCancellationTokenRegistrationPtr> registrations;
    {
        platform::MutexLock guard(lock_);
        throwIfDisposed();
        if (cancellationRequested_)
            return;
        withdrawDelayedCancellation();
        cancellationRequested_ = true;
        registrations = registrations_;
    }
    for (const auto& registration : registrations)
        registration->notifyDelegate();
}

void CLDCancellationToken::cancelAfterDelay(int32_t millis) {
    {
        platform::MutexLock guard(lock_);
        throwIfDisposed();
    }
    if (millis < -1)
        throw platform::Exception("NSInvalidArgumentException", "Delay must be >= -1");
    if (millis == 0) {
        cancel();
        return;
    }
    platform::MutexLock guard(lock_);
    throwIfDisposed();
    withdrawDelayedCancellation();
    if (cancellationRequested_ || millis == -1)
        return;
    // The schedule lives on the process-wide timer of the global queue, not on
    // the calling thread's run loop, so it fires whichever thread made it. It
    // holds the token weakly and fires only if no later call, cancellation or
    // disposal has withdrawn it (each of those moves the generation on).
    const uint64_t generation = delayedCancellationGeneration_;
    std::weak_ptr<CLDCancellationToken> weakToken = shared_from_this();
    platform::DispatchQueue::global()->after(
        platform::deadlineAfterNanos(static_cast<int64_t>(millis) * 1'000'000), [weakToken, generation] {
            auto token = weakToken.lock();
            if (!token)
                return;
            {
                platform::MutexLock guard(token->lock_);
                if (token->disposed_ || token->delayedCancellationGeneration_ != generation)
                    return;
            }
            token->cancel();
        });
}

CLDCancellationTokenRegistrationPtr
CLDCancellationToken::registerCancellationObserverWithBlock(std::function<void()> block) {
    auto registration =
        CLDCancellationTokenRegistration::registrationWithToken(shared_from_this(), std::move(block));
    platform::MutexLock guard(lock_);
    registrations_.push_back(registration);
    return registration;
}

void CLDCancellationToken::unregisterRegistration(const CLDCancellationTokenRegistrationPtr& registration) {
    platform::MutexLock guard(lock_);
    throwIfDisposed();
    std::erase(registrations_, registration);
}

void CLDCancellationToken::dispose() {
    std::vector<CLDCancellationTokenRegistrationPtr> registrations;
    {
        platform::MutexLock guard(lock_);
        if (disposed_)
            return;
        disposed_ = true;
        withdrawDelayedCancellation();
        registrations.swap(registrations_);
    }
    // Outside the token's lock: a registration's lock is held while its
    // observer runs, and that observer may be calling into this token.
    for (const auto& registration : registrations)
        registration->detachFromToken();
}

void CLDCancellationToken::throwIfDisposed() const {
    if (disposed_)
        throw platform::Exception("NSInternalInconsistencyException", "Object already disposed");
}

CLDCancellationTokenRegistrationPtr
CLDCancellationTokenRegistration::registrationWithToken(const CLDCancellationTokenPtr& token,
                                                        std::function<void()> observer) {
    auto registration = std::make_shared<CLDCancellationTokenRegistration>();
    platform::MutexLock guard(registration->lock_);
    registration->token_ = token;
    registration->observer_ = std::move(observer);
    return registration;
}

void CLDCancellationTokenRegistration::waitUntilIdle(platform::UniqueLock& guard) {
    // The observer disposing its own registration does not wait for itself.
    if (running_ && runningOn_ != std::this_thread::get_id())
        idle_.wait(guard, [this] {
            lock_.assertHeld(); // the wait asks with the lock taken again
            return !running_;
        });
}

void CLDCancellationTokenRegistration::dispose() {
    std::shared_ptr<CLDCancellationToken> token;
    {
        platform::UniqueLock guard(lock_);
        if (disposed_)
            return;
        disposed_ = true;
        token = token_.lock();
        token_.reset();
        observer_ = nullptr;
        waitUntilIdle(guard);
    }
    if (token) {
        try {
            token->unregisterRegistration(shared_from_this());
        } catch (const platform::Exception&) {
            // The token was disposed meanwhile and has dropped its list already.
        }
    }
}

void CLDCancellationTokenRegistration::detachFromToken() {
    platform::UniqueLock guard(lock_);
    disposed_ = true;
    token_.reset();
    observer_ = nullptr;
    waitUntilIdle(guard);
}

void CLDCancellationTokenRegistration::notifyDelegate() {
    std::function<void()> observer;
    {
        platform::MutexLock guard(lock_);
        // Disposed after the token took its copy of the list: no observer to call.
        if (!observer_)
            return;
        observer = observer_;
        running_ = true;
        runningOn_ = std::this_thread::get_id();
    }
    struct Idle {
        CLDCancellationTokenRegistration& registration;
        ~Idle() {
            {
                platform::MutexLock guard(registration.lock_);
                registration.running_ = false;
            }
            registration.idle_.notify_all();
        }
    } idle{*this};
    observer();
}

bool CLDCancellationTokenRegistration::isDisposed() const {
    platform::MutexLock guard(lock_);
    return disposed_;
}
