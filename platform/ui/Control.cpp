/*
 * Turns the touches a view receives into highlight changes and control events. A touch that begins
 * on an enabled control starts tracking; moves, the end and a cancel are ignored without it. State
 * setters act only on a real change, then tell the subclass through stateChanged and ask for a
 * redraw.
 */
#include "platform/ui/Control.h"

#include <algorithm>

namespace platform::ui {

namespace {
constexpr double kTrackingMargin = 70;
}

void Control::addAction(ControlEvent events, Action action) {
    actions_.push_back({events, std::move(action)});
}

void Control::sendActionsForControlEvents(ControlEvent events) {
    // An action may release the last other owner of this control, so this reference keeps it alive
    // until the loop ends. The control must therefore be owned by a shared_ptr.
    auto keep = shared_from_this();
    // Actions added or removed by an action take effect from the next event.
    const auto entries = actions_;
    for (const auto& entry : entries)
        if (intersects(entry.events, events) && entry.action) entry.action(*this);
}

void Control::setEnabled(bool enabled) {
    if (enabled_ == enabled) return;
    enabled_ = enabled;
    // Cleared directly rather than through setHighlighted, so that subclasses get one stateChanged
    // for both changes.
    if (!enabled) highlighted_ = false;
    stateChanged();
    setNeedsDisplay();
}

void Control::setSelected(bool selected) {
    if (selected_ == selected) return;
    selected_ = selected;
    stateChanged();
    setNeedsDisplay();
}

void Control::setHighlighted(bool highlighted) {
    if (highlighted_ == highlighted) return;
    highlighted_ = highlighted;
    stateChanged();
    setNeedsDisplay();
}

unsigned Control::state() const {
    unsigned bits = kStateNormal;
    if (highlighted_) bits |= kStateHighlighted;
    if (!enabled_) bits |= kStateDisabled;
    if (selected_) bits |= kStateSelected;
    return bits;
}

View* Control::hitTest(Point point, const Event* event) {
    if (!enabled_) return nullptr;
    return View::hitTest(point, event);
}

bool Control::touchInside(const Touch& touch) const {
    const Point p = touch.locationInView(this);
    // A negative inset grows the bounds: on a control 100 wide, x = -60 still counts as inside and
    // x = -80 does not.
    return bounds().insetBy(-kTrackingMargin, -kTrackingMargin).contains(p);
}

void Control::touchesBegan(const TouchSet& touches, const Event&) {
    if (!enabled_ || touches.empty()) return;
    tracking_ = true;
    setHighlighted(true);
    // Both bits go out in one call, so an action registered for both runs once per press.
    sendActionsForControlEvents(touches.front()->tapCount > 1 ? ControlEvent::TouchDown | ControlEvent::TouchDownRepeat
                                                              : ControlEvent::TouchDown);
}

void Control::touchesMoved(const TouchSet& touches, const Event&) {
    if (!tracking_ || touches.empty()) return;
    const bool inside = touchInside(*touches.front());
    setHighlighted(inside);
    sendActionsForControlEvents(inside ? ControlEvent::TouchDragInside : ControlEvent::TouchDragOutside);
}

void Control::touchesEnded(const TouchSet& touches, const Event&) {
    if (!tracking_ || touches.empty()) return;
    // Tracking and highlight end before the actions run, so an action sees the control already
    // released.
    tracking_ = false;
    const bool inside = touchInside(*touches.front());
    setHighlighted(false);
    sendActionsForControlEvents(inside ? ControlEvent::TouchUpInside : ControlEvent::TouchUpOutside);
}

void Control::touchesCancelled(const TouchSet&, const Event&) {
    if (!tracking_) return;
    tracking_ = false;
    setHighlighted(false);
    sendActionsForControlEvents(ControlEvent::TouchCancel);
}

} // namespace platform::ui
