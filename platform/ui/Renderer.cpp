#include "platform/ui/Renderer.h"

#include "platform/ui/Application.h"
#include "platform/ui/Device.h"
#include "platform/ui/GraphicsContext.h"
#include "platform/ui/ShapeLayer.h"
#include "platform/ui/Window.h"
#include "platform/ui/detail/AnimationEngine.h"
#include "platform/ui/detail/CairoSupport.h"
#include "platform/ui/detail/ScreenDamage.h"

#include <cairo.h>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <fstream>
#include <limits>

namespace platform::ui {

namespace {

using detail::setSourceColor;

// The scale (pixels per point) of the picture being made.
thread_local double pictureScale = 1;

// A walk that measures instead of painting: the device extent of all the
// ink it meets (the layers' geometry applied, nothing painted).
struct InkExtent {
    double edge = 1.5; // how far smoothed edges reach into the pixels around, in device units
    double x1 = INFINITY, y1 = INFINITY, x2 = -INFINITY, y2 = -INFINITY;
    bool isEmpty() const { return !(x1 < x2 && y1 < y2); }
};
thread_local InkExtent* measuring = nullptr;

// What a walk that measures may also gather: what the layers it meets put on
// the pixels, step by step, while that is known exactly; once a layer draws
// anything but pictures on whole pixels, unknown.
struct PixelsDrawn {
    double scale = 1; // of the picture the layers are drawn into
    bool known = true;
    std::vector<ScreenPainter::Drawn> steps;
};
thread_local PixelsDrawn* gathering = nullptr;

// Where a layer may put ink, in its own coordinates: its bounds, its shadow,
// a picture placed beyond its bounds and a shape's path with its stroke (a
// mitred corner reaches several line widths out).
Rect inkArea(cairo_t* cr, const Layer& layer, const LayerProperties& p) {
    double x1 = p.bounds.minX(), y1 = p.bounds.minY(), x2 = p.bounds.maxX(), y2 = p.bounds.maxY();
    const auto cover = [&](const Rect& r) {
        x1 = std::min(x1, r.minX()), y1 = std::min(y1, r.minY()), x2 = std::max(x2, r.maxX()), y2 = std::max(y2, r.maxY());
    };
    if (p.shadowOpacity > 0)
        cover(p.bounds.offsetBy(p.shadowOffset.width, p.shadowOffset.height).insetBy(-p.shadowRadius, -p.shadowRadius));
    if (p.contents) cover(detail::imageArea(*p.contents, p.bounds, layer.contentsGravity()));
    if (const auto* shape = dynamic_cast<const ShapeLayer*>(&layer); shape && !shape->path().isEmpty()) {
        double a = 0, b = 0, c = 0, d = 0;
        cairo_new_path(cr);
        detail::addPath(cr, shape->path());
        cairo_path_extents(cr, &a, &b, &c, &d);
        cairo_new_path(cr);
        const double reach = 5 * p.lineWidth;
        cover({a - reach, b - reach, c - a + 2 * reach, d - b + 2 * reach});
    }
    return {x1, y1, x2 - x1, y2 - y1};
}

// Adds the layer's ink, in device units, to the extent being measured.
void coverInk(cairo_t* cr, const Layer& layer, const LayerProperties& p, InkExtent& extent) {
    const Rect area = inkArea(cr, layer, p);
    for (const Point corner : {Point{area.minX(), area.minY()}, Point{area.maxX(), area.minY()},
                               Point{area.minX(), area.maxY()}, Point{area.maxX(), area.maxY()}}) {
        double x = corner.x, y = corner.y;
        cairo_user_to_device(cr, &x, &y);
        extent.x1 = std::min(extent.x1, x - extent.edge), extent.y1 = std::min(extent.y1, y - extent.edge);
        extent.x2 = std::max(extent.x2, x + extent.edge), extent.y2 = std::max(extent.y2, y + extent.edge);
    }
}

// Moves the origin to the layer's own coordinates (its position, transform and bounds' origin).
void placeLayer(cairo_t* cr, const LayerProperties& p) {
    cairo_translate(cr, p.position.x, p.position.y);
    if (!p.transform.isIdentity()) {
        cairo_matrix_t matrix;
        cairo_matrix_init(&matrix, p.transform.a, p.transform.b, p.transform.c, p.transform.d, p.transform.tx, p.transform.ty);
        cairo_transform(cr, &matrix);
    }
    cairo_translate(cr, -p.bounds.size.width * p.anchorPoint.x - p.bounds.origin.x,
                    -p.bounds.size.height * p.anchorPoint.y - p.bounds.origin.y);
}

bool drawsNothing(const LayerProperties& p) { return p.hidden || p.opacity <= 0.001; }

// Whether the layer may draw at some time: its model draws, or its own
// animations change what keeps it from drawing (a blink of a hidden layer,
// a pulse from no opacity), whatever they show at this moment.
bool mayDraw(const Layer& layer) {
    const auto animates = [&](LayerProperty property) {
        return std::any_of(layer.runningAnimations().begin(), layer.runningAnimations().end(), [&](const auto& running) {
            return std::find(running.properties.begin(), running.properties.end(), property) != running.properties.end();
        });
    };
    const LayerProperties& model = layer.model();
    return (!model.hidden || animates(LayerProperty::Hidden)) && (model.opacity > 0.001 || animates(LayerProperty::Opacity));
}

// A layer's look now: its model when nothing animates it (no copy made of animations' values).
LayerProperties lookAt(const Layer& layer, double now) {
    return layer.hasAnimations() ? layer.presentationAt(now) : layer.model();
}

// What a layer's delegate drew, at the picture's scale.
struct DrawingCache {
    cairo_surface_t* surface = nullptr; // null when the delegate drew nothing
    int width = 0, height = 0;
    double scale = 0;
    ~DrawingCache() {
        if (surface) cairo_surface_destroy(surface);
    }
};

// Whether the delegate's drawing puts nothing on the picture: what it drew
// for this size and scale is kept, and was nothing.
bool delegateDrawsNothing(const Layer& layer, const Rect& bounds, double scale) {
    const int width = int(std::ceil(bounds.width() * scale)), height = int(std::ceil(bounds.height() * scale));
    if (!layer.delegate() || width <= 0 || height <= 0) return true;
    const auto cache = std::static_pointer_cast<DrawingCache>(layer.drawingCache());
    return cache && !layer.needsRedraw() && !cache->surface && cache->width == width && cache->height == height &&
           cache->scale == scale;
}

// Gathers what drawContent puts on the pixels for the layer itself (its
// sublayers are gathered as they are walked), the group it opens first.
void gatherContent(cairo_t* cr, const Layer& layer, const LayerProperties& p, bool group, PixelsDrawn& drawn) {
    if (group) drawn.steps.push_back({ScreenPainter::Drawn::Kind::GroupStart, {}, p.opacity});
    const auto* shape = dynamic_cast<const ShapeLayer*>(&layer);
    const bool picturesAlone = p.backgroundColor.isClear() && !layer.masksToBounds() &&
                               (p.borderWidth <= 0 || p.borderColor.isClear()) && (!shape || shape->path().isEmpty()) &&
                               delegateDrawsNothing(layer, p.bounds, drawn.scale);
    if (!picturesAlone) {
        drawn.known = false;
        return;
    }
    if (!p.contents) return;
    // A tinted picture is drawn through a group of its own, its colour not among the steps.
    const auto placement = p.contents->renderingMode() == Image::RenderingMode::AlwaysTemplate
                               ? std::nullopt
                               : detail::wholePixelPlacement(cr, *p.contents, p.bounds, layer.contentsGravity());
    if (!placement) drawn.known = false;
    else drawn.steps.push_back({ScreenPainter::Drawn::Kind::Picture, *placement, 1});
}

// Paints the delegate's drawing, drawing it again only when it asked to be or its size changed.
void drawDelegateContent(cairo_t* cr, Layer& layer, LayerDelegate& delegate, const Rect& bounds) {
    const int width = int(std::ceil(bounds.width() * pictureScale)), height = int(std::ceil(bounds.height() * pictureScale));
    if (width <= 0 || height <= 0) return;
    auto cache = std::static_pointer_cast<DrawingCache>(layer.drawingCache());
    const bool redraw = layer.takeNeedsRedraw();
    if (redraw || !cache || cache->width != width || cache->height != height || cache->scale != pictureScale) {
        cache = std::make_shared<DrawingCache>();
        cache->width = width, cache->height = height, cache->scale = pictureScale;
        // The picture is made only once the delegate starts drawing: most delegates (views without
        // drawing of their own) draw nothing, and a cleared picture of their size is costly.
        cairo_surface_t* surface = nullptr;
        cairo_t* own = nullptr;
        GraphicsContext context([&]() -> void* {
            surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
            own = cairo_create(surface);
            cairo_scale(own, pictureScale, pictureScale);
            cairo_translate(own, -bounds.minX(), -bounds.minY());
            return own;
        });
        delegate.drawLayer(layer, context);
        if (own) cairo_destroy(own);
        if (context.drewAnything()) cache->surface = surface;
        else if (surface) cairo_surface_destroy(surface);
        layer.setDrawingCache(cache);
    }
    if (!cache->surface) return;
    cairo_save(cr);
    cairo_translate(cr, bounds.minX(), bounds.minY());
    cairo_scale(cr, 1 / pictureScale, 1 / pictureScale);
    cairo_set_source_surface(cr, cache->surface, 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_BILINEAR);
    cairo_paint(cr);
    cairo_restore(cr);
}

void roundedRect(cairo_t* cr, const Rect& rect, double radius) {
    cairo_new_path(cr);
    detail::addPath(cr, Path::roundedRect(rect, radius));
}

// Strokes only the part of the current path between the two fractions of its length.
void strokePart(cairo_t* cr, double start, double end) {
    start = std::clamp(start, 0.0, 1.0);
    end = std::clamp(end, 0.0, 1.0);
    if (end <= start) {
        cairo_new_path(cr);
        return;
    }
    if (start <= 0 && end >= 1) {
        cairo_stroke(cr);
        return;
    }
    cairo_path_t* flat = cairo_copy_path_flat(cr);
    cairo_new_path(cr);
    double total = 0;
    {
        double lastX = 0, lastY = 0, moveX = 0, moveY = 0;
        for (int i = 0; i < flat->num_data; i += flat->data[i].header.length) {
            const auto& header = flat->data[i].header;
            if (header.type == CAIRO_PATH_MOVE_TO) {
                lastX = moveX = flat->data[i + 1].point.x, lastY = moveY = flat->data[i + 1].point.y;
            } else if (header.type == CAIRO_PATH_LINE_TO || header.type == CAIRO_PATH_CLOSE_PATH) {
                const double x = header.type == CAIRO_PATH_LINE_TO ? flat->data[i + 1].point.x : moveX;
                const double y = header.type == CAIRO_PATH_LINE_TO ? flat->data[i + 1].point.y : moveY;
                total += std::hypot(x - lastX, y - lastY);
                lastX = x, lastY = y;
            }
        }
    }
    const double from = start * total, to = end * total;
    double walked = 0, lastX = 0, lastY = 0, moveX = 0, moveY = 0;
    bool drawing = false;
    for (int i = 0; i < flat->num_data; i += flat->data[i].header.length) {
        const auto& header = flat->data[i].header;
        if (header.type == CAIRO_PATH_MOVE_TO) {
            lastX = moveX = flat->data[i + 1].point.x, lastY = moveY = flat->data[i + 1].point.y;
            drawing = false;
            continue;
        }
        if (header.type != CAIRO_PATH_LINE_TO && header.type != CAIRO_PATH_CLOSE_PATH) continue;
        const double x = header.type == CAIRO_PATH_LINE_TO ? flat->data[i + 1].point.x : moveX;
        const double y = header.type == CAIRO_PATH_LINE_TO ? flat->data[i + 1].point.y : moveY;
        const double length = std::hypot(x - lastX, y - lastY);
        const double segmentStart = walked, segmentEnd = walked + length;
        if (length > 0 && segmentEnd > from && segmentStart < to) {
            const double a = std::max(0.0, (from - segmentStart) / length), b = std::min(1.0, (to - segmentStart) / length);
            const double ax = lastX + (x - lastX) * a, ay = lastY + (y - lastY) * a;
            if (!drawing || a > 0) cairo_move_to(cr, ax, ay);
            cairo_line_to(cr, lastX + (x - lastX) * b, lastY + (y - lastY) * b);
            drawing = b >= 1;
        }
        walked = segmentEnd;
        lastX = x, lastY = y;
    }
    cairo_path_destroy(flat);
    cairo_stroke(cr);
}

void drawShape(cairo_t* cr, const ShapeLayer& shape, const LayerProperties& p) {
    if (shape.path().isEmpty()) return;
    if (!p.fillColor.isClear()) {
        cairo_new_path(cr);
        detail::addPath(cr, shape.path());
        setSourceColor(cr, p.fillColor);
        cairo_fill(cr);
    }
    if (!p.strokeColor.isClear() && p.lineWidth > 0) {
        static constexpr cairo_line_cap_t caps[] = {CAIRO_LINE_CAP_BUTT, CAIRO_LINE_CAP_ROUND, CAIRO_LINE_CAP_SQUARE};
        static constexpr cairo_line_join_t joins[] = {CAIRO_LINE_JOIN_MITER, CAIRO_LINE_JOIN_ROUND, CAIRO_LINE_JOIN_BEVEL};
        cairo_new_path(cr);
        detail::addPath(cr, shape.path());
        setSourceColor(cr, p.strokeColor);
        cairo_set_line_width(cr, p.lineWidth);
        cairo_set_line_cap(cr, caps[static_cast<int>(shape.lineCap())]);
        cairo_set_line_join(cr, joins[static_cast<int>(shape.lineJoin())]);
        strokePart(cr, p.strokeStart, p.strokeEnd);
    }
}

void drawLayer(cairo_t* cr, Layer& layer, double now);

void drawContent(cairo_t* cr, Layer& layer, const LayerProperties& p, double now) {
    const Rect& bounds = p.bounds;
    if (p.shadowOpacity > 0 && !p.backgroundColor.isClear()) {
        roundedRect(cr, bounds.offsetBy(p.shadowOffset.width, p.shadowOffset.height), p.cornerRadius);
        setSourceColor(cr, p.shadowColor, p.shadowOpacity);
        cairo_fill(cr);
    }
    if (!p.backgroundColor.isClear()) {
        roundedRect(cr, bounds, p.cornerRadius);
        setSourceColor(cr, p.backgroundColor);
        cairo_fill(cr);
    }
    cairo_save(cr);
    if (layer.masksToBounds()) {
        roundedRect(cr, bounds, p.cornerRadius);
        cairo_clip(cr);
    }
    if (p.contents) {
        if (p.contents->renderingMode() == Image::RenderingMode::AlwaysTemplate)
            detail::drawTintedImage(cr, *p.contents, bounds, layer.contentsGravity(), layer.tintColor());
        else
            detail::drawImage(cr, *p.contents, bounds, layer.contentsGravity(), 1);
    }
    if (auto* shape = dynamic_cast<ShapeLayer*>(&layer)) drawShape(cr, *shape, p);
    if (LayerDelegate* delegate = layer.delegate()) drawDelegateContent(cr, layer, *delegate, bounds);
    for (const auto& sublayer : std::vector<LayerPtr>(layer.sublayers())) drawLayer(cr, *sublayer, now);
    cairo_restore(cr);
    if (p.borderWidth > 0 && !p.borderColor.isClear()) {
        roundedRect(cr, bounds.insetBy(p.borderWidth / 2, p.borderWidth / 2), std::max(0.0, p.cornerRadius - p.borderWidth / 2));
        setSourceColor(cr, p.borderColor);
        cairo_set_line_width(cr, p.borderWidth);
        cairo_stroke(cr);
    }
}

void drawLayer(cairo_t* cr, Layer& layer, double now) {
    const LayerProperties p = lookAt(layer, now);
    if (drawsNothing(p)) return;
    cairo_save(cr);
    placeLayer(cr, p);
    const LayerPtr& mask = layer.mask();
    const bool opaque = p.opacity >= 0.999;
    if (measuring) {
        // The geometry of everything under it, nothing painted.
        coverInk(cr, layer, p, *measuring);
        if (gathering) gatherContent(cr, layer, p, !opaque, *gathering);
        for (const auto& sublayer : layer.sublayers()) drawLayer(cr, *sublayer, now);
        if (gathering && !opaque) gathering->steps.push_back({ScreenPainter::Drawn::Kind::GroupEnd, {}, 1});
        if (mask) {
            if (gathering) gathering->known = false; // the mask's alpha is not among the steps
            drawLayer(cr, *mask, now);
        }
    } else if (opaque && !mask) {
        drawContent(cr, layer, p, now);
    } else {
        cairo_push_group(cr);
        drawContent(cr, layer, p, now);
        cairo_pattern_t* content = cairo_pop_group(cr);
        if (mask) {
            cairo_push_group(cr);
            drawLayer(cr, *mask, now);
            cairo_pattern_t* alpha = cairo_pop_group(cr);
            cairo_push_group(cr);
            cairo_set_source(cr, content);
            cairo_mask(cr, alpha);
            cairo_pattern_destroy(alpha);
            cairo_pattern_destroy(content);
            content = cairo_pop_group(cr);
        }
        cairo_set_source(cr, content);
        cairo_paint_with_alpha(cr, p.opacity);
        cairo_pattern_destroy(content);
    }
    cairo_restore(cr);
}

// Draws into `pixels` (made the picture's size when they are not); within
// `region` alone, the rest kept, when one is given.
void render(Size size, double scale, const std::function<void(cairo_t*)>& draw, PixelBuffer& pixels,
            const PixelRect* region = nullptr) {
    const int width = std::max(1, int(std::lround(size.width * scale)));
    const int height = std::max(1, int(std::lround(size.height * scale)));
    const int stride = cairo_format_stride_for_width(CAIRO_FORMAT_ARGB32, width);
    if (pixels.width != width || pixels.height != height || pixels.stride != stride) {
        pixels.width = width;
        pixels.height = height;
        pixels.stride = stride;
        pixels.bytes.assign(size_t(stride) * height, 0);
        region = nullptr;
    } else if (!region) {
        std::fill(pixels.bytes.begin(), pixels.bytes.end(), 0);
    } else {
        for (int y = region->y; y < region->y + region->height; ++y)
            std::memset(pixels.bytes.data() + size_t(y) * stride + size_t(region->x) * 4, 0, size_t(region->width) * 4);
    }
    cairo_surface_t* surface =
        cairo_image_surface_create_for_data(pixels.bytes.data(), CAIRO_FORMAT_ARGB32, width, height, stride);
    cairo_t* cr = cairo_create(surface);
    if (region) {
        cairo_rectangle(cr, region->x, region->y, region->width, region->height);
        cairo_clip(cr);
    }
    cairo_scale(cr, scale, scale);
    pictureScale = scale;
    draw(cr);
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    cairo_surface_destroy(surface);
}

// The screen points to draw again: the union of the areas covered.
struct Covered {
    double x1 = INFINITY, y1 = INFINITY, x2 = -INFINITY, y2 = -INFINITY;
    void cover(const std::optional<detail::ScreenExtent>& extent) {
        if (!extent) return;
        x1 = std::min(x1, extent->area.minX()), y1 = std::min(y1, extent->area.minY());
        x2 = std::max(x2, extent->area.maxX()), y2 = std::max(y2, extent->area.maxY());
    }
    // Whole pixels at `scale`, within the picture (nothing covered leaves the bounds crossed).
    PixelRect pixels(double scale, const PixelBuffer& picture) const {
        const auto within = [](double value, int limit) { return int(std::clamp(value, 0.0, double(limit))); };
        const int left = within(std::floor(x1 * scale), picture.width), top = within(std::floor(y1 * scale), picture.height);
        const int right = within(std::ceil(x2 * scale), picture.width), bottom = within(std::ceil(y2 * scale), picture.height);
        if (right <= left || bottom <= top) return {};
        return {left, top, right - left, bottom - top};
    }
};

bool sameLayer(const std::weak_ptr<Layer>& a, const std::weak_ptr<Layer>& b) {
    return !a.owner_before(b) && !b.owner_before(a);
}

// Drops an extent outside the windows painted: nothing of it is on this screen.
std::optional<detail::ScreenExtent> onScreen(std::optional<detail::ScreenExtent> extent,
                                             const std::vector<const Layer*>& roots) {
    if (extent && std::find(roots.begin(), roots.end(), extent->root) == roots.end()) return std::nullopt;
    return extent;
}

// Where a layer's subtree is drawn at `now` in a picture at `scale` (screen
// points), and, given `drawn`, what it puts on the pixels. The walk places
// the layers as drawing them does, step by step from the root, so that a
// picture lands on the very pixels the drawing puts it on.
std::optional<detail::ScreenExtent> measure(Layer& layer, double now, double scale, PixelsDrawn* drawn) {
    std::vector<const Layer*> ancestors;
    for (const Layer* above = layer.superlayer(); above; above = above->superlayer()) ancestors.push_back(above);
    // One scratch context for every measure: only its matrix is used.
    thread_local const std::unique_ptr<cairo_t, void (*)(cairo_t*)> scratch(
        [] {
            cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
            cairo_t* cr = cairo_create(surface);
            cairo_surface_destroy(surface);
            return cr;
        }(),
        cairo_destroy);
    cairo_t* cr = scratch.get();
    cairo_identity_matrix(cr);
    cairo_scale(cr, scale, scale);
    for (auto above = ancestors.rbegin(); above != ancestors.rend(); ++above) {
        const LayerProperties p = lookAt(**above, now);
        if (drawsNothing(p)) return std::nullopt;
        placeLayer(cr, p);
    }
    InkExtent extent;
    extent.edge *= scale;
    measuring = &extent;
    gathering = drawn;
    drawLayer(cr, layer, now);
    measuring = nullptr;
    gathering = nullptr;
    if (extent.isEmpty()) return std::nullopt;
    return detail::ScreenExtent{ancestors.empty() ? &layer : ancestors.back(),
                                {extent.x1 / scale, extent.y1 / scale, (extent.x2 - extent.x1) / scale,
                                 (extent.y2 - extent.y1) / scale}};
}

// An animated layer as a picture at `scale` shows it at `now`.
ScreenPainter::Moving movingAt(const std::shared_ptr<Layer>& layer, double now, double scale,
                               const std::vector<const Layer*>& roots) {
    PixelsDrawn drawn{scale};
    auto extent = onScreen(measure(*layer, now, scale, &drawn), roots);
    return {layer, layer->presentationAt(now), std::move(extent),
            drawn.known ? std::optional(std::move(drawn.steps)) : std::nullopt};
}

// Every animated layer with its look and where it is drawn now, in the order the animation engine keeps them.
std::vector<ScreenPainter::Moving> movingLayers(const std::vector<const Layer*>& roots, double now, double scale) {
    std::vector<ScreenPainter::Moving> moving;
    for (const auto& layer : AnimationEngine::shared().animatedLayers()) moving.push_back(movingAt(layer, now, scale, roots));
    return moving;
}

// Whether an animated layer puts the same pixels on the screen in two frames:
// drawn nowhere in both, the same look in the same place, or the same steps
// known exactly in the same window.
bool drawsTheSame(const ScreenPainter::Moving& was, const ScreenPainter::Moving& now) {
    if (was.extent.has_value() != now.extent.has_value()) return false;
    if (!now.extent) return true;
    if (was.shown == now.shown && was.extent->area == now.extent->area) return true;
    return was.drawn && was.drawn == now.drawn && was.extent->root == now.extent->root;
}

// Where the moving layers whose look or place changed between two frames
// were and are, and where those that stopped or started moving were and are.
void coverMoving(const std::vector<ScreenPainter::Moving>& before, const std::vector<ScreenPainter::Moving>& now,
                 Covered& covered) {
    for (const auto& moving : now) {
        const auto was = std::find_if(before.begin(), before.end(),
                                      [&](const ScreenPainter::Moving& m) { return sameLayer(m.layer, moving.layer); });
        if (was != before.end() && drawsTheSame(*was, moving)) continue;
        covered.cover(moving.extent);
        if (was != before.end()) covered.cover(was->extent);
    }
    for (const auto& moving : before)
        if (std::none_of(now.begin(), now.end(), [&](const ScreenPainter::Moving& m) { return sameLayer(m.layer, moving.layer); }))
            covered.cover(moving.extent);
}

PixelBuffer render(Size size, double scale, const std::function<void(cairo_t*)>& draw) {
    PixelBuffer pixels;
    render(size, scale, draw, pixels);
    return pixels;
}

cairo_status_t appendBytes(void* closure, const unsigned char* data, unsigned int length) {
    static_cast<std::vector<uint8_t>*>(closure)->insert(static_cast<std::vector<uint8_t>*>(closure)->end(), data,
                                                         data + length);
    return CAIRO_STATUS_SUCCESS;
}

} // namespace

PixelBuffer Renderer::renderScreen(double scale) {
    PixelBuffer pixels;
    renderScreen(scale, pixels);
    return pixels;
}

void Renderer::renderScreen(double scale, PixelBuffer& pixels) {
    const double now = Animation::currentTime();
    auto windows = Application::shared().windows();
    for (auto& window : windows) window->layoutIfNeeded();
    render(Screen::bounds().size, scale, [&](cairo_t* cr) {
        cairo_set_source_rgb(cr, 0, 0, 0);
        cairo_paint(cr);
        for (auto& window : windows) drawLayer(cr, window->layer(), now);
    }, pixels);
}

PixelRect ScreenPainter::paint(double scale, PixelBuffer& pixels) {
    const double now = Animation::currentTime();
    auto windows = Application::shared().windows();
    for (auto& window : windows) window->layoutIfNeeded();
    std::vector<const Layer*> roots;
    for (const auto& window : windows) roots.push_back(&window->layer());
    const uint64_t generation = Layer::renderGeneration();
    const Size size = Screen::bounds().size;
    const auto drawWindows = [&](cairo_t* cr) {
        cairo_set_source_rgb(cr, 0, 0, 0);
        cairo_paint(cr);
        for (auto& window : windows) drawLayer(cr, window->layer(), now);
    };
    auto& damage = detail::ScreenDamage::shared();
    std::vector<detail::Damage> changed;
    const bool noted = damage.collect(damageSeen_, changed);
    damageSeen_ = damage.latest();
    damage.painted(roots);
    std::vector<Moving> moving = movingLayers(roots, now, scale);
    paintedAt_ = now;
    const int width = std::max(1, int(std::lround(size.width * scale)));
    const int height = std::max(1, int(std::lround(size.height * scale)));
    if (!noted || generation != generation_ || roots != roots_ || scale != scale_ || pixels.width != width ||
        pixels.height != height) {
        render(size, scale, drawWindows, pixels);
        moving_ = std::move(moving);
        generation_ = generation;
        roots_ = std::move(roots);
        scale_ = scale;
        return {0, 0, pixels.width, pixels.height};
    }
    Covered covered;
    coverMoving(moving_, moving, covered);
    moving_ = std::move(moving);
    for (const auto& change : changed) {
        covered.cover(onScreen(change.before, roots));
        if (const auto layer = change.layer.lock()) covered.cover(onScreen(detail::screenExtent(*layer, now), roots));
    }
    const PixelRect region = covered.pixels(scale, pixels);
    if (!region.isEmpty()) render(size, scale, drawWindows, pixels, &region);
    return region;
}

double ScreenPainter::nextChangeInSight(double frameInterval) const {
    const auto inSight = [&](const Moving& moving, const Layer& layer) {
        if (moving.extent) return true;
        const Layer* root = &layer;
        for (const Layer* above = &layer; above; above = above->superlayer()) {
            if (!mayDraw(*above)) return false;
            root = above;
        }
        return std::find(roots_.begin(), roots_.end(), root) != roots_.end();
    };
    // The answers that cost nothing first: a layer looked ahead at is looked
    // at no further than the soonest of them (while another layer moves
    // every frame, not at all).
    double next = std::numeric_limits<double>::infinity();
    std::vector<std::pair<const Moving*, std::shared_ptr<Layer>>> lookAhead;
    for (const auto& moving : moving_) {
        auto layer = moving.layer.lock();
        if (!layer || !inSight(moving, *layer)) continue;
        const double change = layer->nextAnimatedChangeAfter(paintedAt_);
        if (change <= paintedAt_ && moving.drawn) lookAhead.emplace_back(&moving, std::move(layer));
        else next = std::min(next, change);
    }
    for (const auto& [moving, layer] : lookAhead) next = firstFrameDrawnOtherwise(*moving, layer, frameInterval, next);
    return next;
}

double ScreenPainter::firstFrameDrawnOtherwise(const Moving& painted, const std::shared_ptr<Layer>& layer,
                                               double frameInterval, double before) const {
    for (int frame = 1; frame <= kLookAheadFrames; ++frame) {
        const double at = paintedAt_ + frame * frameInterval;
        if (at >= before) return before;
        if (!drawsTheSame(painted, movingAt(layer, at, scale_, roots_))) return at;
        // Nothing moves from here on (for good, or until a picture of its own time): nothing to look at till then.
        if (const double change = layer->nextAnimatedChangeAfter(at); change > at) return std::min(change, before);
    }
    return std::min(before, paintedAt_ + kLookAheadFrames * frameInterval);
}

namespace detail {

std::optional<ScreenExtent> screenExtent(Layer& layer, double now) { return measure(layer, now, 1, nullptr); }

} // namespace detail

PixelBuffer Renderer::renderView(View& view, double scale) {
    view.layoutIfNeeded();
    const double now = Animation::currentTime();
    const LayerProperties p = view.layer().presentationAt(now);
    return render(p.bounds.size, scale, [&](cairo_t* cr) {
        // The view at the origin, without its own position and transform.
        cairo_translate(cr, -p.bounds.origin.x, -p.bounds.origin.y);
        LayerProperties local = p;
        if (p.hidden || p.opacity <= 0.001) return;
        cairo_push_group(cr);
        drawContent(cr, view.layer(), local, now);
        cairo_pop_group_to_source(cr);
        cairo_paint_with_alpha(cr, p.opacity);
    });
}

PixelBuffer Renderer::renderLayer(Layer& layer, Size size, double scale) {
    const double now = Animation::currentTime();
    return render(size, scale, [&](cairo_t* cr) { drawLayer(cr, layer, now); });
}

std::vector<uint8_t> Renderer::encodePNG(const PixelBuffer& pixels) {
    std::vector<uint8_t> bytes;
    auto* data = const_cast<unsigned char*>(pixels.data());
    cairo_surface_t* surface =
        cairo_image_surface_create_for_data(data, CAIRO_FORMAT_ARGB32, pixels.width, pixels.height, pixels.stride);
    cairo_surface_write_to_png_stream(surface, appendBytes, &bytes);
    cairo_surface_destroy(surface);
    return bytes;
}

bool Renderer::writePNG(const PixelBuffer& pixels, const std::string& path) {
    const auto bytes = encodePNG(pixels);
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return !bytes.empty() && bool(out);
}

Color Renderer::pixel(const PixelBuffer& pixels, int x, int y) {
    if (x < 0 || y < 0 || x >= pixels.width || y >= pixels.height) return {};
    uint32_t value;
    std::memcpy(&value, pixels.data() + size_t(y) * pixels.stride + size_t(x) * 4, 4);
    const double a = double(value >> 24) / 255.0;
    if (a == 0) return {};
    auto channel = [&](int shift) { return std::min(1.0, double((value >> shift) & 0xff) / 255.0 / a); };
    return {channel(16), channel(8), channel(0), a};
}

} // namespace platform::ui
