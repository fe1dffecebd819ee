#include "platform/ui/Layer.h"

#include "platform/ui/Transaction.h"
#include "platform/ui/detail/AnimationEngine.h"
#include "platform/ui/detail/KeyPaths.h"
#include "platform/ui/detail/TransactionState.h"

#include <algorithm>
#include <atomic>
#include <cmath>

namespace platform::ui {

namespace {
std::atomic<uint64_t> generation{1};
uint64_t nextAnimationKey = 1;

bool animatesImplicitly(const std::string& keyPath) {
    return keyPath != "contents" && keyPath != "hidden" && keyPath != "anchorPoint";
}
} // namespace

Rect LayerProperties::frame() const {
    const Point corner{bounds.size.width * anchorPoint.x, bounds.size.height * anchorPoint.y};
    if (transform.isIdentity())
        return {position.x - corner.x, position.y - corner.y, bounds.size.width, bounds.size.height};
    // The bounding box of the transformed bounds.
    double minX = INFINITY, minY = INFINITY, maxX = -INFINITY, maxY = -INFINITY;
    for (Point p : {Point{0, 0}, Point{bounds.size.width, 0}, Point{0, bounds.size.height},
                    Point{bounds.size.width, bounds.size.height}}) {
        const Point q = transform.apply(p - corner) + position;
        minX = std::min(minX, q.x), minY = std::min(minY, q.y);
        maxX = std::max(maxX, q.x), maxY = std::max(maxY, q.y);
    }
    return {minX, minY, maxX - minX, maxY - minY};
}

Layer::Layer() = default;

Layer::~Layer() {
    for (auto& sublayer : sublayers_) sublayer->superlayer_ = nullptr;
    for (auto& running : animations_)
        if (!running.ended) AnimationEngine::shared().reportStop(running.animation, false);
}

void Layer::changeProperty(const std::string& keyPath, const AnimationValue& newValue) {
    WT_ASSERT_ON_SEQUENCE(sequence_, "Layer");
    const auto* access = detail::keyPathAccess(keyPath);
    if (!access) return;
    const AnimationValue before = access->get(model_);
    auto& engine = AnimationEngine::shared();
    if (delegate_) {
        if (engine.changeObserver()) engine.changeObserver()(*this, keyPath, before, presentationValueForKeyPath(keyPath));
    } else if (superlayer_ && !Transaction::disableActions() && animatesImplicitly(keyPath) && before != newValue) {
        auto animation = BasicAnimation::make(keyPath, presentationValueForKeyPath(keyPath), {},
                                              Transaction::animationDuration());
        animation->timingFunction = TimingFunction::named(TimingFunction::Curve::Default);
        detail::TransactionState::attach(*animation);
        access->set(model_, newValue);
        addAnimation(animation, keyPath);
        return;
    }
    access->set(model_, newValue);
    changed();
}

void Layer::setFrame(const Rect& frame) {
    // The frame sets the size and the position through the anchor point.
    setBounds({model_.bounds.origin, frame.size});
    setPosition({frame.origin.x + frame.size.width * model_.anchorPoint.x,
                 frame.origin.y + frame.size.height * model_.anchorPoint.y});
}
void Layer::setBounds(const Rect& bounds) { changeProperty("bounds", bounds); }
void Layer::setPosition(Point position) { changeProperty("position", position); }
void Layer::setAnchorPoint(Point anchor) { changeProperty("anchorPoint", anchor); }
void Layer::setTransform(const AffineTransform& transform) { changeProperty("transform", transform); }
void Layer::setOpacity(double opacity) { changeProperty("opacity", std::clamp(opacity, 0.0, 1.0)); }
void Layer::setHidden(bool hidden) { changeProperty("hidden", hidden); }
void Layer::setBackgroundColor(Color color) { changeProperty("backgroundColor", color); }
void Layer::setCornerRadius(double radius) { changeProperty("cornerRadius", std::max(radius, 0.0)); }
void Layer::setBorderWidth(double width) { changeProperty("borderWidth", std::max(width, 0.0)); }
void Layer::setBorderColor(Color color) { changeProperty("borderColor", color); }
void Layer::setShadow(Color color, double opacity, Size offset, double radius) {
    changeProperty("shadowColor", color);
    changeProperty("shadowOpacity", std::clamp(opacity, 0.0, 1.0));
    changeProperty("shadowOffset", offset);
    changeProperty("shadowRadius", std::max(radius, 0.0));
}
void Layer::setContents(ImagePtr image) { changeProperty("contents", std::move(image)); }
void Layer::setContentsGravity(ContentsGravity gravity) {
    WT_ASSERT_ON_SEQUENCE(sequence_, "Layer");
    contentsGravity_ = gravity;
    changed();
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
    masksToBounds_ = masks;
    changed();
}
void Layer::setMask(LayerPtr mask) {
    WT_ASSERT_ON_SEQUENCE(sequence_, "Layer");
    if (mask_) mask_->superlayer_ = nullptr;
    mask_ = std::move(mask);
    if (mask_) {
        mask_->removeFromSuperlayer();
        mask_->superlayer_ = this;
    }
    changed();
}

LayerProperties Layer::presentation() const { return presentationAt(Animation::currentTime()); }

LayerProperties Layer::presentationAt(double time) const {
    LayerProperties shown = model_;
    auto apply = [&](const PropertyAnimation& animation, double progress) {
        if (const auto* access = detail::keyPathAccess(animation.keyPath))
            access->set(shown, animation.valueAt(progress, access->get(shown)));
    };
    auto held = [](const Animation& animation) {
        return animation.fillMode == FillMode::Forwards || animation.fillMode == FillMode::Both;
    };
    for (const auto& running : animations_) {
        const Animation& animation = *running.animation;
        const auto progress = animation.progressAt(time - running.begin, held(animation));
        if (!progress) continue;
        if (const auto* property = dynamic_cast<const PropertyAnimation*>(&animation)) {
            apply(*property, *progress);
        } else if (const auto* group = dynamic_cast<const AnimationGroup*>(&animation)) {
            const double groupTime = *progress * group->duration;
            for (const auto& child : group->animations)
                if (auto childProgress = child->progressAt(groupTime - child->beginTime, held(*child)))
                    apply(*child, *childProgress);
        } else if (dynamic_cast<const Transition*>(&animation)) {
            shown.opacity *= shown.hidden ? 1 - *progress : *progress;
            shown.hidden = false;
        }
    }
    return shown;
}

AnimationValue Layer::valueForKeyPath(const std::string& keyPath) const {
    const auto* access = detail::keyPathAccess(keyPath);
    return access ? access->get(model_) : AnimationValue{};
}

AnimationValue Layer::presentationValueForKeyPath(const std::string& keyPath) const {
    const auto* access = detail::keyPathAccess(keyPath);
    if (!access) return {};
    if (animations_.empty()) return access->get(model_);
    return access->get(presentation());
}

bool Layer::setValueForKeyPath(const std::string& keyPath, const AnimationValue& value) {
    const auto* access = detail::keyPathAccess(keyPath);
    if (!access) return false;
    LayerProperties probe = model_;
    if (!access->set(probe, value)) return false;
    changeProperty(keyPath, access->get(probe));
    return true;
}

const std::vector<std::string>& Layer::animatableKeyPaths() {
    static const std::vector<std::string> names = [] {
        std::vector<std::string> list;
        for (const auto& access : detail::allKeyPaths()) list.emplace_back(access.name);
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
    index = std::min(index, sublayers_.size());
    sublayers_.insert(sublayers_.begin() + static_cast<long>(index), layer);
    layer->superlayer_ = this;
    changed();
}

void Layer::removeFromSuperlayer() {
    WT_ASSERT_ON_SEQUENCE(sequence_, "Layer");
    Layer* parent = superlayer_;
    if (!parent) return;
    superlayer_ = nullptr;
    if (parent->mask_.get() == this) {
        parent->mask_.reset();
        return;
    }
    auto& list = parent->sublayers_;
    list.erase(std::remove_if(list.begin(), list.end(), [&](const LayerPtr& l) { return l.get() == this; }), list.end());
    parent->changed();
}

void Layer::addAnimation(const AnimationPtr& animation, std::string key) {
    WT_ASSERT_ON_SEQUENCE(sequence_, "Layer");
    if (!animation) return;
    if (key.empty()) key = "animation-" + std::to_string(nextAnimationKey++);
    auto copy = animation->copy();
    copy->completion = animation->completion;
    RunningAnimation running{key, copy, animation->beginTime > 0 ? animation->beginTime : Animation::currentTime()};
    auto existing = std::find_if(animations_.begin(), animations_.end(),
                                 [&](const RunningAnimation& r) { return r.key == key; });
    if (existing != animations_.end()) {
        stopAnimation(static_cast<size_t>(existing - animations_.begin()), false);
    }
    animations_.push_back(std::move(running));
    changed();
    AnimationEngine::shared().track(shared_from_this());
}

void Layer::stopAnimation(size_t index, bool finished) {
    RunningAnimation running = std::move(animations_[index]);
    animations_.erase(animations_.begin() + static_cast<long>(index));
    if (!running.ended) AnimationEngine::shared().reportStop(running.animation, finished);
    changed();
}

void Layer::removeAnimation(const std::string& key) {
    WT_ASSERT_ON_SEQUENCE(sequence_, "Layer");
    for (size_t i = 0; i < animations_.size(); ++i)
        if (animations_[i].key == key) return stopAnimation(i, false);
}

void Layer::removeAllAnimations() {
    WT_ASSERT_ON_SEQUENCE(sequence_, "Layer");
    while (!animations_.empty()) stopAnimation(0, false);
}

AnimationPtr Layer::animationForKey(const std::string& key) const {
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
    needsRedraw_ = true;
    changed();
}
void Layer::changed() { generation.fetch_add(1, std::memory_order_relaxed); }
uint64_t Layer::renderGeneration() { return generation.load(std::memory_order_relaxed); }
bool Layer::anyAnimationRunning() { return AnimationEngine::shared().anyRunning(); }

} // namespace platform::ui
