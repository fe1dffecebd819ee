#pragma once
// The hold-to-confirm button behind which grown-up actions sit. A touch
// shows the pressed picture and starts a timer of `limit` seconds; when it
// fires the delegate hears `limit` (the finger may still be down), and when
// the touch ends it hears 0, whether the timer fired or not. A cancelled
// touch tells the delegate nothing. Touches are ignored while disabled.
#include "platform/ui/ImageView.h"
#include "platform/ui/View.h"

#include <memory>

namespace platform {
class Timer;
}

namespace controls {

class LongTouchViewDelegate {
public:
    virtual ~LongTouchViewDelegate() = default;
    virtual void touchEndedWithDuration(double seconds) = 0;
};

class LongTouchView : public platform::ui::View {
public:
    using ImagePtr = platform::ui::ImagePtr;

    LongTouchView() = default;
    LongTouchView(ImagePtr image, ImagePtr highlight, double threshold);
    static std::shared_ptr<LongTouchView> longTouchViewWithImage(ImagePtr image, ImagePtr highlight,
                                                                 double threshold);
    ~LongTouchView() override;
    std::string className() const override { return "LongTouchView"; }

    void updateImage(ImagePtr image, ImagePtr highlight, ImagePtr disabled, double threshold);
    bool isEnabled() const { return enabled_; }
    void setEnabled(bool enabled);
    void setDelegate(std::weak_ptr<LongTouchViewDelegate> delegate) { delegate_ = std::move(delegate); }
    double limit() const { return limit_; }
    const std::shared_ptr<platform::ui::ImageView>& imageView() const { return imageView_; }

    void touchesBegan(const platform::ui::TouchSet& touches, const platform::ui::Event& event) override;
    void touchesEnded(const platform::ui::TouchSet& touches, const platform::ui::Event& event) override;
    void touchesCancelled(const platform::ui::TouchSet& touches, const platform::ui::Event& event) override;

private:
    void onHoldFire();
    void stopTimer();
    void show(const ImagePtr& image);

    bool enabled_ = false;
    bool touchStarted_ = false;
    std::weak_ptr<LongTouchViewDelegate> delegate_;
    ImagePtr image_, downImage_, disabledImage_;
    std::shared_ptr<platform::ui::ImageView> imageView_;
    std::shared_ptr<platform::Timer> timer_;
    double limit_ = 0;
};

} // namespace controls
