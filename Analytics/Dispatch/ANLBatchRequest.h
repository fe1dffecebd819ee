#pragma once
// Turns the hits chosen for a dispatch into one request: to the single-hit
// endpoint for one hit, else to the batch endpoint, over the scheme of the
// first hit; a single hit whose payload is under kGetPayloadLimit bytes goes
// by GET, anything else by POST (batches compressed as set, single hits not).
//
// Invariants: a hit whose payload exceeds maxHitSize is never carried (it is
// handed back as oversized, for the caller to drop); no request's body
// exceeds maxBodySize, compressed or not (there is then no request); both
// limits are off at 0. Pure: any thread.

#include "Analytics/Dispatch/ANLCollectorEndpoints.h"
#include "Analytics/Dispatch/ANLDispatchSettings.h"
#include "Analytics/Dispatch/ANLRequestBuilder.h"
#include "Analytics/Storage/ANLHitRecord.h"

#include "platform/http/URLRequest.h"

#include <cstddef>
#include <optional>
#include <set>
#include <string>

struct ANLBatchRequest {
    static constexpr size_t kGetPayloadLimit = 2000;

    // Null when no request within the body limit carries the hits.
    std::optional<platform::URLRequest> request;
    // The hits the request carries, in their order, and those too large for any request.
    ANLHitRecords carried;
    ANLHitRecords oversized;

    static ANLBatchRequest make(const ANLHitRecords& hits, const ANLCollectorEndpoints& endpoints,
                                const ANLRequestBuilder& builder, const ANLDispatchSettings& settings);

    // The hits' payloads joined by line feeds; those over `maxHitSize` are
    // left out (their indexes in `oversized`), as are empty ones.
    static std::string payload(const ANLHitRecords& hits, unsigned maxHitSize, std::set<size_t>* oversized);
};
