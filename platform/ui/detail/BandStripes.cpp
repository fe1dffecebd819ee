#include "platform/ui/detail/BandStripes.h"

#include "platform/ui/detail/PagePainter.h"
#include "platform/ui/detail/PageWire.h"

#include <algorithm>
#include <sys/mman.h>
#include <utility>

namespace platform::ui::detail {

namespace {

struct Mapping {
    void* pixels;
    size_t bytes;
};

const cairo_user_data_key_t kMappingKey{};

void unmap(void* mapping) {
    const auto* owned = static_cast<Mapping*>(mapping);
    munmap(owned->pixels, owned->bytes);
    delete owned;
}

// A surface over pixels mapped with all their pages made at once: a stripe's
// thousands of fresh pages, each made by a fault as it is first painted,
// cost more than painting the stripe did. Null when there is no room.
cairo_surface_t* surfaceOfMappedPixels(int width, int height) {
    const int stride = cairo_format_stride_for_width(CAIRO_FORMAT_ARGB32, width);
    const size_t bytes = size_t(stride) * size_t(height);
    void* pixels = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
    if (pixels == MAP_FAILED) return nullptr;
    auto* mapping = new Mapping{pixels, bytes};
    cairo_surface_t* surface = cairo_image_surface_create_for_data(static_cast<unsigned char*>(pixels),
                                                                   CAIRO_FORMAT_ARGB32, width, height, stride);
    if (cairo_surface_set_user_data(surface, &kMappingKey, mapping, unmap) != CAIRO_STATUS_SUCCESS) {
        unmap(mapping);
        cairo_surface_destroy(surface);
        return nullptr;
    }
    return surface;
}

} // namespace

uint32_t BandStripes::bandsPerStripe(uint32_t widthPixels) {
    const size_t bandBytes = std::max<size_t>(1, size_t(widthPixels) * 4 * kBandRows);
    return uint32_t(std::max<size_t>(1, kKeptBandBytes / bandBytes));
}

// The surfaces stay for the next stripes: fresh memory costs more than painting into it.
void BandStripes::laidOut(uint32_t widthPixels, uint32_t heightPixels) {
    widthPixels_ = widthPixels;
    heightPixels_ = heightPixels;
    for (Stripe& stripe : kept_) stripe.held = false;
}

void BandStripes::drop() {
    for (Stripe& stripe : kept_) std::fill(stripe.fresh.begin(), stripe.fresh.end(), false);
}

std::string_view BandStripes::band(uint32_t index) {
    const uint64_t top = uint64_t(index) * kBandRows;
    if (top >= heightPixels_) return {};
    const uint32_t perStripe = bandsPerStripe(widthPixels_);
    const uint32_t stripeIndex = index / perStripe, inStripe = index % perStripe;
    const auto rows = uint32_t(std::min<uint64_t>(kBandRows, heightPixels_ - top));
    auto kept = std::find_if(std::begin(kept_), std::end(kept_),
                             [&](const Stripe& stripe) { return stripe.held && stripe.index == stripeIndex; });
    Stripe& stripe = kept != std::end(kept_) ? *kept : paintStripe(stripeIndex);
    if (!stripe.fresh[inStripe]) {
        paint(stripe, inStripe * kBandRows, rows);
        stripe.fresh[inStripe] = true;
    }
    stripe.used = ++asked_;
    // 32-bit pixels need no padding at the end of a row.
    const size_t rowBytes = size_t(widthPixels_) * 4;
    if (size_t(cairo_image_surface_get_stride(stripe.surface.get())) != rowBytes) return {};
    const auto* pixels = reinterpret_cast<const char*>(cairo_image_surface_get_data(stripe.surface.get()));
    return {pixels + size_t(inStripe) * kBandRows * rowBytes, rows * rowBytes};
}

// Into a stripe not held for this layout, the one used last (its surface likely of the size
// wanted, and the other then needs none), else the one used longest ago; its surface is
// kept while it has the size a stripe of this page takes.
BandStripes::Stripe& BandStripes::paintStripe(uint32_t index) {
    const auto rank = [](const Stripe& stripe) {
        return std::pair(stripe.held, stripe.held ? stripe.used : ~stripe.used);
    };
    Stripe& stripe = *std::min_element(std::begin(kept_), std::end(kept_),
                                       [&](const Stripe& a, const Stripe& b) { return rank(a) < rank(b); });
    const uint32_t perStripe = bandsPerStripe(widthPixels_);
    const uint64_t stripeRows = uint64_t(perStripe) * kBandRows, top = index * stripeRows;
    const auto height = int(std::min<uint64_t>(stripeRows, heightPixels_));
    if (!stripe.surface || cairo_image_surface_get_width(stripe.surface.get()) != int(widthPixels_) ||
        cairo_image_surface_get_height(stripe.surface.get()) != height) {
        stripe.surface.reset(); // let go of before the next is made
        stripe.surface.reset(surfaceOfMappedPixels(int(widthPixels_), height));
        if (!stripe.surface) pageOutOfMemory();
    }
    stripe.index = index;
    stripe.held = true;
    paint(stripe, 0, uint32_t(std::min<uint64_t>(stripeRows, heightPixels_ - top)));
    stripe.fresh.assign(perStripe, true);
    return stripe;
}

void BandStripes::paint(Stripe& stripe, uint32_t firstRow, uint32_t rows) {
    cairo_t* cr = cairo_create(stripe.surface.get());
    cairo_rectangle(cr, 0, firstRow, widthPixels_, rows);
    cairo_clip(cr);
    cairo_translate(cr, 0, firstRow);
    paint_(cr, uint32_t(uint64_t(stripe.index) * bandsPerStripe(widthPixels_) * kBandRows + firstRow), rows);
    const bool failed = cairo_status(cr) == CAIRO_STATUS_NO_MEMORY;
    cairo_destroy(cr);
    if (failed) pageOutOfMemory();
    cairo_surface_flush(stripe.surface.get());
}

} // namespace platform::ui::detail
