/*
 * Builds the errors that URL loading reports, turning a numeric code into an Error whose user info
 * holds a description and, where given, the failing URL and the cause. A caller's own description
 * wins; otherwise the text comes from a fixed table keyed by code.
 */
#include "platform/http/URLError.h"

#include <unordered_map>

namespace platform {

// The header's extern declarations give these const pointers external linkage; without that
// include they would be local to this source file and other users would fail to link.
const char* const kURLErrorBodyCannotBeSentAgainDescription =
    "The request's body stream has been read and cannot start over, so the request cannot be sent again.";
const char* const kURLErrorAnswerLostDescription =
    "The connection closed before the server answered; the server may have carried out the request, so it is not "
    "sent again.";

namespace {

std::string defaultDescription(int64_t code) {
    // Never destroyed: errors are made on any thread until the process ends.
    static const auto* texts = new std::unordered_map<int64_t, const char*>{
        {kURLErrorCancelled, "cancelled"},
        {kURLErrorBadURL, "unsupported URL"},
        {kURLErrorTimedOut, "The request timed out."},
        {kURLErrorUnsupportedURL, "unsupported URL"},
        {kURLErrorCannotFindHost, "A server with the specified hostname could not be found."},
        {kURLErrorCannotConnectToHost, "Could not connect to the server."},
        {kURLErrorNetworkConnectionLost, "The network connection was lost."},
        {kURLErrorHTTPTooManyRedirects, "too many HTTP redirects"},
        {kURLErrorResourceUnavailable, "The requested resource is not in the cache, and loading is not allowed."},
        {kURLErrorNotConnectedToInternet, "The Internet connection appears to be offline."},
        {kURLErrorBadServerResponse, "The server returned a bad response."},
        {kURLErrorCannotDecodeRawData, "cannot decode raw data"},
        {kURLErrorCannotDecodeContentData, "cannot decode content data"},
        {kURLErrorCannotParseResponse, "cannot parse response"},
        {kURLErrorRequestBodyStreamExhausted, "The request body could not be read."},
        {kURLErrorSecureConnectionFailed, "An SSL error has occurred and a secure connection to the server cannot be made."},
        {kURLErrorServerCertificateUntrusted, "The certificate for this server is invalid."},
        {kURLErrorCannotCreateFile, "cannot create file"},
        {kURLErrorCannotWriteToFile, "cannot write to file"},
        {kURLErrorCannotMoveFile, "cannot move file"},
        {kURLErrorCannotResumeDownload, "The download cannot be resumed."},
    };
    // A lookup with find leaves the shared map unchanged, so threads need no lock once it is
    // built; operator[] would insert a null text for an unlisted code.
    const auto found = texts->find(code);
    // A code with no row, such as kURLErrorUnknown (-1), falls back here, so a new code needs a
    // row to get its own text.
    return found == texts->end() ? "unknown error" : found->second;
}

} // namespace

ErrorPtr makeURLError(int64_t code, const std::string& failingURL, const std::string& description, ErrorPtr underlying) {
    Value userInfo = Value::makeDictionary();
    // With code -1001 and an empty description this stores "The request timed out."
    userInfo.set(kLocalizedDescriptionKey, description.empty() ? defaultDescription(code) : description);
    // With an empty URL both keys stay absent rather than holding empty strings.
    if (!failingURL.empty()) {
        userInfo.set(kURLErrorFailingURLErrorKey, failingURL);
        userInfo.set(kURLErrorFailingURLStringErrorKey, failingURL);
    }
    if (underlying) userInfo.set(kUnderlyingErrorKey, Value(underlying));
    return Error::make(kURLErrorDomain, code, userInfo);
}

} // namespace platform
