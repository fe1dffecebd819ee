#pragma once
// Off-screen pictures of the view tree: the visible windows back to front,
// or one view, drawn as they look now (animations applied) at a scale in
// pixels per point, into premultiplied ARGB pixels; and PNG files of them.

#include "platform/ui/Color.h"
#include "platform/ui/Image.h"
#include "platform/ui/Layer.h"
#include "platform/ui/detail/ScaledCopies.h"
#include "platform/ui/detail/ScreenDamage.h"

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
// where it changed. A change of a layer tree (a layer added or removed) or of
// a window's own look draws the whole screen; a change of another layer's
// look (detail/ScreenDamage.h) draws again where its subtree was and where it
// is; and each animated layer drawn on the screen (not hidden, not under a
// hidden ancestor, not transparent) is set against its look and place in the
// last picture, and drawn again where it was and where it is when either
// changed. Animations nobody can see draw nothing, and with nothing moving a
// frame measures the animated layers alone and draws nothing.
// Main thread only, as layers are.
class ScreenPainter {
public:
    // Brings `pixels` up to date with the screen at `scale`; the part drawn
    // again, empty when nothing changed.
    PixelRect paint(double scale, PixelBuffer& pixels);
    // The next paint draws the whole screen (what the pixels went to was lost).
    void invalidate() { generation_ = 0; }
    // When what is seen may change next by an animation the last paint
    // found (platform clock, seconds): the next picture of a frame-by-frame
    // one, infinity for none; while one moves, the first frame of the
    // cadence (`frameInterval` apart from the paint) at which it draws other
    // pixels, where what it draws is known exactly (a picture moved by parts
    // of a pixel draws the same pixels), else the paint's own time. Only
    // animations in sight count: their layer is drawn, or would be by the
    // model values of it and its superlayers in a window shown (a fade in
    // from nothing draws nothing at first). The animations of hidden views
    // do not.
    double nextChangeInSight(double frameInterval) const;

    // One step of what a layer's subtree puts on the pixels: a picture on
    // whole pixels, or the start (at its opacity) or end of a group drawn
    // translucent.
    struct Drawn {
        enum class Kind { Picture, GroupStart, GroupEnd } kind = Kind::Picture;
        detail::PicturePlacement picture;
        double opacity = 1;
        bool operator==(const Drawn&) const = default;
    };
    // An animated layer as a frame found it.
    struct Moving {
        std::weak_ptr<Layer> layer;
        LayerProperties shown;
        // The screen points its subtree covers (none when it is not drawn).
        std::optional<detail::ScreenExtent> extent;
        // What its subtree puts on the pixels, where that is known exactly:
        // while each layer in it draws nothing or pictures alone on whole
        // pixels (no colour, border, shape, clip, mask or drawing of its own).
        // Two frames alike here draw the same pixels, whatever part of a
        // pixel the layer moved by.
        std::optional<std::vector<Drawn>> drawn;
    };

    // How far ahead a moving picture is looked at, in frames: one that
    // draws the same pixels for longer wakes a frame then and looks again.
    static constexpr int kLookAheadFrames = 120;

private:
    // The first frame after the paint at which the layer draws other pixels
    // than `painted`, if sooner than `before` (else `before`).
    double firstFrameDrawnOtherwise(const Moving& painted, const std::shared_ptr<Layer>& layer, double frameInterval,
                                    double before) const;

    uint64_t generation_ = 0;
    uint64_t damageSeen_ = 0; // the last change of a look this painter drew
    double scale_ = 0;
    double paintedAt_ = 0;
    std::vector<const Layer*> roots_; // the windows' layers drawn, by address only
    std::vector<Moving> moving_;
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
