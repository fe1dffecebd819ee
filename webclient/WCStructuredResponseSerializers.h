#pragma once
// Serializers that decode a reply beyond JSON: an XML parser set up over the
// body, a property list, and a compound one that tries several serializers
// in turn. Each validates first (see validationAllowsDecoding): a reply with
// an unacceptable status but an acceptable type is decoded and returned with
// the status error; a reply of an unacceptable type is never decoded.

#include "platform/xml/XMLParser.h"
#include "webclient/WCURLResponseSerialization.h"

#include <memory>
#include <vector>

// The response object of WCXMLParserResponseSerializer: a parser over the
// body, not yet run; the caller sets its delegate and parses.
class WCXMLParserObject : public platform::Object {
public:
    explicit WCXMLParserObject(platform::Data body) : parser_(std::move(body)) {}
    platform::XMLParser& parser() { return parser_; }

private:
    platform::XMLParser parser_;
};

class WCXMLParserResponseSerializer : public WCHTTPResponseSerializer {
public:
    static std::shared_ptr<WCXMLParserResponseSerializer> serializer() { return std::make_shared<WCXMLParserResponseSerializer>(); }
    WCXMLParserResponseSerializer();

    // A WCXMLParserObject, or nil.
    platform::Value responseObjectForResponse(const std::shared_ptr<const platform::HTTPURLResponse>& response,
                                              const platform::Data* data, platform::ErrorPtr* error) override;
    std::shared_ptr<WCHTTPResponseSerializer> copy() const override;
    std::string codingClassName() const override { return "WCXMLParserResponseSerializer"; }
};

class WCPropertyListResponseSerializer : public WCHTTPResponseSerializer {
public:
    static constexpr uint32_t kXMLFormat = 100;
    static std::shared_ptr<WCPropertyListResponseSerializer> serializer() { return serializerWithFormat(kXMLFormat, 0); }
    static std::shared_ptr<WCPropertyListResponseSerializer> serializerWithFormat(uint32_t format, uint32_t readOptions);
    WCPropertyListResponseSerializer();

    // Kept, archived and copied; the reader recognises either form by itself.
    uint32_t format() const { return format_; }
    void setFormat(uint32_t format) { format_ = format; }
    uint32_t readOptions() const { return readOptions_; }
    void setReadOptions(uint32_t options) { readOptions_ = options; }

    platform::Value responseObjectForResponse(const std::shared_ptr<const platform::HTTPURLResponse>& response,
                                              const platform::Data* data, platform::ErrorPtr* error) override;
    std::shared_ptr<WCHTTPResponseSerializer> copy() const override;
    std::string codingClassName() const override { return "WCPropertyListResponseSerializer"; }
    void encodeWithCoder(platform::KeyedEncoder& coder) const override;
    void decodeWithCoder(platform::KeyedDecoder& coder) override;

private:
    uint32_t format_ = kXMLFormat;
    uint32_t readOptions_ = 0;
};

class WCCompoundResponseSerializer : public WCHTTPResponseSerializer {
public:
    using Serializers = std::vector<std::shared_ptr<WCURLResponseSerialization>>;
    static std::shared_ptr<WCCompoundResponseSerializer> compoundSerializerWithResponseSerializers(Serializers serializers);
    static std::shared_ptr<WCCompoundResponseSerializer> serializer() { return compoundSerializerWithResponseSerializers({}); }

    const Serializers& responseSerializers() const { return serializers_; }
    void setResponseSerializers(Serializers serializers) { serializers_ = std::move(serializers); }

    // The first object one of the HTTP serializers of the list returns (the
    // others are skipped), with that serializer's error; when none returns
    // one, the plain validation and the body.
    platform::Value responseObjectForResponse(const std::shared_ptr<const platform::HTTPURLResponse>& response,
                                              const platform::Data* data, platform::ErrorPtr* error) override;
    std::shared_ptr<WCHTTPResponseSerializer> copy() const override;
    std::string codingClassName() const override { return "WCCompoundResponseSerializer"; }
    void encodeWithCoder(platform::KeyedEncoder& coder) const override;
    void decodeWithCoder(platform::KeyedDecoder& coder) override;

private:
    Serializers serializers_;
};
