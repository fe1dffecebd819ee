#pragma once
// One part of a multipart/form-data body: its boundary, headers and body,
// read piece by piece through four phases (boundary, headers, body, final
// boundary). Every phase change happens on the reading thread. The body
// delivers exactly its declared length or the read fails, so the length
// announced for the whole form always holds.

#include "platform/foundation/Data.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/URL.h"
#include "platform/http/BodyStream.h"
#include "platform/http/HTTPHeaders.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <variant>

class WCHTTPBodyPart {
public:
    enum Phase : int32_t {
        EncapsulationBoundaryPhase = 1,
        HeaderPhase = 2,
        BodyPhase = 3,
        FinalBoundaryPhase = 4,
    };
    // In-memory bytes, a file, or a stream read as it is.
    using Body = std::variant<platform::Data, platform::URL, std::shared_ptr<platform::BodyStream>>;

    WCHTTPBodyPart(std::string stringEncoding, std::string boundary, platform::HTTPHeaders headers, Body body,
                   uint64_t bodyContentLength);
    ~WCHTTPBodyPart();
    WCHTTPBodyPart(const WCHTTPBodyPart&) = delete;
    WCHTTPBodyPart& operator=(const WCHTTPBodyPart&) = delete;

    // A part with the same content, unread. A stream body is shared, not
    // duplicated, and so is whether it has been opened: once any copy has
    // read the caller's stream, none can start over.
    std::unique_ptr<WCHTTPBodyPart> copy() const;

    const std::string& stringEncoding() const { return stringEncoding_; }
    const std::string& boundary() const { return boundary_; }
    const platform::HTTPHeaders& headers() const { return headers_; }
    const Body& body() const { return body_; }
    uint64_t bodyContentLength() const { return bodyContentLength_; }
    bool hasInitialBoundary() const { return hasInitialBoundary_; }
    void setHasInitialBoundary(bool initial) { hasInitialBoundary_ = initial; }
    bool hasFinalBoundary() const { return hasFinalBoundary_; }
    void setHasFinalBoundary(bool final) { hasFinalBoundary_ = final; }
    Phase phase() const { return phase_; }

    // "Name: value\r\n" per header, then "\r\n".
    std::string stringForHeaders() const;
    // Bytes of the part on the wire, from the declared body length.
    uint64_t contentLength() const;
    // True until the part has been read to its end (or failed).
    bool hasBytesAvailable() const;
    // Bytes placed in the buffer (possibly across several phases), or -1 on
    // failure with error() set.
    ptrdiff_t read(uint8_t* buffer, size_t maxLength);
    const platform::ErrorPtr& error() const { return error_; }
    // Back to the start, ready to be read again.
    void rewind();
    // Whether a rewound part gives the same bytes again: data and files are
    // read afresh, a caller's stream only if it was never opened.
    bool canStartOver() const { return !callerStreamOpened_->load(); }

private:
    platform::Data encoded(const std::string& text) const;
    platform::Data boundaryText() const;
    platform::Data finalBoundaryText() const;
    ptrdiff_t readData(const platform::Data& text, uint8_t* buffer, size_t maxLength);
    ptrdiff_t readBody(uint8_t* buffer, size_t maxLength);
    std::shared_ptr<platform::BodyStream> inputStream();
    void transitionToNextPhase();
    ptrdiff_t fail(const std::string& reason);

    const std::string stringEncoding_;
    const std::string boundary_;
    const platform::HTTPHeaders headers_;
    const Body body_;
    const uint64_t bodyContentLength_;
    bool hasInitialBoundary_ = false;
    bool hasFinalBoundary_ = false;

    Phase phase_ = EncapsulationBoundaryPhase;
    uint64_t phaseReadOffset_ = 0;
    uint64_t bodyBytesRead_ = 0;
    bool finished_ = false;
    std::shared_ptr<platform::BodyStream> inputStream_;
    bool inputStreamOpen_ = false;
    // A body stream of the caller's has been opened, by this part or a copy
    // sharing the stream: it cannot be read again. Read on the delegate
    // queue when a redirect asks for a copy, set on the reading thread.
    std::shared_ptr<std::atomic<bool>> callerStreamOpened_ = std::make_shared<std::atomic<bool>>(false);
    platform::ErrorPtr error_;
};
