#pragma once
// The one hit queue and transport of the SDK. Trackers hand it hits; on the
// analytics thread it drops the hits of opted-out users and sampled-out
// clients, numbers each hit per tracking id ("&_s"), stamps its time, stores
// it, and checks campaign attribution. A repeating timer (every 120 s by
// default), alive only while hits wait and the host is reachable, and
// dispatch() send the stored hits: one per request to "/collect" (GET when
// short, POST otherwise), or several per gzip-compressed POST to "/batch".
//
// Hits are deleted once the collector has taken them. A batch refused with
// 302, 404 or 502 stays stored and switches to single hits for an hour. Hits
// also stay stored when no answer comes and on 408, 429 and other 5xx answers;
// then later attempts back off, and a hit the collector keeps refusing while
// it takes others is isolated and at last dropped with a warning
// (ANLDeliveryRetries), so that it cannot hold up the hits behind it. Stored
// hits are bounded by the store's count limit and the age limit.
//
// Every state change happens on the analytics thread; the public operations
// may be called from any thread, but the settings only by the dispatcher's
// maker before the analytics thread first reads them, or on the analytics
// thread (a breach aborts debug builds). Every dispatch's outcome goes to its
// handler on the completion queue (the main queue unless set otherwise),
// queued there, never called in place: the same holds when there is nothing
// to send, the collector is given time after a refusal, or a request is still
// in flight, so a handler may wait for work that needs the analytics thread.

#include "platform/foundation/Mutex.h"
#include "Analytics/Dispatch/ANLDeliveryRetries.h"
#include "Analytics/Dispatch/ANLReachabilityChecker.h"
#include "Analytics/Dispatch/ANLRequestBuilder.h"
#include "Analytics/Dispatch/ANLURLConnection.h"
#include "Analytics/Storage/ANLHitRecord.h"
#include "Analytics/Tracking/ANLDispatchSender.h"

#include "platform/foundation/Object.h"
#include "platform/runloop/SequenceAffinity.h"

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <variant>

class ANLAnalyticsPropertiesStore;
class ANLCampaignAttribution;
class ANLHitStore;

namespace platform {
class DispatchQueue;
class RunLoop;
class Timer;
} // namespace platform

class ANLBatchingDispatcher : public ANLDispatchSender,
                              public ANLReachabilityDelegate,
                              public platform::Object {
public:
    using CompletionHandler = std::function<void(ANLDispatchOutcome)>;

    // Posted, with the dispatcher as its object, just before a request goes out. Its observers run
    // on the analytics thread itself, in the middle of the dispatch: an observer must not wait for
    // anything that needs that thread (the store, hostReachable(), a dispatch's outcome).
    static constexpr const char* kWillDispatchNotification = "ANLWillDispatchNotification";
    // The collection host when the application names none.
    static constexpr const char* kDefaultCollectionHost = "collect.appanalytics.invalid";

    // Where hits go: single hits ("/collect") and batches ("/batch"), each over http and https.
    struct Endpoints {
        std::string httpURL, httpsURL, httpBatchURL, httpsBatchURL;
        // From two bases such as "http://host" and "https://host".
        static Endpoints withBases(const std::string& httpBase, const std::string& httpsBase);
        // The host the reachability checker watches (that of the https single-hit endpoint).
        std::string reachabilityHost() const;
    };
    // The endpoints of dispatchers made from now on (by default those of kDefaultCollectionHost).
    static void setDefaultEndpoints(Endpoints endpoints);
    static Endpoints defaultEndpoints();

    // A dispatcher over the hit store in the Library directory and the shared properties store.
    static std::shared_ptr<ANLBatchingDispatcher> dispatcher(ANLTrackerSource trackers);
    // Null without a hit store. Campaign hits go out through the trackers
    // given; without any, campaign attribution is not checked.
    static std::shared_ptr<ANLBatchingDispatcher> make(std::shared_ptr<ANLHitStore> store,
                                                       std::shared_ptr<ANLAnalyticsPropertiesStore> properties,
                                                       Endpoints endpoints = defaultEndpoints(),
                                                       ANLTrackerSource trackers = nullptr);
    ~ANLBatchingDispatcher() override;

    // ANLDispatchSender.
    void queueDispatch(const ANLParameters& hit) override;
    void queueModel(std::shared_ptr<ANLTrackerModel> model) override;
    std::shared_ptr<ANLIdentityStore> dataStore() override;
    std::string clientId() override;
    double dispatchInterval() override { return dispatchInterval_; }
    // 0 or less stops periodic sending.
    void setDispatchInterval(double seconds) override;
    void dispatch() override { dispatchWithCompletionHandler(nullptr); }
    // With a handler, periodic sending stops until the interval is set again.
    void dispatchWithCompletionHandler(CompletionHandler handler) override;
    void optOutChanged(bool optOut) override;

    // ANLReachabilityDelegate.
    void reachabilityStatusChanged(ANLReachabilityChecker& checker, int status) override;

    // Settings; call before hits flow (or from the analytics thread).
    void setConnectionFactory(ANLConnection::Factory factory) { setSetting(connectionFactory_, std::move(factory), __func__); }
    void setCompletionQueue(std::shared_ptr<platform::DispatchQueue> queue) { setSetting(completionQueue_, std::move(queue), __func__); }
    void setBatchingStrategy(unsigned strategy) { setSetting(batchingStrategy_, strategy, __func__); }
    void setCompressionStrategy(unsigned strategy) { setSetting(compressionStrategy_, strategy, __func__); }
    void setMaxHitsPerDispatch(unsigned count) { setSetting(maxHitsPerDispatch_, count, __func__); }
    void setMaxBodySize(unsigned bytes) { setSetting(maxBodySize_, bytes, __func__); }
    void setMaxHitSize(unsigned bytes) { setSetting(maxHitSize_, bytes, __func__); }
    void setMaxHitAge(double seconds) { setSetting(maxHitAge_, seconds, __func__); }
    void setBatchRetryInterval(double seconds) { setSetting(batchRetryInterval_, seconds, __func__); }
    const Endpoints& endpoints() const { return endpoints_; }
    const std::shared_ptr<ANLReachabilityChecker>& reachability() const { return reachability_; }
    ANLRequestBuilder& requestBuilder() { return requestBuilder_; }

    bool hasHits();
    bool hostReachable();
    bool serverBatchingDisabled();
    bool hasTimer();
    // Waits until everything queued on the analytics thread before the call has run.
    static void waitForAnalyticsThread();

    // Batch selection (on the analytics thread).
    ANLHitRecords nextPendingHits();
    ANLHitRecords hitsForDispatch();
    // How many of the first hits go into a batch, cutting at the largest time gap.
    static unsigned batchByTimeGap(const ANLHitRecords& hits, unsigned maxHits);
    // ... cutting at the last session start or end.
    static unsigned batchBySessionSplit(const ANLHitRecords& hits, unsigned maxHits);

    // The joined payload of the hits; those too large for a request are left
    // out (their indexes in `oversized`).
    std::string buildPayload(const ANLHitRecords& hits, std::set<size_t>* oversized = nullptr);

private:
    using Inbox = std::variant<std::shared_ptr<ANLTrackerModel>, ANLParameters>;

    ANLBatchingDispatcher(std::shared_ptr<ANLHitStore> store, std::shared_ptr<ANLAnalyticsPropertiesStore> properties,
                          Endpoints endpoints, ANLTrackerSource trackers);
    std::shared_ptr<ANLBatchingDispatcher> self();
    template <class Field, class Value> void setSetting(Field& field, Value value, [[maybe_unused]] const char* setter) {
#if WT_SEQUENCE_CHECKS
        checkSettingsCaller(setter);
#endif
        field = std::move(value);
    }
#if WT_SEQUENCE_CHECKS
    // Aborts when called neither on the settings' sequence nor on the analytics thread.
    void checkSettingsCaller(const char* setter) const;
#endif
    // On the analytics thread, before it reads a setting: from then on the
    // settings belong to the analytics thread.
    void claimSettings();
    // Runs the block on the analytics thread: now when already there, else queued.
    void onThread(std::function<void()> block);
    void enqueue(Inbox item);
    // Stores the oldest waiting hits (a bounded number; the rest in a pass queued after).
    void drainInbox();
    // The hit to store, numbered and stamped; nothing for a hit dropped (opt-out, sampling).
    std::optional<ANLHitRecord> numberedHit(ANLParameters parameters);
    void dispatchOnThread(const CompletionHandler& handler);
    // Hands the outcome to the handler on `queue` (the main queue without one), later.
    static void report(const CompletionHandler& handler, ANLDispatchOutcome outcome,
                       const std::shared_ptr<platform::DispatchQueue>& queue);
    // On the completion queue `queue`, to which the outcome goes back.
    void didSendHits(const ANLHitRecords& hits, const ANLConnection::Response& response,
                     const platform::ErrorPtr& error, const CompletionHandler& handler,
                     const std::shared_ptr<platform::DispatchQueue>& queue);
    void deleteHits(const ANLHitRecords& hits);
    void deleteAllHits();
    void setHasHits(bool hasHits);
    void setHostReachable(bool reachable);
    void rescheduleDispatch();
    void cancelDispatch();
    void initialDispatch();
    void timerFired();
    bool canDispatch();
    bool canScheduleDispatch();
    CompletionHandler defaultCompletionHandler();


    const std::shared_ptr<ANLHitStore> store_;
    const std::shared_ptr<ANLAnalyticsPropertiesStore> properties_;
    const Endpoints endpoints_;
    const ANLTrackerSource trackers_;
    const std::shared_ptr<platform::RunLoop> loop_;
    std::shared_ptr<ANLReachabilityChecker> reachability_;
    ANLRequestBuilder requestBuilder_;
    ANLConnection::Factory connectionFactory_;
    std::shared_ptr<platform::DispatchQueue> completionQueue_;

    platform::Mutex inboxMutex_;
    std::deque<Inbox> inbox_ WT_GUARDED_BY(inboxMutex_);

    platform::Mutex hasHitsMutex_;
    bool hasHits_ WT_GUARDED_BY(hasHitsMutex_) = true;
    std::atomic<bool> optOut_{false};
    std::atomic<double> dispatchInterval_{120.0};

    // The maker's sequence until the analytics thread first reads a setting, then that thread's.
    WT_SEQUENCE_AFFINITY(settingsSequence_);

    // On the analytics thread.
    bool hostReachable_ = true;
    bool serverBatchingDisabled_ = false;
    unsigned batchingStrategy_ = 2;
    unsigned compressionStrategy_ = ANLRequestBuilder::Gzip;
    unsigned maxHitsPerDispatch_ = 20;
    unsigned maxBodySize_ = 8192;
    unsigned maxHitSize_ = 8192;
    double maxHitAge_ = 2592000.0;
    double batchFailedTime_ = 0;
    double batchRetryInterval_ = 3600.0;
    ANLDeliveryRetries retries_;
    std::shared_ptr<ANLConnection> connection_;
    std::shared_ptr<platform::Timer> timer_;
    std::shared_ptr<platform::Timer> initialTimer_;
    // Asked about each hit stored; null without trackers.
    const std::shared_ptr<ANLCampaignAttribution> campaign_;
};
