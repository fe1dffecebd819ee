/*
 * Keeps one process-wide string of codes, which trackAction adds to and getUsageSequence empties.
 * A selector is first looked up in a fixed table, without a lock; the shared string is then
 * touched under its mutex, so codes stand in the order in which callers got the lock. Repeated
 * calls leave repeated codes.
 */
#include "Analytics/Tracking/ANLUsageTracker.h"
#include "platform/foundation/Mutex.h"

#include <array>
#include <mutex>
#include <utility>

namespace {

// The size 28 must match the rows: with fewer, the rest would be value-initialized pairs, an empty
// name with a zero code.
constexpr std::array<std::pair<std::string_view, char>, 28> kCodes{{
    {"set:forKey:", 'A'},
    {"setAll:", 'B'},
    {"dictionaryGet:", 'C'},
    {"setCampaignParametersFromUrl:", 'D'},
    {"get:", 'J'},
    {"set:value:", 'K'},
    {"send:", 'L'},
    {"setTrackUncaughtExceptions:", 'e'},
    {"trackUncaughtExceptions", 'f'},
    {"createTransactionWithId:affiliation:revenue:tax:shipping:currencyCode:", 'g'},
    {"createExceptionWithDescription:withFatal:", 'h'},
    {"createTimingWithCategory:interval:name:label:", 'j'},
    {"createSocialWithNetwork:action:target:", 'k'},
    {"trackerWithName:trackingId:", 'n'},
    {"defaultTracker", 'o'},
    {"setDefaultTracker:", 'p'},
    {"setOptOut:", 'q'},
    {"optOut", 'r'},
    {"dispatch", 's'},
    {"setDispatchInterval:", 't'},
    {"createEventWithCategory:action:label:value:", 'y'},
    {"createItemWithTransactionId:name:sku:category:price:quantity:currencyCode:", 'z'},
    {"setDryRun:", '2'},
    {"dryRun", '3'},
    {"setLogger:", '4'},
    {"removeTrackerByName:", '7'},
    {"createScreenView", '9'},
    {"createAppView", '-'},
}};

platform::Mutex gRecordMutex;
std::string gRecord WT_GUARDED_BY(gRecordMutex);

} // namespace

std::optional<char> ANLUsageTracker::codeForAction(std::string_view selector) {
    for (const auto& [name, code] : kCodes) {
        if (name == selector) return code;
    }
    return std::nullopt;
}

void ANLUsageTracker::trackAction(std::string_view selector) {
    std::optional<char> code = codeForAction(selector);
    if (!code) return;
    platform::MutexLock lock(gRecordMutex);
    gRecord.push_back(*code);
}

// The swap takes and empties the record in one locked step, so no code is lost or handed over
// twice. After "set:value:" and "send:" this gives ".KL", and a second call gives "".
std::string ANLUsageTracker::getUsageSequence() {
    std::string taken;
    {
        platform::MutexLock lock(gRecordMutex);
        taken.swap(gRecord);
    }
    return taken.empty() ? std::string() : "." + taken;
}
