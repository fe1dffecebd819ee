/*
 * Keeps query-string referrers in a dictionary keyed by their conversion id and picks single
 * components out of them. Adding a referrer loads the file into the cache if needed, updates the
 * cache and hands the whole of it to an asynchronous file write. A lookup tries the cache, then
 * the file, and parses what it found. The lock covers the cache and the file read; parsing touches
 * neither and runs outside it.
 */
#include "TagManager/Runtime/TAGClickReferrerUtil.h"
#include "platform/foundation/Mutex.h"

#include "TagManager/Format/TAGValueEscapeUtil.h"
#include "TagManager/Util/TAGLog.h"
#include "TagManager/Util/TAGPropertyListUtil.h"

#include <mutex>

using platform::Value;

namespace {
platform::Mutex gLock;
Value gCache WT_GUARDED_BY(gLock); // nil until first needed

// Both callers hold gLock. A file that yields no dictionary counts as an empty one, so the result
// can be used at once.
Value readFile() {
    Value stored = TAGPropertyListUtil::readPropertyList(TAGClickReferrerUtil::kFileName);
    return stored.isDictionary() ? stored : Value::makeDictionary();
}

// The views point into the text, which must outlive them. Empty pieces are kept: "a=" gives "a"
// and "", and empty text gives one empty piece.
std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    while (true) {
        size_t at = text.find(separator, start);
        parts.push_back(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
        if (at == std::string_view::npos) return parts;
        start = at + 1;
    }
}
} // namespace

void TAGClickReferrerUtil::addClickReferrer(const std::string& referrer) {
    auto conversionId = extractComponent(std::string("conv"), referrer);
    if (!conversionId || conversionId->empty()) return;
    platform::MutexLock guard(gLock);
    if (gCache.isNil()) gCache = readFile();
    gCache.set(Value(*conversionId), Value(referrer));
    TAGPropertyListUtil::writePropertyListAsync(kFileName, gCache);
}

std::optional<std::string> TAGClickReferrerUtil::clickReferrerForConversionId(
    const std::string& conversionId, const std::optional<std::string>& component) {
    std::string referrer;
    {
        platform::MutexLock guard(gLock);
        Value stored = gCache.get(Value(conversionId));
        if (stored.isString()) {
            referrer = *stored.asString();
        } else {
            referrer = readFile().get(Value(conversionId)).stringOr();
            // A nil cache stays nil here: holding just this entry, it would make the next
            // addClickReferrer skip loading the file and write back a dictionary without the other
            // ids.
            if (!gCache.isNil()) gCache.set(Value(conversionId), Value(referrer));
        }
    }
    return extractComponent(component, referrer);
}

std::optional<std::string> TAGClickReferrerUtil::extractComponent(const std::optional<std::string>& component,
                                                                  const std::optional<std::string>& referrer) {
    if (!referrer) return std::nullopt;
    if (!component) return referrer->empty() ? std::nullopt : referrer;
    Value found = parseComponentsFromQueryParameters(*referrer).get(Value(*component));
    return found.isString() ? std::optional<std::string>(*found.asString()) : std::nullopt;
}

Value TAGClickReferrerUtil::parseComponentsFromQueryParameters(std::string_view query) {
    Value components = Value::makeDictionary();
    for (auto part : split(query, '&')) {
        auto pieces = split(part, '=');
        std::optional<std::string> name, value;
        // Exactly one '=' is needed: "a" gives one piece and "a=b=c" three, so both are skipped.
        if (pieces.size() == 2) {
            name = TAGValueEscapeUtil::urlDecode(pieces[0]);
            value = TAGValueEscapeUtil::urlDecode(pieces[1]);
        }
        if (!name || !value) {
            TAGLog::warning("Invalid component: " + std::string(part));
            continue;
        }
        components.set(Value(*name), Value(*value));
    }
    return components;
}

// Drops the copy in memory only; the next addClickReferrer reads the file again.
void TAGClickReferrerUtil::clearCache() {
    platform::MutexLock guard(gLock);
    gCache = Value();
}
