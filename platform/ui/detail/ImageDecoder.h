#pragma once
// Decoding of PNG (through Cairo) and JPEG (through libjpeg) into premultiplied ARGB pixels, and
// the pixel size a picture declares, read from its header alone.

#include "platform/ui/Image.h"

#include <optional>

namespace platform::ui::detail {

inline constexpr long kMaximumEncodedImageBytes = 64L << 20;
// Larger pictures are refused rather than decoded.
inline constexpr int kMaximumImageSide = 8192;

std::optional<PixelBuffer> decodeImage(const std::vector<uint8_t>& bytes);

struct ImageDimensions {
    int width = 0, height = 0;
};
// The width and height of a PNG or JPEG as its header declares them, without
// decoding: nullopt for other bytes, a truncated header or a side out of bounds.
std::optional<ImageDimensions> readImageDimensions(const std::vector<uint8_t>& bytes);

} // namespace platform::ui::detail
