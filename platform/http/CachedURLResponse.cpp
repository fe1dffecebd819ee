/*
 * Builds a kept response; both dates come from one clock reading, which responseDate_ can copy
 * because requestDate_ is declared before it.
 */
#include "platform/http/CachedURLResponse.h"

#include "platform/foundation/Clock.h"

namespace platform {

CachedURLResponse::CachedURLResponse(HTTPURLResponse response, Data data, URLCacheStoragePolicy storagePolicy)
    : response_(std::move(response)), data_(std::make_shared<const Data>(std::move(data))), storagePolicy_(storagePolicy),
      requestDate_(Clock::unixNow()), responseDate_(requestDate_) {}

} // namespace platform
