#pragma once
// A horizontal bar filled to a fraction (0…1). An animated change slides the
// fill over 0.25 s.

#include "platform/ui/View.h"

namespace platform::ui {

class ProgressView : public View {
public:
    explicit ProgressView(const Rect& frame = Rect(0, 0, 150, 2));
    std::string className() const override { return "ProgressView"; }

    float progress() const { return progress_; }
    void setProgress(float progress, bool animated = false);

    void layoutSubviews() override;

private:
    Rect fillFrame() const;
    float progress_ = 0;
    std::shared_ptr<View> fill_;
};

} // namespace platform::ui
