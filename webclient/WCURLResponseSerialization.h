#pragma once
// Response serializers turn a completed task's response and body into a
// response object. The HTTP serializer checks the status code and the content
// type and hands the body back as it came; the JSON serializer checks the
// same way and decodes the body as JSON. Failures are errors of
// ResponseSerializationErrorDomain carrying the response and the body.
//
// A configured serializer is used read-only: the session manager calls one
// serializer from several processing jobs at once.

#include "platform/foundation/Data.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/KeyedCoder.h"
#include "platform/foundation/Object.h"
#include "platform/foundation/Value.h"
#include "platform/http/HTTPURLResponse.h"

#include <memory>
#include <optional>
#include <set>
#include <string>

extern const char* const ResponseSerializationErrorDomain;
// User-information keys of its errors: the response (a WCFailingURLResponse) and the body (data).
extern const char* const FailingURLResponseErrorKey;
extern const char* const FailingURLResponseDataErrorKey;

class WCURLResponseSerialization : public platform::Object {
public:
    // The decoded object (nil when there is none); a failure is reported through
    // `error` and may come with an object all the same. `data` is the body, or
    // null when there is none; it is read in place, never copied to decode it.
    virtual platform::Value responseObjectForResponse(const std::shared_ptr<const platform::HTTPURLResponse>& response,
                                                      const platform::Data* data, platform::ErrorPtr* error) = 0;
    // The same for a body carried as a value. A serializer that hands the
    // body back as it came answers with that value, whose bytes every copy
    // shares, so a body taken at its bound is held once.
    virtual platform::Value responseObjectForBody(const std::shared_ptr<const platform::HTTPURLResponse>& response,
                                                  const platform::Value& body, platform::ErrorPtr* error) {
        return responseObjectForResponse(response, body.asData(), error);
    }
};

// The response of a failed reply, as it travels in an error's user information.
class WCFailingURLResponse : public platform::Object {
public:
    explicit WCFailingURLResponse(std::shared_ptr<const platform::HTTPURLResponse> response) : response_(std::move(response)) {}
    const std::shared_ptr<const platform::HTTPURLResponse>& response() const { return response_; }
    std::string description() const override;

private:
    std::shared_ptr<const platform::HTTPURLResponse> response_;
};

class WCHTTPResponseSerializer : public WCURLResponseSerialization, public platform::Coding {
public:
    static std::shared_ptr<WCHTTPResponseSerializer> serializer() { return std::make_shared<WCHTTPResponseSerializer>(); }
    WCHTTPResponseSerializer();

    // IANA name of the encoding assumed when a response names none ("UTF-8").
    const std::string& stringEncoding() const { return stringEncoding_; }
    void setStringEncoding(std::string encoding) { stringEncoding_ = std::move(encoding); }
    // Nothing: any status code (default 200 to 299).
    const std::optional<std::set<int>>& acceptableStatusCodes() const { return acceptableStatusCodes_; }
    void setAcceptableStatusCodes(std::optional<std::set<int>> codes) { acceptableStatusCodes_ = std::move(codes); }
    // Nothing: any content type (the default here).
    const std::optional<std::set<std::string>>& acceptableContentTypes() const { return acceptableContentTypes_; }
    void setAcceptableContentTypes(std::optional<std::set<std::string>> types) { acceptableContentTypes_ = std::move(types); }

    // The codes from..from+count-1.
    static std::set<int> statusCodesInRange(int from, int count);

    // True when the response passes; otherwise false with the validation error
    // (none for an unacceptable content type with an empty body).
    bool validateResponse(const std::shared_ptr<const platform::HTTPURLResponse>& response, const platform::Data* data,
                          platform::ErrorPtr* error) const;
    // The body as it came, after validation.
    platform::Value responseObjectForResponse(const std::shared_ptr<const platform::HTTPURLResponse>& response,
                                              const platform::Data* data, platform::ErrorPtr* error) override;
    // The body value itself, after validation; a subclass that decodes the
    // body gets its own responseObjectForResponse.
    platform::Value responseObjectForBody(const std::shared_ptr<const platform::HTTPURLResponse>& response,
                                          const platform::Value& body, platform::ErrorPtr* error) override;

    // A copy with every setting of this serializer.
    virtual std::shared_ptr<WCHTTPResponseSerializer> copy() const;

    std::string codingClassName() const override { return "WCHTTPResponseSerializer"; }
    void encodeWithCoder(platform::KeyedEncoder& coder) const override;
    virtual void decodeWithCoder(platform::KeyedDecoder& coder);

protected:
    WCHTTPResponseSerializer(const WCHTTPResponseSerializer&) = default;

private:
    std::string stringEncoding_ = "UTF-8";
    std::optional<std::set<int>> acceptableStatusCodes_;
    std::optional<std::set<std::string>> acceptableContentTypes_;
};

// Decodes JSON replies of "application/json", "text/json" or "text/javascript".
// A reply with an unacceptable status but a JSON body gives the decoded body
// together with the -1011 error.
class WCJSONResponseSerializer : public WCHTTPResponseSerializer {
public:
    static std::shared_ptr<WCJSONResponseSerializer> serializer() { return serializerWithReadingOptions(0); }
    static std::shared_ptr<WCJSONResponseSerializer> serializerWithReadingOptions(uint32_t options);
    WCJSONResponseSerializer();

    // platform::JSON::ReadingOptions bits.
    uint32_t readingOptions() const { return readingOptions_; }
    void setReadingOptions(uint32_t options) { readingOptions_ = options; }
    bool removesKeysWithNullValues() const { return removesKeysWithNullValues_; }
    void setRemovesKeysWithNullValues(bool removes) { removesKeysWithNullValues_ = removes; }

    platform::Value responseObjectForResponse(const std::shared_ptr<const platform::HTTPURLResponse>& response,
                                              const platform::Data* data, platform::ErrorPtr* error) override;

    std::shared_ptr<WCHTTPResponseSerializer> copy() const override;
    std::string codingClassName() const override { return "WCJSONResponseSerializer"; }
    void encodeWithCoder(platform::KeyedEncoder& coder) const override;
    void decodeWithCoder(platform::KeyedDecoder& coder) override;

private:
    uint32_t readingOptions_ = 0;
    bool removesKeysWithNullValues_ = false;
};

// Shared with the further serializers.
// The error with `underlying` under the underlying-error key (unless it has one already).
platform::ErrorPtr errorWithUnderlyingError(const platform::ErrorPtr& error, const platform::ErrorPtr& underlying);
// True when the error or one down its underlying chain is the response-serialization error with that code.
bool errorChainHasCode(const platform::ErrorPtr& error, int64_t code);
// Dictionaries rebuilt without the keys whose value is null, recursively (null inside arrays stays).
platform::Value removingNullValues(const platform::Value& object, uint32_t readingOptions);
// The validation gate of the decoding serializers: validates, leaves the
// validation error in `error`, and tells whether decoding may go ahead (a
// valid reply, or a caller that takes the error and a content type that is
// acceptable; a body of the wrong type is never decoded).
bool validationAllowsDecoding(const WCHTTPResponseSerializer& serializer,
                              const std::shared_ptr<const platform::HTTPURLResponse>& response, const platform::Data* data,
                              platform::ErrorPtr* error);
