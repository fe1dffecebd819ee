#pragma once
// Off-screen pictures of the view tree: the visible windows back to front,
// or one view, drawn as they look now (animations applied) at a scale in
// pixels per point, into premultiplied ARGB pixels; and PNG files of them.

#include "platform/ui/Color.h"
#include "platform/ui/Image.h"
#include "platform/ui/Layer.h"

#include <optional>
#include <string>
#include <vector>

namespace platform::ui {

class View;

// A rectangle of a picture's pixels.
struct PixelRect {
    int x = 0, y = 0, width = 0, height = 0;
    bool isEmpty() const { return width <= 0 || height <= 0; }
    bool operator==(const PixelRect&) const = default;
};

// The screen drawn frame after frame into one buffer, and drawn again only
// where it changed. Any change of a layer's model (Layer::renderGeneration)
// draws the whole screen; otherwise only animations (added, running or
// ended) change the picture, and only those of layers that were drawn (not hidden, not under a hidden
// ancestor, not transparent) and on the screen: each such layer's look now
// is set against its look in the last picture, and the pixels its subtree
// covered then and covers now are drawn again, the rest kept. With nothing
// moving, a frame costs one walk of the layers and draws nothing.
// Main thread only, as layers are.
class ScreenPainter {
public:
    // Brings `pixels` up to date with the screen at `scale`; the part drawn
    // again, empty when nothing changed.
    PixelRect paint(double scale, PixelBuffer& pixels);
    // The next paint draws the whole screen (what the pixels went to was lost).
    void invalidate() { generation_ = 0; }

    // A moving layer as one walk of the screen found it.
    struct Moving {
        const Layer* layer = nullptr; // told apart by address only, never reached
        LayerProperties shown;
        // The device pixels its subtree covers (empty when it was not drawn).
        double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
        bool drawn = false;
    };

private:
    uint64_t generation_ = 0;
    double scale_ = 0;
    std::vector<Moving> moving_; // in the order the last walk met them
};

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
