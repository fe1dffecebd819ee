#pragma once
// The tag manager's hit sender: tags hand it complete hit URLs; it throttles
// them (a burst of 60, then one every 2 s), keeps them in the hit store and
// sends them one GET at a time: every `dispatchInterval` seconds while the
// network is reachable and the store holds hits, one second after it is
// created, and on demand. A hit leaves the store when a request for it
// succeeds (2xx), or when it fails again more than four hours after its first
// failure (given up, reported as an error). Dispatch decisions, the timer and
// the per-hit answers run on the worker thread "TAGThread" (checked in debug
// builds).

#include "platform/foundation/Mutex.h"
#include "Analytics/Tracking/ANLDispatchSender.h"
#include "TagManager/Delivery/TAGDataProvider.h"
#include "platform/runloop/SequenceAffinity.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>

namespace platform {
class Timer;
}

class TAGLogger;
class TAGNetOperation;
class TAGNetworking;
class TAGRateLimiter;

class TAGHitSender {
public:
    virtual ~TAGHitSender() = default;
    virtual void sendHitToUrl(const std::string& url) = 0;
    virtual std::shared_ptr<TAGLogger> logger() const = 0;
    virtual void setLogger(const std::shared_ptr<TAGLogger>& logger) = 0;
};

class TAGDispatcher : public TAGHitSender, public std::enable_shared_from_this<TAGDispatcher> {
public:
    using Callback = std::function<void(ANLDispatchOutcome)>;

    static constexpr double kDefaultDispatchInterval = 120.0;
    static constexpr uint32_t kDefaultMaxRequestsPerDispatch = 40;
    static constexpr double kGiveUpAfterFirstFailure = 14400.0; // 4 hours
    static constexpr double kInitialDispatchDelay = 1.0;

    // The process's dispatcher over "TM.sql", made on first use.
    static std::shared_ptr<TAGDispatcher> instance();
    // A dispatcher over the given store and queue (new ones when null).
    static std::shared_ptr<TAGDispatcher> create(std::shared_ptr<TAGDataProvider> store = nullptr,
                                                 std::shared_ptr<TAGNetworking> network = nullptr);
    ~TAGDispatcher() override;

    void sendHitToUrl(const std::string& url) override;
    std::shared_ptr<TAGLogger> logger() const override;
    void setLogger(const std::shared_ptr<TAGLogger>& logger) override;

    void dispatch();
    // Sends at most one hit and answers exactly once: 0 nothing sent (or the
    // attempt did not count), 1 a hit left the queue, 2 a request failed. The
    // answer comes on a later turn of the main queue, never inside this call
    // nor on the worker thread, so the callback may wait for work that needs it.
    void dispatchWithCallback(Callback callback) WT_EXCLUDES(lock_);

    bool canDispatch() const;
    bool canScheduleDispatch() const;
    double dispatchInterval() const { return dispatchInterval_.load(); }
    // <= 0 stops the timer; another positive value restarts it with that period.
    void setDispatchInterval(double seconds);
    uint32_t maxRequestsPerDispatch() const { return maxRequestsPerDispatch_.load(); }
    void setMaxRequestsPerDispatch(uint32_t count) { maxRequestsPerDispatch_ = count; }
    // With both set, the stored URL is "<wrapperUrl>?<parameter>=<urlEncode(hit url)>".
    void setWrapper(std::string wrapperUrl, std::string queryParameter);

    const std::shared_ptr<TAGDataProvider>& store() const { return store_; }
    const std::shared_ptr<TAGNetworking>& network() const { return network_; }
    // The running timer's period; 0 when none runs. Worker thread state, read through it.
    double timerInterval() const;
    size_t operationsInFlight() const;

private:
    TAGDispatcher(std::shared_ptr<TAGDataProvider> store, std::shared_ptr<TAGNetworking> network);
    void start();
    void scheduleInputsChanged(bool intervalChanged);
    void rescheduleDispatch();
    void startTimer() WT_REQUIRES(workerSequence_);
    void cancelTimer() WT_REQUIRES(workerSequence_);
    void timerFired();
    void sendHits(const TAGHitList& hits, const Callback& callback) WT_EXCLUDES(lock_);
    void hitAnswered(const TAGHit& hit, TAGNetOperation& operation, const Callback& callback)
        WT_EXCLUDES(lock_);

    const std::shared_ptr<TAGDataProvider> store_;
    const std::shared_ptr<TAGNetworking> network_;
    const std::unique_ptr<TAGRateLimiter> rateLimiter_;
    std::atomic<double> dispatchInterval_{kDefaultDispatchInterval};
    std::atomic<uint32_t> maxRequestsPerDispatch_{kDefaultMaxRequestsPerDispatch};
    std::atomic<bool> lastCanScheduleDispatch_{false};
    mutable platform::Mutex lock_; // wrapper and logger
    std::string wrapperUrl_ WT_GUARDED_BY(lock_);
    std::string wrapperQueryParameter_ WT_GUARDED_BY(lock_);
    std::weak_ptr<TAGLogger> logger_ WT_GUARDED_BY(lock_);
    // Worker thread only.
    WT_SEQUENCE_AFFINITY(workerSequence_);
    std::set<std::shared_ptr<TAGNetOperation>> operations_ WT_GUARDED_BY(workerSequence_);
    std::shared_ptr<platform::Timer> timer_ WT_GUARDED_BY(workerSequence_);
    std::shared_ptr<platform::Timer> initialDispatchTimer_ WT_GUARDED_BY(workerSequence_);
};
