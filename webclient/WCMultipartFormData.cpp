/*
 * Builds the multipart/form-data body of a request part by part. The append methods turn a field,
 * data block, file or stream into headers, a body source and a length, and each ends in
 * appendPart, which adds the part to one WCMultipartBodyStream. That stream is shared with the
 * request when requestByFinalizingMultipartFormData runs, so the parts belong before that call.
 * One boundary, drawn when the builder is made, serves both the parts and the Content-Type header.
 */
#include "webclient/WCMultipartFormData.h"

#include "platform/foundation/FileManager.h"
#include "platform/foundation/MimeTypes.h"
#include "platform/security/SecureRandom.h"
#include "webclient/WCLocalizedString.h"
#include "webclient/WCURLRequestSerialization.h"

#include <cstdio>

using platform::Data;
using platform::ErrorPtr;
using platform::HTTPHeaders;

namespace {

// Eight random bytes are printed as two zero-padded words, so the length is fixed: 0x1A and 0xFF
// give "Boundary+0000001A000000FF". That is 25 characters and a terminator, which fits in the
// 32-byte buffer.
std::string makeBoundary() {
    uint32_t numbers[2];
    platform::SecureRandom::fill(std::span<uint8_t>(reinterpret_cast<uint8_t*>(numbers), sizeof(numbers)));
    char text[32];
    std::snprintf(text, sizeof(text), "Boundary+%08X%08X", numbers[0], numbers[1]);
    return text;
}

// A name inside a quoted header parameter: the quote and line breaks are
// percent-encoded, as browsers do for form data.
std::string quoted(const std::string& name) {
    std::string text = "\"";
    for (char c : name) {
        switch (c) {
        case '"': text += "%22"; break;
        case '\r': text += "%0D"; break;
        case '\n': text += "%0A"; break;
        // Other bytes pass unchanged, '%' among them, so a"b and a%22b both come out as "a%22b".
        default: text += c;
        }
    }
    return text + "\"";
}

HTTPHeaders fileHeaders(const std::string& name, const std::string& fileName, const std::optional<std::string>& mimeType) {
    HTTPHeaders headers;
    headers.set("Content-Disposition", "form-data; name=" + quoted(name) + "; filename=" + quoted(fileName));
    // With no MIME type the Content-Type header is left out rather than sent empty.
    if (mimeType) headers.set("Content-Type", *mimeType);
    return headers;
}

ErrorPtr fileURLError(const char* reason) {
    return platform::Error::make(RequestSerializationErrorDomain, -1000,
                                 platform::Value::makeDictionary({{platform::kLocalizedFailureReasonErrorKey, WCLocalizedString(reason)}}));
}

} // namespace

// The encoding is copied into stringEncoding_ and then moved into the stream. Members are
// initialized in the order they are declared, so stringEncoding_ must stay declared ahead of
// bodyStream_, or it would copy a moved-from string.
WCStreamingMultipartFormData::WCStreamingMultipartFormData(platform::URLRequest request, std::string stringEncoding)
    : request_(std::move(request)), stringEncoding_(stringEncoding), boundary_(makeBoundary()),
      bodyStream_(std::make_shared<WCMultipartBodyStream>(std::move(stringEncoding))) {}

platform::URLRequest WCStreamingMultipartFormData::requestByFinalizingMultipartFormData() {
    if (bodyStream_->isEmpty()) return request_;
    // The boundaries are settled before contentLength() is asked below, because the announced
    // length has to count them as well.
    bodyStream_->setInitialAndFinalBoundaries();
    // The request gets the builder's own stream, not a copy, and request_ itself is changed, so
    // request() shows the finished headers from here on.
    request_.setHTTPBodyStream(bodyStream_);
    request_.setValue("multipart/form-data; boundary=" + boundary_, "Content-Type");
    request_.setValue(std::to_string(bodyStream_->contentLength()), "Content-Length");
    return request_;
}

void WCStreamingMultipartFormData::appendPart(HTTPHeaders headers, WCHTTPBodyPart::Body body, uint64_t length) {
    bodyStream_->appendHTTPBodyPart(std::make_unique<WCHTTPBodyPart>(stringEncoding_, boundary_, std::move(headers), std::move(body), length));
}

bool WCStreamingMultipartFormData::appendPartWithFileURL(const platform::URL& fileURL, const std::string& name, ErrorPtr* error) {
    const std::string fileName = fileURL.lastPathComponent();
    // For /tmp/a.png the part is named a.png and typed from "png". The URL itself is checked only
    // in the overload called below.
    const auto mimeType = platform::mimeTypeForExtension(fileURL.pathExtension());
    return appendPartWithFileURL(fileURL, name, fileName, mimeType.value_or("application/octet-stream"), error);
}

bool WCStreamingMultipartFormData::appendPartWithFileURL(const platform::URL& fileURL, const std::string& name, const std::string& fileName,
                                                         const std::optional<std::string>& mimeType, ErrorPtr* error) {
    if (!fileURL.isFileURL()) {
        if (error) *error = fileURLError("Expected URL to be a file URL");
        return false;
    }
    const std::string path = fileURL.path();
    if (!platform::FileManager::fileExists(path)) {
        if (error) *error = fileURLError("File URL not reachable.");
        return false;
    }
    // The size read here becomes the part's fixed length, while the part keeps just the URL, so a
    // file that changes size before it is sent no longer matches it.
    const auto attributes = platform::FileManager::attributes(path, error);
    if (!attributes) return false;
    appendPart(fileHeaders(name, fileName, mimeType), fileURL, attributes->size);
    return true;
}

void WCStreamingMultipartFormData::appendPartWithInputStream(std::shared_ptr<platform::BodyStream> inputStream, const std::string& name,
                                                             const std::string& fileName, uint64_t length,
                                                             const std::optional<std::string>& mimeType) {
    // The length is taken on the caller's word; nothing here measures the stream.
    appendPart(fileHeaders(name, fileName, mimeType), std::move(inputStream), length);
}

void WCStreamingMultipartFormData::appendPartWithFileData(const Data& data, const std::string& name, const std::string& fileName,
                                                          const std::optional<std::string>& mimeType) {
    appendPartWithHeaders(fileHeaders(name, fileName, mimeType), data);
}

void WCStreamingMultipartFormData::appendPartWithFormData(const Data& data, const std::string& name) {
    HTTPHeaders headers;
    headers.set("Content-Disposition", "form-data; name=" + quoted(name));
    appendPartWithHeaders(headers, data);
}

void WCStreamingMultipartFormData::appendPartWithHeaders(const HTTPHeaders& headers, const Data& body) {
    appendPart(headers, body, body.size());
}

void WCStreamingMultipartFormData::throttleBandwidthWithPacketSize(uint32_t numberOfBytes, double delay) {
    // Both values belong to the stream and not to a part, so they cover the whole body whether set
    // before or after parts are appended.
    bodyStream_->setNumberOfBytesInPacket(numberOfBytes);
    bodyStream_->setDelay(delay);
}
