/*
 * Derives the four collector URLs from two bases, keeps a mutex-guarded process default that is
 * handed out by copy, and picks the URL or the bare host a caller needs.
 */
#include "Analytics/Dispatch/ANLCollectorEndpoints.h"

#include "platform/foundation/Mutex.h"

namespace {

platform::Mutex gDefaultMutex;
ANLCollectorEndpoints gDefault WT_GUARDED_BY(gDefaultMutex) =
    ANLCollectorEndpoints::withBases(std::string("http://") + ANLCollectorEndpoints::kDefaultCollectionHost,
                                     std::string("https://") + ANLCollectorEndpoints::kDefaultCollectionHost);

} // namespace

ANLCollectorEndpoints ANLCollectorEndpoints::withBases(const std::string& httpBase, const std::string& httpsBase) {
    // The order must match the member declarations: http, https, http batch, https batch.
    return {httpBase + "/collect", httpsBase + "/collect", httpBase + "/batch", httpsBase + "/batch"};
}

ANLCollectorEndpoints ANLCollectorEndpoints::processDefault() {
    platform::MutexLock lock(gDefaultMutex);
    return gDefault;
}

void ANLCollectorEndpoints::setProcessDefault(ANLCollectorEndpoints endpoints) {
    platform::MutexLock lock(gDefaultMutex);
    gDefault = std::move(endpoints);
}

// Scheme, path and port are cut in that order: "host:8443/collect" becomes "host:8443", then
// "host". A bracketed IPv6 host contains colons itself, so it is cut at its closing bracket
// instead.
std::string ANLCollectorEndpoints::reachabilityHost() const {
    std::string host = httpsURL;
    if (size_t scheme = host.find("://"); scheme != std::string::npos) host.erase(0, scheme + 3);
    host = host.substr(0, host.find('/'));
    if (!host.empty() && host.front() == '[') return host.substr(1, host.find(']') - 1);
    return host.substr(0, host.find(':'));
}

const std::string& ANLCollectorEndpoints::urlFor(bool secure, size_t hitCount) const {
    // Any count other than 1, zero included, selects a batch URL.
    if (hitCount == 1) return secure ? httpsURL : httpURL;
    return secure ? httpsBatchURL : httpBatchURL;
}
