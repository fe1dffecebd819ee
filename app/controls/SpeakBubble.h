#pragma once
// A speech bubble that pops up with an elastic grow and shows either frames
// of an animation or, in sound-level mode, one of four pictures chosen by the
// level of the "AudioLevel" notification ("name0" quiet … "name3" loud).
#include "platform/ui/ImageView.h"
#include "platform/ui/View.h"

#include <memory>
#include <string>

namespace controls {

class SpeakBubble : public platform::ui::View {
public:
    using View::View;
    ~SpeakBubble() override;
    std::string className() const override { return "SpeakBubble"; }

    // Pivot and anim point are fractions of the view's size.
    void setupWithAnimName(const std::string& name, float duration, platform::ui::Point animPoint,
                           platform::ui::Point pivotPoint, bool animatesBasedOnSoundLevel);
    void show();
    void hide();
    void animate();
    // The picture for a level (what the notification shows).
    void onAudioLevel(double level);
    // The picture name for a level: "%@3" above 0.36, "%@2" above 0.18, "%@1" above 0.07, else "%@0".
    static std::string pictureNameForLevel(const std::string& name, double level);

    bool isShowing() const { return isShowing_; }
    bool animatesBasedOnSoundLevel() const { return animatesBasedOnSoundLevel_; }
    const std::shared_ptr<platform::ui::ImageView>& animView() const { return animView_; }

private:
    bool animatesBasedOnSoundLevel_ = false;
    bool isShowing_ = false;
    std::shared_ptr<platform::ui::ImageView> animView_;
    std::string animName_;
    bool observing_ = false;
};

} // namespace controls
