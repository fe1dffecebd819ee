#pragma once
// A vertical volume slider: a knob ("wt-volumebt") dragged up and down; the
// top is full volume, the bottom silence. Each change is reported through
// OnVolumeChangedBlock.
#include "platform/ui/ImageView.h"
#include "platform/ui/View.h"

#include <functional>
#include <memory>

namespace controls {

class VolumeSlider : public platform::ui::View {
public:
    explicit VolumeSlider(const platform::ui::Rect& frame = {});
    std::string className() const override { return "VolumeSlider"; }

    float volume() const { return volume_; }
    void setVolume(float volume);
    void turnUpToMaxVolume();
    std::function<void(float)> OnVolumeChangedBlock;
    const std::shared_ptr<platform::ui::ImageView>& volumeBt() const { return volumeBt_; }
    bool canSlide() const { return canSlide_; }

    void didMoveToSuperview() override;
    void touchesBegan(const platform::ui::TouchSet& touches, const platform::ui::Event& event) override;
    void touchesEnded(const platform::ui::TouchSet& touches, const platform::ui::Event& event) override;
    // The pan's vertical translation since the drag began (what the pan recognizer reports).
    void panChanged(double translationY);
    void panEnded() { canSlide_ = false; }

private:
    void setup();

    float volume_ = 0;
    std::shared_ptr<platform::ui::ImageView> volumeBt_;
    bool canSlide_ = false;
    float currentY_ = 0;
    bool recognizerAdded_ = false;
};

} // namespace controls
