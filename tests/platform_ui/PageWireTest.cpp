// The frames between a web view and its page process, read as a stranger's:
// whole frames out of bytes however they arrive, and every frame past its
// bounds, of no known kind or not read exactly, refused.

#include "platform/ui/detail/PageWire.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace platform::ui::detail;

namespace {

// Gives only the encoded kind and length: they are written as the payload of a throwaway frame,
// whose own header is then cut off. That allows a frame header with any kind and any length, even
// ones that belong to no real message. It relies on a frame header being the kind and then the
// length, in the encoding number() uses.
std::string header(uint32_t kind, uint32_t length) {
    std::string bytes = PageWriter().number(kind).number(length).frame(PageMessage::Band);
    return bytes.substr(kFrameHeaderBytes); // the two numbers alone
}

// A large text appended by its sender after the frame's head reads as the
// same frame written whole, empty or not.
TEST(PageWireTest, AFrameWhoseLastTextFollowsItsHeadIsTheFrameWrittenWhole) {
    // The count 12 is needed because the text holds a zero byte: without it the string would end
    // after four bytes.
    for (const std::string& bytes : {std::string(), std::string("\x89PNG\0picture", 12)}) {
        const std::string whole = PageWriter().text("http://127.0.0.1/p.png").text(bytes).frame(PageMessage::Picture);
        // The head is told only the size of what follows, yet must already announce the full
        // length of the frame and of its last text.
        EXPECT_EQ(PageWriter().text("http://127.0.0.1/p.png").frameBefore(PageMessage::Picture, bytes.size()) + bytes,
                  whole);
    }
}

TEST(PageWireTest, FramesComeOutWholeHoweverTheBytesArrive) {
    const std::string frames = PageWriter().text("http://127.0.0.1/").text("<p>x</p>").frame(PageMessage::Page) +
                               PageWriter().number(7).frame(PageMessage::Band);
    PageFrameReader reader(1024);
    std::vector<PageFrame> out;
    // One byte at a time, asking after each: next() must give nothing for a part of a frame and
    // keep what it has until the rest arrives.
    for (char byte : frames) {
        reader.append(&byte, 1);
        while (auto frame = reader.next()) out.push_back(*frame);
    }
    ASSERT_EQ(out.size(), 2u);
    EXPECT_FALSE(reader.malformed());
    // Both frames were taken out to their last byte, so the reader holds nothing back.
    EXPECT_EQ(reader.pending(), 0u);
    PageReader page(out[0].payload);
    EXPECT_EQ(out[0].kind, PageMessage::Page);
    // The 100 is the most the caller accepts, not the length to read: a shorter text comes back at
    // its own length.
    EXPECT_EQ(page.text(100), "http://127.0.0.1/");
    EXPECT_EQ(page.text(100), "<p>x</p>");
    EXPECT_TRUE(page.finished());
    PageReader band(out[1].payload);
    EXPECT_EQ(band.number(), 7u);
    EXPECT_TRUE(band.finished());
}

TEST(PageWireTest, AFramePastItsBoundOrOfNoKindIsMalformed) {
    const struct {
        const char* name;
        uint32_t kind, length;
        bool malformed;
    } rows[] = {
        {"one under the bound", uint32_t(PageMessage::Shown), 99, false},
        {"at the bound", uint32_t(PageMessage::Shown), 100, false},
        {"one over the bound", uint32_t(PageMessage::Shown), 101, true},
        {"a length near 4 GiB", uint32_t(PageMessage::BandPixels), 0xffffffffu, true},
        {"no kind", 0, 0, true},
        {"a kind between the known ones", 7, 0, true},
        {"the last kind known", uint32_t(PageMessage::PageRead), 0, false},
        {"one past it", uint32_t(PageMessage::PageRead) + 1, 0, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        PageFrameReader reader(100);
        // Bodies are sent only up to 101 bytes. The row near 4 GiB sends its header alone, so the
        // reader has to refuse it by the announced length, without waiting for the body.
        const std::string bytes = header(row.kind, row.length) + std::string(row.length <= 101 ? row.length : 0, 'x');
        reader.append(bytes.data(), bytes.size());
        const auto frame = reader.next();
        EXPECT_EQ(reader.malformed(), row.malformed);
        EXPECT_EQ(frame.has_value(), !row.malformed);
        // In the good rows the one frame sent has been taken already; in the bad rows the refusal
        // has to last.
        EXPECT_FALSE(reader.next()) << "nothing is read past a malformed frame";
    }
}

TEST(PageWireTest, APayloadNotReadExactlyIsRefused) {
    const double nan = std::numeric_limits<double>::quiet_NaN(), infinity = std::numeric_limits<double>::infinity();
    {
        // PageReader reads a payload without its header, so the header is cut off and the kind
        // given here plays no part.
        const std::string payload = PageWriter().text("abcd").frame(PageMessage::Page).substr(kFrameHeaderBytes);
        PageReader in(payload);
        // An empty text can also be a valid one, so only ok() tells a refusal from it.
        EXPECT_EQ(in.text(3), "") << "a text one over its bound";
        EXPECT_FALSE(in.ok());
    }
    {
        const std::string payload = PageWriter().text("abcd").frame(PageMessage::Page).substr(kFrameHeaderBytes);
        PageReader in(payload);
        EXPECT_EQ(in.text(4), "abcd") << "a text at its bound";
        EXPECT_TRUE(in.finished());
    }
    {
        const std::string payload = PageWriter().text("abcd").frame(PageMessage::Page).substr(kFrameHeaderBytes);
        // Without its last byte the payload still announces four characters but holds three; the
        // bound of 100 is not what fails here.
        const std::string cut = payload.substr(0, payload.size() - 1);
        PageReader in(cut);
        in.text(100);
        EXPECT_FALSE(in.ok()) << "a text longer than what is left";
    }
    {
        const std::string payload = PageWriter().number(1).number(2).frame(PageMessage::Band).substr(kFrameHeaderBytes);
        PageReader in(payload);
        in.number();
        // Reading one number of two goes well in itself; finished() also demands that nothing
        // remains.
        EXPECT_FALSE(in.finished()) << "bytes left over";
    }
    // The writer encodes these values like any other; it is the reader that must refuse them.
    for (double bad : {nan, infinity, -infinity}) {
        const std::string payload = PageWriter().real(bad).frame(PageMessage::Layout).substr(kFrameHeaderBytes);
        PageReader in(payload);
        in.real();
        EXPECT_FALSE(in.ok()) << bad;
    }
    const std::string payload = PageWriter().real(-2.5).frame(PageMessage::Layout).substr(kFrameHeaderBytes);
    PageReader in(payload);
    // Exact comparison is fine, as -2.5 has an exact binary form.
    EXPECT_EQ(in.real(), -2.5);
    EXPECT_TRUE(in.finished());
}

} // namespace
