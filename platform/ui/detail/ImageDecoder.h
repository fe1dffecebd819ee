#pragma once
// Decoding of PNG (through Cairo) and JPEG (through libjpeg) into premultiplied ARGB pixels.

#include "platform/ui/Image.h"

#include <optional>

namespace platform::ui::detail {

inline constexpr long kMaximumEncodedImageBytes = 64L << 20;
// Larger pictures are refused rather than decoded.
inline constexpr int kMaximumImageSide = 8192;

std::optional<PixelBuffer> decodeImage(const std::vector<uint8_t>& bytes);

} // namespace platform::ui::detail
