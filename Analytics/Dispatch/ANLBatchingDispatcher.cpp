#include "Analytics/Dispatch/ANLBatchingDispatcher.h"

#include "Analytics/Dispatch/ANLBatchRequest.h"
#include "Analytics/Dispatch/ANLBatchSelection.h"
#include "Analytics/Dispatch/ANLCampaignAttribution.h"
#include "Analytics/Dispatch/ANLDispatchSchedule.h"

#include "Analytics/Storage/ANLAnalyticsPropertiesStore.h"
#include "Analytics/Storage/ANLDataStore.h"
#include "Analytics/Storage/ANLHitStore.h"
#include "Analytics/Tracking/ANLLog.h"
#include "Analytics/Tracking/ANLShared.h"

#include "platform/foundation/Date.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/ThreadCheckAbort.h"
#include "platform/runloop/DispatchQueue.h"
#include "platform/runloop/RunLoop.h"
#include "platform/runloop/Thread.h"

namespace {

double secondsSinceReferenceDate() { return platform::Date::now().timeIntervalSinceReferenceDate(); }

} // namespace

// --- construction ---

std::shared_ptr<ANLBatchingDispatcher> ANLBatchingDispatcher::dispatcher(ANLTrackerSource trackers) {
    return make(ANLDataStore::dataStore(), ANLAnalyticsPropertiesStore::sharedInstance(), defaultEndpoints(),
                std::move(trackers));
}

std::shared_ptr<ANLBatchingDispatcher> ANLBatchingDispatcher::make(std::shared_ptr<ANLHitStore> store,
                                                                   std::shared_ptr<ANLAnalyticsPropertiesStore> properties,
                                                                   Endpoints endpoints, ANLTrackerSource trackers) {
    if (!store) return nullptr;
    std::shared_ptr<ANLBatchingDispatcher> dispatcher(new ANLBatchingDispatcher(
        std::move(store), std::move(properties), std::move(endpoints), std::move(trackers)));
    std::weak_ptr<ANLBatchingDispatcher> weak = dispatcher;
    dispatcher->schedule_ = ANLDispatchSchedule::make(dispatcher->loop_, [weak] {
        if (auto self = weak.lock()) self->dispatch();
    });
    dispatcher->reachability_ = ANLReachabilityChecker::make(
        std::static_pointer_cast<ANLReachabilityDelegate>(dispatcher), dispatcher->endpoints_.reachabilityHost());
    if (dispatcher->reachability_) {
        std::shared_ptr<ANLReachabilityChecker> checker = dispatcher->reachability_;
        // The checker works with the main run loop.
        platform::RunLoop::main()->perform([checker] { checker->start(); });
    }
    dispatcher->withSelf([](ANLBatchingDispatcher& self) { self.schedule_->startInitialAttempt(); });
    return dispatcher;
}

ANLBatchingDispatcher::ANLBatchingDispatcher(std::shared_ptr<ANLHitStore> store,
                                             std::shared_ptr<ANLAnalyticsPropertiesStore> properties,
                                             Endpoints endpoints, ANLTrackerSource trackers)
    : store_(store), endpoints_(std::move(endpoints)), loop_(anl::sharedThread()->runLoop()),
      settings_{.connectionFactory = ANLURLConnection::factory(), .completionQueue = platform::DispatchQueue::main()},
      intake_(store, properties), outcomes_(settings_),
      // The backlog tells after each deletion whether hits are left; it is called only from here, on
      // the analytics thread, once the schedule is made.
      backlog_(std::move(store), settings_, outcomes_.retries(), [this](bool left) { schedule_->setHasHits(left); }),
      campaign_(trackers ? ANLCampaignAttribution::make(std::move(trackers), std::move(properties)) : nullptr) {}

ANLBatchingDispatcher::~ANLBatchingDispatcher() {
    if (reachability_) {
        std::shared_ptr<ANLReachabilityChecker> checker = reachability_;
        platform::RunLoop::main()->perform([checker] { checker->stop(); });
    }
    if (connection_) connection_->cancel();
}

std::shared_ptr<ANLBatchingDispatcher> ANLBatchingDispatcher::self() {
    return std::static_pointer_cast<ANLBatchingDispatcher>(shared_from_this());
}

#if WT_SEQUENCE_CHECKS
void ANLBatchingDispatcher::checkSettingsCaller(const char* setter) const {
    if (!loop_->isCurrent()) settingsSequence_.assertOnSequence("ANLBatchingDispatcher", setter);
}
#endif

void ANLBatchingDispatcher::claimSettings() {
#if WT_SEQUENCE_CHECKS
    // The hand-over is the analytics thread's alone: checked before it, since
    // after it any caller would own the settings.
    if (!loop_->isCurrent())
        platform::abortThreadCheck("ANLBatchingDispatcher", __func__, "belongs to", "thread 'ANLThread'");
#endif
    WT_DETACH_SEQUENCE(settingsSequence_);
    WT_ASSERT_ON_SEQUENCE(settingsSequence_, "ANLBatchingDispatcher");
}

void ANLBatchingDispatcher::onThread(std::function<void()> block) {
    if (loop_->isCurrent()) block();
    else loop_->perform(std::move(block));
}

void ANLBatchingDispatcher::withSelf(std::function<void(ANLBatchingDispatcher&)> block) {
    std::weak_ptr<ANLBatchingDispatcher> weak = self();
    onThread([weak, block = std::move(block)] {
        if (auto dispatcher = weak.lock()) block(*dispatcher);
    });
}

void ANLBatchingDispatcher::waitForAnalyticsThread() {
    std::shared_ptr<platform::RunLoop> loop = anl::sharedThread()->runLoop();
    if (!loop->isCurrent()) loop->performAndWait([] {});
}

std::shared_ptr<ANLIdentityStore> ANLBatchingDispatcher::dataStore() { return store_; }
std::string ANLBatchingDispatcher::clientId() { return store_->clientId(); }

// --- queueing ---

void ANLBatchingDispatcher::queueModel(std::shared_ptr<ANLTrackerModel> model) {
    if (model) enqueue(std::move(model));
}

void ANLBatchingDispatcher::queueDispatch(const ANLParameters& hit) { enqueue(hit); }

void ANLBatchingDispatcher::enqueue(ANLHitIntake::Item item) {
    // One pass serves every hit that arrives before it runs: hits queued in a
    // burst are stored in one transaction.
    if (!intake_.add(std::move(item))) return;
    std::weak_ptr<ANLBatchingDispatcher> weak = self();
    loop_->perform([weak] {
        if (auto dispatcher = weak.lock()) dispatcher->storeWaitingHits();
    });
}

void ANLBatchingDispatcher::storeWaitingHits() {
    bool more = false;
    const ANLHitRecords hits = intake_.storeWaiting(&more);
    if (more) {
        // The rest in a pass of its own: no new hit asks for one while hits wait.
        std::weak_ptr<ANLBatchingDispatcher> weak = self();
        loop_->perform([weak] {
            if (auto dispatcher = weak.lock()) dispatcher->storeWaitingHits();
        });
    }
    if (hits.empty()) return;
    schedule_->setHasHits(true);
    if (campaign_) {
        for (const ANLHitRecord& hit : hits) campaign_->checkHit(hit.parameters);
    }
}

// --- opt-out ---

void ANLBatchingDispatcher::optOutChanged(bool optOut) {
    const bool was = intake_.setOptOut(optOut);
    if (was || !optOut) return;
    withSelf([](ANLBatchingDispatcher& self) {
        self.intake_.discardWaiting();
        self.backlog_.deleteAll();
        self.outcomes_.clear();
    });
}

// --- sending ---

ANLBatchingDispatcher::CompletionHandler ANLBatchingDispatcher::defaultCompletionHandler() {
    std::weak_ptr<ANLBatchingDispatcher> weak = self();
    return [weak](ANLDispatchOutcome outcome) {
        if (outcome != ANLDispatchOutcome::Good) return;
        if (auto dispatcher = weak.lock()) dispatcher->dispatch();
    };
}

void ANLBatchingDispatcher::dispatchWithCompletionHandler(CompletionHandler handler) {
    if (handler) setDispatchInterval(-1.0);
    else handler = defaultCompletionHandler();
    withSelf([handler = std::move(handler)](ANLBatchingDispatcher& self) { self.dispatchOnThread(handler); });
}

void ANLBatchingDispatcher::report(const CompletionHandler& handler, ANLDispatchOutcome outcome,
                                   const std::shared_ptr<platform::DispatchQueue>& queue) {
    // Never called in place, whatever the outcome: a handler that waits for work needing the analytics
    // thread (the store's count, the reachability) must not be running on that thread.
    if (!handler) return;
    const std::shared_ptr<platform::DispatchQueue> target = queue ? queue : platform::DispatchQueue::main();
    target->async([handler, outcome] { handler(outcome); });
}

void ANLBatchingDispatcher::dispatchOnThread(const CompletionHandler& handler) {
    claimSettings();
    const std::shared_ptr<platform::DispatchQueue> queue = settings_.completionQueue;
    auto finish = [&](ANLDispatchOutcome outcome) { report(handler, outcome, queue); };
    // Hits waiting in the intake are stored first (a pass's worth), so that they can go out now.
    storeWaitingHits();
    if (!schedule_->canDispatch()) return finish(ANLDispatchOutcome::NoData);
    if (!outcomes_.mayAttempt(secondsSinceReferenceDate())) return finish(ANLDispatchOutcome::NoData);
    const ANLHitRecords hits = hitsForDispatch();
    if (hits.empty()) {
        schedule_->setHasHits(false);
        return finish(ANLDispatchOutcome::NoData);
    }
    if (connection_) return finish(ANLDispatchOutcome::NoData);
    platform::NotificationCenter::defaultCenter().post(kWillDispatchNotification, shared_from_this());

    ANLBatchRequest batch = ANLBatchRequest::make(hits, endpoints_, requestBuilder_, settings_);
    if (!batch.oversized.empty()) {
        // A hit no request can carry is never sent: it goes, with a line, instead of blocking the queue.
        ANL_LOG_ERROR("Dropping " + std::to_string(batch.oversized.size()) + " hit(s) too large to send");
        backlog_.deleteHits(batch.oversized);
        if (batch.carried.empty()) return finish(ANLDispatchOutcome::Good);
    }
    if (!batch.request) {
        ANL_LOG_ERROR("Failed to generate request for hit(s).");
        backlog_.deleteHits(batch.carried);
        return finish(ANLDispatchOutcome::Good);
    }
    if (anl::wants(ANLLogLevel::Verbose)) {
        ANL_LOG_VERBOSE("Sending hit(s) " + batch.request->httpMethod() + ": " + batch.request->url());
    }
    backlog_.markInFlight(batch.carried);
    std::weak_ptr<ANLBatchingDispatcher> weak = self();
    // The outcome goes to the handler of this dispatch, whatever dispatches follow.
    // The queue goes with the answer: the setting is read on the analytics thread only.
    connection_ = settings_.connectionFactory(
        *batch.request, queue,
        [weak, hits = std::move(batch.carried), handler, queue](
            const ANLConnection::Response& response, const platform::Data&, const platform::ErrorPtr& error) {
            // Runs on the completion queue; the dispatcher's state changes on its own thread, in
            // order. The outcome comes back to the completion queue afterwards: that queue never
            // waits for the analytics thread, which may be slow (a busy store) or gone.
            auto alive = weak.lock();
            if (!alive) return;
            alive->onThread([weak, hits, response, error, handler, queue] {
                auto dispatcher = weak.lock();
                // The dispatcher is gone, and its hits stay stored.
                if (!dispatcher) return report(handler, ANLDispatchOutcome::Error, queue);
                dispatcher->didSendHits(hits, response, error, handler, queue);
            });
        });
}

void ANLBatchingDispatcher::didSendHits(const ANLHitRecords& hits, const ANLConnection::Response& response,
                                        const platform::ErrorPtr& error, const CompletionHandler& handler,
                                        const std::shared_ptr<platform::DispatchQueue>& queue) {
    connection_.reset();
    backlog_.clearInFlight();
    const int status = response ? response->statusCode() : -1;
    const ANLDeliveryOutcomes::Verdict verdict = outcomes_.answered(hits, status, error, secondsSinceReferenceDate());
    if (!verdict.done.empty()) backlog_.deleteHits(verdict.done);
    report(handler, verdict.outcome, queue);
}

// --- batch selection ---

ANLHitRecords ANLBatchingDispatcher::hitsForDispatch() {
    claimSettings();
    ANLHitRecords pending = backlog_.pendingHits();
    if (pending.empty()) ANL_LOG_INFO("No pending hits.");
    return ANLBatchSelection::choose(std::move(pending), settings_, outcomes_.batchingDisabled());
}

// --- schedule and state ---

double ANLBatchingDispatcher::dispatchInterval() { return schedule_->interval(); }

void ANLBatchingDispatcher::setDispatchInterval(double seconds) { schedule_->setInterval(seconds); }

bool ANLBatchingDispatcher::hasHits() { return schedule_->hasHits(); }

bool ANLBatchingDispatcher::hostReachable() {
    bool reachable = true;
    if (loop_->isCurrent()) return schedule_->hostReachable();
    loop_->performAndWait([&] { reachable = schedule_->hostReachable(); });
    return reachable;
}

bool ANLBatchingDispatcher::serverBatchingDisabled() {
    bool disabled = false;
    if (loop_->isCurrent()) return outcomes_.batchingDisabled();
    loop_->performAndWait([&] { disabled = outcomes_.batchingDisabled(); });
    return disabled;
}

bool ANLBatchingDispatcher::hasTimer() {
    bool running = false;
    auto read = [&] { running = schedule_->hasTimer(); };
    if (loop_->isCurrent()) read();
    else loop_->performAndWait(read);
    return running;
}

void ANLBatchingDispatcher::reachabilityStatusChanged(ANLReachabilityChecker&, int status) {
    const bool reachable = status != ANLReachabilityChecker::NotReachable;
    withSelf([reachable](ANLBatchingDispatcher& self) { self.schedule_->setHostReachable(reachable); });
}
