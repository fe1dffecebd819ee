/*
 * Turns numbers, reals and texts into the bytes of a frame and back, by shifts, so that the
 * machine's byte order does not matter. A writer gathers the payload first and puts the header
 * before it once its length is known. At the other end the frame reader cuts the arriving bytes
 * into payloads, which a payload reader takes apart in the order they were written. A failed read
 * sticks, so a caller can read on and check once at the end.
 */
#include "platform/ui/detail/PageWire.h"

#include <cmath>
#include <cstring>

namespace platform::ui::detail {

namespace {
void putNumber(std::string& out, uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) out.push_back(char((value >> shift) & 0xff));
}
uint32_t numberAt(const char* bytes) {
    uint32_t value = 0;
    // From the last byte down: 00 01 00 00 reads as 256. The cast keeps a byte above 0x7f from
    // spreading its sign where char is signed.
    for (int i = 3; i >= 0; --i) value = (value << 8) | uint8_t(bytes[i]);
    return value;
}
} // namespace

bool isPageMessage(uint32_t kind) {
    switch (PageMessage(kind)) {
    case PageMessage::Page:
    case PageMessage::Picture:
    case PageMessage::Layout:
    case PageMessage::Band:
    case PageMessage::StyleSheet:
    case PageMessage::Read:
    case PageMessage::Shown:
    case PageMessage::Refused:
    case PageMessage::BandPixels:
    case PageMessage::PageRead: return true;
    }
    return false;
}

PageWriter& PageWriter::number(uint32_t value) {
    putNumber(payload_, value);
    return *this;
}

PageWriter& PageWriter::real(double value) {
    uint64_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    putNumber(payload_, uint32_t(bits));
    putNumber(payload_, uint32_t(bits >> 32));
    return *this;
}

PageWriter& PageWriter::text(std::string_view value) {
    putNumber(payload_, uint32_t(value.size()));
    payload_.append(value);
    return *this;
}

std::string PageWriter::frame(PageMessage kind) const {
    std::string out;
    out.reserve(kFrameHeaderBytes + payload_.size());
    putNumber(out, uint32_t(kind));
    putNumber(out, uint32_t(payload_.size()));
    return out.append(payload_);
}

std::string PageWriter::frameBefore(PageMessage kind, size_t trailing) const {
    std::string out;
    out.reserve(kFrameHeaderBytes + payload_.size() + 4);
    putNumber(out, uint32_t(kind));
    // The 4 counts the trailing text's own length: 8 bytes written and 100 trailing are announced
    // as 112.
    putNumber(out, uint32_t(payload_.size() + 4 + trailing));
    out.append(payload_);
    putNumber(out, uint32_t(trailing));
    return out;
}

bool PageReader::take(size_t bytes, const char*& where) {
    // at_ never passes the payload's size, so this subtraction cannot wrap, where at_ + bytes
    // could.
    if (!ok_ || payload_.size() - at_ < bytes) return ok_ = false;
    where = payload_.data() + at_;
    at_ += bytes;
    return true;
}

uint32_t PageReader::number() {
    const char* bytes = nullptr;
    return take(4, bytes) ? numberAt(bytes) : 0;
}

double PageReader::real() {
    const char* bytes = nullptr;
    if (!take(8, bytes)) return 0;
    const uint64_t bits = uint64_t(numberAt(bytes)) | (uint64_t(numberAt(bytes + 4)) << 32);
    double value = 0;
    std::memcpy(&value, &bits, sizeof value);
    if (!std::isfinite(value)) {
        ok_ = false;
        return 0;
    }
    return value;
}

std::string PageReader::text(size_t limit) { return std::string(bytes(limit)); }

std::string_view PageReader::bytes(size_t limit) {
    const uint32_t length = number();
    const char* at = nullptr;
    // A text past the limit fails the whole payload: its bytes are not skipped, so nothing after
    // it could be read in place.
    if (!ok_ || length > limit || !take(length, at)) {
        ok_ = false;
        return {};
    }
    return {at, length};
}

std::optional<PageFrame> PageFrameReader::next() {
    if (malformed_ || pending() < kFrameHeaderBytes) return std::nullopt;
    const char* header = buffer_.data() + at_;
    const uint32_t kind = numberAt(header), length = numberAt(header + 4);
    // Judged from the header alone, so an oversized payload is not waited for.
    if (!isPageMessage(kind) || length > maximumPayload_) {
        malformed_ = true;
        return std::nullopt;
    }
    // at_ stays on the header, which is read again once more bytes are in.
    if (pending() < kFrameHeaderBytes + length) return std::nullopt;
    PageFrame frame{PageMessage(kind), buffer_.substr(at_ + kFrameHeaderBytes, length)};
    at_ += kFrameHeaderBytes + length;
    // What was handed out is dropped once it is most of the buffer.
    if (at_ > buffer_.size() / 2) {
        buffer_.erase(0, at_);
        at_ = 0;
    }
    return frame;
}

} // namespace platform::ui::detail
