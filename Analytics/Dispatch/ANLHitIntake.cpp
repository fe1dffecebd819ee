/*
 * Takes tracker items into a mutex-guarded queue and, one pass at a time, turns the oldest of them
 * into stored records. A pass moves its items out under the lock, then builds, samples, numbers
 * and saves them without it, so threads calling add() don't wait for the disk. The opt-out flag is
 * atomic and is read both on entry and again for each hit, so a hit queued just before an opt-out
 * is still dropped.
 */
#include "Analytics/Dispatch/ANLHitIntake.h"

#include "Analytics/Storage/ANLAnalyticsPropertiesStore.h"
#include "Analytics/Storage/ANLHitStore.h"
#include "Analytics/Tracking/ANLFields.h"
#include "Analytics/Tracking/ANLHitUtil.h"
#include "Analytics/Tracking/ANLLog.h"
#include "Analytics/Tracking/ANLTrackerModel.h"

#include "platform/foundation/Date.h"

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <string>

using platform::Value;

namespace {

// The whole text must be one number (a trailing "%" or blank makes it none).
std::optional<float> wholeFloat(const Value& value) {
    const std::string* text = value.asString();
    if (!text) return value.isNumber() ? std::optional<float>(float(value.doubleValue())) : std::nullopt;
    if (text->empty()) return std::nullopt;
    char* end = nullptr;
    const float number = std::strtof(text->c_str(), &end);
    // No characters used means there was no number; characters left over mean the text goes on
    // after it. "12.5" gives 12.5, while "12.5x" gives nothing.
    if (end == text->c_str() || *end != '\0') return std::nullopt;
    return number;
}

} // namespace

bool ANLHitIntake::add(Item item) {
    if (optOut_) return false;
    platform::MutexLock lock(mutex_);
    // Read before the push: only the step from empty to one waiting hit returns true, so a burst
    // asks for a single pass.
    const bool first = waiting_.empty();
    waiting_.push_back(std::move(item));
    return first;
}

void ANLHitIntake::discardWaiting() {
    platform::MutexLock lock(mutex_);
    waiting_.clear();
}

ANLHitRecords ANLHitIntake::storeWaiting(bool* more) {
    std::deque<Item> items;
    {
        platform::MutexLock lock(mutex_);
        // With 300 hits waiting, 256 are moved out, 44 stay and `more` becomes true.
        const auto cut = waiting_.begin() + std::ptrdiff_t(std::min(waiting_.size(), kHitsPerPass));
        items.assign(std::make_move_iterator(waiting_.begin()), std::make_move_iterator(cut));
        waiting_.erase(waiting_.begin(), cut);
        *more = !waiting_.empty();
    }
    // A scheduled pass can find nothing when discardWaiting() ran in between.
    if (items.empty()) return {};
    if (properties_) properties_->holdHitNumbers();
    ANLHitRecords hits;
    hits.reserve(items.size());
    for (Item& item : items) {
        ANLParameters parameters = std::holds_alternative<ANLParameters>(item)
                                       ? std::move(std::get<ANLParameters>(item))
                                       : std::get<std::shared_ptr<ANLTrackerModel>>(item)->buildDictionary();
        if (std::optional<ANLHitRecord> hit = numberedHit(std::move(parameters))) hits.push_back(std::move(*hit));
    }
    // Must stay ahead of the save below, and must also run when every hit of the pass was dropped,
    // to close the hold opened above.
    if (properties_) properties_->writeHeldHitNumbers();
    if (hits.empty()) return {};
    store_->addHits(hits);
    // A failed save is the store's to report (a disk in trouble once, not at every pass); its hits
    // are held in memory and sent from there.
    if (store_->save(nullptr) && anl::wants(ANLLogLevel::Verbose)) {
        ANL_LOG_VERBOSE("Saved hit(s): " + std::to_string(hits.size()));
    }
    return hits;
}

std::optional<ANLHitRecord> ANLHitIntake::numberedHit(ANLParameters parameters) {
    if (optOut_) return std::nullopt;
    // Never destroyed: hits are numbered on any thread until the process ends.
    static const auto& kNoClientId = *new std::string;
    const auto cid = parameters.find(ANLFieldClientId);
    const std::string* text = cid == parameters.end() ? nullptr : cid->second.asString();
    const std::string& clientId = text ? *text : kNoClientId;
    if (auto rate = parameters.find(ANLFieldSampleRate); rate != parameters.end()) {
        // A rate that is not a number doesn't sample: the hit is kept.
        if (std::optional<float> percent = wholeFloat(rate->second)) {
            const uint32_t hash = ANLHitUtil::anlHash(clientId);
            // The client id hashes to one of 10000 buckets, so a client is always in or always out
            // at a given rate. A rate of 12.5 keeps buckets 0 to 1249, 100 keeps all and 0 none.
            // The negated test also drops the hit for a NaN rate.
            if (!(float(hash % 10000) < *percent * 100.0f)) return std::nullopt;
        }
    }
    if (auto tid = parameters.find(ANLFieldTrackingId); properties_ && tid != parameters.end()) {
        const std::string* trackingId = tid->second.asString();
        if (trackingId && !trackingId->empty()) {
            // Comes after sampling, so a sampled-out hit uses up no number.
            std::optional<std::string> number = properties_->nextHitNumberForTrackingId(*trackingId, clientId);
            if (number && !number->empty()) parameters[ANLFieldHitSequence] = Value(std::move(*number));
        }
    }
    ANLHitRecord record;
    if (auto stamp = parameters.find("timestamp"); stamp != parameters.end()) {
        if (const platform::Date* date = stamp->second.asDate()) record.timestamp = *date;
        // The entry moves into the record's own field; one that holds no date is removed too, and
        // the current time takes its place.
        parameters.erase(stamp);
    }
    if (!record.timestamp) record.timestamp = platform::Date::now();
    record.parameters = std::move(parameters);
    return record;
}
