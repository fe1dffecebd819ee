/*
 * Checks a finished HTTP reply against the accepted status codes and content types, then hands
 * back its body as raw data or as decoded JSON. Both serializers go through validateResponse,
 * which builds errors carrying the response, its URL and the body. When several checks fail, the
 * errors are chained through the underlying-error key, and errorChainHasCode later searches that
 * chain to decide whether a body may still be decoded. The copy and coder methods duplicate or
 * archive a serializer's settings, and the coding registration runs when this source file's
 * globals are initialized.
 */
#include "webclient/WCURLResponseSerialization.h"

#include "platform/foundation/JSON.h"
#include "platform/foundation/TextEncoding.h"
#include "platform/foundation/URL.h"
#include "platform/foundation/Utf16.h"
#include "platform/http/URLError.h"
#include "webclient/WCLocalizedString.h"
#include "webclient/WCSerializerCoding.h"

#include <cctype>
#include <cstdio>
#include <typeinfo>

using platform::Data;
using platform::ErrorPtr;
using platform::HTTPURLResponse;
using platform::Value;

// The codes used under this domain are the URL-loading ones, so only the domain tells a validation
// error from a network error with the same number.
const char* const ResponseSerializationErrorDomain = "walkie.webclient.error.serialization.response";
const char* const FailingURLResponseErrorKey = "walkie.webclient.serialization.response.error.response";
const char* const FailingURLResponseDataErrorKey = "walkie.webclient.serialization.response.error.data";

namespace {

// "UTF-8" (or "UTF8") in any case.
bool isUTF8Name(std::string_view name) {
    std::string lowered(name);
    // The cast to unsigned char is needed because tolower is undefined for negative values, which
    // a non-ASCII byte can have where char is signed.
    for (char& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lowered == "utf-8" || lowered == "utf8";
}


using ResponsePtr = std::shared_ptr<const HTTPURLResponse>;

// Replaces only the first "%@" and never rescans the inserted text. A pattern without the
// placeholder comes back unchanged.
std::string format(const std::string& pattern, const std::string& a) {
    std::string text = pattern;
    if (const auto at = text.find("%@"); at != std::string::npos) text.replace(at, 2, a);
    return text;
}

// A validation error with the response, its URL and the body.
ErrorPtr validationError(int64_t code, std::string description, const ResponsePtr& response, const Data* data) {
    // The response is dereferenced below, so callers must have ruled out null first.
    Value userInfo = Value::makeDictionary({
        {platform::kLocalizedDescriptionKey, std::move(description)},
        {FailingURLResponseErrorKey, Value(std::make_shared<WCFailingURLResponse>(response))},
    });
    // The failing-URL entry has two possible types: a URL object when the string parses, otherwise
    // the plain string. Code reading this key must handle both.
    if (auto url = platform::URL::parse(response->url())) {
        userInfo.set(platform::kURLErrorFailingURLErrorKey, Value(std::make_shared<platform::URL>(*url)));
    } else {
        userInfo.set(platform::kURLErrorFailingURLErrorKey, response->url());
    }
    // With no body the key is left out entirely, while an empty body is stored as empty data.
    if (data) userInfo.set(FailingURLResponseDataErrorKey, *data);
    return platform::Error::make(ResponseSerializationErrorDomain, code, userInfo);
}

// The value itself carries nothing; initializing it is what registers both class names for
// decoding. The constructor below mentions it so that it counts as used.
const bool kResponseCodingRegistered = [] {
    wc_registerSerializerCoding<WCHTTPResponseSerializer>("WCHTTPResponseSerializer");
    wc_registerSerializerCoding<WCJSONResponseSerializer>("WCJSONResponseSerializer");
    return true;
}();

} // namespace

std::string WCFailingURLResponse::description() const {
    return response_ ? "<HTTPURLResponse: " + response_->url() + " status " + std::to_string(response_->statusCode()) + ">"
                     : "(null)";
}

// --- shared functions -------------------------------------------------------------

ErrorPtr errorWithUnderlyingError(const ErrorPtr& error, const ErrorPtr& underlying) {
    // With only one error there is nothing to chain, so a null on either side returns the other
    // one, and two nulls give null.
    if (!error) return underlying;
    if (!underlying || error->userInfo().contains(platform::kUnderlyingErrorKey)) return error;
    // The new entry goes into a deep copy because the original error may be shared with other
    // holders, who must not see its user information change.
    Value userInfo = error->userInfo().deepCopy();
    userInfo.set(platform::kUnderlyingErrorKey, Value(underlying));
    return platform::Error::make(error->domain(), error->code(), userInfo);
}

bool errorChainHasCode(const ErrorPtr& error, int64_t code) {
    // Chains are built by this code and short, but a bound keeps a crafted
    // cycle from looping.
    ErrorPtr link = error;
    for (int depth = 0; link && depth < 64; ++depth, link = link->underlyingError()) {
        // The domain is compared as well as the code, since an underlying error from another layer
        // may use the same number.
        if (link->domain() == ResponseSerializationErrorDomain && link->code() == code) return true;
    }
    return false;
}

// Builds new containers and leaves the input as it was. For example, {"a": null, "b": {"c": null},
// "d": [null]} becomes {"b": {}, "d": [null]}: a dictionary that ends up empty is kept. The
// reading options are only passed down the recursion and change nothing.
Value removingNullValues(const Value& object, uint32_t readingOptions) {
    if (const auto array = object.asArray()) {
        platform::Array items;
        items.reserve(array->size());
        for (const auto& item : *array) items.push_back(removingNullValues(item, readingOptions));
        return Value::makeArray(std::move(items));
    }
    if (const auto dictionary = object.asDictionary()) {
        platform::Dictionary entries;
        for (const auto& [key, value] : *dictionary) {
            if (!value.hasValue()) continue;
            entries.emplace(key, value.isArray() || value.isDictionary() ? removingNullValues(value, readingOptions) : value);
        }
        return Value::makeDictionary(std::move(entries));
    }
    return object;
}

// --- WCHTTPResponseSerializer ------------------------------------------------------

WCHTTPResponseSerializer::WCHTTPResponseSerializer() : acceptableStatusCodes_(statusCodesInRange(200, 100)) { (void)kResponseCodingRegistered; }

// The upper end is exclusive: 200 and 100 give 200 to 299. A count of zero or less gives an empty
// set, which accepts no status at all, unlike an unset one.
std::set<int> WCHTTPResponseSerializer::statusCodesInRange(int from, int count) {
    std::set<int> codes;
    for (int code = from; code < from + count; ++code) codes.insert(code);
    return codes;
}

bool WCHTTPResponseSerializer::validateResponse(const ResponsePtr& response, const Data* data, ErrorPtr* error) const {
    // Without a response there is nothing to check, so validation passes.
    if (!response) return true;
    bool valid = true;
    ErrorPtr validation;
    const bool hasURL = !response->url().empty();
    // A missing MIME type is looked up as an empty string, so it fails unless the accepted set
    // contains one.
    const std::string mimeType = response->mimeType().value_or("");
    if (acceptableContentTypes_ && !acceptableContentTypes_->contains(mimeType)) {
        valid = false;
        if (data && !data->empty() && hasURL) {
            const std::string description =
                format(WCLocalizedString("Request failed: unacceptable content-type: %@"), response->mimeType() ? mimeType : "(null)");
            validation = errorWithUnderlyingError(validationError(platform::kURLErrorCannotDecodeContentData, description, response, data),
                                                  validation);
        }
    }
    // The status check comes second so that its error ends up outermost. A 500 reply with an
    // unacceptable type and a non-empty body gives the bad-server-response error with the
    // content-type error beneath it. A response without a URL skips this check.
    if (acceptableStatusCodes_ && !acceptableStatusCodes_->contains(response->statusCode()) && hasURL) {
        valid = false;
        std::string description = format(WCLocalizedString("Request failed: %@ (%ld)"),
                                          HTTPURLResponse::localizedStringForStatusCode(response->statusCode()));
        // The helper above fills only "%@", so the number is put in here; status 404 ends the text
        // with "(404)" when the pattern is used untranslated.
        if (const auto at = description.find("%ld"); at != std::string::npos) {
            description.replace(at, 3, std::to_string(response->statusCode()));
        }
        validation = errorWithUnderlyingError(validationError(platform::kURLErrorBadServerResponse, description, response, data), validation);
    }
    // On success *error is not touched, so callers should start with a null error rather than rely
    // on it being cleared.
    if (!valid && error) *error = validation;
    return valid;
}

Value WCHTTPResponseSerializer::responseObjectForResponse(const ResponsePtr& response, const Data* data, ErrorPtr* error) {
    // The result is deliberately not used: the body is returned even when validation fails, and
    // the failure shows only in *error.
    validateResponse(response, data, error);
    return data ? Value(*data) : Value();
}

Value WCHTTPResponseSerializer::responseObjectForBody(const ResponsePtr& response, const Value& body, ErrorPtr* error) {
    // Only this class hands the body back as it came: a subclass decodes it
    // in its own responseObjectForResponse.
    if (typeid(*this) != typeid(WCHTTPResponseSerializer)) return responseObjectForResponse(response, body.asData(), error);
    validateResponse(response, body.asData(), error);
    // Returning the value itself avoids the new Value made from the data in
    // responseObjectForResponse. A body that holds no data gives nil.
    return body.asData() ? body : Value();
}

std::shared_ptr<WCHTTPResponseSerializer> WCHTTPResponseSerializer::copy() const {
    // The copy constructor is protected, which make_shared cannot reach, hence the direct new
    // inside a member.
    return std::shared_ptr<WCHTTPResponseSerializer>(new WCHTTPResponseSerializer(*this));
}

void WCHTTPResponseSerializer::encodeWithCoder(platform::KeyedEncoder& coder) const {
    // An unset filter writes no key, while an empty set is stored as an empty array and is
    // restored as a set that accepts nothing.
    if (acceptableStatusCodes_) {
        Value codes = Value::makeArray();
        for (int code : *acceptableStatusCodes_) codes.append(code);
        coder.encode("acceptableStatusCodes", codes);
    }
    if (acceptableContentTypes_) {
        Value types = Value::makeArray();
        for (const auto& type : *acceptableContentTypes_) types.append(type);
        coder.encode("acceptableContentTypes", types);
    }
}

void WCHTTPResponseSerializer::decodeWithCoder(platform::KeyedDecoder& coder) {
    using platform::KeyedDecoder;
    // When no array comes back, the setting keeps the value it had before decoding.
    if (const auto codes = coder.decode("acceptableStatusCodes", {KeyedDecoder::kArrayClass, KeyedDecoder::kNumberClass}).asArray()) {
        std::set<int> decoded;
        for (const auto& code : *codes) decoded.insert(static_cast<int>(code.integerValue()));
        acceptableStatusCodes_ = std::move(decoded);
    }
    if (const auto types = coder.decode("acceptableContentTypes", {KeyedDecoder::kArrayClass, KeyedDecoder::kStringClass}).asArray()) {
        std::set<std::string> decoded;
        for (const auto& type : *types) decoded.insert(type.stringOr());
        acceptableContentTypes_ = std::move(decoded);
    }
}

// --- WCJSONResponseSerializer ------------------------------------------------------

std::shared_ptr<WCJSONResponseSerializer> WCJSONResponseSerializer::serializerWithReadingOptions(uint32_t options) {
    auto serializer = std::make_shared<WCJSONResponseSerializer>();
    serializer->setReadingOptions(options);
    return serializer;
}

WCJSONResponseSerializer::WCJSONResponseSerializer() {
    // Replaces the base class default of accepting any type; a reply that names no type therefore
    // fails validation here.
    setAcceptableContentTypes(std::set<std::string>{"application/json", "text/json", "text/javascript"});
}

Value WCJSONResponseSerializer::responseObjectForResponse(const ResponsePtr& response, const Data* data, ErrorPtr* error) {
    // Validation goes into a local error so that its chain can be searched even when the caller
    // passed no error pointer.
    ErrorPtr validation;
    if (!validateResponse(response, data, &validation)) {
        if (error) *error = validation;
        // A wrong content type ends here; a wrong status still decodes the body.
        if (!error || errorChainHasCode(validation, platform::kURLErrorCannotDecodeContentData)) return Value();
    }

    std::string encoding = stringEncoding();
    // The character set named by the reply wins over the configured one, but only if it is known;
    // otherwise the configured encoding stays in force.
    if (response && response->textEncodingName() && platform::TextEncoding::isKnown(*response->textEncodingName())) {
        encoding = *response->textEncodingName();
    }

    Value object;
    ErrorPtr serializationError;
    // UTF-8 is checked and read in place: a copy of a body taken at its
    // bound would hold it twice. Other character sets are converted first.
    std::optional<std::string> converted;
    // This view points into either the body or the converted string, so both must outlive it. That
    // is why the converted string is declared outside the branches.
    std::optional<std::string_view> text;
    if (data && isUTF8Name(encoding)) {
        const std::string_view bytes(reinterpret_cast<const char*>(data->data()), data->size());
        if (platform::isValidUtf8(bytes)) text = bytes;
    } else if (data && (converted = platform::TextEncoding::decode(*data, encoding))) {
        text = *converted;
    }
    if (data && !data->empty() && !text) {
        // A body that is not text in its character set (or too large to
        // decode) is a failure, never an empty success.
        serializationError = platform::Error::make(
            ResponseSerializationErrorDomain, platform::kURLErrorCannotDecodeContentData,
            Value::makeDictionary({{platform::kLocalizedDescriptionKey,
                                    format(WCLocalizedString("Data failed decoding as text in %@"), encoding)}}));
    } else if (text && *text != " ") {
        // The decoded text is UTF-8 already, which is what the JSON reader takes.
        if (text->empty()) return Value();
        // Reached only with non-empty text other than a single space. That one-space body yields
        // nil without a decoding error, as an empty body does.
        object = platform::JSON::read(*text, readingOptions(), &serializationError);
        if (object.hasValue() && removesKeysWithNullValues_) object = removingNullValues(object, readingOptions());
    }
    // A decoding error goes outermost with the validation error beneath it: a 500 reply with
    // broken JSON reports the JSON error and keeps the status error as underlying. If decoding
    // worked, the validation error stays as it is. For a valid reply nothing has written *error
    // yet, so it must be null on entry.
    if (error) *error = errorWithUnderlyingError(serializationError, *error);
    return object;
}

std::shared_ptr<WCHTTPResponseSerializer> WCJSONResponseSerializer::copy() const {
    return std::shared_ptr<WCJSONResponseSerializer>(new WCJSONResponseSerializer(*this));
}

void WCJSONResponseSerializer::encodeWithCoder(platform::KeyedEncoder& coder) const {
    WCHTTPResponseSerializer::encodeWithCoder(coder);
    coder.encode("readingOptions", static_cast<int64_t>(readingOptions_));
    coder.encode("removesKeysWithNullValues", removesKeysWithNullValues_);
}

void WCJSONResponseSerializer::decodeWithCoder(platform::KeyedDecoder& coder) {
    WCHTTPResponseSerializer::decodeWithCoder(coder);
    const Value options = coder.decode("readingOptions", {platform::KeyedDecoder::kNumberClass});
    // The type test keeps the current value when the key is absent, instead of overwriting it with
    // zero.
    if (options.isNumber()) readingOptions_ = static_cast<uint32_t>(options.integerValue());
    const Value removes = coder.decode("removesKeysWithNullValues", {platform::KeyedDecoder::kNumberClass});
    if (removes.isNumber()) removesKeysWithNullValues_ = removes.boolValue();
}

bool validationAllowsDecoding(const WCHTTPResponseSerializer& serializer, const ResponsePtr& response, const Data* data,
                              ErrorPtr* error) {
    ErrorPtr validation;
    if (serializer.validateResponse(response, data, &validation)) return true;
    if (error) *error = validation;
    // A bad status alone still permits decoding, because the caller can see the error beside the
    // object. A caller without an error pointer could not tell such an object from a success, so
    // it gets false.
    return error && !errorChainHasCode(validation, platform::kURLErrorCannotDecodeContentData);
}
