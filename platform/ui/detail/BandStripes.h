#pragma once
// A page's bands, painted a stripe of several at a time in the page process.
// Drawing the page walks every element of it, and measures the boxes of its
// long inline elements again, however few rows are drawn: one walk for a
// stripe of bands costs about what one walk for one band did, and the bands
// after the first are answered from its pixels. Stripes are aligned to their
// own height, so a first showing (the bands from the top down) is one
// stripe. The two stripes used last are kept: the view asks for at most a
// stripe's worth of bands around what it shows, outwards below and above
// alternately, and those lie in at most two stripes, whichever way the
// reader scrolls. A picture arriving changes what is drawn without a new
// layout, and pictures may come between every two bands the view asks for:
// a band asked for then is painted again alone, at the cost of one band,
// where its whole stripe painted again for each picture would cost a
// stripe's pixels for every band.

#include <cairo.h>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

namespace platform::ui::detail {

class BandStripes {
public:
    // A stripe holds at most the bytes of pixels the view keeps (kKeptBandBytes), and one
    // band however wide it is.
    static uint32_t bandsPerStripe(uint32_t widthPixels);

    // Paints the page's rows from `top` on into `cr`, whose origin is row `top` and whose clip holds `rows` rows.
    using Paint = std::function<void(cairo_t* cr, uint32_t top, uint32_t rows)>;
    explicit BandStripes(Paint paint) : paint_(std::move(paint)) {}

    // The page was laid out again, this many pixels wide and high: nothing kept is shown again.
    void laidOut(uint32_t widthPixels, uint32_t heightPixels);
    // What the page draws changed, its layout the same: each band kept is painted again when
    // next asked for.
    void drop();
    // The pixels of band `index`, row after row without padding (kBandRows of them,
    // fewer at the page's end), its stripe painted first unless kept; valid until the next
    // call. Empty past the page's end.
    std::string_view band(uint32_t index);

private:
    using SurfaceOwner = std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)>;
    struct Stripe {
        SurfaceOwner surface{nullptr, cairo_surface_destroy};
        uint32_t index = 0;
        bool held = false;       // painted for the page as laid out now
        std::vector<bool> fresh; // each of its bands, painted since what the page draws last changed
        uint64_t used = 0;       // when it was last asked for
    };
    Stripe& paintStripe(uint32_t index);
    // The stripe's rows from `firstRow` on.
    void paint(Stripe& stripe, uint32_t firstRow, uint32_t rows);

    Paint paint_;
    uint32_t widthPixels_ = 0, heightPixels_ = 0;
    Stripe kept_[2];
    uint64_t asked_ = 0;
};

} // namespace platform::ui::detail
