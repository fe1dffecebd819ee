// A page's bands answered from stripes of several painted at once.

#include "platform/ui/detail/BandStripes.h"
#include "platform/ui/detail/PageWire.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

using platform::ui::detail::BandStripes;
using platform::ui::detail::kBandRows;
using platform::ui::detail::kKeptBandBytes;

namespace {

struct Painted {
    uint32_t top, rows;
    bool operator==(const Painted&) const = default;
};

void PrintTo(const Painted& painted, std::ostream* out) { *out << "rows " << painted.top << "+" << painted.rows; }

// A page each of whose rows is painted in a colour of its own (its number
// plus `generation`), through the context the stripes hand over; what is
// painted is counted.
struct NumberedRows {
    uint32_t generation = 0;
    std::vector<Painted> painted;
    BandStripes stripes{[this](cairo_t* cr, uint32_t top, uint32_t rows) {
        painted.push_back({top, rows});
        for (uint32_t row = 0; row < rows; ++row) {
            const uint32_t colour = top + row + generation;
            cairo_set_source_rgb(cr, ((colour >> 16) & 0xff) / 255.0, ((colour >> 8) & 0xff) / 255.0,
                                 (colour & 0xff) / 255.0);
            cairo_rectangle(cr, 0, row, 1 << 20, 1);
            cairo_fill(cr);
        }
    }};
};

// The band's rows, each checked at its first and last pixel against the page's row it shows.
void expectBand(std::string_view pixels, uint32_t width, uint32_t index, uint32_t rows, uint32_t generation) {
    ASSERT_EQ(pixels.size(), size_t(width) * 4 * rows) << "band " << index;
    for (uint32_t row = 0; row < rows; ++row)
        for (const uint32_t x : {0u, width - 1}) {
            uint32_t pixel = 0;
            std::memcpy(&pixel, pixels.data() + (size_t(row) * width + x) * 4, 4);
            ASSERT_EQ(pixel, 0xff000000u | (index * kBandRows + row + generation))
                << "band " << index << ", row " << row << ", x " << x;
        }
}

// Five bands and 100 rows: the last stripe runs past the page's end.
constexpr uint32_t kPageRows = 5 * kBandRows + 100;

uint32_t rowsOfBand(uint32_t index) { return std::min(kBandRows, kPageRows - index * kBandRows); }

// Bands asked for out of order, back again and past the end: each is the
// page's rows, its stripe painted once while it is among the two used last.
// A stripe holds as many bands as fit in its bytes: one under, at and one
// over two bands' width, and one band wider than a stripe alone.
TEST(BandStripesTest, EachBandIsItsRowsFromAStripePaintedOnceWhileKept) {
    const std::vector<uint32_t> asked{2, 3, 1, 0, 2, 5, 4, 5, 6};
    const struct Row {
        const char* name;
        uint32_t width;
        std::vector<Painted> painted;
    } rows[] = {
        {"two bands one pixel under a stripe's bytes", uint32_t(kKeptBandBytes / (8 * kBandRows)) - 1,
         {{512, 512}, {0, 512}, {1024, 356}}},
        {"two bands at a stripe's bytes", uint32_t(kKeptBandBytes / (8 * kBandRows)),
         {{512, 512}, {0, 512}, {1024, 356}}},
        {"two bands one pixel over: a band a stripe", uint32_t(kKeptBandBytes / (8 * kBandRows)) + 1,
         {{512, 256}, {768, 256}, {256, 256}, {0, 256}, {512, 256}, {1280, 100}, {1024, 256}}},
        {"one band wider than a stripe's bytes", uint32_t(kKeptBandBytes / (4 * kBandRows)) + 1,
         {{512, 256}, {768, 256}, {256, 256}, {0, 256}, {512, 256}, {1280, 100}, {1024, 256}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        NumberedRows page;
        page.stripes.laidOut(row.width, kPageRows);
        for (const uint32_t index : asked) {
            const std::string_view pixels = page.stripes.band(index);
            if (index * kBandRows >= kPageRows) {
                EXPECT_TRUE(pixels.empty()) << "band " << index << " lies past the page's end";
                continue;
            }
            expectBand(pixels, row.width, index, rowsOfBand(index), 0);
        }
        EXPECT_EQ(page.painted, row.painted);
    }
}

// Once what the page draws changes (a picture arrived), each band kept is
// painted again alone as it is asked for, once; once the page is laid out
// again, its whole stripe, for its new size.
TEST(BandStripesTest, AKeptBandIsPaintedAgainOnceThePageChanges) {
    constexpr uint32_t kWidth = 640; // twelve bands a stripe
    ASSERT_EQ(BandStripes::bandsPerStripe(kWidth), 12u);
    NumberedRows page;
    page.stripes.laidOut(kWidth, kPageRows);
    expectBand(page.stripes.band(0), kWidth, 0, kBandRows, 0);
    expectBand(page.stripes.band(5), kWidth, 5, 100, 0);
    EXPECT_EQ(page.painted, (std::vector<Painted>{{0, kPageRows}})) << "one stripe for the whole page";

    page.generation = 7; // a picture arrived
    page.stripes.drop();
    expectBand(page.stripes.band(5), kWidth, 5, 100, 7);
    expectBand(page.stripes.band(1), kWidth, 1, kBandRows, 7);
    expectBand(page.stripes.band(5), kWidth, 5, 100, 7);
    expectBand(page.stripes.band(0), kWidth, 0, kBandRows, 7);

    page.generation = 11;
    page.stripes.laidOut(kWidth, 300);
    EXPECT_TRUE(page.stripes.band(2).empty()) << "past the end of the page as laid out now";
    expectBand(page.stripes.band(1), kWidth, 1, 300 - kBandRows, 11);
    page.stripes.laidOut(kWidth / 2, kPageRows);
    expectBand(page.stripes.band(3), kWidth / 2, 3, kBandRows, 11);
    EXPECT_EQ(page.painted, (std::vector<Painted>{{0, kPageRows},
                                                  {1280, 100},
                                                  {256, 256},
                                                  {0, 256},
                                                  {0, 300},
                                                  {0, kPageRows}}));
}

} // namespace
