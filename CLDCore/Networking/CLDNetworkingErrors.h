#pragma once
// Error domains of the request pipeline.

#include <cstdint>

// Failures of the pipeline itself, before or around a send.
inline constexpr const char* CLDNetworkingErrorDomain = "com.walkietalkie.cld.CLDNetworkingErrorDomain";
enum CLDNetworkingErrorType : int64_t {
    // No session task could be made for the request.
    CLDNetworkingErrorUnknown = 0,
    // The request was cancelled before it was sent.
    CLDNetworkingErrorCancelled = 1,
    // The request has no HTTP method.
    CLDNetworkingErrorInvalidMethod = 2,
    // The service answered with a status outside 200-299 and nothing else
    // made an error of it; user information carries "statusCode" and "body".
    CLDNetworkingErrorHTTPStatus = 3,
    // A step of the send ended by raising or cancelled instead of with an error.
    CLDNetworkingErrorInterrupted = 4,
    // The credentials could not be refreshed within the configuration's bound;
    // nothing was sent.
    CLDNetworkingErrorCredentialsRefreshTimedOut = 5,
    // The service redirected the request; a signed request never follows a
    // redirect to another origin by itself. User information carries
    // "location" (the new address, absolute), "statusCode" and "body".
    CLDNetworkingErrorRedirected = 6,
};

// Errors the services name, shared by every service's response parsing. All
// five named codes are clock-skew errors.
inline constexpr const char* CLDGeneralErrorDomain = "com.walkietalkie.cld.CLDGeneralErrorDomain";
enum CLDGeneralErrorType : int64_t {
    // A "text/html" answer; its description is the page.
    CLDGeneralErrorUnknown = 0,
    CLDGeneralErrorRequestTimeTooSkewed = 1,
    CLDGeneralErrorInvalidSignatureException = 2,
    CLDGeneralErrorSignatureDoesNotMatch = 3,
    CLDGeneralErrorRequestExpired = 4,
    CLDGeneralErrorAuthFailure = 5,
};

// The general code of a service's error name ("RequestTimeTooSkewed" ...), 0 for any other name.
int64_t cld_generalErrorCodeForName(const char* name);
