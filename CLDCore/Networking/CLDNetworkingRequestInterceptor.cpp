/*
 * Writes both headers straight into the caller's request object. The user agent is fetched once at
 * construction, whereas the date is taken anew on each call.
 */
#include "CLDCore/Networking/CLDNetworkingRequestInterceptor.h"

#include "CLDCore/Networking/CLDUserAgent.h"
#include "CLDCore/Utility/CLDDateExtensions.h"

CLDNetworkingRequestInterceptor::CLDNetworkingRequestInterceptor() : userAgent_(cld_user_agent::baseUserAgent()) {}

CLDTaskPtr CLDNetworkingRequestInterceptor::interceptRequest(const CLDMutableURLRequestPtr& request) {
    request->setValue(cld_stringValue(cld_clockSkewFixedDate(), CLDISO8601Date2Format), "X-Cld-Date");
    request->setValue(userAgent_, "User-Agent");
    return CLDTask::taskWithResult({});
}
