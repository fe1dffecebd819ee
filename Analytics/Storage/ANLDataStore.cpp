#include "Analytics/Storage/ANLDataStore.h"

#include "Analytics/Storage/ANLCoreDataUtil.h"
#include "Analytics/Storage/ANLDeliveredHitMarks.h"
#include "Analytics/Storage/ANLHitParametersCoder.h"
#include "Analytics/Tracking/ANLHitUtil.h"
#include "Analytics/Tracking/ANLLog.h"
#include "Analytics/Tracking/ANLShared.h"

#include "platform/foundation/Directories.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/KeyedArchive.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/runloop/RunLoop.h"
#include "platform/runloop/Thread.h"
#include "platform/runloop/Timer.h"
#include "platform/store/StoreError.h"

#include <algorithm>
#include <chrono>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <cmath>
#include <cstdio>
#include <exception>
#include <string_view>
#include <iterator>

using platform::Date;
using platform::ErrorPtr;
using platform::ObjectContextPtr;
using platform::Value;

namespace {

constexpr const char* kHitEntity = "ANLHit";
constexpr int kBusyWaitMillis = 250;
constexpr const char* kPropertyEntity = "ANLProperty";
constexpr const char* kClientIdProperty = "ClientId";
constexpr const char* kIdfaProperty = "idfa";
constexpr const char* kChangeCountProperty = "numChanges";
constexpr const char* kChangeTimeProperty = "changeTS";
// The store's metadata entry naming its delivered-hit marks file.
constexpr const char* kMarksFileKey = "deliveredHitMarks";

// The stored form in the row, or nothing (with the reason logged) for parameters that cannot be written.
Value storedParameters(const ANLParameters& parameters, int64_t row) {
    ErrorPtr error;
    if (std::optional<platform::Data> encoded = ANLHitParametersCoder::encode(parameters, row, &error)) {
        return Value(std::move(*encoded));
    }
    ANL_LOG_ERROR("Cannot store a hit's parameters: " + (error ? error->description() : std::string()));
    return Value();
}

platform::FetchRequest hitsRequest(size_t limit) {
    platform::FetchRequest request;
    request.entityName = kHitEntity;
    request.sortDescriptors = {{"timestamp", true}};
    request.fetchLimit = limit;
    return request;
}

void keepFirst(ErrorPtr* slot, const ErrorPtr& error) {
    if (slot && !*slot && error) *slot = error;
}

std::string keyOf(const Value& id) { return id.description(); }

// A stored time no hit can have: none, not a number, before the SDK's epoch, or
// later than the clock by more than a day (a clock set back a little is no damage).
constexpr double kFutureSlack = 86400.0;
bool isDamagedTimestamp(const Value& stored, const Date& now) {
    const Date* date = stored.asDate();
    if (!date) return true;
    const double since = date->timeIntervalSinceReferenceDate();
    return !std::isfinite(since) || since <= 0 || since > now.timeIntervalSinceReferenceDate() + kFutureSlack;
}

// The stored time as a number of the Unix epoch (a date's own text is no text for any double).
std::string storedTime(const Value& stored) {
    const Date* date = stored.asDate();
    if (!date) return "none";
    char text[32];
    std::snprintf(text, sizeof text, "%.17g", date->timeIntervalSince1970());
    return text;
}

// The installation's client id as the stores' owner published it beside them; nothing when there is
// none or what is there is no id (bounded: an id is a short line of visible characters).
std::optional<std::string> publishedClientId(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    char text[80];
    struct stat status {};
    const ssize_t got = ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) ? ::pread(fd, text, sizeof text, 0) : -1;
    ::close(fd);
    if (got <= 1 || size_t(got) == sizeof text || text[got - 1] != '\n') return std::nullopt;
    const std::string id(text, size_t(got - 1));
    const bool visible = std::all_of(id.begin(), id.end(), [](char c) { return c > ' ' && c < 127; });
    return visible ? std::optional<std::string>(id) : std::nullopt;
}

// How long a process that does not own the stores waits, at its set-up, for their owner (starting
// at the same moment) to publish the installation's id before it gives up and uses one of its own.
constexpr auto kPublishedIdWait = std::chrono::seconds(5);
constexpr auto kPublishedIdPoll = std::chrono::milliseconds(20);

} // namespace

std::string ANLDataStore::databaseFullPath(const std::string& fileName) {
    return platform::Directories::library() + "/" + fileName;
}

std::shared_ptr<ANLDataStore> ANLDataStore::dataStore() { return make(platform::Directories::library()); }

std::shared_ptr<ANLDataStore> ANLDataStore::make(std::string directory) {
    std::shared_ptr<ANLDataStore> store(new ANLDataStore(std::move(directory)));
    std::weak_ptr<ANLDataStore> weak = store;
    for (const char* name : {kWillResignActiveNotification, kWillTerminateNotification}) {
        const bool ending = std::string_view(name) == kWillTerminateNotification;
        platform::NotificationCenter::defaultCenter().addObserver(store.get(), name, nullptr,
                                                                  [weak, ending](const platform::Notification&) {
                                                                      auto self = weak.lock();
                                                                      if (!self) return;
                                                                      self->onExit();
                                                                      if (ending) self->reportUnsentHeldHits();
                                                                  });
    }
    anl::sharedThread()->runLoop()->perform([store] { store->setUpCoreData(); });
    return store;
}

ANLDataStore::ANLDataStore(std::string directory)
    : directory_(std::move(directory)), trouble_("Hit store in " + directory_) {
    // Made on the caller's thread, used on the analytics thread: it belongs to its first (queued) set-up.
    WT_DETACH_SEQUENCE(analyticsSequence_);
}

ANLDataStore::~ANLDataStore() {
    platform::NotificationCenter::defaultCenter().removeObserver(this);
    if (diskTry_) diskTry_->invalidate();
    // Nothing else holds the store any more: its held hits may be read here.
    if (!heldReported_) warnUnsentHeldHits(unsentHeldHits());
}

std::set<std::string> ANLDataStore::inFlightKeys() const {
    std::set<std::string> keys = inFlight_;
    // A hit sent while held and stored since is in the file under another identifier.
    for (const auto& [heldKey, stored] : storedHeld_) {
        if (inFlight_.count(heldKey)) keys.insert(keyOf(stored));
    }
    return keys;
}

std::pair<size_t, size_t> ANLDataStore::unsentHeldHits() const {
    const auto out = size_t(std::count_if(held_.begin(), held_.end(),
                                          [&](const ANLHitRecord& hit) { return inFlight_.count(keyOf(hit.objectID)) != 0; }));
    return {held_.size() - out, out};
}

void ANLDataStore::warnUnsentHeldHits(std::pair<size_t, size_t> lostAndOut) {
    const auto [lost, out] = lostAndOut;
    if (lost > 0) {
        ANL_LOG_WARNING("Hit store unavailable: " + std::to_string(lost) +
                        " unsent hit(s) held in memory are lost as the store closes");
    }
    // Their request was out: the collector may have taken them, so they are not counted as lost.
    if (out > 0) {
        ANL_LOG_WARNING("Hit store unavailable: " + std::to_string(out) +
                        " hit(s) held in memory were being sent as the store closed; whether the collector took them is not known");
    }
}

void ANLDataStore::reportUnsentHeldHits() {
    std::pair<size_t, size_t> unsent;
    perform(
        [&](ErrorPtr*) {
            unsent = unsentHeldHits();
            heldReported_ = true;
        },
        nullptr, false);
    warnUnsentHeldHits(unsent);
}

void ANLDataStore::setHitsInFlight(const std::vector<Value>& ids) {
    perform(
        [&](ErrorPtr*) {
            inFlight_.clear();
            for (const Value& id : ids) inFlight_.insert(keyOf(id));
            // A new request: the stored places of held hits handed out before are no longer asked for
            // (the dispatcher fetches again). Cleared with no request out, they stay: that request's
            // answer deletes its hits next.
            if (!inFlight_.empty()) std::erase_if(storedHeld_, [&](const auto& entry) { return !inFlight_.count(entry.first); });
        },
        nullptr, false);
}

bool ANLDataStore::waitsForDisk() const { return trouble_.active() && !trouble_.mayTry(); }

void ANLDataStore::diskFailed(const ErrorPtr& error) {
    WT_ASSERT_ON_SEQUENCE(analyticsSequence_, "ANLDataStore");
    if (!trouble_.active()) troubleError_ = error;
    trouble_.failed(error ? error->localizedDescription() : std::string("unknown error"),
                    "new hits are held in memory (at most " + std::to_string(maxHitCount_.load()) +
                        ") and sent from there, delivered ones marked");
    scheduleDiskTry();
}

void ANLDataStore::scheduleDiskTry() {
    if (diskTry_) diskTry_->invalidate();
    std::weak_ptr<ANLDataStore> weak = weak_from_this();
    diskTry_ = platform::Timer::createAt(platform::Deadline(trouble_.retryAt()), 0, false, [weak](platform::Timer&) {
        // The next try: what is held is stored, what was delivered deleted; a failure brings the one after.
        if (auto self = weak.lock(); self && self->trouble_.active()) self->save(nullptr);
    });
    anl::sharedThread()->runLoop()->addTimer(diskTry_, platform::RunLoop::kCommonModes);
}

bool ANLDataStore::hasDiskTrouble() {
    bool result = false;
    perform([&](ErrorPtr*) { result = trouble_.active(); }, nullptr, false);
    return result;
}

unsigned ANLDataStore::failedDiskTries() {
    unsigned result = 0;
    perform([&](ErrorPtr*) { result = trouble_.failures(); }, nullptr, false);
    return result;
}

bool ANLDataStore::perform(const Block& block, ErrorPtr* error, bool needsHitStore) {
    ErrorPtr local;
    // A failure of a disk in trouble was said when the trouble started.
    bool troubled = false;
    auto body = [&] {
        WT_ASSERT_ON_SEQUENCE(analyticsSequence_, "ANLDataStore");
        if (!needsHitStore && !oldContext_) oldContext_ = openContext(ANLCoreDataUtil::oldModel(), kOldStoreName);
        if (needsHitStore && !currentContext_ && !openStores()) {
            local = trouble_.active() ? troubleError_
                    : inUseError_     ? inUseError_
                                      : platform::Error::withDescription("NSSQLiteErrorDomain", -1, "The hit store cannot be opened");
            // A disk in trouble or a store another process owns has said why, once.
            troubled = trouble_.active() || inUseError_;
            return;
        }
        try {
            block(&local);
        } catch (const std::exception& exception) {
            local = platform::Error::make("NSSQLiteErrorDomain", -1,
                                          Value::makeDictionary({{"exception", std::string(exception.what())}}));
        }
        troubled = trouble_.active();
    };
    std::shared_ptr<platform::RunLoop> loop = anl::sharedThread()->runLoop();
    if (loop->isCurrent()) body();
    else loop->performAndWait(body);
    if (error) *error = local;
    else if (local && !troubled) ANL_LOG_ERROR("Datastore error: " + local->description());
    return troubled;
}

ObjectContextPtr ANLDataStore::openContext(const platform::ObjectModelPtr& model, const std::string& fileName) {
    // A disk in trouble is left alone until its next try.
    if (!model || waitsForDisk()) return nullptr;
    const std::string path = directory_ + "/" + fileName;
    ErrorPtr error;
    platform::StoreOptions options;
    // A hit is saved as it comes and deleted as it goes: commits must not wait for the disk each time.
    options.writeAheadLog = true;
    // The log stays when the store closes: opened again on a full disk, the store needs no new file
    // to read its hits and send them.
    options.keepWriteAheadLog = true;
    // A store held by someone else is reported soon and tried again at the next operation: every
    // caller of the analytics thread waits behind each of these waits.
    options.busyTimeoutMillis = kBusyWaitMillis;
    platform::PersistentStorePtr store = platform::PersistentStore::open(path, model, &error, options);
    if (!store) {
        const platform::StoreFailure failure = platform::storeFailureOf(error);
        if (failure == platform::StoreFailure::InUse) {
            reportInUse(error);
            return nullptr;
        }
        // Only a file that can never open as this store is given up; a lock or a full disk passes.
        if (failure != platform::StoreFailure::Corrupt && failure != platform::StoreFailure::IncompatibleModel) {
            if (ANLStoreTrouble::isDiskFailure(error)) diskFailed(error);
            else ANL_LOG_ERROR("Error opening database with URL file://" + path + ": " + error->description());
            return nullptr;
        }
        const std::optional<int64_t> held = platform::PersistentStore::rowCountOf(path, kHitEntity);
        ANL_LOG_WARNING("Corrupted database with URL file://" + path + " discarded, holding " +
                        (held ? std::to_string(*held) : std::string("an unknown number of")) +
                        " unsent hit(s): " + error->description());
        platform::PersistentStore::removeStoreFiles(path);
        store = platform::PersistentStore::open(path, model, &error, options);
        if (!store) {
            if (ANLStoreTrouble::isDiskFailure(error)) diskFailed(error);
            else ANL_LOG_ERROR("Error creating database with URL file://" + path + ": " + error->description());
            return nullptr;
        }
    }
    ObjectContextPtr context = platform::ObjectContext::make(store);
    inUseError_.reset();
    readDeliveredMarks(context);
    return context;
}

void ANLDataStore::reportInUse(const ErrorPtr& error) {
    // Tried again at every operation (a lock that cannot be had costs no wait): once the owner has
    // ended, this process takes the store over with what it holds.
    inUseError_ = error;
    if (inUseReported_) return;
    inUseReported_ = true;
    ANL_LOG_WARNING(error->localizedDescription() + ": its hits are that process's to send. Hits of this process are held " +
                    "in memory (at most " + std::to_string(maxHitCount_.load()) + ") and sent from there");
}

void ANLDataStore::readDeliveredMarks(const ObjectContextPtr& context) {
    const platform::PersistentStorePtr& store = context->store();
    // The store names its marks file, so that one deleted, cut or replaced is told from a new one.
    const std::optional<std::string> named = store->metadataText(kMarksFileKey);
    std::string why;
    std::unique_ptr<ANLDeliveredHitMarks> marks =
        ANLDeliveredHitMarks::open(store->path(), store->identifier(), named, ANLDeliveredHitMarks::kDefaultSlotCount, &why);
    if (!marks) {
        warnUnmarked("Delivered-hit marks cannot be kept (" + why + ")");
        return;
    }
    ErrorPtr naming;
    if (named != marks->fileIdentifier() && !store->setMetadataText(kMarksFileKey, marks->fileIdentifier(), &naming)) {
        ANL_LOG_WARNING("Cannot name the delivered-hit marks in " + store->path() + ": " + naming->description());
    }
    for (int64_t key : marks->keys()) {
        const Value id(std::make_shared<platform::ObjectID>(store->identifier(), kHitEntity, key));
        if (context->existingObject(*id.as<platform::ObjectID>())) delivered_[keyOf(id)] = id;
        else marks->clear(key);
    }
    marks_[store->identifier()] = std::move(marks);
}

void ANLDataStore::warnUnmarked(const std::string& what) {
    // Once per start: every save and every opening would say it again.
    if (unmarkedReported_) return;
    unmarkedReported_ = true;
    ANL_LOG_WARNING(what + ": delivered hits the store cannot delete yet are kept in memory from being sent " +
                    "again in this run, and may be sent once more after a restart");
}

ANLDeliveredHitMarks* ANLDataStore::marksFor(const Value& id) const {
    std::shared_ptr<platform::ObjectID> objectID = id.as<platform::ObjectID>();
    const auto found = objectID ? marks_.find(objectID->storeIdentifier()) : marks_.end();
    return found == marks_.end() ? nullptr : found->second.get();
}

bool ANLDataStore::openStores() {
    WT_ASSERT_ON_SEQUENCE(analyticsSequence_, "ANLDataStore");
    // One process owns all of a home's stores or none: the old store is always taken first, and
    // whoever another process keeps out of it does not try the current one. Two processes starting
    // together cannot each end up with one store, waiting for the other for ever.
    if (!oldContext_) oldContext_ = openContext(ANLCoreDataUtil::oldModel(), kOldStoreName);
    if (!oldContext_ && inUseError_) return false;
    if (!context_) context_ = openContext(ANLCoreDataUtil::model(), kCurrentStoreName);
    if (!context_ && inUseError_) {
        // Kept out of the current store by a process that has it alone: the old one goes to it too.
        oldContext_.reset();
        return false;
    }
    if (!context_) return false;
    if (!currentContext_) {
        currentContext_ = context_;
        if (oldContext_ && count(oldContext_, nullptr) > 0) {
            currentContext_ = oldContext_;
            removeStaleHits(oldContext_, nullptr);
        }
    }
    storeHeldHits();
    return true;
}

bool ANLDataStore::setUpCoreData() {
    WT_ASSERT_ON_SEQUENCE(analyticsSequence_, "ANLDataStore");
    if (setUp_) return true;
    openStores();
    setUpClientId();
    Value idfa = readProperty(kIdfaProperty, "string");
    Value changes = readProperty(kChangeCountProperty, "number");
    Value changed = readProperty(kChangeTimeProperty, "number");
    {
        platform::MutexLock lock(cacheMutex_);
        if (const std::string* text = idfa.asString()) hashedIdfa_ = *text;
        idfaChangeCount_ = changes.integerValue();
        if (changed.isNumber()) lastChangeTimeStamp_ = changed.doubleValue();
    }
    setUp_ = context_ && oldContext_;
    // A disk in trouble has said why.
    if (!setUp_ && !trouble_.active() && !inUseError_) ANL_LOG_ERROR("Can not setup Core Data stack");
    return setUp_;
}

void ANLDataStore::setUpClientId() {
    // The installation's id is the old store's, and its owner publishes it in a file beside the
    // stores, which every process reads: a process that cannot open the stores sends under the same id.
    const std::string published = directory_ + "/" + kClientIdFileName;
    std::optional<std::string> id;
    if (oldContext_) {
        const Value stored = readProperty(kClientIdProperty, "string");
        if (const std::string* text = stored.asString(); text && !text->empty()) id = *text;
        const std::optional<std::string> shared = publishedClientId(published);
        if (!id) id = shared;
        if (!id) id = ANLHitUtil::generateClientId();
        setClientId(*id);
        ErrorPtr error;
        const std::string line = *id + "\n";
        if (shared != id && !platform::FileManager::writeAtomically(published, platform::Data(line.begin(), line.end()), &error)) {
            ANL_LOG_WARNING("Cannot publish the installation's client id in " + published + ": " + error->description() +
                            "; a second process on this home sends under an id of its own");
        }
        return;
    }
    // Another process owns the stores: it publishes the id as it sets up (a start at the same moment
    // may not have yet).
    const auto giveUp = std::chrono::steady_clock::now() + kPublishedIdWait;
    while (!(id = publishedClientId(published)) && inUseError_ && std::chrono::steady_clock::now() < giveUp) {
        std::this_thread::sleep_for(kPublishedIdPoll);
    }
    if (!id) {
        id = ANLHitUtil::generateClientId();
        ANL_LOG_WARNING("The installation's client id cannot be read (the hit stores cannot be opened and " + published +
                        " names none): hits of this process are sent under an id of its own");
    }
    platform::MutexLock lock(cacheMutex_);
    clientId_ = *id;
}

bool ANLDataStore::readsOldStore() {
    bool result = false;
    anl::sharedThread()->runLoop()->performAndWait([&] {
        WT_ASSERT_ON_SEQUENCE(analyticsSequence_, "ANLDataStore");
        result = currentContext_ && currentContext_ == oldContext_;
    });
    return result;
}

int64_t ANLDataStore::count(const ObjectContextPtr& context, ErrorPtr* error) {
    if (!context) return 0;
    platform::FetchRequest request;
    request.entityName = kHitEntity;
    std::optional<size_t> counted = context->count(request, error);
    return counted ? int64_t(*counted) : -1;
}

bool ANLDataStore::removeStaleHits(const ObjectContextPtr& context, ErrorPtr* error) {
    platform::FetchRequest request;
    request.entityName = kHitEntity;
    request.predicate = platform::Predicate::compare("timestamp", platform::Predicate::Operator::LessOrEqual,
                                                     Value(platform::Date::now().addingTimeInterval(-kStaleHitAge)));
    std::optional<std::vector<platform::ManagedObjectPtr>> stale = context->fetch(request, error);
    if (!stale) return false;
    for (const auto& hit : *stale) context->deleteObject(hit);
    return save(error);
}

// --- hits ---

void ANLDataStore::insertHits(std::span<const ANLHitRecord> hits) {
    WT_ASSERT_ON_SEQUENCE(analyticsSequence_, "ANLDataStore");
    if (hits.empty()) return;
    // While the disk waits for its next try, hits go straight to memory: nothing is written and undone.
    const platform::EntityDescription* entity =
        context_ && !waitsForDisk() ? context_->store()->model().entityNamed(kHitEntity) : nullptr;
    std::vector<Value> rows;
    const Date now = Date::now();
    if (entity) {
        const size_t width = entity->attributes.size();
        const auto timestamp = size_t(entity->attributeIndex("timestamp"));
        const auto parameters = size_t(entity->attributeIndex("parameters"));
        rows.resize(hits.size() * width);
        for (size_t i = 0; i < hits.size(); ++i) rows[i * width + timestamp] = Value(hits[i].timestamp.value_or(now));
        // The parameters are bound to their row's number, known once the rows have their keys.
        auto bind = [&](int64_t first) {
            for (size_t i = 0; i < hits.size(); ++i) {
                rows[i * width + parameters] = storedParameters(hits[i].parameters, first + int64_t(i));
            }
        };
        if (std::optional<int64_t> first = context_->insertRows(kHitEntity, rows, nullptr, bind)) {
            unsavedInserts_.reserve(unsavedInserts_.size() + hits.size());
            for (size_t i = 0; i < hits.size(); ++i) {
                const int64_t key = *first + int64_t(i);
                // A held hit (one in the request out among them) keeps its held identifier in the
                // store at once: the answer deletes it there, whether or not the insert is saved by then.
                if (hits[i].objectID.isString()) {
                    storedHeld_[keyOf(hits[i].objectID)] =
                        Value(std::make_shared<platform::ObjectID>(context_->store()->identifier(), kHitEntity, key));
                }
                unsavedInserts_.push_back({key, hits[i].timestamp.value_or(now), std::move(rows[i * width + parameters]),
                                           hits[i].objectID});
            }
            // A bounded memory: held identifiers handed out long ago go first, those of the request out never.
            for (auto it = storedHeld_.begin(); maxHitCount_ && storedHeld_.size() > maxHitCount_ && it != storedHeld_.end();) {
                it = inFlight_.count(it->first) ? std::next(it) : storedHeld_.erase(it);
            }
            return;
        }
    }
    // A store that cannot be opened or written (read-only) still lets the hits go out from memory.
    for (const ANLHitRecord& hit : hits) {
        ANLHitRecord held = hit;
        if (!held.timestamp) held.timestamp = now;
        hold(std::move(held));
    }
}

ANLHitRecord ANLDataStore::heldAgain(const UnsavedHit& hit) const {
    ANLHitRecord record;
    record.timestamp = hit.timestamp;
    record.objectID = hit.heldId;
    ErrorPtr unreadable;
    if (std::optional<ANLParameters> parameters =
            ANLHitParametersCoder::parametersOf(hit.storedParameters, hit.primaryKey, &unreadable)) {
        record.parameters = std::move(*parameters);
    } else {
        ANL_LOG_ERROR("Unreadable unsaved hit: " + unreadable->description());
    }
    return record;
}

bool ANLDataStore::forgetUnsavedInsert(int64_t primaryKey) {
    auto found = std::lower_bound(unsavedInserts_.begin(), unsavedInserts_.end(), primaryKey,
                                  [](const UnsavedHit& hit, int64_t key) { return hit.primaryKey < key; });
    if (found == unsavedInserts_.end() || found->primaryKey != primaryKey) return false;
    unsavedInserts_.erase(found);
    return true;
}

void ANLDataStore::hold(ANLHitRecord hit) {
    if (!hit.objectID.hasValue()) hit.objectID = Value("held:" + std::to_string(++lastHeldNumber_));
    // Oldest first, whatever the order they come back in (a failed save returns older hits).
    auto later = std::upper_bound(held_.begin(), held_.end(), hit,
                                  [](const ANLHitRecord& a, const ANLHitRecord& b) { return a.timestamp < b.timestamp; });
    held_.insert(later, std::move(hit));
    if (maxHitCount_ && held_.size() > maxHitCount_) {
        // The oldest go, those of the request out excepted: the collector may be taking them, and a
        // hit counted as dropped must never arrive. The request out bounds what is kept beyond the limit.
        size_t excess = held_.size() - maxHitCount_;
        const auto end = std::remove_if(held_.begin(), held_.end(), [&](const ANLHitRecord& held) {
            if (excess == 0 || inFlight_.count(keyOf(held.objectID))) return false;
            --excess;
            ++heldDropped_;
            return true;
        });
        held_.erase(end, held_.end());
    }
}

void ANLDataStore::storeHeldHits() {
    if (!context_ || held_.empty() || waitsForDisk()) return;
    ANLHitRecords held = std::move(held_);
    held_.clear();
    insertHits(held);
}

void ANLDataStore::deleteStoredHit(const ObjectContextPtr& context, const platform::ManagedObjectPtr& hit) {
    // A hit inserted since the last save just goes; a stored one is delivered until its deletion is saved.
    const bool inserted = context == context_ && forgetUnsavedInsert(hit->objectID()->primaryKey());
    if (!inserted) {
        const Value id(hit->objectID());
        unsavedDeletes_[keyOf(id)] = id;
    }
    context->deleteObject(hit);
}

bool ANLDataStore::saveContext(const ObjectContextPtr& context, ErrorPtr* error) {
    WT_ASSERT_ON_SEQUENCE(analyticsSequence_, "ANLDataStore");
    if (!context || !context->hasChanges()) return true;
    const bool current = context == context_;
    auto ofContext = [&](const Value& id) { return contextForId(id) == context; };
    if (context->save(error)) {
        for (auto it = unsavedDeletes_.begin(); it != unsavedDeletes_.end();) {
            if (!ofContext(it->second)) {
                ++it;
                continue;
            }
            if (delivered_.erase(it->first) && trouble_.active()) ++caughtUp_.deliveredDeleted;
            if (ANLDeliveredHitMarks* marks = marksFor(it->second)) marks->clear(it->second.as<platform::ObjectID>()->primaryKey());
            it = unsavedDeletes_.erase(it);
        }
        if (current) {
            if (trouble_.active()) {
                caughtUp_.heldStored += size_t(std::count_if(unsavedInserts_.begin(), unsavedInserts_.end(),
                                                             [](const UnsavedHit& hit) { return hit.heldId.hasValue(); }));
            }
            unsavedInserts_.clear();
        }
        return true;
    }
    if (error && ANLStoreTrouble::isDiskFailure(*error)) diskFailed(*error);
    keepUnsaved(context);
    return false;
}

void ANLDataStore::keepUnsaved(const ObjectContextPtr& context) {
    if (!context || !context->hasChanges()) return;
    const bool current = context == context_;
    auto ofContext = [&](const Value& id) { return contextForId(id) == context; };
    // Nothing of the changes is on disk: the context goes back to what the file holds, new hits are
    // held in memory again and delivered ones stay hidden until their deletion can be saved.
    context->rollback();
    size_t unmarked = 0;
    for (auto it = unsavedDeletes_.begin(); it != unsavedDeletes_.end();) {
        if (!ofContext(it->second)) {
            ++it;
            continue;
        }
        // Marked in the file made for them, so that a restart does not send them again.
        ANLDeliveredHitMarks* marks = marksFor(it->second);
        if (!marks || !marks->mark(it->second.as<platform::ObjectID>()->primaryKey())) ++unmarked;
        delivered_.insert(*it);
        it = unsavedDeletes_.erase(it);
    }
    if (unmarked > 0) warnUnmarked("Delivered hits whose deletion cannot be saved cannot be marked either");
    if (current) {
        const std::vector<UnsavedHit> inserted = std::move(unsavedInserts_);
        unsavedInserts_.clear();
        for (const UnsavedHit& hit : inserted) {
            // Held again under its held identifier: the answer of its request deletes it from memory.
            if (hit.heldId.hasValue()) storedHeld_.erase(keyOf(hit.heldId));
            hold(heldAgain(hit));
        }
    }
}

void ANLDataStore::addHits(const ANLHitRecords& hits) {
    std::shared_ptr<platform::RunLoop> loop = anl::sharedThread()->runLoop();
    auto body = [&] {
        WT_ASSERT_ON_SEQUENCE(analyticsSequence_, "ANLDataStore");
        if (!context_) openStores();
        insertHits(hits);
    };
    if (loop->isCurrent()) body();
    else loop->performAndWait(body);
}

bool ANLDataStore::deleteExcessHits(ErrorPtr* error) {
    if (maxHitCount_ == 0) return true;
    ErrorPtr local;
    const int64_t hits = hitCount(&local);
    if (local || hits <= int64_t(maxHitCount_)) {
        keepFirst(error, local);
        return !local;
    }
    ANL_LOG_VERBOSE("Deleting excess hits.");
    const auto excess = size_t(hits - maxHitCount_);
    // The hits of the request out stay: the collector may be taking them, and a hit counted as dropped
    // must never arrive. The oldest others go in their place.
    const std::set<std::string> out = inFlightKeys();
    std::optional<ANLHitRecords> oldest = fetchHitsWithLimit(excess + out.size(), &local);
    if (oldest) {
        std::vector<Value> ids;
        for (const ANLHitRecord& hit : *oldest) {
            if (ids.size() < excess && !out.count(keyOf(hit.objectID))) ids.push_back(hit.objectID);
        }
        if (deleteHitsWithIds(ids, &local) && !ids.empty()) {
            // Unsent hits are lost here: say so where the application's log shows it.
            ANL_LOG_WARNING("Hit count limit reached: dropped the " + std::to_string(ids.size()) + " oldest unsent hit(s) to keep " +
                            std::to_string(maxHitCount_.load()));
        }
    }
    keepFirst(error, local);
    return !local;
}

bool ANLDataStore::save(ErrorPtr* error) {
    ErrorPtr failure;
    const bool troubled = perform(
        [&](ErrorPtr* slot) {
            if (waitsForDisk()) {
                // Nothing touches the disk before its next try: the changes are kept in memory.
                keepUnsaved(context_);
                keepUnsaved(oldContext_);
                keepFirst(slot, troubleError_);
                return;
            }
            // What an earlier save could not write is tried again.
            storeHeldHits();
            for (const auto& [key, id] : delivered_) {
                ObjectContextPtr context = contextForId(id);
                platform::ManagedObjectPtr hit = context ? context->existingObject(*id.as<platform::ObjectID>()) : nullptr;
                if (hit) deleteStoredHit(context, hit);
            }
            const bool changed = (context_ && context_->hasChanges()) || (oldContext_ && oldContext_->hasChanges());
            bool saved = true;
            if (changed) {
                deleteExcessHits(slot);
                for (const ObjectContextPtr& context : {context_, oldContext_}) {
                    // One failed write is one failed try: the other file waits for the next one.
                    if (waitsForDisk()) {
                        keepUnsaved(context);
                        continue;
                    }
                    ErrorPtr saveError;
                    if (!saveContext(context, &saveError)) {
                        keepFirst(slot, saveError);
                        saved = false;
                    }
                }
                if (currentContext_ != context_ && count(oldContext_, nullptr) == 0) currentContext_ = context_;
            }
            if (saved && trouble_.active()) {
                // What the saves during the trouble caught up, whichever of them wrote it.
                trouble_.succeeded(std::to_string(caughtUp_.heldStored) + " held hit(s) stored, " +
                                   std::to_string(caughtUp_.deliveredDeleted) + " delivered hit(s) deleted");
                caughtUp_ = {};
                troubleError_.reset();
                if (diskTry_) diskTry_->invalidate();
                diskTry_.reset();
            }
        },
        &failure);
    if (heldDropped_ > 0) {
        ANL_LOG_WARNING("Hit store unavailable: dropped the " + std::to_string(heldDropped_) +
                        " oldest unsent hit(s) held in memory to keep " + std::to_string(maxHitCount_.load()));
        heldDropped_ = 0;
    }
    if (error) *error = failure;
    else if (failure && !troubled) ANL_LOG_ERROR("Datastore error: " + failure->description());
    return !failure;
}

std::optional<ANLHitRecord> ANLDataStore::oldHitDescription(const platform::ManagedObjectPtr& hit, std::string* why) const {
    ANLHitRecord record;
    const Value timestamp = hit->valueForKey("timestamp");
    if (const platform::Date* date = timestamp.asDate()) record.timestamp = *date;
    record.objectID = Value(hit->objectID());
    const Value archived = hit->valueForKey("parametersData");
    const platform::Data* archive = archived.asData();
    ErrorPtr unreadable;
    const Value old = archive ? platform::KeyedArchive::decode(*archive, &unreadable) : Value();
    const platform::DictionaryPtr entries = old.asDictionary();
    if (!entries) {
        *why = unreadable ? unreadable->description() : std::string("no archived dictionary");
        return std::nullopt;
    }
    for (const auto& [key, value] : *entries) {
        if (const std::string* name = key.asString()) record.parameters["&" + *name] = value;
    }
    const std::string url = hit->valueForKey("dispatchUrl").stringOr();
    if (url.rfind("http:", 0) == 0) record.parameters[kANLHitUseSecureKey] = Value("0");
    Value version = hit->valueForKey("anlVersion");
    if (version.hasValue()) record.parameters[kANLHitVersionKey] = version;
    return record;
}

std::optional<ANLHitRecord> ANLDataStore::currentHitDescription(const platform::ManagedObjectPtr& hit, std::string* why) const {
    ANLHitRecord record;
    const Value timestamp = hit->valueForKey("timestamp");
    if (const platform::Date* date = timestamp.asDate()) record.timestamp = *date;
    ErrorPtr unreadable;
    std::optional<ANLParameters> parameters = ANLHitParametersCoder::parametersOf(
        hit->valueForKey("parameters"), hit->objectID()->primaryKey(), &unreadable);
    if (!parameters) {
        *why = unreadable->description();
        return std::nullopt;
    }
    record.parameters = std::move(*parameters);
    record.objectID = Value(hit->objectID());
    return record;
}

std::optional<ANLHitRecords> ANLDataStore::fetchHitsWithLimit(size_t limit, ErrorPtr* error) {
    std::optional<ANLHitRecords> result;
    perform(
        [&](ErrorPtr* slot) {
            if (!currentContext_) openStores();
            const Date now = Date::now();
            ANLHitRecords stored;
            // A row that cannot be read is dropped, and the rows after it fetched again.
            for (bool dropped = currentContext_ != nullptr; dropped;) {
                dropped = false;
                stored.clear();
                // Delivered hits are still in the file: fetch enough to skip them.
                const size_t wanted = limit == 0 ? 0 : limit + delivered_.size();
                ErrorPtr fetchError;
                auto hits = currentContext_->fetch(hitsRequest(wanted), &fetchError);
                if (!hits && held_.empty()) return keepFirst(slot, fetchError);
                const bool old = currentContext_ != context_;
                for (const auto& hit : hits.value_or(std::vector<platform::ManagedObjectPtr>())) {
                    if (delivered_.count(keyOf(Value(hit->objectID())))) continue;
                    std::string why;
                    std::optional<ANLHitRecord> record = old ? oldHitDescription(hit, &why) : currentHitDescription(hit, &why);
                    if (record && isDamagedTimestamp(hit->valueForKey("timestamp"), now)) {
                        // Sent as of now, without a queue time, rather than dropped as too old or sent
                        // with a time that means nothing; the row takes the time, so it is said once.
                        ANL_LOG_WARNING("Stored hit number " + std::to_string(hit->objectID()->primaryKey()) + " of " +
                                        currentContext_->store()->path() + " has a damaged timestamp (" +
                                        storedTime(hit->valueForKey("timestamp")) + "): sent as of now");
                        record->timestamp = now;
                        hit->setValueForKey(Value(now), "timestamp");
                    }
                    if (record) {
                        stored.push_back(std::move(*record));
                        continue;
                    }
                    // Nothing of it can be sent as it was tracked: no collector ever sees it.
                    ANL_LOG_ERROR("Dropping stored hit number " + std::to_string(hit->objectID()->primaryKey()) + " of " +
                                  currentContext_->store()->path() + ", its parameters cannot be read: " + why);
                    deleteStoredHit(currentContext_, hit);
                    dropped = limit != 0;
                }
            }
            // A hit given the time now (its own was damaged) takes its place among them.
            std::stable_sort(stored.begin(), stored.end(),
                             [](const ANLHitRecord& a, const ANLHitRecord& b) { return a.timestamp < b.timestamp; });
            // Held hits are newer than stored ones of the same time: merged by time, stored first.
            result.emplace();
            result->reserve(stored.size() + held_.size());
            std::merge(stored.begin(), stored.end(), held_.begin(), held_.end(), std::back_inserter(*result),
                       [](const ANLHitRecord& a, const ANLHitRecord& b) { return a.timestamp < b.timestamp; });
            if (limit != 0 && result->size() > limit) result->resize(limit);
        },
        error, false);
    return result;
}

ObjectContextPtr ANLDataStore::contextForId(const Value& id) const {
    std::shared_ptr<platform::ObjectID> objectID = id.as<platform::ObjectID>();
    if (!objectID) return nullptr;
    for (const ObjectContextPtr& context : {context_, oldContext_}) {
        if (context && context->store()->identifier() == objectID->storeIdentifier()) return context;
    }
    return nullptr;
}

bool ANLDataStore::deleteHitsWithIds(const std::vector<Value>& ids, ErrorPtr* error) {
    ErrorPtr failure;
    perform(
        [&](ErrorPtr* slot) {
            for (Value id : ids) {
                if (auto stored = storedHeld_.find(keyOf(id)); stored != storedHeld_.end()) {
                    // Fetched while held, stored since.
                    id = stored->second;
                    storedHeld_.erase(stored);
                } else if (id.isString()) {
                    std::erase_if(held_, [&](const ANLHitRecord& hit) { return hit.objectID == id; });
                    continue;
                }
                ObjectContextPtr context = contextForId(id);
                if (!context) continue;
                ErrorPtr lookup;
                if (platform::ManagedObjectPtr hit = context->existingObject(*id.as<platform::ObjectID>(), &lookup)) {
                    deleteStoredHit(context, hit);
                } else if (lookup && lookup->code() != platform::kObjectStoreObjectNotFoundError) {
                    keepFirst(slot, lookup);
                }
            }
        },
        &failure, false);
    if (error) *error = failure;
    else if (failure) ANL_LOG_ERROR("Datastore error: " + failure->description());
    return !failure;
}

bool ANLDataStore::deleteAllHits(ErrorPtr* error) {
    ErrorPtr failure;
    perform(
        [&](ErrorPtr* slot) {
            held_.clear();
            storedHeld_.clear();
            for (const ObjectContextPtr& context : {oldContext_, context_}) {
                if (!context) continue;
                std::optional<std::vector<platform::ManagedObjectPtr>> hits = context->fetch(hitsRequest(0), slot);
                if (!hits) continue;
                for (const auto& hit : *hits) deleteStoredHit(context, hit);
            }
        },
        &failure);
    if (error) *error = failure;
    else if (failure) ANL_LOG_ERROR("Datastore error: " + failure->description());
    return !failure;
}

int64_t ANLDataStore::hitCount(ErrorPtr* error) {
    int64_t result = -1;
    perform(
        [&](ErrorPtr* slot) {
            if (!currentContext_ && !openStores()) {
                // A store another process owns holds none of this process's hits.
                if (inUseError_) result = 0;
                else keepFirst(slot, trouble_.active() ? troubleError_
                                                       : platform::Error::withDescription("NSSQLiteErrorDomain", -1,
                                                                                          "The hit store cannot be opened"));
                return;
            }
            int64_t hits = count(context_, slot);
            if (hits >= 0 && currentContext_ != context_) {
                const int64_t old = count(currentContext_, slot);
                hits = old >= 0 ? hits + old : -1;
            }
            // Delivered hits are in the file until their deletion is saved, but no longer wait (those
            // deleted again in the open changes are not counted anyway).
            const auto hidden = std::count_if(delivered_.begin(), delivered_.end(),
                                              [&](const auto& entry) { return !unsavedDeletes_.count(entry.first); });
            result = hits < 0 ? -1 : std::max<int64_t>(0, hits - int64_t(hidden));
        },
        error, false);
    return result;
}

int64_t ANLDataStore::heldHitCount() {
    int64_t result = 0;
    perform([&](ErrorPtr*) { result = int64_t(held_.size()); }, nullptr, false);
    return result;
}

void ANLDataStore::onExit() { save(nullptr); }

// --- properties ---

platform::ManagedObjectPtr ANLDataStore::propertyRow(const std::string& name, ErrorPtr* error) {
    if (!oldContext_) return nullptr;
    platform::FetchRequest request;
    request.entityName = kPropertyEntity;
    request.predicate = platform::Predicate::equal("name", Value(name));
    request.fetchLimit = 1;
    std::optional<std::vector<platform::ManagedObjectPtr>> rows = oldContext_->fetch(request, error);
    return rows && !rows->empty() ? rows->front() : nullptr;
}

Value ANLDataStore::readProperty(const std::string& name, const char* column) {
    Value result;
    perform(
        [&](ErrorPtr* slot) {
            if (platform::ManagedObjectPtr row = propertyRow(name, slot)) result = row->valueForKey(column);
        },
        nullptr, false);
    return result;
}

void ANLDataStore::setProperty(const std::string& name, const Value& value) {
    const char* column = value.isString() ? "string" : "number";
    auto write = [this, name, value, column](ErrorPtr* slot) {
        // The cached value serves this process; a disk in trouble is not written before its next try.
        if (!oldContext_ || waitsForDisk()) return;
        platform::ManagedObjectPtr row = propertyRow(name, nullptr);
        if (!row) {
            row = oldContext_->insertObject(kPropertyEntity, slot);
            if (!row) return;
            row->setValueForKey(Value(name), "name");
            row->setValueForKey(Value(anl::kVersion), "anlVersion");
        }
        row->setValueForKey(value, column);
        if (!oldContext_->save(slot) && ANLStoreTrouble::isDiskFailure(*slot)) diskFailed(*slot);
    };
    perform(write, nullptr, false);
}

std::string ANLDataStore::clientId() {
    {
        platform::MutexLock lock(cacheMutex_);
        if (!clientId_.empty()) return clientId_;
    }
    // The set-up may still be on its way: wait for it once.
    anl::sharedThread()->runLoop()->performAndWait([] {});
    platform::MutexLock lock(cacheMutex_);
    return clientId_;
}

void ANLDataStore::setClientId(const std::string& clientId) {
    {
        platform::MutexLock lock(cacheMutex_);
        clientId_ = clientId;
    }
    setProperty(kClientIdProperty, Value(clientId));
}

std::optional<std::string> ANLDataStore::hashedIdfa() {
    anl::sharedThread()->runLoop()->performAndWait([] {});
    platform::MutexLock lock(cacheMutex_);
    return hashedIdfa_;
}

void ANLDataStore::setHashedIdfa(const std::string& hashedIdfa) {
    {
        platform::MutexLock lock(cacheMutex_);
        hashedIdfa_ = hashedIdfa;
    }
    setProperty(kIdfaProperty, Value(hashedIdfa));
}

int64_t ANLDataStore::idfaChangeCount() {
    anl::sharedThread()->runLoop()->performAndWait([] {});
    platform::MutexLock lock(cacheMutex_);
    return idfaChangeCount_;
}

void ANLDataStore::setIdfaChangeCount(int64_t count) {
    {
        platform::MutexLock lock(cacheMutex_);
        idfaChangeCount_ = count;
    }
    setProperty(kChangeCountProperty, Value(count));
}

std::optional<double> ANLDataStore::lastChangeTimeStamp() {
    anl::sharedThread()->runLoop()->performAndWait([] {});
    platform::MutexLock lock(cacheMutex_);
    return lastChangeTimeStamp_;
}

void ANLDataStore::setLastChangeTimeStamp(double secondsSince1970) {
    {
        platform::MutexLock lock(cacheMutex_);
        lastChangeTimeStamp_ = secondsSince1970;
    }
    setProperty(kChangeTimeProperty, Value(int64_t(secondsSince1970)));
}
