#pragma once
// The input stream of a multipart/form-data body: every part in turn, read
// on demand into the caller's buffer, with its exact length known in
// advance. It is read by polling on the URL-loading thread and never
// delivers events. A part that fails makes the stream fail: the bytes read
// before the failure in that call are returned, every later read gives -1
// and streamError() tells why.

#include "platform/foundation/Error.h"
#include "platform/http/BodyStream.h"
#include "webclient/WCHTTPBodyPart.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class WCMultipartBodyStream : public platform::BodyStream {
public:
    // The platform's stream status values.
    enum class Status : uint32_t { NotOpen = 0, Opening = 1, Open = 2, Reading = 3, Writing = 4, AtEnd = 5, Closed = 6, Error = 7 };

    explicit WCMultipartBodyStream(std::string stringEncoding);

    // The first part gets the initial boundary, the last the final one.
    void setInitialAndFinalBoundaries();
    void appendHTTPBodyPart(std::unique_ptr<WCHTTPBodyPart> part);
    const std::vector<std::unique_ptr<WCHTTPBodyPart>>& HTTPBodyParts() const { return HTTPBodyParts_; }
    bool isEmpty() const { return HTTPBodyParts_.empty(); }
    uint64_t contentLength() const;

    // Most bytes one read returns, and the pause after each piece read.
    uint32_t numberOfBytesInPacket() const { return numberOfBytesInPacket_; }
    void setNumberOfBytesInPacket(uint32_t bytes) { numberOfBytesInPacket_ = bytes; }
    double delay() const { return delay_; }
    void setDelay(double seconds) { delay_ = seconds; }
    const std::string& stringEncoding() const { return stringEncoding_; }

    Status streamStatus() const { return streamStatus_; }
    const platform::ErrorPtr& streamError() const { return streamError_; }
    // True exactly while open: the end of the body shows as a read of 0.
    bool hasBytesAvailable() const { return streamStatus_ == Status::Open; }

    // Starts (again) from the first byte of the first part.
    bool open() override;
    ptrdiff_t read(uint8_t* buffer, size_t maxLength) override;
    void close() override;
    // From the first part again, when every part gives the same bytes again.
    bool rewind() override;
    std::optional<int64_t> length() const override { return static_cast<int64_t>(contentLength()); }
    // An unread stream over the same parts; nothing once a caller's stream
    // among them has been read (by this stream or any copy).
    std::shared_ptr<platform::BodyStream> copy() const override;
    std::string error() const override;
    // Whether every part gives the same bytes again.
    bool canStartOver() const;

private:
    const std::string stringEncoding_;
    std::vector<std::unique_ptr<WCHTTPBodyPart>> HTTPBodyParts_;
    size_t HTTPBodyPartEnumerator_ = 0;
    WCHTTPBodyPart* currentHTTPBodyPart_ = nullptr;
    uint32_t numberOfBytesInPacket_ = 2147483647u;
    double delay_ = 0;
    Status streamStatus_ = Status::NotOpen;
    platform::ErrorPtr streamError_;
};
