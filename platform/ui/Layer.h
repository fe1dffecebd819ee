#pragma once
// A layer: one rectangle of the drawn picture with its own geometry, colour,
// contents, border, shadow, mask and sublayers. Setting a property changes
// the model at once; animations only change what is drawn (presentation()).
// Every view has a layer (its subviews' layers are its sublayers); a layer
// may also be made and added on its own. Main thread only: a layer belongs to
// the thread that makes it, and debug builds abort on a change from elsewhere.

#include "platform/ui/Animation.h"
#include "platform/ui/Color.h"
#include "platform/ui/Geometry.h"
#include "platform/ui/Image.h"
#include "platform/ui/LayerProperty.h"
#include "platform/runloop/SequenceAffinity.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace platform::ui {

class GraphicsContext;
class Layer;
using LayerPtr = std::shared_ptr<Layer>;

enum class ContentsGravity { Resize, ResizeAspect, ResizeAspectFill, Center };
enum class LineCap { Butt, Round, Square };
enum class LineJoin { Miter, Round, Bevel };

// Every animatable value of a layer, as the model holds it or as it is drawn.
struct LayerProperties {
    Rect bounds;
    Point position;
    Point anchorPoint{0.5, 0.5};
    AffineTransform transform;
    double opacity = 1;
    bool hidden = false;
    Color backgroundColor;
    double cornerRadius = 0;
    double borderWidth = 0;
    Color borderColor = Color::black();
    Color shadowColor = Color::black();
    double shadowOpacity = 0;
    Size shadowOffset{0, -3};
    double shadowRadius = 3;
    ImagePtr contents;
    // Shape layers: the visible part of the path's length, and its stroke.
    double strokeStart = 0;
    double strokeEnd = 1;
    double lineWidth = 1;
    Color strokeColor;
    Color fillColor = Color::black();
    // The frame in the superlayer's coordinates (bounding box when transformed).
    Rect frame() const;
    // The same look (contents told apart by the picture object).
    bool operator==(const LayerProperties&) const = default;
};

// Draws a layer's own content between its background and its sublayers.
class LayerDelegate {
public:
    virtual ~LayerDelegate() = default;
    virtual void drawLayer(Layer& layer, GraphicsContext& context) = 0;
};

class Layer : public std::enable_shared_from_this<Layer> {
public:
    static LayerPtr make() { return std::make_shared<Layer>(); }
    Layer();
    virtual ~Layer();
    Layer(const Layer&) = delete;
    Layer& operator=(const Layer&) = delete;

    // Geometry.
    Rect frame() const { return model_.frame(); }
    void setFrame(const Rect& frame);
    const Rect& bounds() const { return model_.bounds; }
    void setBounds(const Rect& bounds);
    Point position() const { return model_.position; }
    void setPosition(Point position);
    Point anchorPoint() const { return model_.anchorPoint; }
    void setAnchorPoint(Point anchor);
    const AffineTransform& transform() const { return model_.transform; }
    void setTransform(const AffineTransform& transform);

    // Appearance.
    double opacity() const { return model_.opacity; }
    void setOpacity(double opacity);
    bool isHidden() const { return model_.hidden; }
    void setHidden(bool hidden);
    Color backgroundColor() const { return model_.backgroundColor; }
    void setBackgroundColor(Color color);
    double cornerRadius() const { return model_.cornerRadius; }
    void setCornerRadius(double radius);
    double borderWidth() const { return model_.borderWidth; }
    void setBorderWidth(double width);
    Color borderColor() const { return model_.borderColor; }
    void setBorderColor(Color color);
    void setShadow(Color color, double opacity, Size offset, double radius);
    double shadowOpacity() const { return model_.shadowOpacity; }
    const ImagePtr& contents() const { return model_.contents; }
    void setContents(ImagePtr image);
    ContentsGravity contentsGravity() const { return contentsGravity_; }
    void setContentsGravity(ContentsGravity gravity);
    double contentsScale() const { return contentsScale_; }
    void setContentsScale(double scale);
    // Tints template contents (and is the view's tint for its drawing).
    const Color& tintColor() const { return tintColor_; }
    void setTintColor(Color color);
    bool masksToBounds() const { return masksToBounds_; }
    void setMasksToBounds(bool masks);
    // The mask's alpha cuts the layer; the mask is in the layer's coordinates.
    const LayerPtr& mask() const { return mask_; }
    void setMask(LayerPtr mask);

    // The model as set, and the values drawn now (animations applied).
    const LayerProperties& model() const { return model_; }
    LayerProperties presentation() const;
    LayerProperties presentationAt(double time) const;

    // Any animatable property, as set and as drawn now.
    AnimationValue value(LayerProperty property) const;
    AnimationValue presentationValue(LayerProperty property) const;
    // Returns false (and changes nothing) for a value of the wrong kind.
    bool setValue(LayerProperty property, const AnimationValue& value);
    // The same by key path; unset or false for an unknown key path.
    AnimationValue valueForKeyPath(const std::string& keyPath) const;
    AnimationValue presentationValueForKeyPath(const std::string& keyPath) const;
    bool setValueForKeyPath(const std::string& keyPath, const AnimationValue& value);
    static const std::vector<std::string>& animatableKeyPaths();

    // The tree.
    Layer* superlayer() const { return superlayer_; }
    const std::vector<LayerPtr>& sublayers() const { return sublayers_; }
    void addSublayer(const LayerPtr& layer);
    void insertSublayer(const LayerPtr& layer, size_t index);
    void removeFromSuperlayer();

    // Animations. Adding under a key that is in use replaces (and stops) the
    // previous one; an empty key gets a unique one.
    void addAnimation(const AnimationPtr& animation, std::string key = {});
    void removeAnimation(const std::string& key);
    void removeAllAnimations();
    AnimationPtr animationForKey(const std::string& key) const;
    std::vector<std::string> animationKeys() const;
    bool hasAnimations() const { return !animations_.empty(); }
    // The first time (platform clock, seconds) at or after `time` at which
    // what its animations show may change: `time` while one moves, infinity
    // when none will (Animation::nextChangeAfter).
    double nextAnimatedChangeAfter(double time) const;

    LayerDelegate* delegate() const { return delegate_; }
    void setDelegate(LayerDelegate* delegate);
    // Makes the delegate draw the layer's content again for the next picture
    // (what it drew is kept until then).
    void setNeedsDisplay();
    // What the delegate drew last, kept by the renderer; it is redrawn when
    // takeNeedsRedraw() says so or the size or scale changed.
    const std::shared_ptr<void>& drawingCache() const { return drawingCache_; }
    void setDrawingCache(std::shared_ptr<void> cache) {
        WT_ASSERT_ON_SEQUENCE(sequence_, "Layer");
        drawingCache_ = std::move(cache);
    }
    // Whether the delegate is to draw again for the next picture (without taking the ask).
    bool needsRedraw() const { return needsRedraw_; }
    bool takeNeedsRedraw() {
        WT_ASSERT_ON_SEQUENCE(sequence_, "Layer");
        return std::exchange(needsRedraw_, false);
    }
    // A counter that every change of a layer tree (a layer added, removed or
    // masked) and every change of a root layer's look increases; the look of
    // other layers is noted where it changes (detail/ScreenDamage.h).
    static uint64_t renderGeneration();

    struct RunningAnimation {
        std::string key;
        AnimationPtr animation;
        // What each of its property animations changes (a group's children in
        // order), as it was added.
        std::vector<LayerProperty> properties;
        double begin = 0; // absolute start time
        bool started = false;
        bool ended = false;
    };
    const std::vector<RunningAnimation>& runningAnimations() const { return animations_; }

protected:
    // Every model change of an animatable property goes through here.
    void changeProperty(LayerProperty property, const AnimationValue& newValue);
    // Something this layer draws is about to change: a window draws again
    // where its subtree is now and where it will be (the drawing cache stays).
    void willChange();

private:
    friend class AnimationEngine;
    void stopAnimation(size_t index, bool finished);
    static void treeChanged();

    LayerProperties model_;
    ContentsGravity contentsGravity_ = ContentsGravity::Resize;
    double contentsScale_ = 1;
    Color tintColor_ = Color::rgba(0, 0.478, 1);
    bool masksToBounds_ = false;
    LayerPtr mask_;
    Layer* superlayer_ = nullptr;
    std::vector<LayerPtr> sublayers_;
    std::vector<RunningAnimation> animations_;
    LayerDelegate* delegate_ = nullptr;
    std::shared_ptr<void> drawingCache_;
    bool needsRedraw_ = true;
    WT_SEQUENCE_AFFINITY(sequence_);
};

} // namespace platform::ui
