// Arbitrary bytes as the stream between a web view and its page process, fed
// in arbitrary pieces: frames never exceed the reader's bound, nothing comes
// out once the stream is malformed, and every message is read field by field
// as either end reads it; one that reads whole is written back byte for byte.
#include "platform/ui/detail/PageWire.h"

#include <algorithm>
#include <cstdlib>
#include <string>

using namespace platform::ui::detail;

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

// Reads the payload as its kind's fields, writing each back as it goes.
void readWhole(const PageFrame& frame) {
    PageReader in(frame.payload);
    PageWriter out;
    const auto number = [&] { out.number(in.number()); };
    const auto real = [&] { out.real(in.real()); };
    const auto text = [&](size_t limit) {
        const std::string value = in.text(limit);
        check(value.size() <= limit);
        out.text(value);
    };
    const size_t any = frame.payload.size();
    switch (frame.kind) {
    case PageMessage::Page:
    case PageMessage::Picture:
    case PageMessage::StyleSheet: text(kMaximumAddressBytes), text(any); break;
    case PageMessage::Layout: number(), number(), real(); break;
    case PageMessage::Band:
    case PageMessage::Read:
    case PageMessage::Refused: number(); break;
    case PageMessage::PageRead: {
        text(any);
        for (int list = 0; list < 2 && in.ok(); ++list) {
            const uint32_t count = in.number();
            out.number(count);
            for (uint32_t i = 0; i < count && in.ok(); ++i) {
                if (list == 0) {
                    text(kMaximumLinkBytes);
                } else {
                    text(kMaximumNameBytes), number(), text(kMaximumNameBytes), text(kMaximumLinkBytes);
                }
            }
        }
        break;
    }
    case PageMessage::Shown: {
        real(), real(), number(), number(), text(kMaximumTitleBytes);
        const uint32_t links = in.number();
        out.number(links);
        for (uint32_t i = 0; i < std::min<uint32_t>(links, kMaximumLinkAreas) && in.ok(); ++i)
            real(), real(), real(), real(), text(kMaximumLinkBytes);
        for (int list = 0; list < 2 && in.ok(); ++list) {
            const uint32_t count = in.number();
            out.number(count);
            for (uint32_t i = 0; i < count && in.ok(); ++i) text(kMaximumAddressBytes);
        }
        break;
    }
    case PageMessage::BandPixels: {
        number(), number();
        const std::string_view pixels = in.bytes(any);
        check(pixels.size() <= any);
        out.text(pixels);
        break;
    }
    }
    check(!in.finished() || in.ok());
    if (in.finished()) check(out.frame(frame.kind).substr(kFrameHeaderBytes) == frame.payload);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const size_t piece = size_t(data[0] % 31) + 1;
    const size_t maximum = size_t(16) << (data[1] % 12);
    PageFrameReader reader(maximum);
    size_t appended = 0;
    bool malformed = false;
    for (size_t at = 2; at < size; at += piece) {
        const size_t count = std::min(piece, size - at);
        reader.append(reinterpret_cast<const char*>(data + at), count);
        appended += count;
        while (auto frame = reader.next()) {
            check(!malformed && isPageMessage(uint32_t(frame->kind)) && frame->payload.size() <= maximum);
            readWhole(*frame);
        }
        check(reader.pending() <= appended);
        malformed = malformed || reader.malformed();
        check(reader.malformed() == malformed);
    }
    return 0;
}
