#pragma once
// The one hit queue and transport of the SDK: trackers hand it hits, which it
// stores and later sends to the collector, one per request or several per
// compressed batch, on a repeating timer (every 120 s by default) and on
// dispatch(). It coordinates the pieces it owns, each with its own job:
//   ANLHitIntake           takes hits on any thread, numbers and stores them
//   ANLHitBacklog          the stored hits still to send, deletion once sent
//   ANLBatchSelection      which pending hits go into the next request
//   ANLBatchRequest        the request that carries them, within the limits
//   ANLDeliveryOutcomes    what the collector's answer means for the hits
//   ANLDispatchSchedule    the timer, alive while hits wait and the host is reachable
//   ANLCampaignAttribution the campaign hit of the installation
//
// Every state change happens on the analytics thread; the public operations
// may be called from any thread, but the settings only by the dispatcher's
// maker before the analytics thread first reads them, or on the analytics
// thread (a breach aborts debug builds). Every dispatch's outcome goes to its
// handler on the completion queue (the main queue unless set otherwise),
// queued there, never called in place: the same holds when there is nothing
// to send, the collector is given time after a refusal, or a request is still
// in flight, so a handler may wait for work that needs the analytics thread.

#include "Analytics/Dispatch/ANLCollectorEndpoints.h"
#include "Analytics/Dispatch/ANLDeliveryOutcomes.h"
#include "Analytics/Dispatch/ANLDispatchSettings.h"
#include "Analytics/Dispatch/ANLHitBacklog.h"
#include "Analytics/Dispatch/ANLHitIntake.h"
#include "Analytics/Dispatch/ANLReachabilityChecker.h"
#include "Analytics/Dispatch/ANLRequestBuilder.h"
#include "Analytics/Dispatch/ANLURLConnection.h"
#include "Analytics/Storage/ANLHitRecord.h"
#include "Analytics/Tracking/ANLDispatchSender.h"

#include "platform/foundation/Object.h"
#include "platform/runloop/SequenceAffinity.h"

#include <functional>
#include <memory>
#include <set>
#include <string>

class ANLAnalyticsPropertiesStore;
class ANLCampaignAttribution;
class ANLDispatchSchedule;
class ANLHitStore;

namespace platform {
class DispatchQueue;
class RunLoop;
} // namespace platform

class ANLBatchingDispatcher : public ANLDispatchSender,
                              public ANLReachabilityDelegate,
                              public platform::Object {
public:
    using CompletionHandler = std::function<void(ANLDispatchOutcome)>;
    using Endpoints = ANLCollectorEndpoints;

    // Posted, with the dispatcher as its object, just before a request goes out. Its observers run
    // on the analytics thread itself, in the middle of the dispatch: an observer must not wait for
    // anything that needs that thread (the store, hostReachable(), a dispatch's outcome).
    static constexpr const char* kWillDispatchNotification = "ANLWillDispatchNotification";
    static constexpr const char* kDefaultCollectionHost = ANLCollectorEndpoints::kDefaultCollectionHost;

    // The endpoints of dispatchers made from now on (by default those of kDefaultCollectionHost).
    static void setDefaultEndpoints(Endpoints endpoints) { Endpoints::setProcessDefault(std::move(endpoints)); }
    static Endpoints defaultEndpoints() { return Endpoints::processDefault(); }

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
    double dispatchInterval() override;
    // 0 or less stops periodic sending.
    void setDispatchInterval(double seconds) override;
    void dispatch() override { dispatchWithCompletionHandler(nullptr); }
    // With a handler, periodic sending stops until the interval is set again.
    void dispatchWithCompletionHandler(CompletionHandler handler) override;
    void optOutChanged(bool optOut) override;

    // ANLReachabilityDelegate.
    void reachabilityStatusChanged(ANLReachabilityChecker& checker, int status) override;

    // Settings (ANLDispatchSettings); call before hits flow (or from the analytics thread).
    void setConnectionFactory(ANLConnection::Factory factory) { setSetting(settings_.connectionFactory, std::move(factory), __func__); }
    void setCompletionQueue(std::shared_ptr<platform::DispatchQueue> queue) { setSetting(settings_.completionQueue, std::move(queue), __func__); }
    void setBatchingStrategy(unsigned strategy) { setSetting(settings_.batchingStrategy, strategy, __func__); }
    void setCompressionStrategy(unsigned strategy) { setSetting(settings_.compressionStrategy, strategy, __func__); }
    void setMaxHitsPerDispatch(unsigned count) { setSetting(settings_.maxHitsPerDispatch, count, __func__); }
    void setMaxBodySize(unsigned bytes) { setSetting(settings_.maxBodySize, bytes, __func__); }
    void setMaxHitSize(unsigned bytes) { setSetting(settings_.maxHitSize, bytes, __func__); }
    void setMaxHitAge(double seconds) { setSetting(settings_.maxHitAge, seconds, __func__); }
    void setBatchRetryInterval(double seconds) { setSetting(settings_.batchRetryInterval, seconds, __func__); }
    const Endpoints& endpoints() const { return endpoints_; }
    const std::shared_ptr<ANLReachabilityChecker>& reachability() const { return reachability_; }
    ANLRequestBuilder& requestBuilder() { return requestBuilder_; }

    // Any thread (those of the analytics thread wait for it).
    bool hasHits();
    bool hostReachable();
    bool serverBatchingDisabled();
    bool hasTimer();
    // Waits until everything queued on the analytics thread before the call has run.
    static void waitForAnalyticsThread();

    // The hits of the next request (on the analytics thread): the oldest
    // sendable ones (ANLHitBacklog) cut by the batching strategy
    // (ANLBatchSelection); the settings are the analytics thread's from here on.
    ANLHitRecords hitsForDispatch();

private:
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
    // settings belong to the analytics thread. Called anywhere else it
    // aborts rather than take them over.
    void claimSettings();
    // Runs the block on the analytics thread: now when already there, else queued.
    void onThread(std::function<void()> block);
    // Runs a block on the analytics thread with the dispatcher, if it still lives.
    void withSelf(std::function<void(ANLBatchingDispatcher&)> block);
    void enqueue(ANLHitIntake::Item item);
    // Stores a pass of waiting hits, and asks the campaign attribution about them.
    void storeWaitingHits();
    void dispatchOnThread(const CompletionHandler& handler);
    // Hands the outcome to the handler on `queue` (the main queue without one), later.
    static void report(const CompletionHandler& handler, ANLDispatchOutcome outcome,
                       const std::shared_ptr<platform::DispatchQueue>& queue);
    // On the analytics thread: the answer to the request that carried `hits`.
    void didSendHits(const ANLHitRecords& hits, const ANLConnection::Response& response,
                     const platform::ErrorPtr& error, const CompletionHandler& handler,
                     const std::shared_ptr<platform::DispatchQueue>& queue);
    CompletionHandler defaultCompletionHandler();

    const std::shared_ptr<ANLHitStore> store_;
    const Endpoints endpoints_;
    const std::shared_ptr<platform::RunLoop> loop_;
    std::shared_ptr<ANLReachabilityChecker> reachability_;
    ANLRequestBuilder requestBuilder_;

    // The maker's sequence until the analytics thread first reads a setting, then that thread's.
    WT_SEQUENCE_AFFINITY(settingsSequence_);
    ANLDispatchSettings settings_;

    ANLHitIntake intake_;
    // On the analytics thread (the schedule's own parts aside).
    ANLDeliveryOutcomes outcomes_;
    ANLHitBacklog backlog_;
    std::shared_ptr<ANLDispatchSchedule> schedule_;
    std::shared_ptr<ANLConnection> connection_;
    // Asked about each hit stored; null without trackers.
    const std::shared_ptr<ANLCampaignAttribution> campaign_;
};
