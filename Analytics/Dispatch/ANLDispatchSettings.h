#pragma once
// The dispatcher's tunable values, with their defaults. The dispatcher owns
// the one copy: its maker may set them until the analytics thread first
// reads them, and from then on they belong to that thread (the dispatcher
// checks the callers). The pieces it owns read them on the analytics thread
// through a const reference.

#include "Analytics/Dispatch/ANLRequestBuilder.h"
#include "Analytics/Dispatch/ANLURLConnection.h"

#include <memory>

namespace platform {
class DispatchQueue;
} // namespace platform

struct ANLDispatchSettings {
    // Opens the request of each dispatch.
    ANLConnection::Factory connectionFactory;
    // Where each dispatch's outcome goes (the main queue when null).
    std::shared_ptr<platform::DispatchQueue> completionQueue;
    // How a batch over the body limit is cut (ANLBatchSelection); 0 sends single hits.
    unsigned batchingStrategy = 2;
    // The body compression of batches (ANLRequestBuilder::Compression).
    unsigned compressionStrategy = ANLRequestBuilder::Gzip;
    // Hits per request; 0 for no limit. Likewise for the sizes below.
    unsigned maxHitsPerDispatch = 20;
    unsigned maxBodySize = 8192;
    unsigned maxHitSize = 8192;
    // Older stored hits are dropped unsent.
    double maxHitAge = 2592000.0;
    // How long single hits go out after the collector refused a batch.
    double batchRetryInterval = 3600.0;
};
