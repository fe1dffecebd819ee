#pragma once
// The messages between a web view and its page process, each a frame: the
// kind (4 bytes), the payload's length (4 bytes), the payload. Numbers are
// little-endian, texts and byte strings are a length then the bytes. Both
// ends treat the other as a stranger: a frame longer than the reader allows,
// of an unknown kind, or whose payload does not read whole and exactly is
// malformed, and the reader stops.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform::ui::detail {

enum class PageMessage : uint32_t {
    // To the page process.
    Page = 1,    // base address, page text; answered by nothing
    Picture = 2, // address, encoded bytes; answered by nothing
    Layout = 3,  // width and viewport height in points, pixels per point; answered by Shown or Refused
    Band = 4,    // a band's index; answered by BandPixels
    StyleSheet = 5, // address, the sheet's text; answered by nothing (the next layout is made with it)
    Read = 6,       // whether the visible text is wanted; answered by PageRead, or Refused by the page's own count
    // From it.
    Shown = 101,      // the page's size, painted size, title, link areas, pictures and style sheets it asks for
    Refused = 102,    // a WebViewRefusal code
    BandPixels = 103, // a band's index, its rows, its pixels
    // The page as its process read it: its visible text (empty when not
    // wanted), its links' addresses as written, and its elements' attributes
    // in page order (tag, the element's place among those of its tag,
    // attribute, value), each list at its bound below.
    PageRead = 104,
};

// Rows of painted pixels in one band: what the web view asks for and keeps.
inline constexpr uint32_t kBandRows = 256;
// Bytes of painted bands the web view keeps around what it shows; the page
// process paints a stripe of as many bands at once (detail/BandStripes.h),
// so that the bands of a first showing are one stripe.
inline constexpr size_t kKeptBandBytes = 8u << 20;
// What either side accepts: a page is painted down to kMaximumPaintedPoints
// (longer pages end there: the view scrolls no further and follows no link
// past it), band by band as it is shown, for a view of at most kMaximumViewPoints a side,
// at kSmallestScale to kLargestScale pixels a point; addresses, titles and
// link areas are cut at their bounds.
inline constexpr uint32_t kMaximumPaintedPoints = 1u << 20;
inline constexpr uint32_t kMaximumViewPoints = 4096;
inline constexpr double kSmallestScale = 0.5, kLargestScale = 4;
inline constexpr size_t kMaximumAddressBytes = 8192;
inline constexpr size_t kMaximumTitleBytes = 1024;
inline constexpr size_t kMaximumLinkAreas = 2000;
inline constexpr size_t kMaximumLinkBytes = 2048;
inline constexpr size_t kFrameHeaderBytes = 8;
// What the page read tells: at most WebView::kMaximumLinks links and
// kMaximumReadAttributes attributes (of at most kMaximumAttributeBytes of
// values together), names of at most kMaximumNameBytes; a link or value past
// kMaximumLinkBytes is left out, never cut to another address.
inline constexpr size_t kMaximumReadAttributes = 4096;
inline constexpr size_t kMaximumAttributeBytes = 256u << 10;
inline constexpr size_t kMaximumNameBytes = 64;

class PageWriter {
public:
    PageWriter& number(uint32_t value);
    PageWriter& real(double value);
    PageWriter& text(std::string_view value);
    // The frame of this kind around what was written so far.
    std::string frame(PageMessage kind) const;
    // The same ending in a text of `trailing` bytes whose length is written here and whose bytes
    // the caller sends right after, from where they are: a band's pixels go out uncopied.
    std::string frameBefore(PageMessage kind, size_t trailing) const;

private:
    std::string payload_;
};

class PageReader {
public:
    explicit PageReader(std::string_view payload) : payload_(payload) {}
    uint32_t number();
    double real(); // NaN and infinities read as a failure
    // A text of at most `limit` bytes.
    std::string text(size_t limit);
    // The same, read in place: valid while the payload is.
    std::string_view bytes(size_t limit);
    // Every read so far succeeded and the payload is used up.
    bool finished() const { return ok_ && at_ == payload_.size(); }
    bool ok() const { return ok_; }

private:
    bool take(size_t bytes, const char*& where);
    std::string_view payload_;
    size_t at_ = 0;
    bool ok_ = true;
};

struct PageFrame {
    PageMessage kind;
    std::string payload;
};

// Gathers bytes as they arrive and hands out whole frames.
class PageFrameReader {
public:
    explicit PageFrameReader(size_t maximumPayload) : maximumPayload_(maximumPayload) {}
    void setMaximumPayload(size_t maximumPayload) { maximumPayload_ = maximumPayload; }
    void append(const char* bytes, size_t count) { buffer_.append(bytes, count); }
    // The next whole frame, or none yet; none and malformed() once a header is past the bounds.
    std::optional<PageFrame> next();
    bool malformed() const { return malformed_; }
    // Bytes waiting for the rest of their frame.
    size_t pending() const { return buffer_.size() - at_; }

private:
    size_t maximumPayload_;
    std::string buffer_;
    size_t at_ = 0;
    bool malformed_ = false;
};

bool isPageMessage(uint32_t kind);

} // namespace platform::ui::detail
