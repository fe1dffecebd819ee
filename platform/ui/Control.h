#pragma once
// A control: a view that tracks a touch and sends actions for control events.
// A press sends TouchDown and highlights; lifting the finger inside (the
// bounds grown by 70 points while tracking) sends TouchUpInside, outside
// TouchUpOutside; a cancelled touch sends TouchCancel. A disabled control
// takes no touches (they pass to the views behind it). A control may also
// answer to keys (setKeyEquivalents).

#include "platform/ui/View.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace platform::ui {

enum class ControlEvent : uint32_t {
    TouchDown = 1 << 0,
    TouchDownRepeat = 1 << 1,
    TouchDragInside = 1 << 2,
    TouchDragOutside = 1 << 3,
    TouchUpInside = 1 << 6,
    TouchUpOutside = 1 << 7,
    TouchCancel = 1 << 8,
    ValueChanged = 1 << 12,
    EditingDidBegin = 1 << 16,
    EditingChanged = 1 << 17,
    EditingDidEnd = 1 << 18,
    EditingDidEndOnExit = 1 << 19,
};
constexpr ControlEvent operator|(ControlEvent a, ControlEvent b) {
    return static_cast<ControlEvent>(static_cast<uint32_t>(a) | static_cast<uint32_t>(b));
}
constexpr bool intersects(ControlEvent set, ControlEvent event) {
    return (static_cast<uint32_t>(set) & static_cast<uint32_t>(event)) != 0;
}

// Control states; a state combination is the bits or-ed together.
enum ControlState : unsigned { kStateNormal = 0, kStateHighlighted = 1, kStateDisabled = 2, kStateSelected = 4 };

class Control : public View {
public:
    using Action = std::function<void(Control& sender)>;

    using View::View;
    std::string className() const override { return "Control"; }

    void addAction(ControlEvent events, Action action);
    void removeAllActions() { actions_.clear(); }
    void sendActionsForControlEvents(ControlEvent events);

    bool isEnabled() const { return enabled_; }
    void setEnabled(bool enabled);
    bool isSelected() const { return selected_; }
    void setSelected(bool selected);
    bool isHighlighted() const { return highlighted_; }
    void setHighlighted(bool highlighted);
    unsigned state() const;
    // Keys that press this control while no field has the keyboard: held,
    // such a key is a finger on the control's centre (Application::keyDown).
    const std::vector<Key>& keyEquivalents() const { return keyEquivalents_; }
    void setKeyEquivalents(std::vector<Key> keys) { keyEquivalents_ = std::move(keys); }

    View* hitTest(Point point, const Event* event) override;
    void touchesBegan(const TouchSet& touches, const Event& event) override;
    void touchesMoved(const TouchSet& touches, const Event& event) override;
    void touchesEnded(const TouchSet& touches, const Event& event) override;
    void touchesCancelled(const TouchSet& touches, const Event& event) override;

protected:
    // Subclasses redraw for a new state.
    virtual void stateChanged() {}

private:
    bool touchInside(const Touch& touch) const;
    struct Entry {
        ControlEvent events;
        Action action;
    };
    std::vector<Entry> actions_;
    bool enabled_ = true;
    bool selected_ = false;
    bool highlighted_ = false;
    bool tracking_ = false;
    std::vector<Key> keyEquivalents_;
};

} // namespace platform::ui
