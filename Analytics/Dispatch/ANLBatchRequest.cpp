/*
 * Joins the payloads in one pass, sorts the hits into carried and oversized by the indexes that
 * pass reports, then builds a GET or POST from the joined text. A result without a request still
 * lists its hits, which the dispatcher uses to delete them. An empty list yields an empty result.
 */
#include "Analytics/Dispatch/ANLBatchRequest.h"

ANLBatchRequest ANLBatchRequest::make(const ANLHitRecords& hits, const ANLCollectorEndpoints& endpoints,
                                      const ANLRequestBuilder& builder, const ANLDispatchSettings& settings) {
    ANLBatchRequest made;
    if (hits.empty()) return made;
    // The endpoint and method follow the hits chosen, before any is left out for its size.
    const bool single = hits.size() == 1;
    const std::string& url = endpoints.urlFor(!ANLHitIsInsecure(hits.front()), hits.size());
    std::set<size_t> oversized;
    const std::string body = payload(hits, settings.maxHitSize, &oversized);
    for (size_t i = 0; i < hits.size(); ++i) (oversized.count(i) ? made.oversized : made.carried).push_back(hits[i]);
    if (made.carried.empty()) return made;
    const unsigned maxBodySize = settings.maxBodySize;
    // Measured before compression, so a batch that would fit only once compressed gets no request.
    if (maxBodySize != 0 && body.size() > maxBodySize) return made;
    const unsigned compression = single ? ANLRequestBuilder::None : settings.compressionStrategy;
    made.request = single && body.size() < kGetPayloadLimit ? builder.requestGetUrl(url, body)
                                                            : builder.requestPostUrl(url, body, compression);
    const auto& sent = made.request->httpBody();
    if (maxBodySize != 0 && sent && sent->size() > maxBodySize) made.request.reset();
    return made;
}

std::string ANLBatchRequest::payload(const ANLHitRecords& hits, unsigned maxHitSize, std::set<size_t>* oversized) {
    std::string joined;
    for (size_t i = 0; i < hits.size(); ++i) {
        std::string hit = ANLRequestBuilder::parametersForHit(hits[i]);
        if (hit.empty()) continue;
        if (maxHitSize != 0 && hit.size() > maxHitSize) {
            // Indexes count positions in hits, not lines of the result, so make can match them
            // although empty payloads leave no line.
            if (oversized) oversized->insert(i);
            continue;
        }
        if (!joined.empty()) joined += '\n';
        joined += hit;
    }
    return joined;
}
