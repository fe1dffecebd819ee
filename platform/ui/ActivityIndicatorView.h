#pragma once
// The spinning activity indicator: twelve spokes turning while animating
// (a repeating rotation of its layer under the key "spin"); hidden when
// stopped.

#include "platform/ui/View.h"

namespace platform::ui {

class ActivityIndicatorView : public View {
public:
    enum class Style { WhiteLarge, White, Gray };
    explicit ActivityIndicatorView(Style style = Style::White);
    std::string className() const override { return "ActivityIndicatorView"; }

    void startAnimating();
    void stopAnimating();
    bool isAnimating() const;
    Color color() const { return color_; }

    void draw(GraphicsContext& context, const Rect& bounds) override;

private:
    Color color_;
};

} // namespace platform::ui
