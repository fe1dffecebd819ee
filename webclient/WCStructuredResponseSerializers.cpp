/*
 * Turns validated HTTP replies into an XML parser object, a property list, or the first object
 * that a list of nested serializers can produce. Validation comes first in the two concrete
 * serializers and may leave an error beside a decoded object, so callers have to look at both
 * results. The compound serializer gives the whole reply to each candidate in list order and falls
 * back to the base class when none yields an object. Settings travel through archives by way of
 * the names registered here.
 */
#include "webclient/WCStructuredResponseSerializers.h"

#include "platform/foundation/KeyedCoder.h"
#include "platform/foundation/PropertyList.h"
#include "webclient/WCSerializerCoding.h"

using platform::Data;
using platform::ErrorPtr;
using platform::Value;
using ResponsePtr = std::shared_ptr<const platform::HTTPURLResponse>;

namespace {

// Registration is a side effect of initializing this constant. Each name has to equal the class's
// codingClassName, or an archive could not be matched to its class when decoded.
const bool kStructuredCodingRegistered = [] {
    wc_registerSerializerCoding<WCXMLParserResponseSerializer>("WCXMLParserResponseSerializer");
    wc_registerSerializerCoding<WCPropertyListResponseSerializer>("WCPropertyListResponseSerializer");
    wc_registerSerializerCoding<WCCompoundResponseSerializer>("WCCompoundResponseSerializer");
    return true;
}();

} // namespace

// --- XML parser ------------------------------------------------------------------

WCXMLParserResponseSerializer::WCXMLParserResponseSerializer() {
    setAcceptableContentTypes(std::set<std::string>{"application/xml", "text/xml"});
}

Value WCXMLParserResponseSerializer::responseObjectForResponse(const ResponsePtr& response, const Data* data, ErrorPtr* error) {
    if (!validationAllowsDecoding(*this, response, data, error)) return Value();
    // A null body becomes an empty one, so every reply that passes validation yields an object. In
    // a compound list, serializers placed after this one therefore never see those replies.
    return Value(std::make_shared<WCXMLParserObject>(data ? *data : Data()));
}

std::shared_ptr<WCHTTPResponseSerializer> WCXMLParserResponseSerializer::copy() const {
    return std::shared_ptr<WCXMLParserResponseSerializer>(new WCXMLParserResponseSerializer(*this));
}

// --- property list ---------------------------------------------------------------

std::shared_ptr<WCPropertyListResponseSerializer> WCPropertyListResponseSerializer::serializerWithFormat(uint32_t format,
                                                                                                        uint32_t readOptions) {
    auto serializer = std::make_shared<WCPropertyListResponseSerializer>();
    serializer->setFormat(format);
    serializer->setReadOptions(readOptions);
    return serializer;
}

WCPropertyListResponseSerializer::WCPropertyListResponseSerializer() {
    setAcceptableContentTypes(std::set<std::string>{"application/x-plist"});
}

Value WCPropertyListResponseSerializer::responseObjectForResponse(const ResponsePtr& response, const Data* data, ErrorPtr* error) {
    if (!validationAllowsDecoding(*this, response, data, error)) return Value();
    // An empty body gives nil without a parse error; whatever validation stored in error stays as
    // it is.
    if (!data || data->empty()) return Value();
    ErrorPtr parseError;
    Value object = platform::PropertyList::read(*data, nullptr, &parseError);
    // Validation may already have put a status error in *error, so both errors are passed on
    // together instead of the parse error simply replacing it.
    if (parseError && error) *error = errorWithUnderlyingError(parseError, *error);
    return parseError ? Value() : object;
}

std::shared_ptr<WCHTTPResponseSerializer> WCPropertyListResponseSerializer::copy() const {
    return std::shared_ptr<WCPropertyListResponseSerializer>(new WCPropertyListResponseSerializer(*this));
}

void WCPropertyListResponseSerializer::encodeWithCoder(platform::KeyedEncoder& coder) const {
    WCHTTPResponseSerializer::encodeWithCoder(coder);
    coder.encode("format", static_cast<int64_t>(format_));
    coder.encode("readOptions", static_cast<int64_t>(readOptions_));
}

void WCPropertyListResponseSerializer::decodeWithCoder(platform::KeyedDecoder& coder) {
    WCHTTPResponseSerializer::decodeWithCoder(coder);
    // A missing or non-numeric entry keeps the current value, which is kXMLFormat for a serializer
    // fresh from the registry.
    if (const Value format = coder.decode("format", {platform::KeyedDecoder::kNumberClass}); format.isNumber()) {
        format_ = static_cast<uint32_t>(format.integerValue());
    }
    if (const Value options = coder.decode("readOptions", {platform::KeyedDecoder::kNumberClass}); options.isNumber()) {
        readOptions_ = static_cast<uint32_t>(options.integerValue());
    }
}

// --- compound --------------------------------------------------------------------

std::shared_ptr<WCCompoundResponseSerializer> WCCompoundResponseSerializer::compoundSerializerWithResponseSerializers(
    Serializers serializers) {
    auto compound = std::make_shared<WCCompoundResponseSerializer>();
    compound->setResponseSerializers(std::move(serializers));
    return compound;
}

Value WCCompoundResponseSerializer::responseObjectForResponse(const ResponsePtr& response, const Data* data, ErrorPtr* error) {
    for (const auto& candidate : serializers_) {
        if (!std::dynamic_pointer_cast<WCHTTPResponseSerializer>(candidate)) continue;
        // Each candidate gets its own error, so the failure of an earlier one does not cling to
        // the object a later one returns.
        ErrorPtr own;
        Value object = candidate->responseObjectForResponse(response, data, &own);
        if (!object.isNil()) {
            if (error) *error = errorWithUnderlyingError(own, *error);
            return object;
        }
    }
    return WCHTTPResponseSerializer::responseObjectForResponse(response, data, error);
}

std::shared_ptr<WCHTTPResponseSerializer> WCCompoundResponseSerializer::copy() const {
    // The copied list holds the same serializer pointers, so changing a nested serializer shows in
    // both compounds.
    return std::shared_ptr<WCCompoundResponseSerializer>(new WCCompoundResponseSerializer(*this));
}

void WCCompoundResponseSerializer::encodeWithCoder(platform::KeyedEncoder& coder) const {
    WCHTTPResponseSerializer::encodeWithCoder(coder);
    Value list = Value::makeArray();
    for (const auto& serializer : serializers_) {
        // Serializers that cannot be archived are left out: a list of three with one such entry is
        // stored as two.
        if (std::dynamic_pointer_cast<platform::Coding>(serializer)) list.append(Value(serializer));
    }
    coder.encode("responseSerializers", list);
}

void WCCompoundResponseSerializer::decodeWithCoder(platform::KeyedDecoder& coder) {
    WCHTTPResponseSerializer::decodeWithCoder(coder);
    // Decoding replaces the list; with no stored array it ends empty, and replies then go straight
    // to the base class.
    serializers_.clear();
    if (const auto list = coder.decode("responseSerializers").asArray()) {
        for (const auto& entry : *list) {
            if (auto serializer = entry.as<WCURLResponseSerialization>()) serializers_.push_back(std::move(serializer));
        }
    }
}
