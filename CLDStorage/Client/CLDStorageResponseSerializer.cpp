/*
 * Turns a storage answer into an output model or an error. The generic XML reading runs first, its
 * dictionary is then searched for an error document, and only a dictionary without one is
 * converted to the output class. Errors leave through the optional error pointer. Those from the
 * reading and from error documents also get the HTTP status when there is a response.
 */
#include "CLDStorage/Client/CLDStorageResponseSerializer.h"

#include "CLDCore/Serialization/CLDMapJSONAdapter.h"
#include "CLDStorage/Client/CLDStorageErrors.h"

#include <array>
#include <utility>

using platform::Value;

// Compares names exactly, case included. A name outside the table, the empty string among them,
// becomes CLDStorageErrorUnknown, which the retry handler's switch does not retry, so a code that
// needs its own retry rule must have an entry here.
CLDStorageErrorType cld_storageErrorCodeForName(const std::string& code) {
    // The size must match the entries: a 14th fails to compile, while removing one without
    // lowering the 13 leaves a null name that must not be compared with a string.
    static constexpr std::array<std::pair<const char*, CLDStorageErrorType>, 13> kCodes{{
        {"AccessDenied", CLDStorageErrorAccessDenied},
        {"ExpiredToken", CLDStorageErrorExpiredToken},
        {"InvalidAccessKeyId", CLDStorageErrorInvalidAccessKeyId},
        {"InvalidToken", CLDStorageErrorInvalidToken},
        {"SignatureDoesNotMatch", CLDStorageErrorSignatureDoesNotMatch},
        {"TokenRefreshRequired", CLDStorageErrorTokenRefreshRequired},
        {"BucketAlreadyExists", CLDStorageErrorBucketAlreadyExists},
        {"BucketAlreadyOwnedByYou", CLDStorageErrorBucketAlreadyOwnedByYou},
        {"NoSuchBucket", CLDStorageErrorNoSuchBucket},
        {"NoSuchKey", CLDStorageErrorNoSuchKey},
        {"NoSuchUpload", CLDStorageErrorNoSuchUpload},
        {"ObjectAlreadyInActiveTierError", CLDStorageErrorObjectAlreadyInActiveTier},
        {"ObjectNotInActiveTierError", CLDStorageErrorObjectNotInActiveTier},
    }};
    for (const auto& [name, number] : kCodes) {
        if (code == name)
            return number;
    }
    return CLDStorageErrorUnknown;
}

namespace {

// An answer that could not be read keeps the status it came with: a 2xx whose
// body does not parse tells that the service acted (an upload created, say),
// which the parse error alone does not.
platform::ErrorPtr withStatus(const platform::ErrorPtr& error,
                              const std::shared_ptr<const platform::HTTPURLResponse>& response) {
    // A numeric status that is already recorded is kept.
    if (!error || !response || error->userInfoValue("HTTPStatusCode").isNumber())
        return error;
    Value userInfo = error->userInfo().isDictionary() ? error->userInfo() : Value::makeDictionary();
    userInfo.set("HTTPStatusCode", Value(static_cast<int64_t>(response->statusCode())));
    // The domain and code carry over unchanged, so code that matches on them sees the same error
    // as before.
    return platform::Error::make(error->domain(), error->code(), std::move(userInfo));
}

} // namespace

Value CLDStorageResponseSerializer::responseObjectForResponse(
    const std::shared_ptr<const platform::HTTPURLResponse>& response,
    const platform::URLRequest& originalRequest, const platform::URLRequest& currentRequest,
    const Value& data, platform::ErrorPtr* error) {
    platform::ErrorPtr baseError;
    Value result = CLDXMLResponseSerializer::responseObjectForResponse(response, originalRequest,
                                                                       currentRequest, data, &baseError);
    // Also taken when the reading succeeded without giving a dictionary: withStatus then passes
    // the null error through, and the result is returned as it came.
    if (baseError || !result.isDictionary()) {
        if (error)
            *error = withStatus(baseError, response);
        return result;
    }
    if (result.contains("Error")) {
        const Value document = result["Error"];
        // For example, a Code of "NoSuchKey" in a 404 answer gives CLDStorageErrorNoSuchKey with
        // HTTPStatusCode 404. A Code that is not text gives the unknown error.
        const Value code = document["Code"];
        if (error) {
            // The status tells a refusal (4xx) from a failure of the service
            // (5xx, or an error inside a 200), which the code alone does not.
            Value userInfo = document.isDictionary() ? document : Value::makeDictionary();
            if (response)
                userInfo.set("HTTPStatusCode", Value(static_cast<int64_t>(response->statusCode())));
            *error = platform::Error::make(CLDStorageErrorDomain,
                                           code.isString() ? cld_storageErrorCodeForName(*code.asString())
                                                           : CLDStorageErrorUnknown,
                                           std::move(userInfo));
        }
        // The parsed document is returned beside the error, so a result that is not null does not
        // by itself mean success.
        return result;
    }
    // Without an output class, the caller gets the parsed dictionary itself.
    if (!outputClass())
        return result;
    platform::ErrorPtr conversionError;
    CLDMapModelPtr model = CLDMapJSONAdapter::modelOfClass(*outputClass(), result, &conversionError);
    // A failed conversion returns an empty value, and the fallback error makes sure a caller that
    // passed an error pointer gets a reason even if the adapter gave none.
    if (!model) {
        if (error)
            *error = conversionError
                         ? conversionError
                         : platform::Error::make(
                               CLDStorageErrorDomain, CLDStorageErrorUnknown,
                               Value::makeDictionary({{platform::kLocalizedDescriptionKey,
                                                       "the answer does not convert to its result"}}));
        return {};
    }
    return Value(model);
}
