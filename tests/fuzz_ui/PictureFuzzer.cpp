// Arbitrary bytes as a PNG or JPEG picture: a picture whose pixels fill its
// size, or nothing, never a crash.

#include "platform/ui/Image.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    const std::vector<uint8_t> data(bytes, bytes + size);
    auto image = platform::ui::Image::fromEncoded(data);
    if (image) {
        const auto& pixels = *image->pixels();
        if (pixels.width <= 0 || pixels.height <= 0 || pixels.bytes.size() < size_t(pixels.stride) * pixels.height)
            std::abort();
    }
    return 0;
}
