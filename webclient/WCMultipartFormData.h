#pragma once
// Building multipart/form-data request bodies without holding them in
// memory: the caller appends parts (fields, data, files, streams) through
// WCMultipartFormData; the finished request carries a body stream that
// produces the body on demand and its exact Content-Length.
//
// Field and file names go into quoted header parameters with '"', CR and LF
// percent-encoded ("%22", "%0D", "%0A"), so no name can end the quoted text
// or start a header line of its own.

#include "platform/foundation/Data.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/URL.h"
#include "platform/http/BodyStream.h"
#include "platform/http/HTTPHeaders.h"
#include "platform/http/URLRequest.h"
#include "webclient/WCMultipartBodyStream.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

class WCMultipartFormData {
public:
    virtual ~WCMultipartFormData() = default;

    // A file part named after the file, typed from its extension
    // ("application/octet-stream" when the extension is not known).
    virtual bool appendPartWithFileURL(const platform::URL& fileURL, const std::string& name, platform::ErrorPtr* error) = 0;
    // Fails (nothing appended) for a URL that is not a file URL or a file that
    // cannot be reached; the part's declared length is the file's size now.
    virtual bool appendPartWithFileURL(const platform::URL& fileURL, const std::string& name, const std::string& fileName,
                                       const std::optional<std::string>& mimeType, platform::ErrorPtr* error) = 0;
    // The stream must deliver exactly `length` bytes, or reading the body fails.
    virtual void appendPartWithInputStream(std::shared_ptr<platform::BodyStream> inputStream, const std::string& name,
                                           const std::string& fileName, uint64_t length,
                                           const std::optional<std::string>& mimeType) = 0;
    virtual void appendPartWithFileData(const platform::Data& data, const std::string& name, const std::string& fileName,
                                        const std::optional<std::string>& mimeType) = 0;
    virtual void appendPartWithFormData(const platform::Data& data, const std::string& name) = 0;
    // Exactly these headers, in their order.
    virtual void appendPartWithHeaders(const platform::HTTPHeaders& headers, const platform::Data& body) = 0;
    virtual void throttleBandwidthWithPacketSize(uint32_t numberOfBytes, double delay) = 0;
};

class WCStreamingMultipartFormData : public WCMultipartFormData {
public:
    WCStreamingMultipartFormData(platform::URLRequest request, std::string stringEncoding);

    // Without parts the request comes back as it was; otherwise with the body
    // stream, "Content-Type: multipart/form-data; boundary=..." and the
    // body's Content-Length.
    platform::URLRequest requestByFinalizingMultipartFormData();

    const platform::URLRequest& request() const { return request_; }
    void setRequest(platform::URLRequest request) { request_ = std::move(request); }
    const std::string& stringEncoding() const { return stringEncoding_; }
    // "Boundary+" and 16 upper-case hexadecimal digits, random per builder.
    const std::string& boundary() const { return boundary_; }
    const std::shared_ptr<WCMultipartBodyStream>& bodyStream() const { return bodyStream_; }

    bool appendPartWithFileURL(const platform::URL& fileURL, const std::string& name, platform::ErrorPtr* error) override;
    bool appendPartWithFileURL(const platform::URL& fileURL, const std::string& name, const std::string& fileName,
                               const std::optional<std::string>& mimeType, platform::ErrorPtr* error) override;
    void appendPartWithInputStream(std::shared_ptr<platform::BodyStream> inputStream, const std::string& name,
                                   const std::string& fileName, uint64_t length, const std::optional<std::string>& mimeType) override;
    void appendPartWithFileData(const platform::Data& data, const std::string& name, const std::string& fileName,
                                const std::optional<std::string>& mimeType) override;
    void appendPartWithFormData(const platform::Data& data, const std::string& name) override;
    void appendPartWithHeaders(const platform::HTTPHeaders& headers, const platform::Data& body) override;
    void throttleBandwidthWithPacketSize(uint32_t numberOfBytes, double delay) override;

private:
    void appendPart(platform::HTTPHeaders headers, WCHTTPBodyPart::Body body, uint64_t length);

    platform::URLRequest request_;
    const std::string stringEncoding_;
    const std::string boundary_;
    const std::shared_ptr<WCMultipartBodyStream> bodyStream_;
};
