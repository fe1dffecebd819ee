/*
 * Runs two kinds of acting tag: one builds a URL from its parameters and gives it to a hit sender,
 * the other pushes maps into a data layer and clears keys by prefix. Both are entered through the
 * shared evaluate, which runs the tag's own evaluateTrackingTag and then answers a fixed default.
 * Ids that may be sent once live in a process-wide dictionary under one lock and in a
 * property-list file. A lookup asks memory first and then the file; a new id goes into memory
 * first and reaches the file later through a serial queue.
 */
#include "TagManager/Runtime/TAGTrackingTags.h"
#include "platform/foundation/Mutex.h"

#include "TagManager/DataLayer/TAGDataLayer.h"
#include "TagManager/Delivery/TAGDispatcher.h"
#include "TagManager/Format/TAGTypes.h"
#include "TagManager/Format/TAGValueEscapeUtil.h"
#include "TagManager/Util/TAGLog.h"
#include "TagManager/Util/TAGPropertyListUtil.h"

#include "platform/runloop/DispatchQueue.h"

#include <algorithm>
#include <cctype>
#include <mutex>

namespace {

// Built on first use, so the lock is ready however early the first caller arrives.
platform::Mutex& sentIdsLock() {
    static platform::Mutex lock;
    return lock;
}

// Ids sent (or found in the file) since the process started: id -> "true".
platform::Value& sentIds() WT_REQUIRES(sentIdsLock()) {
    // Never destroyed: read on any thread until the process ends.
    static auto* ids = new platform::Value(platform::Value::makeDictionary());
    return *ids;
}

// Reads the whole file on each call. A missing or unreadable file comes back as nil, which is not
// a dictionary, so the id counts as not sent.
bool fileHoldsId(const std::string& id) {
    const platform::Value stored = TAGPropertyListUtil::readPropertyList(TAGArbitraryPixel::kUnrepeatableFile);
    return stored.isDictionary() && stored.contains(platform::Value(id));
}

// Hit URLs come from downloaded containers: only web addresses are fetched.
bool isWebURL(const std::string& url) {
    const size_t colon = url.find("://");
    if (colon == std::string::npos || colon + 3 >= url.size()) return false;
    std::string scheme = url.substr(0, colon);
    // The lambda takes unsigned char because std::tolower is undefined for the negative values a
    // plain char may hold. "HTTP" becomes "http" and passes.
    std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return scheme == "http" || scheme == "https";
}

} // namespace

TAGPValuePtr TAGTrackingTag::evaluate(const TAGParameters& parameters) const {
    evaluateTrackingTag(parameters);
    return TAGTypes::defaultValue();
}

TAGArbitraryPixel::TAGArbitraryPixel(std::shared_ptr<TAGHitSender> hitSender)
    : TAGTrackingTag(kFunctionId, {kUrlKey}), hitSender_(std::move(hitSender)) {}

// Resolved at each run rather than in the constructor, so a pixel built without a sender uses what
// TAGDispatcher::instance answers at that moment.
std::shared_ptr<TAGHitSender> TAGArbitraryPixel::getHitSender() const {
    return hitSender_ ? hitSender_ : TAGDispatcher::instance();
}

bool TAGArbitraryPixel::idProcessed(const std::string& id) {
    platform::MutexLock guard(sentIdsLock());
    if (sentIds().contains(platform::Value(id))) return true;
    if (!fileHoldsId(id)) return false;
    // Copying the id into memory spares later lookups of it the file read.
    sentIds().set(platform::Value(id), platform::Value("true"));
    return true;
}

void TAGArbitraryPixel::clearCache() {
    platform::MutexLock guard(sentIdsLock());
    // Later lookups fall back to the file and refill the dictionary one id at a time.
    sentIds() = platform::Value::makeDictionary();
}

void TAGArbitraryPixel::cacheUnrepeatableIdAndWrite(const std::string& id) {
    platform::Value ids;
    {
        platform::MutexLock guard(sentIdsLock());
        // Memory is updated before the write is queued, so a lookup right after this call finds
        // the id without waiting for the disk.
        sentIds().set(platform::Value(id), platform::Value("true"));
        // The queued block runs after the lock is released, while other threads may be adding ids,
        // so it needs a snapshot of its own.
        ids = sentIds().deepCopy();
    }
    // One write at a time, in order, each merging the file's ids (earlier runs'
    // included) with this run's, so no id ever drops out of the file.
    // Never destroyed: read on any thread until the process ends.
    static const auto& writes = *new auto(platform::DispatchQueue::createSerial("TAGArbitraryPixel.unrepeatable"));
    writes->async([ids] {
        platform::Value merged = TAGPropertyListUtil::readPropertyList(kUnrepeatableFile);
        // Without a usable file the merge starts from an empty dictionary. Otherwise a file
        // holding a and a snapshot holding b are written back as a and b.
        if (!merged.isDictionary()) merged = platform::Value::makeDictionary();
        for (const auto& [key, value] : *ids.asDictionary()) merged.set(key, value);
        TAGPropertyListUtil::writePropertyList(kUnrepeatableFile, merged);
    });
}

// The id is recorded at the very end, so a run that gives up on a bad url or bad additional params
// leaves it unused, and a later run with good parameters can still send.
void TAGArbitraryPixel::evaluateTrackingTag(const TAGParameters& parameters) const {
    std::optional<std::string> unrepeatableId;
    if (TAGPValuePtr unrepeatable = parameter(parameters, kUnrepeatableKey)) {
        unrepeatableId = TAGTypes::valueToString(unrepeatable);
        if (unrepeatableId && idProcessed(*unrepeatableId)) return;
    }
    std::string url = TAGTypes::valueToString(parameter(parameters, kUrlKey)).value_or("");
    if (!isWebURL(url)) {
        TAGLog::warning("ArbitraryPixel: not sending a hit without an http or https url: " + url);
        return;
    }
    if (TAGPValuePtr additional = parameter(parameters, kAdditionalParamsKey)) {
        const platform::Value list = TAGTypes::valueToObject(additional);
        if (!list.isArray()) {
            TAGLog::warning("ArbitraryPixel: additional params not a list: not sending partial hit: " + url);
            return;
        }
        // The url stays untouched until the whole list has been checked, so one bad element
        // anywhere drops the hit.
        std::vector<std::string> pairs;
        for (const platform::Value& element : *list.asArray()) {
            if (!element.isDictionary()) {
                TAGLog::warning("ArbitraryPixel: additional params contains non-map: not sending partial hit: " + url);
                return;
            }
            for (const auto& [key, value] : *element.asDictionary()) {
                pairs.push_back(TAGValueEscapeUtil::urlEncode(TAGTypes::objectToString(key).value_or("")) + "=" +
                                TAGValueEscapeUtil::urlEncode(TAGTypes::objectToString(value).value_or("")));
            }
        }
        std::string query;
        for (const auto& pair : pairs) query += (query.empty() ? "" : "&") + pair;
        // With pairs a=1 and b=2, a url without a question mark gains "?a=1&b=2", and one already
        // ending in "?x=1" gains "&a=1&b=2".
        url += (url.find('?') == std::string::npos ? "?" : "&") + query;
    }
    if (std::shared_ptr<TAGHitSender> sender = getHitSender()) sender->sendHitToUrl(url);
    if (unrepeatableId) cacheUnrepeatableIdAndWrite(*unrepeatableId);
}

TAGDataLayerWrite::TAGDataLayerWrite(std::shared_ptr<TAGDataLayer> dataLayer)
    : TAGTrackingTag(kFunctionId, {kValueKey}), dataLayer_(std::move(dataLayer)) {}

// The two parameters are independent and either may be absent. Pushes run first, in list order,
// and the clear follows them.
void TAGDataLayerWrite::evaluateTrackingTag(const TAGParameters& parameters) const {
    if (!dataLayer_) return;
    if (TAGPValuePtr value = parameter(parameters, kValueKey)) {
        const platform::Value list = TAGTypes::valueToObject(value);
        if (list.isArray()) {
            // An element that is not a map is skipped and the others are still pushed, unlike the
            // pixel tag, which gives up the whole hit.
            for (const platform::Value& element : *list.asArray())
                if (element.isDictionary()) dataLayer_->push(element);
        }
    }
    if (TAGPValuePtr prefixValue = parameter(parameters, kClearPrefixKey)) {
        if (std::optional<std::string> prefix = TAGTypes::valueToString(prefixValue))
            dataLayer_->clearPersistentKeysWithPrefix(*prefix);
    }
}
