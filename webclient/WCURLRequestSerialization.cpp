/*
 * Builds URL requests from a method, a URL and parameters, writing the parameters as a query
 * string, form body, JSON, property list or multipart body. requestWithMethod checks the URL,
 * copies over the settings that were explicitly changed and hands the request to
 * requestBySerializingRequest, which adds default headers and places the parameters. The JSON and
 * property-list serializers share serializeBody and supply just a content type and a writer;
 * methods that keep parameters in the URL go back to the base class. A multipart body stream can
 * also be spooled to a file in the background.
 */
#include "webclient/WCURLRequestSerialization.h"

#include "platform/foundation/Bundle.h"
#include "platform/foundation/JSON.h"
#include "platform/foundation/ProcessInfo.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/TextEncoding.h"
#include "platform/http/URLError.h"
#include "platform/runloop/DispatchQueue.h"
#include "platform/security/Base64.h"
#include "webclient/WCLocalizedString.h"
#include "webclient/WCMultipartFormData.h"
#include "webclient/WCQueryStringPair.h"
#include "webclient/WCSerializerCoding.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>

using platform::ErrorPtr;
using platform::URLRequest;
using platform::Value;

// Marks failures found while serializing, such as a query block that returns nothing or a body
// stream that breaks off. File failures are built from errno instead.
const char* const RequestSerializationErrorDomain = "walkie.webclient.error.serialization.request";

namespace {

constexpr double kScreenScale = 1.0;

// "en;q=1, fr;q=0.9, ...": the preferred languages with falling weights,
// ending with the first one weighted 0.5 or less.
std::string acceptLanguage() {
    // The weight drops by 0.1 per language: index 0 gives 1, index 1 gives 0.9, and index 5 gives
    // 0.5 and ends the loop, so at most six languages are listed.
    std::string value;
    const auto languages = platform::Bundle::preferredLanguages();
    for (size_t index = 0; index < languages.size(); ++index) {
        const float q = 1.0f - 0.1f * static_cast<float>(index);
        char weight[16];
        // One significant digit hides float rounding: 1.0 prints as "1" and 0.9 as "0.9".
        std::snprintf(weight, sizeof(weight), "%0.1g", static_cast<double>(q));
        if (!value.empty()) value += ", ";
        value += languages[index] + ";q=" + weight;
        // Tested after appending, so the language that reaches 0.5 is still part of the header.
        if (q <= 0.5f) break;
    }
    return value;
}

bool isASCII(const std::string& text) {
    // Where char is signed, bytes from 0x80 up are negative and would pass the comparison without
    // the cast.
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Returns the value of the first key that has one, so the order of the keys is their priority.
// With no match the result is an empty Value, which callers test with hasValue.
Value firstInfoValue(std::initializer_list<const char*> keys) {
    const Value info = platform::Bundle::main().infoDictionary();
    for (const char* key : keys) {
        if (Value value = info.get(key); value.hasValue()) return value;
    }
    return {};
}

// "<executable>/<version> (<device model>; iOS <system version>; Scale/<scale>)", in ASCII.
std::string userAgent() {
    Value executable = firstInfoValue({platform::kBundleExecutableKey, platform::kBundleIdentifierKey});
    // The process name stands in when the bundle names neither an executable nor an identifier.
    if (!executable.hasValue()) executable = platform::ProcessInfo::processName();
    const Value version = firstInfoValue({platform::kBundleShortVersionKey, platform::kBundleVersionKey});
    char scale[32];
    std::snprintf(scale, sizeof(scale), "%0.2f", kScreenScale);
    std::string text = executable.description() + "/" + version.description() + " (" + platform::ProcessInfo::machineModel() +
                       "; iOS " + platform::ProcessInfo::operatingSystemVersion() + "; Scale/" + scale + ")";
    // The finished text is converted as a whole, so a non-ASCII name from any of its pieces is
    // covered. Letters are first brought to Latin, then to plain ASCII, as "é" to "e", and what
    // still lies outside ASCII is removed. Pure ASCII text skips the step.
    if (!isASCII(text)) {
        if (auto ascii = platform::TextEncoding::transliterate(text, "Any-Latin; Latin-ASCII; [:^ASCII:] Remove")) text = *ascii;
    }
    return text;
}

std::string upperCased(std::string text) {
    // The lambda takes unsigned char because std::toupper is undefined for negative values other
    // than EOF.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

// Shared by the check of the caller's URL string and the check of the URL after a query was added;
// the text that failed goes into the error.
ErrorPtr badURLError(const std::string& URLString) {
    return platform::makeURLError(platform::kURLErrorBadURL, URLString, WCLocalizedString("unsupported URL"));
}

// Registers the serializers with the keyed archiver once.
const bool kRequestCodingRegistered = wc_registerSerializerCoding<WCHTTPRequestSerializer>("WCHTTPRequestSerializer") &&
                                wc_registerSerializerCoding<WCJSONRequestSerializer>("WCJSONRequestSerializer") &&
                                wc_registerSerializerCoding<WCPropertyListRequestSerializer>("WCPropertyListRequestSerializer");

// Copies a body stream into a file; nothing when every byte arrived.
ErrorPtr copyStreamToFile(platform::BodyStream& input, const std::string& path) {
    // A lambda, so that the stream's error text is read at the moment of failure; a general
    // message replaces an empty one.
    const auto streamError = [&input] {
        return platform::Error::withDescription(RequestSerializationErrorDomain, platform::kURLErrorRequestBodyStreamExhausted,
                                                input.error().empty() ? WCLocalizedString("The body stream failed.") : input.error());
    };
    // Mode "wb" empties an existing file. The file is opened before the stream, so a path that
    // cannot be written leaves the stream unopened and unread.
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return platform::Error::fromErrno(errno, path);
    ErrorPtr error;
    if (!input.open()) {
        error = streamError();
    } else {
        uint8_t buffer[1024];
        for (;;) {
            // A negative count is a failure, zero is the end, and a positive count may be less
            // than the buffer. If the stream fills the buffer whenever it can, 2500 bytes arrive
            // as 1024, 1024 and 452.
            const ptrdiff_t count = input.read(buffer, sizeof(buffer));
            if (count < 0) {
                error = streamError();
                break;
            }
            if (count == 0) break;
            // A short write counts as a failure. EIO replaces an errno of zero, so the error never
            // carries a code that means success.
            if (std::fwrite(buffer, 1, static_cast<size_t>(count), file) != static_cast<size_t>(count)) {
                error = platform::Error::fromErrno(errno ? errno : EIO, path);
                break;
            }
        }
        // Reached for a stream that did open, whether the loop ended normally or on an error.
        input.close();
    }
    // Buffered bytes reach the disk only here; a failure now still loses data.
    if (std::fclose(file) != 0 && !error) error = platform::Error::fromErrno(errno ? errno : EIO, path);
    // After a failure the partly written file stays on disk; the returned error is the sign that
    // its contents are incomplete.
    return error;
}

} // namespace

// --- WCHTTPRequestSerializer ---------------------------------------------------

std::shared_ptr<WCHTTPRequestSerializer> WCHTTPRequestSerializer::serializer() { return std::make_shared<WCHTTPRequestSerializer>(); }

// The method names must be upper case, because encodesParametersInURI converts the request's
// method to upper case before looking it up.
WCHTTPRequestSerializer::WCHTTPRequestSerializer() : HTTPMethodsEncodingParametersInURI_{"GET", "HEAD", "DELETE"} {
    (void)kRequestCodingRegistered;
    // Both defaults are worked out when the serializer is constructed, so a later change of the
    // preferred languages does not reach an existing serializer.
    mutableHTTPRequestHeaders_["Accept-Language"] = acceptLanguage();
    mutableHTTPRequestHeaders_["User-Agent"] = userAgent();
}

// No value removes the field, while an empty string keeps it with an empty value. Requests that
// were already built are not affected.
void WCHTTPRequestSerializer::setValue(std::optional<std::string> value, const std::string& field) {
    if (value) {
        mutableHTTPRequestHeaders_[field] = std::move(*value);
    } else {
        mutableHTTPRequestHeaders_.erase(field);
    }
}

// Looks at the stored defaults alone; a Content-Type added while a request is being serialized
// does not show up here.
std::optional<std::string> WCHTTPRequestSerializer::valueForHTTPHeaderField(const std::string& field) const {
    const auto found = mutableHTTPRequestHeaders_.find(field);
    if (found == mutableHTTPRequestHeaders_.end()) return std::nullopt;
    return found->second;
}

// Follows HTTP Basic authentication: "a" and "b" join to "a:b", which is sent as "Basic YTpi". The
// receiver splits at the first colon, so the user name must not contain one. A second call
// replaces the earlier credentials.
void WCHTTPRequestSerializer::setAuthorizationHeaderFieldWithUsername(const std::string& username, const std::string& password) {
    const std::string credentials = username + ":" + password;
    const std::vector<uint8_t> bytes(credentials.begin(), credentials.end());
    setValue("Basic " + platform::Base64::encode(bytes), "Authorization");
}

void WCHTTPRequestSerializer::clearAuthorizationHeader() { mutableHTTPRequestHeaders_.erase("Authorization"); }

// The custom block has priority over the style when a query is built, so it is dropped here;
// otherwise choosing a style would have no effect.
void WCHTTPRequestSerializer::setQueryStringSerializationWithStyle(WCHTTPRequestQueryStringSerializationStyle style) {
    queryStringSerializationStyle_ = style;
    queryStringSerialization_ = nullptr;
}

// Every set counts, even to the value the property had.
#define WC_OBSERVED_SETTER(Type, setter, member, name) \
    void WCHTTPRequestSerializer::setter(Type value) { \
        member = value;                                \
        observedPropertyDidChange(name);               \
    }
// The name given to each setter is the key that requestWithMethod tests before copying that
// setting, so the spellings in both places have to agree.
WC_OBSERVED_SETTER(bool, setAllowsCellularAccess, allowsCellularAccess_, "allowsCellularAccess")
WC_OBSERVED_SETTER(platform::URLRequestCachePolicy, setCachePolicy, cachePolicy_, "cachePolicy")
WC_OBSERVED_SETTER(bool, setHTTPShouldHandleCookies, HTTPShouldHandleCookies_, "HTTPShouldHandleCookies")
WC_OBSERVED_SETTER(bool, setHTTPShouldUsePipelining, HTTPShouldUsePipelining_, "HTTPShouldUsePipelining")
WC_OBSERVED_SETTER(uint32_t, setNetworkServiceType, networkServiceType_, "networkServiceType")
WC_OBSERVED_SETTER(double, setTimeoutInterval, timeoutInterval_, "timeoutInterval")
#undef WC_OBSERVED_SETTER

std::optional<URLRequest> WCHTTPRequestSerializer::requestWithMethod(const std::string& method, const std::string& URLString,
                                                                     const Value& parameters, ErrorPtr* error) const {
    // A string that parses but has no scheme, such as "items/1", is refused as well, before any
    // request is created.
    const auto url = platform::URL::parse(URLString);
    if (!url || !url->scheme()) {
        if (error) *error = badURLError(URLString);
        return std::nullopt;
    }
    URLRequest request(url->absoluteString());
    request.setHTTPMethod(method);
    // Settings that were never assigned leave the request's own values alone. After a call to
    // setTimeoutInterval with no other setter used, the timeout is the one property copied.
    const auto changed = [this](const char* name) { return mutableObservedChangedKeyPaths_.contains(name); };
    if (changed("allowsCellularAccess")) request.setAllowsCellularAccess(allowsCellularAccess_);
    if (changed("cachePolicy")) request.setCachePolicy(cachePolicy_);
    if (changed("HTTPShouldHandleCookies")) request.setHTTPShouldHandleCookies(HTTPShouldHandleCookies_);
    if (changed("HTTPShouldUsePipelining")) request.setHTTPShouldUsePipelining(HTTPShouldUsePipelining_);
    if (changed("networkServiceType")) request.setNetworkServiceType(networkServiceType_);
    if (changed("timeoutInterval")) request.setTimeoutInterval(timeoutInterval_);
    return requestBySerializingRequest(request, parameters, error);
}

void WCHTTPRequestSerializer::applyDefaultHeaders(URLRequest& request) const {
    for (const auto& [field, value] : mutableHTTPRequestHeaders_) {
        // A header already on the request wins over the default, so a single request can carry its
        // own User-Agent without changing the serializer.
        if (!request.valueForHTTPHeaderField(field)) request.setValue(value, field);
    }
}

bool WCHTTPRequestSerializer::encodesParametersInURI(const URLRequest& request) const {
    return HTTPMethodsEncodingParametersInURI_.contains(upperCased(request.httpMethod()));
}

std::optional<URLRequest> WCHTTPRequestSerializer::requestBySerializingRequest(const URLRequest& original, const Value& parameters,
                                                                               ErrorPtr* error) const {
    URLRequest request = original;
    // Done before the query is built, so a custom query block sees the request with its default
    // headers in place.
    applyDefaultHeaders(request);

    // Stays without a value when the parameters are nil, which keeps the URL free of an added
    // separator further down.
    std::optional<std::string> query;
    if (!parameters.isNil()) {
        if (queryStringSerialization_) {
            ErrorPtr queryError;
            query = queryStringSerialization_(request, parameters, &queryError);
            // A block that returns neither result is turned into an error, so that the caller is
            // not left with a missing request and no reason.
            if (!query && !queryError) {
                queryError = platform::Error::withDescription(
                    RequestSerializationErrorDomain, platform::kURLErrorCannotDecodeRawData,
                    WCLocalizedString("The query string serialization block returned neither a query string nor an error."));
            }
            // An error takes precedence even if the block returned a query string too.
            if (queryError) {
                if (error) *error = queryError;
                return std::nullopt;
            }
        } else if (queryStringSerializationStyle_ == WCHTTPRequestQueryStringSerializationStyle::QueryStringDefaultStyle) {
            query = queryStringFromParameters(parameters);
        }
    }

    if (encodesParametersInURI(request)) {
        if (query) {
            const auto url = platform::URL::parse(request.url());
            // A URL that already has a query is extended: "/items?a=1" with "b=2" becomes
            // "/items?a=1&b=2", while "/items" becomes "/items?b=2".
            const std::string separator = url && url->query() ? "&" : "?";
            const std::string text = (url ? url->absoluteString() : request.url()) + separator + *query;
            // The joined text is parsed again because a custom block may return characters that do
            // not form a valid URL.
            if (!platform::URL::parse(text)) {
                if (error) *error = badURLError(text);
                return std::nullopt;
            }
            request.setURL(text);
        }
        return request;
    }

    // The default headers were applied earlier, so a Content-Type stored on the serializer or set
    // by the caller is kept. The form type is added even when there are no parameters.
    if (!request.valueForHTTPHeaderField("Content-Type")) request.setValue("application/x-www-form-urlencoded", "Content-Type");
    // Without a query the body is the encoded empty string. Text that stringEncoding_ cannot
    // express fails the request.
    const auto body = platform::TextEncoding::encode(query.value_or(""), stringEncoding_);
    if (!body) {
        if (error) {
            *error = platform::Error::withDescription(RequestSerializationErrorDomain, platform::kURLErrorCannotDecodeRawData,
                                                      WCLocalizedString("The parameters cannot be written in the string encoding."));
        }
        return std::nullopt;
    }
    request.setHTTPBody(*body);
    return request;
}

std::optional<URLRequest> WCHTTPRequestSerializer::serializeBody(const URLRequest& original, const Value& parameters,
                                                                 const char* contentType,
                                                                 const std::function<std::optional<platform::Data>(ErrorPtr*)>& write,
                                                                 ErrorPtr* error) const {
    // The qualified call picks the base class version. An ordinary call would lead back to the
    // derived override, which calls this method again without end.
    if (encodesParametersInURI(original)) return WCHTTPRequestSerializer::requestBySerializingRequest(original, parameters, error);
    URLRequest request = original;
    applyDefaultHeaders(request);
    // Nil parameters leave both the body and the Content-Type untouched, unlike the form version,
    // which sets them in any case.
    if (!parameters.isNil()) {
        if (!request.valueForHTTPHeaderField("Content-Type")) request.setValue(contentType, "Content-Type");
        ErrorPtr writeError;
        auto body = write(&writeError);
        // Parameters the format cannot hold fail the request instead of
        // sending it with an empty body.
        if (!body) {
            if (error) *error = writeError;
            return std::nullopt;
        }
        request.setHTTPBody(std::move(*body));
    }
    return request;
}

std::shared_ptr<WCHTTPRequestSerializer> WCHTTPRequestSerializer::copy() const {
    // Each derived class overrides this with its own type, so copying through a base pointer keeps
    // the class and its extra settings.
    return std::shared_ptr<WCHTTPRequestSerializer>(new WCHTTPRequestSerializer(*this));
}

// Stores the headers and the query style. A custom query block, the string encoding and the
// observed settings such as the timeout are not written, so a decoded serializer has their
// constructed values.
void WCHTTPRequestSerializer::encodeWithCoder(platform::KeyedEncoder& coder) const {
    Value headers = Value::makeDictionary();
    for (const auto& [field, value] : mutableHTTPRequestHeaders_) headers.set(field, value);
    coder.encode("mutableHTTPRequestHeaders", headers);
    coder.encode("queryStringSerializationStyle", static_cast<int64_t>(queryStringSerializationStyle_));
}

void WCHTTPRequestSerializer::decodeWithCoder(platform::KeyedDecoder& coder) {
    using platform::KeyedDecoder;
    const Value headers = coder.decode("mutableHTTPRequestHeaders", {KeyedDecoder::kDictionaryClass, KeyedDecoder::kStringClass});
    if (const auto entries = headers.asDictionary()) {
        // The constructor has already filled in Accept-Language and User-Agent. Without clearing,
        // a default removed before archiving would come back. When no dictionary was stored, those
        // defaults remain.
        mutableHTTPRequestHeaders_.clear();
        for (const auto& [field, value] : *entries) {
            // Entries whose field or value is not a string are passed over, and the rest are still
            // read.
            if (field.isString() && value.isString()) mutableHTTPRequestHeaders_[*field.asString()] = *value.asString();
        }
    }
    const Value style = coder.decode("queryStringSerializationStyle", {KeyedDecoder::kNumberClass});
    if (style.isNumber()) queryStringSerializationStyle_ = static_cast<WCHTTPRequestQueryStringSerializationStyle>(style.integerValue());
}

// --- multipart ----------------------------------------------------------------

std::optional<URLRequest> WCHTTPRequestSerializer::multipartFormRequestWithMethod(const std::string& method,
                                                                                  const std::string& URLString,
                                                                                  const Value& parameters,
                                                                                  const MultipartConstructionBlock& block,
                                                                                  ErrorPtr* error) const {
    // The parameters are held back by passing nil, so they appear in neither the URL nor a form
    // body; they become parts below. URL errors are reported by this call.
    auto request = requestWithMethod(method, URLString, Value(), error);
    if (!request) return std::nullopt;
    WCStreamingMultipartFormData formData(*request, "UTF-8");
    if (!parameters.isNil()) {
        for (const auto& pair : queryPairsForKeyAndValue(Value(), parameters)) {
            std::optional<platform::Data> data;
            // Raw data goes in byte for byte and a missing value becomes an empty part. Anything
            // else is written as its description in stringEncoding_, so the number 5 is sent as
            // the text "5".
            if (const auto* bytes = pair.value.asData()) {
                data = *bytes;
            } else if (!pair.value.hasValue()) {
                data = platform::Data();
            } else {
                data = platform::TextEncoding::encode(pair.value.description(), stringEncoding_);
            }
            // Text that the encoding cannot hold has left data unset and gets no part. A pair
            // without a field is appended under an empty name.
            if (data) formData.appendPartWithFormData(*data, pair.field.isNil() ? std::string() : pair.field.description());
        }
    }
    // Runs synchronously after the parameters were appended and before finalizing, so the parts it
    // adds are included in the finished request.
    if (block) block(formData);
    return formData.requestByFinalizingMultipartFormData();
}

URLRequest WCHTTPRequestSerializer::requestWithMultipartFormRequest(const URLRequest& request, const platform::URL& fileURL,
                                                                    FileWriteCompletion completion) const {
    // The completion is posted to the main queue even for errors found at once, so it never runs
    // inside this call. It is captured by value because it is used after the method may have
    // returned, and an empty one is ignored.
    const auto finish = [completion](ErrorPtr error) {
        platform::DispatchQueue::main()->async([completion, error] {
            if (completion) completion(error);
        });
    };
    auto input = request.httpBodyStream();
    if (!fileURL.isFileURL()) {
        finish(platform::Error::make(RequestSerializationErrorDomain, platform::kURLErrorBadURL,
                                     Value::makeDictionary({{platform::kLocalizedFailureReasonErrorKey,
                                                             WCLocalizedString("Expected URL to be a file URL")}})));
    } else if (!input) {
        finish(platform::Error::make(RequestSerializationErrorDomain, platform::kURLErrorRequestBodyStreamExhausted,
                                     Value::makeDictionary({{platform::kLocalizedFailureReasonErrorKey,
                                                             WCLocalizedString("The request has no body stream.")}})));
    } else {
        const std::string path = fileURL.path();
        // Reading and writing block, so they run on a background queue. The captures are by value
        // since this method does not wait for the copy to end.
        platform::DispatchQueue::global()->async([input, path, finish] { finish(copyStreamToFile(*input, path)); });
    }
    // The stream is being read into the file, so the returned request must not offer it again as a
    // body. The request is returned right away, and the file is complete only once the completion
    // has reported no error.
    URLRequest copy = request;
    copy.setHTTPBodyStream(nullptr);
    return copy;
}

// --- WCJSONRequestSerializer ----------------------------------------------------

std::shared_ptr<WCJSONRequestSerializer> WCJSONRequestSerializer::serializerWithWritingOptions(uint32_t options) {
    auto serializer = std::make_shared<WCJSONRequestSerializer>();
    serializer->setWritingOptions(options);
    return serializer;
}

std::optional<URLRequest> WCJSONRequestSerializer::requestBySerializingRequest(const URLRequest& request, const Value& parameters,
                                                                               ErrorPtr* error) const {
    // The writer captures by reference, which is sound because serializeBody calls it before
    // returning. It is not called for nil parameters or for methods that keep parameters in the
    // URL.
    return serializeBody(request, parameters, "application/json",
                         [&](ErrorPtr* writeError) { return platform::JSON::write(parameters, writingOptions_, writeError); }, error);
}

std::shared_ptr<WCHTTPRequestSerializer> WCJSONRequestSerializer::copy() const {
    return std::shared_ptr<WCJSONRequestSerializer>(new WCJSONRequestSerializer(*this));
}

void WCJSONRequestSerializer::encodeWithCoder(platform::KeyedEncoder& coder) const {
    WCHTTPRequestSerializer::encodeWithCoder(coder);
    coder.encode("writingOptions", static_cast<int64_t>(writingOptions_));
}

void WCJSONRequestSerializer::decodeWithCoder(platform::KeyedDecoder& coder) {
    WCHTTPRequestSerializer::decodeWithCoder(coder);
    const Value options = coder.decode("writingOptions", {platform::KeyedDecoder::kNumberClass});
    // A missing or non-numeric entry leaves the options as constructed.
    if (options.isNumber()) writingOptions_ = static_cast<uint32_t>(options.integerValue());
}

// --- WCPropertyListRequestSerializer ----------------------------------------------

std::shared_ptr<WCPropertyListRequestSerializer> WCPropertyListRequestSerializer::serializerWithFormat(uint32_t format,
                                                                                                     uint32_t writeOptions) {
    auto serializer = std::make_shared<WCPropertyListRequestSerializer>();
    serializer->setFormat(format);
    serializer->setWriteOptions(writeOptions);
    return serializer;
}

std::optional<URLRequest> WCPropertyListRequestSerializer::requestBySerializingRequest(const URLRequest& request,
                                                                                       const Value& parameters, ErrorPtr* error) const {
    return serializeBody(request, parameters, "application/x-plist", [&](ErrorPtr* writeError) -> std::optional<platform::Data> {
        // setFormat and decoding accept any number, so the format is checked when a body is
        // written. A GET request with an unknown format still succeeds, since its parameters go
        // into the URL.
        if (format_ != kXMLFormat && format_ != kBinaryFormat) {
            if (writeError) {
                *writeError = platform::Error::withDescription(platform::kFoundationErrorDomain, platform::kPropertyListWriteInvalidError,
                                                               WCLocalizedString("The property-list format cannot be written."));
            }
            return std::nullopt;
        }
        // The check above leaves two possibilities, so whatever is not XML here is binary.
        const auto format = format_ == kXMLFormat ? platform::PropertyList::Format::XML : platform::PropertyList::Format::Binary;
        return platform::PropertyList::write(parameters, format, writeError);
    }, error);
}

std::shared_ptr<WCHTTPRequestSerializer> WCPropertyListRequestSerializer::copy() const {
    return std::shared_ptr<WCPropertyListRequestSerializer>(new WCPropertyListRequestSerializer(*this));
}

void WCPropertyListRequestSerializer::encodeWithCoder(platform::KeyedEncoder& coder) const {
    WCHTTPRequestSerializer::encodeWithCoder(coder);
    // Widening to int64_t keeps the full unsigned range: 4294967295 is stored as a positive number
    // and narrows back to the same value.
    coder.encode("format", static_cast<int64_t>(format_));
    coder.encode("writeOptions", static_cast<int64_t>(writeOptions_));
}

void WCPropertyListRequestSerializer::decodeWithCoder(platform::KeyedDecoder& coder) {
    // The base class reads the headers and query style first; its keys differ from the two read
    // here, so neither step overwrites the other.
    WCHTTPRequestSerializer::decodeWithCoder(coder);
    const Value format = coder.decode("format", {platform::KeyedDecoder::kNumberClass});
    if (format.isNumber()) format_ = static_cast<uint32_t>(format.integerValue());
    const Value options = coder.decode("writeOptions", {platform::KeyedDecoder::kNumberClass});
    if (options.isNumber()) writeOptions_ = static_cast<uint32_t>(options.integerValue());
}
