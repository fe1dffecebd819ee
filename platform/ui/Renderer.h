#pragma once
// Off-screen pictures of the view tree: the visible windows back to front,
// or one view, drawn as they look now (animations applied) at a scale in
// pixels per point, into premultiplied ARGB pixels; and PNG files of them.

#include "platform/ui/Color.h"
#include "platform/ui/Image.h"

#include <optional>
#include <string>
#include <vector>

namespace platform::ui {

class View;
class Layer;

class Renderer {
public:
    // The whole screen of the current device profile.
    static PixelBuffer renderScreen(double scale);
    // The same into `pixels`, whose memory is reused when the size is unchanged
    // (for drawing frame after frame without allocating).
    static void renderScreen(double scale, PixelBuffer& pixels);
    // One view (its bounds) alone, over a transparent background.
    static PixelBuffer renderView(View& view, double scale);
    static PixelBuffer renderLayer(Layer& layer, Size size, double scale);

    static std::vector<uint8_t> encodePNG(const PixelBuffer& pixels);
    static bool writePNG(const PixelBuffer& pixels, const std::string& path);
    // The colour of one pixel (straight alpha); clear outside the picture.
    static Color pixel(const PixelBuffer& pixels, int x, int y);
};

} // namespace platform::ui
