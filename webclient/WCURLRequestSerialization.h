#pragma once
// Request serializers: a method, a URL string and parameters become a URL
// request ready for a task. The HTTP serializer adds the default headers
// (Accept-Language, User-Agent), applies the request properties its owner
// set, and encodes the parameters as a query string (GET, HEAD, DELETE) or a
// form body; the JSON and property-list serializers write the body in their
// format instead. Serializers are configured by their owner and then used,
// without locking, from whatever thread makes the requests.

#include "platform/foundation/Error.h"
#include "platform/foundation/KeyedCoder.h"
#include "platform/foundation/Object.h"
#include "platform/foundation/URL.h"
#include "platform/foundation/Value.h"
#include "platform/http/URLRequest.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

class WCMultipartFormData;

// Errors made while building requests (the multipart builder's file checks).
extern const char* const RequestSerializationErrorDomain;

enum class WCHTTPRequestQueryStringSerializationStyle : uint32_t {
    QueryStringDefaultStyle = 0,
};

class WCURLRequestSerialization : public platform::Object {
public:
    // A serialized copy of the request, or nothing with *error set.
    virtual std::optional<platform::URLRequest> requestBySerializingRequest(const platform::URLRequest& request,
                                                                            const platform::Value& parameters,
                                                                            platform::ErrorPtr* error) const = 0;
};

class WCHTTPRequestSerializer : public WCURLRequestSerialization, public platform::Coding {
public:
    // The query text for the parameters, or nothing with *error set.
    using QueryStringSerializationBlock = std::function<std::optional<std::string>(
        const platform::URLRequest& request, const platform::Value& parameters, platform::ErrorPtr* error)>;
    using MultipartConstructionBlock = std::function<void(WCMultipartFormData& formData)>;
    using FileWriteCompletion = std::function<void(platform::ErrorPtr error)>;

    static std::shared_ptr<WCHTTPRequestSerializer> serializer();
    WCHTTPRequestSerializer();

    // The URL string parsed, the method set, the changed request properties
    // applied, then requestBySerializingRequest. A URL string that does not
    // parse gives the URL-loading error -1000 (bad URL).
    std::optional<platform::URLRequest> requestWithMethod(const std::string& method, const std::string& URLString,
                                                          const platform::Value& parameters, platform::ErrorPtr* error) const;
    std::optional<platform::URLRequest> requestBySerializingRequest(const platform::URLRequest& request,
                                                                    const platform::Value& parameters,
                                                                    platform::ErrorPtr* error) const override;

    // A request whose body stream produces multipart/form-data: the parameters
    // as form fields, then whatever the block appends.
    std::optional<platform::URLRequest> multipartFormRequestWithMethod(const std::string& method, const std::string& URLString,
                                                                       const platform::Value& parameters,
                                                                       const MultipartConstructionBlock& block,
                                                                       platform::ErrorPtr* error) const;
    // Copies the request's body stream into the file (from its start) on a
    // global queue and returns at once with a copy of the request that has no
    // body stream. The completion runs on the main queue with nothing once
    // every byte is in the file, or with the first read or write error; the
    // file is complete only then, so upload from it after the completion.
    platform::URLRequest requestWithMultipartFormRequest(const platform::URLRequest& request, const platform::URL& fileURL,
                                                         FileWriteCompletion completion) const;

    // The default header table; names compare exactly here.
    std::map<std::string, std::string> HTTPRequestHeaders() const { return mutableHTTPRequestHeaders_; }
    // A null value removes the field.
    void setValue(std::optional<std::string> value, const std::string& field);
    std::optional<std::string> valueForHTTPHeaderField(const std::string& field) const;
    // "Authorization: Basic <base64 of user:password>".
    void setAuthorizationHeaderFieldWithUsername(const std::string& username, const std::string& password);
    void clearAuthorizationHeader();

    WCHTTPRequestQueryStringSerializationStyle queryStringSerializationStyle() const { return queryStringSerializationStyle_; }
    void setQueryStringSerializationWithStyle(WCHTTPRequestQueryStringSerializationStyle style);
    void setQueryStringSerializationWithBlock(QueryStringSerializationBlock block) { queryStringSerialization_ = std::move(block); }

    // IANA name of the form body's and the multipart fields' encoding ("UTF-8").
    const std::string& stringEncoding() const { return stringEncoding_; }
    void setStringEncoding(std::string encoding) { stringEncoding_ = std::move(encoding); }
    const std::set<std::string>& HTTPMethodsEncodingParametersInURI() const { return HTTPMethodsEncodingParametersInURI_; }
    void setHTTPMethodsEncodingParametersInURI(std::set<std::string> methods) { HTTPMethodsEncodingParametersInURI_ = std::move(methods); }

    // The six request properties. Only those the owner has set (even to the
    // value they had) are applied to requests; the others keep the request's default.
    bool allowsCellularAccess() const { return allowsCellularAccess_; }
    void setAllowsCellularAccess(bool allows);
    platform::URLRequestCachePolicy cachePolicy() const { return cachePolicy_; }
    void setCachePolicy(platform::URLRequestCachePolicy policy);
    bool HTTPShouldHandleCookies() const { return HTTPShouldHandleCookies_; }
    void setHTTPShouldHandleCookies(bool handles);
    bool HTTPShouldUsePipelining() const { return HTTPShouldUsePipelining_; }
    void setHTTPShouldUsePipelining(bool uses);
    uint32_t networkServiceType() const { return networkServiceType_; }
    void setNetworkServiceType(uint32_t type);
    double timeoutInterval() const { return timeoutInterval_; }
    void setTimeoutInterval(double seconds);
    // Names of the request properties set so far.
    const std::set<std::string>& mutableObservedChangedKeyPaths() const { return mutableObservedChangedKeyPaths_; }

    // A copy with every setting of this serializer.
    virtual std::shared_ptr<WCHTTPRequestSerializer> copy() const;

    std::string codingClassName() const override { return "WCHTTPRequestSerializer"; }
    void encodeWithCoder(platform::KeyedEncoder& coder) const override;
    // Restores what encodeWithCoder stored on top of a fresh serializer.
    virtual void decodeWithCoder(platform::KeyedDecoder& coder);

protected:
    WCHTTPRequestSerializer(const WCHTTPRequestSerializer&) = default;
    // The default headers added where the request has none of that name.
    void applyDefaultHeaders(platform::URLRequest& request) const;
    bool encodesParametersInURI(const platform::URLRequest& request) const;
    // A body in the serializer's format: sets the content type when the
    // request has none and the body from the parameters (when given).
    std::optional<platform::URLRequest> serializeBody(const platform::URLRequest& request, const platform::Value& parameters,
                                                      const char* contentType,
                                                      const std::function<std::optional<platform::Data>(platform::ErrorPtr*)>& write,
                                                      platform::ErrorPtr* error) const;

private:
    void observedPropertyDidChange(const char* name) { mutableObservedChangedKeyPaths_.insert(name); }

    std::set<std::string> mutableObservedChangedKeyPaths_;
    std::map<std::string, std::string> mutableHTTPRequestHeaders_;
    WCHTTPRequestQueryStringSerializationStyle queryStringSerializationStyle_ =
        WCHTTPRequestQueryStringSerializationStyle::QueryStringDefaultStyle;
    QueryStringSerializationBlock queryStringSerialization_;
    std::string stringEncoding_ = "UTF-8";
    bool allowsCellularAccess_ = false;
    platform::URLRequestCachePolicy cachePolicy_ = platform::URLRequestCachePolicy::UseProtocolCachePolicy;
    bool HTTPShouldHandleCookies_ = false;
    bool HTTPShouldUsePipelining_ = false;
    uint32_t networkServiceType_ = 0;
    double timeoutInterval_ = 0;
    std::set<std::string> HTTPMethodsEncodingParametersInURI_;
};

// Parameters as a JSON body ("application/json").
class WCJSONRequestSerializer : public WCHTTPRequestSerializer {
public:
    static std::shared_ptr<WCJSONRequestSerializer> serializer() { return serializerWithWritingOptions(0); }
    static std::shared_ptr<WCJSONRequestSerializer> serializerWithWritingOptions(uint32_t options);

    // platform::JSON::WritingOptions bits.
    uint32_t writingOptions() const { return writingOptions_; }
    void setWritingOptions(uint32_t options) { writingOptions_ = options; }

    std::optional<platform::URLRequest> requestBySerializingRequest(const platform::URLRequest& request,
                                                                    const platform::Value& parameters,
                                                                    platform::ErrorPtr* error) const override;
    std::shared_ptr<WCHTTPRequestSerializer> copy() const override;
    std::string codingClassName() const override { return "WCJSONRequestSerializer"; }
    void encodeWithCoder(platform::KeyedEncoder& coder) const override;
    void decodeWithCoder(platform::KeyedDecoder& coder) override;

private:
    uint32_t writingOptions_ = 0;
};

// Parameters as a property-list body ("application/x-plist").
class WCPropertyListRequestSerializer : public WCHTTPRequestSerializer {
public:
    // The platform's format numbers.
    static constexpr uint32_t kXMLFormat = 100;
    static constexpr uint32_t kBinaryFormat = 200;

    static std::shared_ptr<WCPropertyListRequestSerializer> serializer() { return serializerWithFormat(kXMLFormat, 0); }
    static std::shared_ptr<WCPropertyListRequestSerializer> serializerWithFormat(uint32_t format, uint32_t writeOptions);

    uint32_t format() const { return format_; }
    void setFormat(uint32_t format) { format_ = format; }
    uint32_t writeOptions() const { return writeOptions_; }
    void setWriteOptions(uint32_t options) { writeOptions_ = options; }

    std::optional<platform::URLRequest> requestBySerializingRequest(const platform::URLRequest& request,
                                                                    const platform::Value& parameters,
                                                                    platform::ErrorPtr* error) const override;
    std::shared_ptr<WCHTTPRequestSerializer> copy() const override;
    std::string codingClassName() const override { return "WCPropertyListRequestSerializer"; }
    void encodeWithCoder(platform::KeyedEncoder& coder) const override;
    void decodeWithCoder(platform::KeyedDecoder& coder) override;

private:
    uint32_t format_ = kXMLFormat;
    uint32_t writeOptions_ = 0;
};
