#pragma once
// A response kept by a URL cache: the response head, its body, where it may
// be kept, and when it was fetched (for its age). A value type; copies share
// the body.

#include "platform/foundation/Data.h"
#include "platform/http/HTTPURLResponse.h"

#include <memory>

namespace platform {

// The platform's published values.
enum class URLCacheStoragePolicy : int { Allowed = 0, AllowedInMemoryOnly = 1, NotAllowed = 2 };

class CachedURLResponse {
public:
    // The dates default to now (the platform clock).
    CachedURLResponse(HTTPURLResponse response, Data data, URLCacheStoragePolicy storagePolicy = URLCacheStoragePolicy::Allowed);

    const HTTPURLResponse& response() const { return response_; }
    const Data& data() const { return *data_; }
    URLCacheStoragePolicy storagePolicy() const { return storagePolicy_; }
    void setStoragePolicy(URLCacheStoragePolicy policy) { storagePolicy_ = policy; }

    // Seconds since 1970 on the platform clock: when the request that fetched
    // the response was sent, and when its head arrived.
    double requestDate() const { return requestDate_; }
    double responseDate() const { return responseDate_; }
    void setDates(double requestDate, double responseDate) {
        requestDate_ = requestDate;
        responseDate_ = responseDate;
    }

private:
    HTTPURLResponse response_;
    std::shared_ptr<const Data> data_;
    URLCacheStoragePolicy storagePolicy_;
    double requestDate_;
    double responseDate_;
};

} // namespace platform
