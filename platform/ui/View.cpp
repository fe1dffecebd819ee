/*
 * Keeps a tree of views in step with a parallel tree of layers, which hold the geometry. Parents
 * own their subviews through shared pointers, while subviews point back with raw ones that must be
 * cleared on removal or destruction. The window is not stored but found by walking up the
 * superviews, so the order of linking and notifying matters in moves. Layout requests mark a path
 * up to the root, and a later pass follows those marks down. Coordinate conversion and hit testing
 * both build on one view-to-superview transform.
 */
#include "platform/ui/View.h"

#include "platform/ui/GestureRecognizer.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/Window.h"
#include "platform/ui/detail/FramePacer.h"

#include <algorithm>

namespace platform::ui {

View::View(const Rect& frame) : View(frame, Layer::make()) {}

View::View(const Rect& frame, LayerPtr layer) : layer_(std::move(layer)) {
    layer_->setDelegate(this);
    layer_->setFrame(frame);
}

// Subviews, recognizers and the layer can outlive this view through other owners, so their raw
// pointers back to it are cleared.
View::~View() {
    layer_->setDelegate(nullptr);
    for (auto& subview : subviews_) subview->superview_ = nullptr;
    for (auto& recognizer : recognizers_) recognizer->attachedTo(nullptr);
}

void View::setFrame(const Rect& frame) {
    WT_ASSERT_ON_SEQUENCE(sequence_, "View");
    layer_->setFrame(frame);
    setNeedsLayout();
}

void View::setBounds(const Rect& bounds) {
    WT_ASSERT_ON_SEQUENCE(sequence_, "View");
    layer_->setBounds(bounds);
    setNeedsLayout();
}

void View::setContentMode(ContentMode mode) {
    WT_ASSERT_ON_SEQUENCE(sequence_, "View");
    contentMode_ = mode;
    // Indexed by the mode's numeric value, so the order here must match ContentMode's.
    static constexpr ContentsGravity gravities[] = {ContentsGravity::Resize, ContentsGravity::ResizeAspect,
                                                    ContentsGravity::ResizeAspectFill, ContentsGravity::Center};
    layer_->setContentsGravity(gravities[static_cast<int>(mode)]);
}

void View::addSubview(const ViewPtr& view) { insertSubview(view, subviews_.size()); }

void View::insertSubview(const ViewPtr& view, size_t index) {
    WT_ASSERT_ON_SEQUENCE(sequence_, "View");
    // Refusing the view itself and its ancestors keeps the tree free of cycles.
    if (!view || view.get() == this || isDescendantOf(view.get())) return;
    auto keep = view;
    Window* newWindow = window();
    if (view->superview_ != this) view->willMoveToSuperview(this);
    if (view->window() != newWindow) view->willMoveToWindow(newWindow);
    // Read before the view is unlinked, since window() follows superview_.
    const Window* oldWindow = view->window();
    if (view->superview_) {
        auto& siblings = view->superview_->subviews_;
        siblings.erase(std::remove(siblings.begin(), siblings.end(), view), siblings.end());
    }
    // Clamped after the removal, which may have shortened this very list. Moving A to index 3 in
    // [A, B, C] leaves two views, so 3 becomes 2 and the result is [B, C, A].
    index = std::min(index, subviews_.size());
    subviews_.insert(subviews_.begin() + static_cast<long>(index), view);
    view->superview_ = this;
    // The subview's layer sits among this layer's sublayers in the same order.
    size_t layerIndex = layer_->sublayers().size();
    // The layer may have sublayers that belong to no view, so a view's index is not its layer's
    // index. The next sibling's layer is looked up instead; the last subview goes above
    // everything.
    if (index + 1 < subviews_.size()) {
        const auto& sublayers = layer_->sublayers();
        const auto next = std::find(sublayers.begin(), sublayers.end(), subviews_[index + 1]->layer_);
        layerIndex = static_cast<size_t>(next - sublayers.begin());
    }
    layer_->insertSublayer(view->layer_, layerIndex);
    view->didMoveToSuperview();
    // Runs once the view is linked, so that window() already gives the new window inside
    // didMoveToWindow().
    if (oldWindow != newWindow) view->setWindowRecursively(newWindow);
    // Also marks the path above a subtree that was waiting for layout while detached; otherwise
    // the layout pass would not reach it.
    setNeedsLayout();
}

void View::bringSubviewToFront(const View& view) {
    WT_ASSERT_ON_SEQUENCE(sequence_, "View");
    for (size_t i = 0; i < subviews_.size(); ++i)
        if (subviews_[i].get() == &view) {
            // Erasing could release the last reference, and `view` with it.
            auto keep = subviews_[i];
            subviews_.erase(subviews_.begin() + static_cast<long>(i));
            subviews_.push_back(keep);
            layer_->addSublayer(keep->layer_);
            return;
        }
}

void View::removeFromSuperview() {
    WT_ASSERT_ON_SEQUENCE(sequence_, "View");
    View* parent = superview_;
    if (!parent) return;
    // The parent's list may hold the last reference, and the callbacks after the erase still need
    // this view.
    auto keep = shared_from_this();
    // Done while the view is still in the tree, and forced, so that a delegate's refusal cannot
    // leave the first responder in a detached subtree.
    if (Responder::firstResponder()) endEditing(true);
    Window* oldWindow = window();
    willMoveToSuperview(nullptr);
    if (oldWindow) willMoveToWindow(nullptr);
    auto& siblings = parent->subviews_;
    siblings.erase(std::remove(siblings.begin(), siblings.end(), keep), siblings.end());
    superview_ = nullptr;
    layer_->removeFromSuperlayer();
    didMoveToSuperview();
    if (oldWindow) setWindowRecursively(nullptr);
}

void View::setWindowRecursively(Window* window) {
    didMoveToWindow();
    for (auto& subview : subviews_) {
        if (window != subview->window()) subview->willMoveToWindow(window);
        subview->setWindowRecursively(window);
    }
}

Window* View::window() const {
    for (const View* view = this; view; view = view->superview_)
        if (Window* window = const_cast<View*>(view)->asWindow()) return window;
    return nullptr;
}

bool View::isDescendantOf(const View* view) const {
    for (const View* v = this; v; v = v->superview_)
        if (v == view) return true;
    return false;
}

// Depth first, this view before its subviews and those from back to front; the first match wins.
View* View::viewWithTag(int tag) {
    if (tag_ == tag) return this;
    for (auto& subview : subviews_)
        if (View* found = subview->viewWithTag(tag)) return found;
    return nullptr;
}

View* View::viewWithIdentifier(const std::string& identifier) {
    if (accessibilityIdentifier_ == identifier) return this;
    for (auto& subview : subviews_)
        if (View* found = subview->viewWithIdentifier(identifier)) return found;
    return nullptr;
}

void View::setNeedsLayout() {
    WT_ASSERT_ON_SEQUENCE(sequence_, "View");
    needsLayout_ = true;
    // Up to a view already marked: its superviews are too.
    for (View* view = this; view && !view->subtreeNeedsLayout_; view = view->superview_)
        view->subtreeNeedsLayout_ = true;
    detail::FramePacer::requestFrame(); // layout runs as a frame is drawn
}

void View::layoutIfNeeded() {
    WT_ASSERT_ON_SEQUENCE(sequence_, "View");
    if (!subtreeNeedsLayout_) return;
    // Cleared first: a layout below that asks again marks it anew for the next frame.
    subtreeNeedsLayout_ = false;
    if (needsLayout_) {
        needsLayout_ = false;
        layoutSubviews();
    }
    // This view goes first because its layout may set the subviews' frames. The loop runs over a
    // copy, which keeps the subviews alive and the iteration valid if a layout adds or removes
    // some.
    for (auto& subview : std::vector<ViewPtr>(subviews_)) subview->layoutIfNeeded();
}

void View::sizeToFit() {
    // The current size is offered as the limit; the origin stays as the size changes.
    const Size size = sizeThatFits(bounds().size);
    const Rect current = frame();
    setFrame({current.origin, size});
}

namespace {
// The transform from a view's bounds coordinates to its superview's.
AffineTransform toSuperview(const View& view) {
    const Layer& layer = view.layer();
    const Rect& bounds = layer.bounds();
    const Point anchor{bounds.size.width * layer.anchorPoint().x, bounds.size.height * layer.anchorPoint().y};
    // Moves the anchor to zero, applies the layer's transform about it, then moves it to the
    // layer's position. With bounds at (0, 100) sized 50 by 50, anchor (0.5, 0.5), position (25,
    // 25) and no transform, the point (10, 110) becomes (-15, -15) and then (10, 10).
    return AffineTransform::translation(-bounds.origin.x - anchor.x, -bounds.origin.y - anchor.y)
        .concat(layer.transform())
        .concat(AffineTransform::translation(layer.position().x, layer.position().y));
}

// From the view's coordinates to its window's (or its root's).
AffineTransform toRoot(const View* view) {
    AffineTransform total;
    // Stops before the root, whose own position and transform do not take part.
    for (const View* v = view; v && v->superview(); v = v->superview()) total = total.concat(toSuperview(*v));
    return total;
}
} // namespace

// Goes through the root's coordinates, so both views must be in the same tree; a null view means
// the root's coordinates.
Point View::convertPointTo(Point point, const View* view) const {
    const Point inRoot = toRoot(this).apply(point);
    return view ? toRoot(view).inverted().apply(inRoot) : inRoot;
}

Point View::convertPointFrom(Point point, const View* view) const {
    const Point inRoot = view ? toRoot(view).apply(point) : point;
    return toRoot(this).inverted().apply(inRoot);
}

Rect View::convertRectTo(const Rect& rect, const View* view) const {
    const Point a = convertPointTo(rect.origin, view);
    const Point b = convertPointTo({rect.maxX(), rect.maxY()}, view);
    // A flip can swap the two corners: x values of -10 and -30 give an origin of -30 and a width
    // of 20.
    return {std::min(a.x, b.x), std::min(a.y, b.y), std::abs(b.x - a.x), std::abs(b.y - a.y)};
}

bool View::pointInside(Point point, const Event*) const { return bounds().contains(point); }

View* View::hitTest(Point point, const Event* event) {
    if (isHidden() || !userInteractionEnabled_ || alpha() < 0.01 || isAnimatingWithoutInteraction()) return nullptr;
    // Checked before the subviews, so a part of a subview outside these bounds gets no touches
    // unless pointInside() is overridden.
    if (!pointInside(point, event)) return nullptr;
    // From the last subview to the first, as later ones are drawn on top.
    for (auto it = subviews_.rbegin(); it != subviews_.rend(); ++it) {
        View& subview = **it;
        const Point local = toSuperview(subview).inverted().apply(point);
        if (View* hit = subview.hitTest(local, event)) return hit;
    }
    return this;
}

void View::addGestureRecognizer(const std::shared_ptr<GestureRecognizer>& recognizer) {
    WT_ASSERT_ON_SEQUENCE(sequence_, "View");
    if (!recognizer) return;
    // A recognizer serves one view at a time, so it leaves the previous one first. Adding it again
    // to the same view makes no second entry.
    if (View* previous = recognizer->view(); previous && previous != this) previous->removeGestureRecognizer(*recognizer);
    if (std::find(recognizers_.begin(), recognizers_.end(), recognizer) == recognizers_.end())
        recognizers_.push_back(recognizer);
    recognizer->attachedTo(this);
}

void View::removeGestureRecognizer(const GestureRecognizer& recognizer) {
    WT_ASSERT_ON_SEQUENCE(sequence_, "View");
    auto found = std::find_if(recognizers_.begin(), recognizers_.end(), [&](const auto& r) { return r.get() == &recognizer; });
    if (found == recognizers_.end()) return;
    (*found)->attachedTo(nullptr);
    recognizers_.erase(found);
}

// Returns true when nothing in this subtree is being edited, or once editing has ended. A refusal
// gives false, unless `force` makes the responder resign anyway.
bool View::endEditing(bool force) {
    Responder* first = Responder::firstResponder();
    auto* firstView = dynamic_cast<View*>(first);
    if (!firstView || !firstView->isDescendantOf(this)) return true;
    if (firstView->resignFirstResponder()) return true;
    if (!force) return false;
    Responder::forceResignFirstResponder();
    return true;
}

// A view with a controller passes events to it before they can reach the superview.
Responder* View::nextResponder() const {
    if (viewController_) return viewController_;
    return superview_;
}

std::shared_ptr<void> View::attachment(const std::string& key) const {
    auto found = attachments_.find(key);
    return found == attachments_.end() ? nullptr : found->second;
}

void View::setAttachment(const std::string& key, std::shared_ptr<void> value) {
    WT_ASSERT_ON_SEQUENCE(sequence_, "View");
    // A null value removes the entry, so a missing key and a cleared one read the same.
    if (value) attachments_[key] = std::move(value);
    else attachments_.erase(key);
}

// The layer calls this because the constructor made the view its delegate; the whole bounds are
// passed for drawing.
void View::drawLayer(Layer&, GraphicsContext& context) { draw(context, bounds()); }

} // namespace platform::ui
