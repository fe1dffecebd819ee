#pragma once
// A view: a rectangle of the screen with its own layer, subviews, touch
// handling and gesture recognizers. Geometry and appearance live on the layer
// (center is the layer's position, alpha its opacity), so a view animates
// like any layer: inside View::animate a property change keeps its new model
// value at once and only the drawn value moves. Main thread only: a view
// belongs to the thread that makes it, and debug builds abort on a change
// from elsewhere.

#include "platform/ui/Color.h"
#include "platform/ui/Geometry.h"
#include "platform/ui/Layer.h"
#include "platform/ui/Responder.h"
#include "platform/ui/ViewAnimation.h"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace platform::ui {

class GestureRecognizer;
class GraphicsContext;
class ViewController;
class Window;
class View;
using ViewPtr = std::shared_ptr<View>;

enum class ContentMode { ScaleToFill, ScaleAspectFit, ScaleAspectFill, Center };

class View : public Responder, public LayerDelegate, public std::enable_shared_from_this<View> {
public:
    explicit View(const Rect& frame = {});
    ~View() override;
    View(const View&) = delete;
    View& operator=(const View&) = delete;

    template <typename T = View, typename... Args>
    static std::shared_ptr<T> make(Args&&... args) {
        return std::make_shared<T>(std::forward<Args>(args)...);
    }

    // The class name used by layouts and view-tree dumps.
    virtual std::string className() const { return "View"; }

    // Geometry (in the superview's coordinates, except bounds).
    Rect frame() const { return layer_->frame(); }
    virtual void setFrame(const Rect& frame);
    Rect bounds() const { return layer_->bounds(); }
    void setBounds(const Rect& bounds);
    Point center() const { return layer_->position(); }
    void setCenter(Point center) { layer_->setPosition(center); }
    AffineTransform transform() const { return layer_->transform(); }
    void setTransform(const AffineTransform& transform) { layer_->setTransform(transform); }

    // Appearance.
    double alpha() const { return layer_->opacity(); }
    void setAlpha(double alpha) { layer_->setOpacity(alpha); }
    bool isHidden() const { return layer_->isHidden(); }
    void setHidden(bool hidden) { layer_->setHidden(hidden); }
    Color backgroundColor() const { return layer_->backgroundColor(); }
    void setBackgroundColor(Color color) { layer_->setBackgroundColor(color); }
    void setClipsToBounds(bool clips) { layer_->setMasksToBounds(clips); }
    Color tintColor() const { return layer_->tintColor(); }
    void setTintColor(Color color) { layer_->setTintColor(color); }
    ContentMode contentMode() const { return contentMode_; }
    virtual void setContentMode(ContentMode mode);
    bool isOpaque() const { return opaque_; }
    void setOpaque(bool opaque) {
        WT_ASSERT_ON_SEQUENCE(sequence_, "View");
        opaque_ = opaque;
    }
    Layer& layer() const { return *layer_; }
    const LayerPtr& layerPointer() const { return layer_; }

    bool isUserInteractionEnabled() const { return userInteractionEnabled_; }
    void setUserInteractionEnabled(bool enabled) {
        WT_ASSERT_ON_SEQUENCE(sequence_, "View");
        userInteractionEnabled_ = enabled;
    }
    int tag() const { return tag_; }
    void setTag(int tag) {
        WT_ASSERT_ON_SEQUENCE(sequence_, "View");
        tag_ = tag;
    }
    // The name automation finds the view by (layouts use the outlet's name).
    const std::string& accessibilityIdentifier() const { return accessibilityIdentifier_; }
    void setAccessibilityIdentifier(std::string identifier) {
        WT_ASSERT_ON_SEQUENCE(sequence_, "View");
        accessibilityIdentifier_ = std::move(identifier);
    }

    // The tree.
    View* superview() const { return superview_; }
    const std::vector<ViewPtr>& subviews() const { return subviews_; }
    void addSubview(const ViewPtr& view);
    void insertSubview(const ViewPtr& view, size_t index);
    void bringSubviewToFront(const View& view);
    void removeFromSuperview();
    Window* window() const;
    bool isDescendantOf(const View* view) const;
    // Depth-first search of this view and its descendants.
    View* viewWithTag(int tag);
    View* viewWithIdentifier(const std::string& identifier);

    // Called around a change of superview (nullptr when leaving) and window.
    virtual void willMoveToSuperview(View* /*newSuperview*/) {}
    virtual void didMoveToSuperview() {}
    virtual void willMoveToWindow(Window* /*newWindow*/) {}
    virtual void didMoveToWindow() {}

    // Layout: layoutSubviews runs before the next picture after setNeedsLayout.
    virtual void layoutSubviews() {}
    void setNeedsLayout();
    // Lays out this view and every view under it that asked to be; a tree
    // where none asked is not walked (it is asked before every frame).
    void layoutIfNeeded();
    virtual Size sizeThatFits(Size size) const { return bounds().size.width > 0 ? bounds().size : size; }
    void sizeToFit();

    // Coordinates between this view and another of the same window (nullptr: the window).
    Point convertPointTo(Point point, const View* view) const;
    Point convertPointFrom(Point point, const View* view) const;
    Rect convertRectTo(const Rect& rect, const View* view) const;

    // Hit testing, in this view's coordinates. The default finds the deepest
    // visible, interactive view containing the point (later subviews first).
    virtual View* hitTest(Point point, const Event* event);
    virtual bool pointInside(Point point, const Event* event) const;

    // Gesture recognizers see touches before the view.
    void addGestureRecognizer(const std::shared_ptr<GestureRecognizer>& recognizer);
    void removeGestureRecognizer(const GestureRecognizer& recognizer);
    const std::vector<std::shared_ptr<GestureRecognizer>>& gestureRecognizers() const { return recognizers_; }

    // Makes the first responder inside this view resign; `force` ignores its refusal.
    bool endEditing(bool force);

    // The view's own drawing, in bounds coordinates, between its background
    // and subviews. What it draws is kept: a view whose drawing depends on its
    // state calls setNeedsDisplay when that state changes.
    virtual void draw(GraphicsContext& /*context*/, const Rect& /*bounds*/) {}
    void setNeedsDisplay() { layer_->setNeedsDisplay(); }

    // The controller whose root view this is, if any, is the next responder.
    Responder* nextResponder() const override;

    // Per-view values that live and die with the view (for extensions of views).
    std::shared_ptr<void> attachment(const std::string& key) const;
    void setAttachment(const std::string& key, std::shared_ptr<void> value);

    // Block animations (see ViewAnimation.h).
    static void animate(double duration, double delay, AnimationOptions options, const std::function<void()>& animations,
                        std::function<void(bool finished)> completion = {});
    static void animate(double duration, const std::function<void()>& animations,
                        std::function<void(bool finished)> completion = {}) {
        animate(duration, 0, AnimationOptions::None, animations, std::move(completion));
    }
    // Inside an animations block: how many times it plays (overrides the repeat option).
    static void setAnimationRepeatCount(float count);
    static void performWithoutAnimation(const std::function<void()>& changes);
    // A fade of the view's whole picture while `changes` runs (a change of hidden fades in or out).
    static void transition(View& view, double duration, AnimationOptions options, const std::function<void()>& changes,
                           std::function<void(bool finished)> completion = {});
    // True while a block animation that does not allow touches moves this view.
    bool isAnimatingWithoutInteraction() const;

    // LayerDelegate.
    void drawLayer(Layer& layer, GraphicsContext& context) override;

protected:
    // Makes the view's layer; subclasses may give a specialised layer.
    explicit View(const Rect& frame, LayerPtr layer);

private:
    friend class ViewController;
    void setWindowRecursively(Window* window);
    virtual Window* asWindow() { return nullptr; }

    LayerPtr layer_;
    View* superview_ = nullptr;
    std::vector<ViewPtr> subviews_;
    std::vector<std::shared_ptr<GestureRecognizer>> recognizers_;
    std::map<std::string, std::shared_ptr<void>> attachments_;
    ViewController* viewController_ = nullptr;
    std::string accessibilityIdentifier_;
    ContentMode contentMode_ = ContentMode::ScaleToFill;
    int tag_ = 0;
    bool userInteractionEnabled_ = true;
    bool opaque_ = true;
    bool needsLayout_ = false;
    bool subtreeNeedsLayout_ = false; // this view or one under it asked to be laid out
    WT_SEQUENCE_AFFINITY(sequence_);
};

} // namespace platform::ui
