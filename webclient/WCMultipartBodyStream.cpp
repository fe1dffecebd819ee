/*
 * Presents a list of parts as one continuous body. open() marks the first and last part and
 * rewinds them all; read() then drains them in order, crossing from one to the next within a call
 * if there is room. currentHTTPBodyPart_ points to a part the list owns, and
 * HTTPBodyPartEnumerator_ is the index of the part after it. The parts must be in place and marked
 * before contentLength() is asked, since the marks change the size.
 */
#include "webclient/WCMultipartBodyStream.h"

#include <algorithm>
#include <chrono>
#include <thread>

WCMultipartBodyStream::WCMultipartBodyStream(std::string stringEncoding) : stringEncoding_(std::move(stringEncoding)) {}

void WCMultipartBodyStream::setInitialAndFinalBoundaries() {
    // Cleared first, since a part appended later takes the final mark from the one before it. A
    // single part gets both marks.
    for (const auto& part : HTTPBodyParts_) {
        part->setHasInitialBoundary(false);
        part->setHasFinalBoundary(false);
    }
    if (!HTTPBodyParts_.empty()) {
        HTTPBodyParts_.front()->setHasInitialBoundary(true);
        HTTPBodyParts_.back()->setHasFinalBoundary(true);
    }
}

void WCMultipartBodyStream::appendHTTPBodyPart(std::unique_ptr<WCHTTPBodyPart> part) { HTTPBodyParts_.push_back(std::move(part)); }

// With boundary X, two marked parts add 5 + 7 + 9 = 21 boundary bytes to their headers and bodies.
uint64_t WCMultipartBodyStream::contentLength() const {
    uint64_t length = 0;
    for (const auto& part : HTTPBodyParts_) length += part->contentLength();
    return length;
}

bool WCMultipartBodyStream::open() {
    setInitialAndFinalBoundaries();
    for (const auto& part : HTTPBodyParts_) part->rewind();
    HTTPBodyPartEnumerator_ = 0;
    currentHTTPBodyPart_ = nullptr;
    streamError_.reset();
    streamStatus_ = Status::Open;
    // Succeeds without opening a body: streams are opened as read() reaches them, so a file that
    // cannot be opened shows up there.
    return true;
}

ptrdiff_t WCMultipartBodyStream::read(uint8_t* buffer, size_t maxLength) {
    if (streamStatus_ == Status::Error) return -1;
    if (streamStatus_ != Status::Open) return 0;
    // A packet size of 0 would read as the end of the body.
    const size_t limit = std::min<size_t>(maxLength, std::max<uint32_t>(numberOfBytesInPacket_, 1));
    // With room for 4096 bytes and a packet size of 1000, the call gives at most 1000.
    size_t total = 0;
    while (total < limit) {
        if (!currentHTTPBodyPart_ || !currentHTTPBodyPart_->hasBytesAvailable()) {
            if (HTTPBodyPartEnumerator_ >= HTTPBodyParts_.size()) break;
            currentHTTPBodyPart_ = HTTPBodyParts_[HTTPBodyPartEnumerator_++].get();
            continue;
        }
        const ptrdiff_t count = currentHTTPBodyPart_->read(buffer + total, limit - total);
        if (count < 0) {
            streamError_ = currentHTTPBodyPart_->error();
            streamStatus_ = Status::Error;
            // What this call placed is delivered; the next read reports the failure.
            return total > 0 ? static_cast<ptrdiff_t>(total) : -1;
        }
        total += static_cast<size_t>(count);
        // Waits after each read of a part, so a call that crosses into a second part waits twice.
        if (delay_ > 0) std::this_thread::sleep_for(std::chrono::duration<double>(delay_));
    }
    return static_cast<ptrdiff_t>(total);
}

bool WCMultipartBodyStream::canStartOver() const {
    return std::all_of(HTTPBodyParts_.begin(), HTTPBodyParts_.end(), [](const auto& part) { return part->canStartOver(); });
}

// The check comes first, so a refused rewind leaves the stream as it was.
bool WCMultipartBodyStream::rewind() { return canStartOver() && open(); }

void WCMultipartBodyStream::close() {
    // An error is kept, because a closed stream reads as 0, which would pass for a normal end of
    // the body.
    if (streamStatus_ != Status::Error) streamStatus_ = Status::Closed;
}

std::shared_ptr<platform::BodyStream> WCMultipartBodyStream::copy() const {
    // A caller's stream already read would give the copy what is left of it:
    // a body cut short under the whole form's announced length.
    if (!canStartOver()) return nullptr;
    auto stream = std::make_shared<WCMultipartBodyStream>(stringEncoding_);
    for (const auto& part : HTTPBodyParts_) stream->appendHTTPBodyPart(part->copy());
    stream->setInitialAndFinalBoundaries();
    stream->numberOfBytesInPacket_ = numberOfBytesInPacket_;
    stream->delay_ = delay_;
    return stream;
}

std::string WCMultipartBodyStream::error() const {
    if (!streamError_) return {};
    const std::string reason = streamError_->localizedFailureReason();
    return reason.empty() ? streamError_->localizedDescription() : streamError_->localizedDescription() + " " + reason;
}
