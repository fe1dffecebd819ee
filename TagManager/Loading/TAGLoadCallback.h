#pragma once
// How a container's two content sources (the saved copy on disk and the
// container endpoint) report a load: startLoad, then exactly one of onSuccess
// or onFailure. Both deliver the container still encoded (the callback may
// take the bytes): the disk storage its record (TAGPRecordWithEncodedResource),
// the network loader the service's answer (TAGPSupplementedEncodedResource).

#include <cstdint>

namespace tagp {
class TAGPRecordWithEncodedResource;
class TAGPSupplementedEncodedResource;
} // namespace tagp

enum TAGLoadFailure : int32_t {
    kTAGLoadFailureNotAvailable = 1, // no saved copy, preview, or no connection
    kTAGLoadFailureIOError = 2,      // unreadable saved copy, or a status other than 200 and 404
    kTAGLoadFailureServerError = 3,  // 404, or a body that is not a valid container
};

class TAGLoadCallback {
public:
    virtual ~TAGLoadCallback() = default;
    virtual void startLoad() = 0;
    // Each source delivers its own kind; a callback ignores the kind it does not take.
    virtual void onSuccess(tagp::TAGPRecordWithEncodedResource&) {}
    virtual void onSuccess(tagp::TAGPSupplementedEncodedResource&) {}
    virtual void onFailure(int32_t failure) = 0;
};
