/*
 * Turns one form part into wire bytes on demand. read() loops over the current phase: readData()
 * copies from the boundary and header texts, which are generated afresh on every pass, readBody()
 * pulls the body from a stream, and both advance through transitionToNextPhase(). phaseReadOffset_
 * and bodyBytesRead_ carry the position from one call to the next. A failure is stored in error_
 * and stays there until rewind(). The boundary flags must be set before contentLength() or read(),
 * since both derive their texts from them.
 */
#include "webclient/WCHTTPBodyPart.h"

#include "platform/foundation/TextEncoding.h"
#include "platform/http/URLError.h"
#include "webclient/WCLocalizedString.h"
#include "webclient/WCURLRequestSerialization.h"

#include <algorithm>
#include <cstring>

using platform::Data;

namespace {
constexpr const char* kCRLF = "\r\n";
}

WCHTTPBodyPart::WCHTTPBodyPart(std::string stringEncoding, std::string boundary, platform::HTTPHeaders headers, Body body,
                               uint64_t bodyContentLength)
    : stringEncoding_(std::move(stringEncoding)), boundary_(std::move(boundary)), headers_(std::move(headers)), body_(std::move(body)),
      bodyContentLength_(bodyContentLength) {}

WCHTTPBodyPart::~WCHTTPBodyPart() {
    if (inputStream_ && inputStreamOpen_) inputStream_->close();
}

// Reading progress and errors are left behind, so the copy begins at the boundary phase.
std::unique_ptr<WCHTTPBodyPart> WCHTTPBodyPart::copy() const {
    auto part = std::make_unique<WCHTTPBodyPart>(stringEncoding_, boundary_, headers_, body_, bodyContentLength_);
    part->hasInitialBoundary_ = hasInitialBoundary_;
    part->hasFinalBoundary_ = hasFinalBoundary_;
    part->callerStreamOpened_ = callerStreamOpened_;
    return part;
}

Data WCHTTPBodyPart::encoded(const std::string& text) const {
    // Boundaries and header texts are ASCII unless a name says otherwise; a
    // text the form's encoding cannot hold goes out as UTF-8.
    if (stringEncoding_ == "UTF-8" || stringEncoding_ == "utf-8") return platform::dataFromString(text);
    if (auto bytes = platform::TextEncoding::encode(text, stringEncoding_)) return *bytes;
    return platform::dataFromString(text);
}

Data WCHTTPBodyPart::boundaryText() const {
    // The CRLF before a later boundary ends the preceding part's body. With boundary X the first
    // part opens with 5 bytes, --X and CRLF, a later one with 7. The parentheses make a
    // std::string first, as two C strings cannot be added.
    return encoded(hasInitialBoundary_ ? "--" + boundary_ + kCRLF : kCRLF + ("--" + boundary_) + kCRLF);
}

Data WCHTTPBodyPart::finalBoundaryText() const {
    return hasFinalBoundary_ ? encoded(kCRLF + ("--" + boundary_) + "--" + kCRLF) : Data();
}

std::string WCHTTPBodyPart::stringForHeaders() const {
    std::string text;
    for (const auto& [name, value] : headers_.fields()) text.append(name).append(": ").append(value).append(kCRLF);
    return text + kCRLF;
}

// Measures the same encoded texts that read() sends, so the two agree. With boundary X, both flags
// set, 8 bytes of header text and a 10 byte body: 5 + 8 + 10 + 9 = 32.
uint64_t WCHTTPBodyPart::contentLength() const {
    return boundaryText().size() + encoded(stringForHeaders()).size() + bodyContentLength_ + finalBoundaryText().size();
}

bool WCHTTPBodyPart::hasBytesAvailable() const { return !finished_ && !error_; }

void WCHTTPBodyPart::rewind() {
    if (inputStream_ && inputStreamOpen_) inputStream_->close();
    inputStreamOpen_ = false;
    // Data and files get a new stream on the next inputStream() call; a caller's stream comes back
    // as the same object, wherever it stands.
    inputStream_.reset();
    phase_ = EncapsulationBoundaryPhase;
    phaseReadOffset_ = 0;
    bodyBytesRead_ = 0;
    finished_ = false;
    error_.reset();
}

std::shared_ptr<platform::BodyStream> WCHTTPBodyPart::inputStream() {
    if (!inputStream_) {
        if (const auto* data = std::get_if<Data>(&body_)) {
            inputStream_ = platform::BodyStream::withData(*data);
        } else if (const auto* url = std::get_if<platform::URL>(&body_)) {
            inputStream_ = platform::BodyStream::withFile(url->path());
        } else {
            inputStream_ = std::get<std::shared_ptr<platform::BodyStream>>(body_);
            // A null stream counts as an empty body, which passes if the declared length is 0.
            if (!inputStream_) inputStream_ = platform::BodyStream::withData({});
        }
    }
    return inputStream_;
}

ptrdiff_t WCHTTPBodyPart::fail(const std::string& reason) {
    error_ = platform::Error::make(RequestSerializationErrorDomain, platform::kURLErrorRequestBodyStreamExhausted,
                                   platform::Value::makeDictionary({
                                       {platform::kLocalizedDescriptionKey, WCLocalizedString("The multipart body could not be read.")},
                                       {platform::kLocalizedFailureReasonErrorKey, reason},
                                   }));
    if (inputStream_ && inputStreamOpen_) inputStream_->close();
    inputStreamOpen_ = false;
    return -1;
}

ptrdiff_t WCHTTPBodyPart::read(uint8_t* buffer, size_t maxLength) {
    if (error_) return -1;
    size_t total = 0;
    // A phase may yield 0 bytes and still advance, so 0 does not end the loop. With boundary X on
    // the first part, longer headers and room for 8, the call takes 5 boundary bytes and 3 header
    // bytes; the next call resumes at header offset 3.
    while (!finished_ && !error_ && total < maxLength) {
        ptrdiff_t count = 0;
        switch (phase_) {
        case EncapsulationBoundaryPhase: count = readData(boundaryText(), buffer + total, maxLength - total); break;
        case HeaderPhase: count = readData(encoded(stringForHeaders()), buffer + total, maxLength - total); break;
        case BodyPhase: count = readBody(buffer + total, maxLength - total); break;
        case FinalBoundaryPhase: count = readData(finalBoundaryText(), buffer + total, maxLength - total); break;
        }
        if (count < 0) return -1;
        total += static_cast<size_t>(count);
    }
    // The last header byte may be copied and the body stream then fail to open; count is not
    // negative in that case, so error_ is checked again.
    return error_ ? -1 : static_cast<ptrdiff_t>(total);
}

ptrdiff_t WCHTTPBodyPart::readData(const Data& text, uint8_t* buffer, size_t maxLength) {
    const uint64_t remaining = text.size() - std::min<uint64_t>(phaseReadOffset_, text.size());
    const size_t count = static_cast<size_t>(std::min<uint64_t>(remaining, maxLength));
    if (count > 0) std::memcpy(buffer, text.data() + phaseReadOffset_, count);
    phaseReadOffset_ += count;
    // An empty text, such as the final boundary of a part that is not the last, moves on at once
    // with 0 bytes.
    if (phaseReadOffset_ >= text.size()) transitionToNextPhase();
    return static_cast<ptrdiff_t>(count);
}

ptrdiff_t WCHTTPBodyPart::readBody(uint8_t* buffer, size_t maxLength) {
    const auto stream = inputStream();
    const uint64_t remaining = bodyContentLength_ - bodyBytesRead_;
    if (remaining == 0) {
        // The declared length is delivered; the body must end here, or the
        // form's announced length would be a lie.
        uint8_t probe;
        const ptrdiff_t extra = stream->read(&probe, 1);
        if (extra < 0) return fail(stream->error());
        if (extra > 0) return fail(WCLocalizedString("A part's body is longer than its declared length."));
        transitionToNextPhase();
        return 0;
    }
    // Reading no more than what is declared keeps surplus bytes out of the form: 10 declared bytes
    // with room for 4 can go out as 4, 4 and 2, then the probe above looks for an eleventh.
    const size_t wanted = static_cast<size_t>(std::min<uint64_t>(remaining, maxLength));
    const ptrdiff_t count = stream->read(buffer, wanted);
    if (count < 0) return fail(stream->error());
    if (count == 0) return fail(WCLocalizedString("A part's body is shorter than its declared length."));
    bodyBytesRead_ += static_cast<uint64_t>(count);
    return count;
}

void WCHTTPBodyPart::transitionToNextPhase() {
    switch (phase_) {
    case EncapsulationBoundaryPhase: phase_ = HeaderPhase; break;
    case HeaderPhase: {
        // Opened here, on the thread that reads the body.
        const auto stream = inputStream();
        // On failure the phase stays where it is and error_ stops read().
        if (!stream->open()) {
            fail(stream->error());
            return;
        }
        inputStreamOpen_ = true;
        if (std::holds_alternative<std::shared_ptr<platform::BodyStream>>(body_)) callerStreamOpened_->store(true);
        bodyBytesRead_ = 0;
        phase_ = BodyPhase;
        break;
    }
    case BodyPhase:
        inputStream_->close();
        inputStreamOpen_ = false;
        phase_ = FinalBoundaryPhase;
        break;
    case FinalBoundaryPhase:
        phase_ = EncapsulationBoundaryPhase;
        // finished_ keeps read() from starting the part again at the reset phase.
        finished_ = true;
        break;
    }
    phaseReadOffset_ = 0;
}
