#pragma once
// The walkie-talkie's drawn face (the first view of the layout
// "WalkieTalkieView"): touches inside its pass-through rectangle fall
// through it to whatever lies behind.
#include "platform/ui/View.h"

namespace screens {

class WalkieTalkieFace : public platform::ui::View {
public:
    using View::View;
    std::string className() const override { return "WalkieTalkieFace"; }
    void setClickPassingThroughRect(const platform::ui::Rect& rect) { passThrough_ = rect; }
    platform::ui::View* hitTest(platform::ui::Point point, const platform::ui::Event* event) override {
        if (!passThrough_.isEmpty() && passThrough_.contains(point))
            return nullptr;
        return View::hitTest(point, event);
    }

private:
    platform::ui::Rect passThrough_;
};

} // namespace screens
