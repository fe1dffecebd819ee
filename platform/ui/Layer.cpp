/*
 * Keeps a layer's model values, its place in the tree and its running animations, and works out
 * what is drawn at a given time. Setters of animatable properties go through changeProperty, which
 * writes the model and, for a layer that has a superlayer but no delegate, may add an implicit
 * animation. presentationAt lays the running animations over a copy of the model, so playing them
 * leaves the model alone. A change of look is announced by willChange before the new value is
 * written, a change of the tree by treeChanged; both ask for a frame.
 */
#include "platform/ui/Layer.h"

#include "platform/ui/Transaction.h"
#include "platform/runloop/Thread.h"
#include "platform/ui/detail/AnimationEngine.h"
#include "platform/ui/detail/FramePacer.h"
#include "platform/ui/detail/LayerPropertyAccess.h"
#include "platform/ui/detail/ScreenDamage.h"
#include "platform/ui/detail/TransactionState.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>

namespace platform::ui {

namespace {
// Atomic because layers of other threads raise it too, through willChange and treeChanged.
std::atomic<uint64_t> generation{1};
uint64_t nextAnimationKey = 1;

// The property each of an animation's property animations changes, a group's children in order.
std::vector<LayerProperty> propertiesOf(const Animation& animation) {
    // Stays empty for a kind that is neither a property animation nor a group, such as a
    // Transition, so callers must test the kind before they take the first entry.
    std::vector<LayerProperty> properties;
    if (const auto* property = dynamic_cast<const PropertyAnimation*>(&animation))
        properties.push_back(property->property);
    else if (const auto* group = dynamic_cast<const AnimationGroup*>(&animation))
        for (const auto& child : group->animations) properties.push_back(child->property);
    return properties;
}
} // namespace

Rect LayerProperties::frame() const {
    // The anchor's offset from the top left corner of the bounds. With bounds 100 × 40, anchor
    // (0.5, 0.5) and position (60, 30) it is (50, 20), which puts the frame's origin at (10, 10).
    // The origin of the bounds plays no part.
    const Point corner{bounds.size.width * anchorPoint.x, bounds.size.height * anchorPoint.y};
    if (transform.isIdentity())
        return {position.x - corner.x, position.y - corner.y, bounds.size.width, bounds.size.height};
    // The bounding box of the transformed bounds.
    double minX = INFINITY, minY = INFINITY, maxX = -INFINITY, maxY = -INFINITY;
    for (Point p : {Point{0, 0}, Point{bounds.size.width, 0}, Point{0, bounds.size.height},
                    Point{bounds.size.width, bounds.size.height}}) {
        // The transform works about the anchor point, so the corner is made relative to it first
        // and the position added last. The 100 × 40 layer at (60, 30), turned by a quarter, has
        // corners 20 to each side and 50 up and down: its frame is (40, -20, 40, 100).
        const Point q = transform.apply(p - corner) + position;
        minX = std::min(minX, q.x), minY = std::min(minY, q.y);
        maxX = std::max(maxX, q.x), maxY = std::max(maxY, q.y);
    }
    return {minX, minY, maxX - minX, maxY - minY};
}

Layer::Layer() = default;

Layer::~Layer() {
    // Sublayers may live on with other owners, so their raw pointers to this layer are cleared.
    for (auto& sublayer : sublayers_) sublayer->superlayer_ = nullptr;
    // Animations cut off by the layer's end are reported as not finished; those already ended are
    // not reported again.
    for (auto& running : animations_)
        if (!running.ended) AnimationEngine::shared().reportStop(running.animation, false);
}

void Layer::changeProperty(LayerProperty property, const AnimationValue& newValue) {
    WT_ASSERT_ON_SEQUENCE(sequence_, "Layer");
    const auto& access = detail::accessOf(property);
    const AnimationValue before = access.get(model_);
    auto& engine = AnimationEngine::shared();
    if (delegate_) {
        // With a delegate nothing animates by itself; the observer, if one is set, is told
        // instead. It is called before the model is written, and also when the new value equals
        // the old one, with the value now drawn as its last argument.
        if (engine.changeObserver()) engine.changeObserver()(*this, property, before, presentationValue(property));
    } else if (superlayer_ && !Transaction::disableActions() && access.animatesImplicitly && before != newValue) {
        // The key path serves as the animation's key, so a second change of the same property
        // replaces the first one's implicit animation instead of running beside it.
        const std::string keyPath(keyPathOf(property));
        // Starts from the drawn value, not the model's: if opacity is drawn at 0.6 on its way to 0
        // and is then set to 1, the new animation begins at 0.6 and nothing jumps. It must be read
        // before the model is written below.
        auto animation =
            BasicAnimation::make(property, presentationValue(property), {}, Transaction::animationDuration());
        animation->timingFunction = TimingFunction::named(TimingFunction::Curve::Default);
        detail::TransactionState::attach(*animation);
        willChange();
        access.set(model_, newValue);
        addAnimation(animation, keyPath);
        return;
    }
    if (before == newValue) return; // nothing drawn changes
    // Has to come before the write, while the layer still has its old look.
    willChange();
    access.set(model_, newValue);
}

void Layer::setFrame(const Rect& frame) {
    // The frame sets the size and the position through the anchor point.
    setBounds({model_.bounds.origin, frame.size});
    // This is the untransformed branch of frame() run backwards: frame (10, 20, 100, 40) with
    // anchor (0.5, 0.5) gives position (60, 40). Size and position are two separate changes, so
    // each can get its own implicit animation.
    setPosition({frame.origin.x + frame.size.width * model_.anchorPoint.x,
                 frame.origin.y + frame.size.height * model_.anchorPoint.y});
}
void Layer::setBounds(const Rect& bounds) { changeProperty(LayerProperty::Bounds, bounds); }
void Layer::setPosition(Point position) { changeProperty(LayerProperty::Position, position); }
void Layer::setAnchorPoint(Point anchor) { changeProperty(LayerProperty::AnchorPoint, anchor); }
void Layer::setTransform(const AffineTransform& transform) { changeProperty(LayerProperty::Transform, transform); }
void Layer::setOpacity(double opacity) { changeProperty(LayerProperty::Opacity, std::clamp(opacity, 0.0, 1.0)); }
void Layer::setHidden(bool hidden) { changeProperty(LayerProperty::Hidden, hidden); }
void Layer::setBackgroundColor(Color color) { changeProperty(LayerProperty::BackgroundColor, color); }
void Layer::setCornerRadius(double radius) { changeProperty(LayerProperty::CornerRadius, std::max(radius, 0.0)); }
void Layer::setBorderWidth(double width) { changeProperty(LayerProperty::BorderWidth, std::max(width, 0.0)); }
void Layer::setBorderColor(Color color) { changeProperty(LayerProperty::BorderColor, color); }
void Layer::setShadow(Color color, double opacity, Size offset, double radius) {
    // Four property changes, each compared, announced and possibly animated by itself.
    changeProperty(LayerProperty::ShadowColor, color);
    changeProperty(LayerProperty::ShadowOpacity, std::clamp(opacity, 0.0, 1.0));
    changeProperty(LayerProperty::ShadowOffset, offset);
    changeProperty(LayerProperty::ShadowRadius, std::max(radius, 0.0));
}
void Layer::setContents(ImagePtr image) { changeProperty(LayerProperty::Contents, std::move(image)); }
void Layer::setContentsGravity(ContentsGravity gravity) {
    WT_ASSERT_ON_SEQUENCE(sequence_, "Layer");
    // Gravity is not one of the LayerProperties, so it changes at once without an animation, and
    // is announced here directly.
    willChange();
    contentsGravity_ = gravity;
}
void Layer::setTintColor(Color color) {
    WT_ASSERT_ON_SEQUENCE(sequence_, "Layer");
    tintColor_ = color;
    setNeedsDisplay(); // the delegate may draw in the tint
}
void Layer::setContentsScale(double scale) {
    WT_ASSERT_ON_SEQUENCE(sequence_, "Layer");
    contentsScale_ = scale;
}
void Layer::setDelegate(LayerDelegate* delegate) {
    WT_ASSERT_ON_SEQUENCE(sequence_, "Layer");
    delegate_ = delegate;
}
void Layer::setMasksToBounds(bool masks) {
    WT_ASSERT_ON_SEQUENCE(sequence_, "Layer");
    willChange();
    masksToBounds_ = masks;
}
void Layer::setMask(LayerPtr mask) {
    WT_ASSERT_ON_SEQUENCE(sequence_, "Layer");
    if (mask_) mask_->superlayer_ = nullptr;
    mask_ = std::move(mask);
    if (mask_) {
        mask_->removeFromSuperlayer();
        mask_->superlayer_ = this;
    }
    treeChanged();
}

LayerProperties Layer::presentation() const { return presentationAt(Animation::currentTime()); }

LayerProperties Layer::presentationAt(double time) const {
    // Animations are applied in the order they were added, each to the result of those before it,
    // so for one property the later one has the last word.
    LayerProperties shown = model_;
    auto apply = [&](const PropertyAnimation& animation, LayerProperty property, double progress) {
        const auto& access = detail::accessOf(property);
        access.set(shown, animation.valueAt(progress, access.get(shown)));
    };
    // Whether the animation's last value stays on view after its end; passed on to progressAt,
    // which gives no progress when the animation has nothing to show.
    auto held = [](const Animation& animation) {
        return animation.fillMode == FillMode::Forwards || animation.fillMode == FillMode::Both;
    };
    for (const auto& running : animations_) {
        const Animation& animation = *running.animation;
        const auto progress = animation.progressAt(time - running.begin, held(animation));
        if (!progress) continue;
        if (const auto* property = dynamic_cast<const PropertyAnimation*>(&animation)) {
            // Uses the property resolved when the animation was added, not the one the animation
            // object names now.
            apply(*property, running.properties.front(), *progress);
        } else if (const auto* group = dynamic_cast<const AnimationGroup*>(&animation)) {
            // Children run on the group's own clock: at progress 0.25 of a 4 s group it stands at
            // 1 s, and a child with beginTime 0.5 is asked for its progress at 0.5 s.
            const double groupTime = *progress * group->duration;
            // Children put in the group after it was added have no property resolved: they show nothing.
            const size_t resolved = std::min(group->animations.size(), running.properties.size());
            for (size_t i = 0; i < resolved; ++i) {
                const PropertyAnimation& child = *group->animations[i];
                if (auto childProgress = child.progressAt(groupTime - child.beginTime, held(child)))
                    apply(child, running.properties[i], *childProgress);
            }
        } else if (dynamic_cast<const Transition*>(&animation)) {
            // A visible layer fades in and a hidden one fades out. At progress 0.25 the first is
            // drawn at 0.25 of its opacity, the second at 0.75. The hidden flag is cleared in the
            // copy, or the fade-out would not be seen.
            shown.opacity *= shown.hidden ? 1 - *progress : *progress;
            shown.hidden = false;
        }
    }
    return shown;
}

double Layer::nextAnimatedChangeAfter(double time) const {
    double next = std::numeric_limits<double>::infinity();
    // Each animation is asked in its own time and the answer moved back to the platform clock: one
    // that began at 10 is asked at time 12 for changes after 2, and an answer of 3 means 13. The
    // earliest wins.
    for (const auto& running : animations_)
        next = std::min(next, running.begin + running.animation->nextChangeAfter(time - running.begin));
    return next;
}

AnimationValue Layer::value(LayerProperty property) const { return detail::accessOf(property).get(model_); }

AnimationValue Layer::presentationValue(LayerProperty property) const {
    const auto& access = detail::accessOf(property);
    // Without animations the model is what is drawn, so the copy that presentation() makes is
    // spared.
    if (animations_.empty()) return access.get(model_);
    return access.get(presentation());
}

bool Layer::setValue(LayerProperty property, const AnimationValue& value) {
    const auto& access = detail::accessOf(property);
    // The value is tried on a copy, so one of the wrong kind leaves the model untouched and
    // announces nothing. What is read back from the copy goes on to changeProperty, with its usual
    // implicit animation.
    LayerProperties probe = model_;
    if (!access.set(probe, value)) return false;
    changeProperty(property, access.get(probe));
    return true;
}

AnimationValue Layer::valueForKeyPath(const std::string& keyPath) const {
    const auto property = layerPropertyForKeyPath(keyPath);
    return property ? value(*property) : AnimationValue{};
}

AnimationValue Layer::presentationValueForKeyPath(const std::string& keyPath) const {
    const auto property = layerPropertyForKeyPath(keyPath);
    return property ? presentationValue(*property) : AnimationValue{};
}

bool Layer::setValueForKeyPath(const std::string& keyPath, const AnimationValue& value) {
    const auto property = layerPropertyForKeyPath(keyPath);
    return property && setValue(*property, value);
}

const std::vector<std::string>& Layer::animatableKeyPaths() {
    // Built once, at the first call. The cast relies on the enumerators running from 0 to
    // kLayerPropertyCount - 1 without gaps.
    static const std::vector<std::string> names = [] {
        std::vector<std::string> list;
        for (size_t i = 0; i < kLayerPropertyCount; ++i)
            list.emplace_back(keyPathOf(static_cast<LayerProperty>(i)));
        return list;
    }();
    return names;
}

void Layer::addSublayer(const LayerPtr& layer) { insertSublayer(layer, sublayers_.size()); }

void Layer::insertSublayer(const LayerPtr& layer, size_t index) {
    WT_ASSERT_ON_SEQUENCE(sequence_, "Layer");
    if (!layer || layer.get() == this) return;
    auto keep = layer;
    layer->removeFromSuperlayer();
    // Clamped only after the removal, which may have shortened this very list: moving the first of
    // three sublayers to index 3 leaves two, so it goes in at 2, the end.
    index = std::min(index, sublayers_.size());
    sublayers_.insert(sublayers_.begin() + static_cast<long>(index), layer);
    layer->superlayer_ = this;
    treeChanged();
}

void Layer::removeFromSuperlayer() {
    WT_ASSERT_ON_SEQUENCE(sequence_, "Layer");
    Layer* parent = superlayer_;
    if (!parent) return;
    superlayer_ = nullptr;
    // A mask also has its owner as superlayer but is not in the sublayers list, so it is let go
    // separately.
    if (parent->mask_.get() == this) {
        parent->mask_.reset();
        treeChanged();
        return;
    }
    auto& list = parent->sublayers_;
    // The parent may have held the last reference, in which case this layer is destroyed here.
    // Nothing after this may touch a member; treeChanged is static.
    list.erase(std::remove_if(list.begin(), list.end(), [&](const LayerPtr& l) { return l.get() == this; }), list.end());
    treeChanged();
}

void Layer::addAnimation(const AnimationPtr& animation, std::string key) {
    WT_ASSERT_ON_SEQUENCE(sequence_, "Layer");
    if (!animation) return;
    if (key.empty()) key = "animation-" + std::to_string(nextAnimationKey++);
    // The layer plays its own copy, so later changes to the caller's object do not reach it. The
    // completion is handed over explicitly.
    auto copy = animation->copy();
    copy->completion = animation->completion;
    // A positive beginTime is taken as an absolute start on the platform clock; otherwise the
    // animation starts now.
    RunningAnimation running{key, copy, propertiesOf(*copy),
                             animation->beginTime > 0 ? animation->beginTime : Animation::currentTime()};
    auto existing = std::find_if(animations_.begin(), animations_.end(),
                                 [&](const RunningAnimation& r) { return r.key == key; });
    if (existing != animations_.end()) {
        // The old animation goes before the new one is added, which keeps keys unique within the
        // layer; it is reported as not finished.
        stopAnimation(static_cast<size_t>(existing - animations_.begin()), false);
    }
    // Not a change of the model, but of the look from now on: a painter draws
    // again where the layer was, then follows its look frame by frame.
    willChange();
    animations_.push_back(std::move(running));
    // shared_from_this needs a layer owned by a shared_ptr, as Layer::make gives; on any other it
    // throws std::bad_weak_ptr. This holds for implicit animations too.
    AnimationEngine::shared().track(shared_from_this());
}

void Layer::stopAnimation(size_t index, bool finished) {
    willChange();
    // Taken out of the list before the stop is reported, so code run by the report no longer finds
    // it under its key.
    RunningAnimation running = std::move(animations_[index]);
    animations_.erase(animations_.begin() + static_cast<long>(index));
    if (!running.ended) AnimationEngine::shared().reportStop(running.animation, finished);
}

void Layer::removeAnimation(const std::string& key) {
    WT_ASSERT_ON_SEQUENCE(sequence_, "Layer");
    // Returns after the first match: keys are unique, and the erase has shifted the indexes. An
    // unknown key does nothing.
    for (size_t i = 0; i < animations_.size(); ++i)
        if (animations_[i].key == key) return stopAnimation(i, false);
}

void Layer::removeAllAnimations() {
    WT_ASSERT_ON_SEQUENCE(sequence_, "Layer");
    while (!animations_.empty()) stopAnimation(0, false);
}

AnimationPtr Layer::animationForKey(const std::string& key) const {
    // The animation returned is the layer's copy, not the object passed to addAnimation.
    for (const auto& running : animations_)
        if (running.key == key) return running.animation;
    return nullptr;
}

std::vector<std::string> Layer::animationKeys() const {
    std::vector<std::string> keys;
    for (const auto& running : animations_) keys.push_back(running.key);
    return keys;
}

void Layer::setNeedsDisplay() {
    WT_ASSERT_ON_SEQUENCE(sequence_, "Layer");
    willChange();
    // Stays set until takeNeedsRedraw() clears it, so several calls before the next picture lead
    // to one redraw.
    needsRedraw_ = true;
}

void Layer::willChange() {
    // A root's look is the whole window's; a layer of another thread is drawn by no screen painter.
    if (!superlayer_ || !isMainThread()) return treeChanged();
    // Notes where the layer is drawn before the change, which is why callers announce first and
    // write afterwards.
    detail::ScreenDamage::shared().noteBeforeChange(*this);
    detail::FramePacer::requestFrame();
}

void Layer::treeChanged() {
    // Relaxed order is enough for a bare counter: it tells that something changed, but does not
    // make the changed layer data visible to another thread.
    generation.fetch_add(1, std::memory_order_relaxed);
    detail::FramePacer::requestFrame();
}
uint64_t Layer::renderGeneration() { return generation.load(std::memory_order_relaxed); }

} // namespace platform::ui
