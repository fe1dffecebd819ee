#include "Analytics/Dispatch/ANLBatchingDispatcher.h"

#include "Analytics/Dispatch/ANLCampaignAttribution.h"

#include "Analytics/Storage/ANLAnalyticsPropertiesStore.h"
#include "Analytics/Storage/ANLDataStore.h"
#include "Analytics/Storage/ANLHitStore.h"
#include "Analytics/Tracking/ANLFields.h"
#include "Analytics/Tracking/ANLHitUtil.h"
#include "Analytics/Tracking/ANLLog.h"
#include "Analytics/Tracking/ANLShared.h"
#include "Analytics/Tracking/ANLTrackerModel.h"

#include "platform/foundation/Date.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/runloop/DispatchQueue.h"
#include "platform/runloop/RunLoop.h"
#include "platform/runloop/Thread.h"
#include "platform/runloop/Timer.h"

#include <algorithm>
#include <cstdlib>
#include <iterator>

using platform::Value;

namespace {

constexpr size_t kGetPayloadLimit = 2000;
// Hits stored per pass of the analytics thread (one transaction and one save): a
// flood of hits is stored in bounded memory, and other work of the thread
// (sending, counting) waits for one pass at most, not for the whole flood.
constexpr size_t kHitsPerDrain = 256;

platform::Mutex gEndpointsMutex;
ANLBatchingDispatcher::Endpoints gEndpoints WT_GUARDED_BY(gEndpointsMutex) = ANLBatchingDispatcher::Endpoints::withBases(
    std::string("http://") + ANLBatchingDispatcher::kDefaultCollectionHost,
    std::string("https://") + ANLBatchingDispatcher::kDefaultCollectionHost);

// The whole text must be one number (a trailing "%" or blank makes it none).
std::optional<float> wholeFloat(const Value& value) {
    const std::string* text = value.asString();
    if (!text) return value.isNumber() ? std::optional<float>(float(value.doubleValue())) : std::nullopt;
    if (text->empty()) return std::nullopt;
    char* end = nullptr;
    const float number = std::strtof(text->c_str(), &end);
    if (end == text->c_str() || *end != '\0') return std::nullopt;
    return number;
}

// Answers after which the collector has not taken the hits and may take them later.
bool keepsHits(int status) { return status == 408 || status == 429 || status >= 500; }

// Answers to a batch that mean the collector takes no batches: single hits for a while.
bool refusesBatches(int status) { return status == 302 || status == 404 || status == 502; }

double secondsSinceReferenceDate() { return platform::Date::now().timeIntervalSinceReferenceDate(); }

std::string hitNumber(const ANLHitRecord& hit) {
    auto found = hit.parameters.find(ANLFieldHitSequence);
    const std::string* number = found == hit.parameters.end() ? nullptr : found->second.asString();
    return number ? *number : std::string("(none)");
}

} // namespace

// --- endpoints and construction ---

ANLBatchingDispatcher::Endpoints ANLBatchingDispatcher::Endpoints::withBases(const std::string& httpBase,
                                                                             const std::string& httpsBase) {
    return {httpBase + "/collect", httpsBase + "/collect", httpBase + "/batch", httpsBase + "/batch"};
}

std::string ANLBatchingDispatcher::Endpoints::reachabilityHost() const {
    std::string host = httpsURL;
    if (size_t scheme = host.find("://"); scheme != std::string::npos) host.erase(0, scheme + 3);
    host = host.substr(0, host.find('/'));
    if (!host.empty() && host.front() == '[') return host.substr(1, host.find(']') - 1);
    return host.substr(0, host.find(':'));
}

void ANLBatchingDispatcher::setDefaultEndpoints(Endpoints endpoints) {
    platform::MutexLock lock(gEndpointsMutex);
    gEndpoints = std::move(endpoints);
}

ANLBatchingDispatcher::Endpoints ANLBatchingDispatcher::defaultEndpoints() {
    platform::MutexLock lock(gEndpointsMutex);
    return gEndpoints;
}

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
    dispatcher->reachability_ = ANLReachabilityChecker::make(
        std::static_pointer_cast<ANLReachabilityDelegate>(dispatcher), dispatcher->endpoints_.reachabilityHost());
    if (dispatcher->reachability_) {
        std::shared_ptr<ANLReachabilityChecker> checker = dispatcher->reachability_;
        // The checker works with the main run loop.
        platform::RunLoop::main()->perform([checker] { checker->start(); });
    }
    dispatcher->onThread([weak] {
        if (auto self = weak.lock()) self->initialDispatch();
    });
    return dispatcher;
}

ANLBatchingDispatcher::ANLBatchingDispatcher(std::shared_ptr<ANLHitStore> store,
                                             std::shared_ptr<ANLAnalyticsPropertiesStore> properties,
                                             Endpoints endpoints, ANLTrackerSource trackers)
    : store_(std::move(store)), properties_(std::move(properties)), endpoints_(std::move(endpoints)),
      trackers_(std::move(trackers)),
      loop_(anl::sharedThread()->runLoop()), connectionFactory_(ANLURLConnection::factory()),
      completionQueue_(platform::DispatchQueue::main()),
      campaign_(trackers_ ? ANLCampaignAttribution::make(trackers_, properties_) : nullptr) {}

ANLBatchingDispatcher::~ANLBatchingDispatcher() {
    if (timer_) timer_->invalidate();
    if (initialTimer_) initialTimer_->invalidate();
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
    WT_DETACH_SEQUENCE(settingsSequence_);
    WT_ASSERT_ON_SEQUENCE(settingsSequence_, "ANLBatchingDispatcher");
}

void ANLBatchingDispatcher::onThread(std::function<void()> block) {
    if (loop_->isCurrent()) block();
    else loop_->perform(std::move(block));
}

void ANLBatchingDispatcher::waitForAnalyticsThread() {
    std::shared_ptr<platform::RunLoop> loop = anl::sharedThread()->runLoop();
    if (!loop->isCurrent()) loop->performAndWait([] {});
}

std::shared_ptr<ANLIdentityStore> ANLBatchingDispatcher::dataStore() { return store_; }
std::string ANLBatchingDispatcher::clientId() { return store_->clientId(); }

// --- queueing ---

void ANLBatchingDispatcher::queueModel(std::shared_ptr<ANLTrackerModel> model) {
    if (optOut_ || !model) return;
    enqueue(std::move(model));
}

void ANLBatchingDispatcher::queueDispatch(const ANLParameters& hit) {
    if (optOut_) return;
    enqueue(hit);
}

void ANLBatchingDispatcher::enqueue(Inbox item) {
    bool first = false;
    {
        platform::MutexLock lock(inboxMutex_);
        first = inbox_.empty();
        inbox_.push_back(std::move(item));
    }
    // One drain serves every hit that arrives before it runs: hits queued in a
    // burst are stored in one transaction.
    if (first) {
        std::weak_ptr<ANLBatchingDispatcher> weak = self();
        loop_->perform([weak] {
            if (auto dispatcher = weak.lock()) dispatcher->drainInbox();
        });
    }
}

void ANLBatchingDispatcher::drainInbox() {
    std::deque<Inbox> items;
    bool more = false;
    {
        platform::MutexLock lock(inboxMutex_);
        const auto cut = inbox_.begin() + std::ptrdiff_t(std::min(inbox_.size(), kHitsPerDrain));
        items.assign(std::make_move_iterator(inbox_.begin()), std::make_move_iterator(cut));
        inbox_.erase(inbox_.begin(), cut);
        more = !inbox_.empty();
    }
    if (more) {
        // The rest in a pass of its own: no new hit asks for one while the inbox holds some.
        std::weak_ptr<ANLBatchingDispatcher> weak = self();
        loop_->perform([weak] {
            if (auto dispatcher = weak.lock()) dispatcher->drainInbox();
        });
    }
    if (items.empty()) return;
    // The pass's hit numbers are written once, before its hits are saved: a saved hit's number is
    // never given again after a restart.
    if (properties_) properties_->holdHitNumbers();
    ANLHitRecords hits;
    hits.reserve(items.size());
    for (Inbox& item : items) {
        ANLParameters parameters = std::holds_alternative<ANLParameters>(item)
                                       ? std::move(std::get<ANLParameters>(item))
                                       : std::get<std::shared_ptr<ANLTrackerModel>>(item)->buildDictionary();
        if (std::optional<ANLHitRecord> hit = numberedHit(std::move(parameters))) hits.push_back(std::move(*hit));
    }
    if (properties_) properties_->writeHeldHitNumbers();
    if (hits.empty()) return;
    store_->addHits(hits);
    // A failed save is the store's to report (a disk in trouble once, not at every pass); its hits
    // are held in memory and sent from there.
    if (store_->save(nullptr) && anl::wants(ANLLogLevel::Verbose)) {
        ANL_LOG_VERBOSE("Saved hit(s): " + std::to_string(hits.size()));
    }
    setHasHits(true);
    if (campaign_) {
        for (const ANLHitRecord& hit : hits) campaign_->checkHit(hit.parameters);
    }
}

std::optional<ANLHitRecord> ANLBatchingDispatcher::numberedHit(ANLParameters parameters) {
    if (optOut_) return std::nullopt;
    static const std::string kNoClientId;
    const auto cid = parameters.find(ANLFieldClientId);
    const std::string* text = cid == parameters.end() ? nullptr : cid->second.asString();
    const std::string& clientId = text ? *text : kNoClientId;
    if (auto rate = parameters.find(ANLFieldSampleRate); rate != parameters.end()) {
        if (std::optional<float> percent = wholeFloat(rate->second)) {
            const uint32_t hash = ANLHitUtil::anlHash(clientId);
            if (!(float(hash % 10000) < *percent * 100.0f)) return std::nullopt;
        }
    }
    if (auto tid = parameters.find(ANLFieldTrackingId); properties_ && tid != parameters.end()) {
        const std::string* trackingId = tid->second.asString();
        if (trackingId && !trackingId->empty()) {
            std::optional<std::string> number = properties_->nextHitNumberForTrackingId(*trackingId, clientId);
            if (number && !number->empty()) parameters[ANLFieldHitSequence] = Value(std::move(*number));
        }
    }
    ANLHitRecord record;
    if (auto stamp = parameters.find("timestamp"); stamp != parameters.end()) {
        if (const platform::Date* date = stamp->second.asDate()) record.timestamp = *date;
        parameters.erase(stamp);
    }
    if (!record.timestamp) record.timestamp = platform::Date::now();
    record.parameters = std::move(parameters);
    return record;
}

// --- opt-out ---

void ANLBatchingDispatcher::optOutChanged(bool optOut) {
    const bool was = optOut_.exchange(optOut);
    if (!was && optOut) {
        std::weak_ptr<ANLBatchingDispatcher> weak = self();
        onThread([weak] {
            if (auto dispatcher = weak.lock()) dispatcher->deleteAllHits();
        });
    }
}

void ANLBatchingDispatcher::deleteAllHits() {
    {
        platform::MutexLock lock(inboxMutex_);
        inbox_.clear();
    }
    platform::ErrorPtr error;
    if (!store_->deleteAllHits(&error)) {
        ANL_LOG_ERROR("Failed to delete all hits for opt-out: " + (error ? error->description() : std::string()));
    }
    if (!store_->save(&error)) {
        ANL_LOG_ERROR(std::string("Failed to save after updating opt-out property and deleting pending hits: ") +
                      (error ? error->description() : std::string()));
    }
    retries_.clear();
    setHasHits(false);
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
    std::weak_ptr<ANLBatchingDispatcher> weak = self();
    onThread([weak, handler = std::move(handler)] {
        if (auto dispatcher = weak.lock()) dispatcher->dispatchOnThread(handler);
    });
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
    const std::shared_ptr<platform::DispatchQueue> queue = completionQueue_;
    auto finish = [&](ANLDispatchOutcome outcome) { report(handler, outcome, queue); };
    // Hits waiting in the inbox are stored first (a pass's worth), so that they can go out now.
    drainInbox();
    if (!canDispatch()) return finish(ANLDispatchOutcome::NoData);
    const double now = secondsSinceReferenceDate();
    // After a refusal the collector gets time before the next attempt.
    if (!retries_.mayAttempt(now)) return finish(ANLDispatchOutcome::NoData);
    if (serverBatchingDisabled_ && now - batchFailedTime_ > batchRetryInterval_) serverBatchingDisabled_ = false;
    ANLHitRecords hits = hitsForDispatch();
    if (hits.empty()) {
        setHasHits(false);
        return finish(ANLDispatchOutcome::NoData);
    }
    if (connection_) return finish(ANLDispatchOutcome::NoData);
    platform::NotificationCenter::defaultCenter().post(kWillDispatchNotification, shared_from_this());

    const bool secure = !ANLHitIsInsecure(hits.front());
    const bool single = hits.size() == 1;
    const std::string& url = single ? (secure ? endpoints_.httpsURL : endpoints_.httpURL)
                                    : (secure ? endpoints_.httpsBatchURL : endpoints_.httpBatchURL);
    std::set<size_t> oversized;
    const std::string payload = buildPayload(hits, &oversized);
    if (!oversized.empty()) {
        // A hit no request can carry is never sent: it goes, with a line, instead of blocking the queue.
        ANLHitRecords dropped;
        for (size_t index : oversized) dropped.push_back(hits[index]);
        ANL_LOG_ERROR("Dropping " + std::to_string(dropped.size()) + " hit(s) too large to send");
        deleteHits(dropped);
        ANLHitRecords rest;
        for (size_t i = 0; i < hits.size(); ++i) {
            if (!oversized.count(i)) rest.push_back(hits[i]);
        }
        hits = std::move(rest);
        if (hits.empty()) return finish(ANLDispatchOutcome::Good);
    }
    std::optional<platform::URLRequest> request;
    if (maxBodySize_ == 0 || payload.size() <= maxBodySize_) {
        const unsigned compression = single ? ANLRequestBuilder::None : compressionStrategy_;
        request = single && payload.size() < kGetPayloadLimit
                      ? requestBuilder_.requestGetUrl(url, payload)
                      : requestBuilder_.requestPostUrl(url, payload, compression);
        const auto& body = request->httpBody();
        if (maxBodySize_ != 0 && body && body->size() > maxBodySize_) request.reset();
    }
    if (!request) {
        ANL_LOG_ERROR("Failed to generate request for hit(s).");
        deleteHits(hits);
        return finish(ANLDispatchOutcome::Good);
    }
    if (anl::wants(ANLLogLevel::Verbose)) {
        ANL_LOG_VERBOSE("Sending hit(s) " + request->httpMethod() + ": " + request->url());
    }
    std::vector<Value> out;
    out.reserve(hits.size());
    for (const ANLHitRecord& hit : hits) out.push_back(hit.objectID);
    // Until the answer is handled, the collector may have these: none is counted lost as the process ends.
    store_->setHitsInFlight(out);
    std::weak_ptr<ANLBatchingDispatcher> weak = self();
    // The outcome goes to the handler of this dispatch, whatever dispatches follow.
    // The queue goes with the answer: the setting is read on the analytics thread only.
    connection_ = connectionFactory_(*request, queue,
                                     [weak, hits, handler, queue](const ANLConnection::Response& response,
                                                                  const platform::Data&, const platform::ErrorPtr& error) {
                                         if (auto dispatcher = weak.lock()) {
                                             dispatcher->didSendHits(hits, response, error, handler, queue);
                                         }
                                     });
}

std::string ANLBatchingDispatcher::buildPayload(const ANLHitRecords& hits, std::set<size_t>* oversized) {
    std::string payload;
    for (size_t i = 0; i < hits.size(); ++i) {
        std::string hit = ANLRequestBuilder::parametersForHit(hits[i]);
        if (hit.empty()) continue;
        if (maxHitSize_ != 0 && hit.size() > maxHitSize_) {
            if (oversized) oversized->insert(i);
            continue;
        }
        if (!payload.empty()) payload += '\n';
        payload += hit;
    }
    return payload;
}

void ANLBatchingDispatcher::didSendHits(const ANLHitRecords& hits, const ANLConnection::Response& response,
                                        const platform::ErrorPtr& error, const CompletionHandler& handler,
                                        const std::shared_ptr<platform::DispatchQueue>& queue) {
    // Runs on the completion queue; the dispatcher's state changes on its own thread, in order. The
    // outcome comes back to the completion queue afterwards: that queue never waits for the analytics
    // thread, which may be slow (a busy store) or gone.
    std::weak_ptr<ANLBatchingDispatcher> weak = self();
    onThread([this, weak, hits, response, error, handler, queue] {
        auto alive = weak.lock();
        auto decide = [&](ANLDispatchOutcome outcome) { report(handler, outcome, queue); };
        if (!alive) return decide(ANLDispatchOutcome::Error); // the dispatcher is gone, and its hits stay stored
        connection_.reset();
        store_->setHitsInFlight({});
        const int status = response ? response->statusCode() : -1;
        const bool batch = hits.size() > 1 && !serverBatchingDisabled_;
        // A batch refused as a batch is kept for single requests, whatever else the status says (502).
        if (response && batch && refusesBatches(status)) {
            serverBatchingDisabled_ = true;
            batchFailedTime_ = secondsSinceReferenceDate();
            ANL_LOG_INFO("Hit(s) not dispatched, falling back to non-batching mode: HTTP status " + std::to_string(status));
            decide(ANLDispatchOutcome::Error);
            return;
        }
        if (!response || keepsHits(status)) {
            const std::string why = error ? error->description() : "HTTP status " + std::to_string(status);
            const ANLHitRecords dropped = retries_.refused(hits, secondsSinceReferenceDate());
            if (dropped.empty()) {
                ANL_LOG_INFO("Hit(s) not taken, kept for a later dispatch: " + why);
                decide(ANLDispatchOutcome::Error);
                return;
            }
            for (const ANLHitRecord& hit : dropped) {
                ANL_LOG_WARNING("Dropping hit number " + hitNumber(hit) + ", refused " +
                                std::to_string(ANLDeliveryRetries::kHitAttempts) +
                                " times while other hits were taken: " + why);
            }
            deleteHits(dropped);
            decide(ANLDispatchOutcome::Good);
            return;
        }
        retries_.taken(hits);
        deleteHits(hits);
        ANL_LOG_INFO(std::to_string(hits.size()) + " hit(s) sent");
        if (error) {
            ANL_LOG_INFO("Dispatch error: " + error->description());
            decide(ANLDispatchOutcome::Error);
            return;
        }
        ANL_LOG_INFO("Hit(s) dispatched: HTTP status " + std::to_string(status));
        decide(ANLDispatchOutcome::Good);
    });
}

void ANLBatchingDispatcher::deleteHits(const ANLHitRecords& hits) {
    std::vector<Value> ids;
    ids.reserve(hits.size());
    for (const ANLHitRecord& hit : hits) ids.push_back(hit.objectID);
    store_->deleteHitsWithIds(ids, nullptr);
    // A deletion the disk does not take is marked by the store, which reports its failure itself.
    if (store_->save(nullptr)) ANL_LOG_INFO("hit(s) Successfully deleted");
    // Whether any hit is left: the oldest one tells, without counting them all.
    const std::optional<ANLHitRecords> left = store_->fetchHitsWithLimit(1, nullptr);
    setHasHits(left && !left->empty());
}

// --- timer and state ---

bool ANLBatchingDispatcher::hasHits() {
    platform::MutexLock lock(hasHitsMutex_);
    return hasHits_;
}

void ANLBatchingDispatcher::setHasHits(bool hasHits) {
    {
        platform::MutexLock lock(hasHitsMutex_);
        if (hasHits_ == hasHits) return;
        hasHits_ = hasHits;
    }
    rescheduleDispatch();
}

bool ANLBatchingDispatcher::hostReachable() {
    bool reachable = true;
    if (loop_->isCurrent()) return hostReachable_;
    loop_->performAndWait([&] { reachable = hostReachable_; });
    return reachable;
}

bool ANLBatchingDispatcher::serverBatchingDisabled() {
    bool disabled = false;
    if (loop_->isCurrent()) return serverBatchingDisabled_;
    loop_->performAndWait([&] { disabled = serverBatchingDisabled_; });
    return disabled;
}

bool ANLBatchingDispatcher::hasTimer() {
    bool running = false;
    auto read = [&] { running = timer_ && timer_->isValid(); };
    if (loop_->isCurrent()) read();
    else loop_->performAndWait(read);
    return running;
}

void ANLBatchingDispatcher::setHostReachable(bool reachable) {
    std::weak_ptr<ANLBatchingDispatcher> weak = self();
    onThread([weak, reachable] {
        auto dispatcher = weak.lock();
        if (!dispatcher || dispatcher->hostReachable_ == reachable) return;
        dispatcher->hostReachable_ = reachable;
        dispatcher->rescheduleDispatch();
    });
}

void ANLBatchingDispatcher::reachabilityStatusChanged(ANLReachabilityChecker&, int status) {
    setHostReachable(status != ANLReachabilityChecker::NotReachable);
}

void ANLBatchingDispatcher::setDispatchInterval(double seconds) {
    if (dispatchInterval_.exchange(seconds) == seconds) return;
    rescheduleDispatch();
}

bool ANLBatchingDispatcher::canDispatch() { return hostReachable_ && hasHits(); }
bool ANLBatchingDispatcher::canScheduleDispatch() { return dispatchInterval_ > 0 && canDispatch(); }

void ANLBatchingDispatcher::timerFired() {
    if (canScheduleDispatch()) dispatch();
}

void ANLBatchingDispatcher::initialDispatch() {
    std::weak_ptr<ANLBatchingDispatcher> weak = self();
    initialTimer_ = platform::Timer::create(1.0, false, [weak](platform::Timer&) {
        if (auto dispatcher = weak.lock()) dispatcher->timerFired();
    });
    loop_->addTimer(initialTimer_, platform::RunLoop::kCommonModes);
}

void ANLBatchingDispatcher::cancelDispatch() {
    if (initialTimer_) initialTimer_->invalidate();
    initialTimer_.reset();
    if (timer_) timer_->invalidate();
    timer_.reset();
}

void ANLBatchingDispatcher::rescheduleDispatch() {
    std::weak_ptr<ANLBatchingDispatcher> weak = self();
    onThread([weak] {
        auto dispatcher = weak.lock();
        if (!dispatcher) return;
        if (dispatcher->timer_) dispatcher->timer_->invalidate();
        dispatcher->timer_.reset();
        if (!dispatcher->canScheduleDispatch()) return;
        dispatcher->timer_ = platform::Timer::create(dispatcher->dispatchInterval_, true, [weak](platform::Timer&) {
            if (auto self = weak.lock()) self->timerFired();
        });
        dispatcher->loop_->addTimer(dispatcher->timer_, platform::RunLoop::kCommonModes);
    });
}
