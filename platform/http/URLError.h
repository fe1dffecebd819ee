#pragma once
// Errors of URL loading: the URL-loading domain with the platform's published
// codes, the failing URL and, where there is one, the underlying cause.

#include "platform/foundation/Error.h"

#include <string>

namespace platform {

enum URLErrorCode : int64_t {
    kURLErrorUnknown = -1,
    kURLErrorCancelled = -999,
    kURLErrorBadURL = -1000,
    kURLErrorTimedOut = -1001,
    kURLErrorUnsupportedURL = -1002,
    kURLErrorCannotFindHost = -1003,
    kURLErrorCannotConnectToHost = -1004,
    kURLErrorNetworkConnectionLost = -1005,
    kURLErrorHTTPTooManyRedirects = -1007,
    // Nothing kept in the cache, and the cache policy forbids loading.
    kURLErrorResourceUnavailable = -1008,
    kURLErrorNotConnectedToInternet = -1009,
    kURLErrorBadServerResponse = -1011,
    kURLErrorCannotDecodeRawData = -1015,
    kURLErrorCannotDecodeContentData = -1016,
    kURLErrorCannotParseResponse = -1017,
    kURLErrorRequestBodyStreamExhausted = -1021,
    kURLErrorDataLengthExceedsMaximum = -1103,
    kURLErrorSecureConnectionFailed = -1200,
    kURLErrorServerCertificateUntrusted = -1202,
    kURLErrorCannotCreateFile = -3000,
    kURLErrorCannotOpenFile = -3001,
    kURLErrorCannotWriteToFile = -3003,
    kURLErrorCannotMoveFile = -3005,
    kURLErrorCannotResumeDownload = -3007,
};

// Descriptions of two failures that name why a request is not sent again.
// A body stream that has been read and cannot start over (a redirect to
// follow, a kept connection that closed before any answer):
extern const char* const kURLErrorBodyCannotBeSentAgainDescription;
// A request that is not idempotent went out, in part or whole, and its
// connection closed before any answer: the server may have carried it out.
extern const char* const kURLErrorAnswerLostDescription;

// An error of the URL-loading domain with the failing URL (string and value),
// a description and, when given, the underlying error.
ErrorPtr makeURLError(int64_t code, const std::string& failingURL, const std::string& description = {},
                      ErrorPtr underlying = nullptr);

} // namespace platform
