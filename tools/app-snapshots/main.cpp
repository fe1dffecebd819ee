// Renders the walkie-talkie's face in its modes and the application's
// controls to PNG files, headless, on the virtual clock.
//   app-snapshots DIRECTORY

#include "Snapshots.h"

#include "app/controls/ChannelSelector.h"
#include "app/controls/LongTouchView.h"
#include "app/controls/SpeakBubble.h"
#include "app/controls/VolumeSlider.h"
#include "app/screens/HomeViewController.h"
#include "app/screens/WalkieTalkieView.h"
#include "app/services/LocalizationManager.h"
#include "platform/audio/AudioSystem.h"
#include "platform/foundation/Clock.h"
#include "platform/runloop/Deadline.h"
#include "platform/runloop/RunLoop.h"
#include "platform/ui/Button.h"
#include "platform/ui/Device.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/Renderer.h"
#include "platform/ui/Window.h"

#include <cstdio>
#include <string>

using namespace platform::ui;

namespace {

std::shared_ptr<Label> caption(const std::string& text, Rect frame) {
    auto label = std::make_shared<Label>(frame);
    label->setText(text);
    label->setTextAlignment(TextAlignment::Center);
    return label;
}

} // namespace

// Sets up the process-wide state first (clock, audio, device, layout classes, language), then
// draws the families one after another in a single window. Exits with 2 on wrong usage, 1 if a
// picture failed and 0 otherwise.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: app-snapshots DIRECTORY\n");
        return 2;
    }
    const std::string out = argv[1];
    // Comes before anything is scheduled, so that each runFor advances animations by the same
    // amount whatever the machine's speed.
    platform::Clock::useVirtual();
    platform::Clock::setAutoAdvance(true);
    platform::AudioSystem::configure(platform::AudioConfiguration::simulated());
    // Families that switch devices remember this profile's name and put it back when they finish.
    Device::use(*DeviceProfile::named("phone-568"));
    // Every screen of the storyboard can be made, whichever family is drawn first.
    screens::HomeViewController::registerLayoutClasses();
    // As the application does at launch: web pages that fail speak the screens' language.
    LocalizationManager::sharedInstance().useForWebViews();
    auto window = std::make_shared<Window>();
    window->makeKeyAndVisible();

    // `ok &=` evaluates its right side even after a failure, so one bad picture does not keep the
    // others from being written.
    bool ok = true;
    auto walkie = screens::WalkieTalkieView::create();
    auto face = walkie->loadFace();
    face->setBackgroundColor(Color::rgba(0.85, 0.93, 1.0));
    window->addSubview(face);
    walkie->selectDefault();
    runFor(0.5);
    ok &= writeSnapshot(*face, out + "/walkie-boy.png");
    // Selecting through the button's handler changes the mode as a tap would; the half second
    // after it lets the change settle before the picture.
    walkie->channelButtonSelected(*walkie->channelButtons()[screens::WalkieTalkieView::kModeVoiceMessage]);
    runFor(0.5);
    ok &= writeSnapshot(*face, out + "/walkie-voice-message.png");
    walkie->channelButtonSelected(*walkie->channelButtons()[screens::WalkieTalkieView::kModeGirl]);
    runFor(0.5);
    // No talk is running here, so the wave and the pressed button are set by hand.
    walkie->antennaWaveView()->setHidden(false); // what a talk shows
    walkie->speakButton()->setHighlighted(true);
    runFor(0.3);
    ok &= writeSnapshot(*face, out + "/walkie-girl-talking.png");
    // Every family shares this window, so each takes its views out before the next one draws.
    face->removeFromSuperview();

    // The controls side by side.
    auto board = std::make_shared<View>(Rect{0, 0, 520, 300});
    // Speech bubbles grow from their tail: their anchor sits at their bottom edge.
    board->setBackgroundColor(Color::rgba(0.85, 0.93, 1.0));
    window->addSubview(board);
    const char* captions[] = {"hold button", "held", "disabled"};
    for (int i = 0; i < 3; ++i) {
        auto hold = controls::LongTouchView::longTouchViewWithImage(Image::named("holdbt"),
                                                                    Image::named("holdbt-down"), 3.0);
        // The factory takes only the normal and pressed images; the disabled one has to be
        // supplied here.
        hold->updateImage(Image::named("holdbt"), Image::named("holdbt-down"),
                          Image::named("holdbt-disabled"), 3.0);
        hold->setFrame({20, 20 + 80.0 * i, 140, 48});
        board->addSubview(hold);
        board->addSubview(caption(captions[i], {20, 70 + 80.0 * i, 140, 18}));
        // Only the image is swapped to look held. No touch is sent, so the 3 s hold never starts.
        if (i == 1)
            hold->imageView()->setImage(Image::named("holdbt-down"));
        if (i == 2)
            hold->setEnabled(false);
    }
    // Lays the bubbles out two by two: level 3 falls in column 1, row 1, at x = 190 + 120 = 310
    // and y = 100 + 130 = 230.
    for (int level = 0; level < 4; ++level) {
        auto bubble = std::make_shared<controls::SpeakBubble>(
            Rect{190 + 120.0 * (level % 2), 100 + 130.0 * (level / 2), 110, 80});
        board->addSubview(bubble);
        bubble->setupWithAnimName("speakbubble", 0.5f, {0, 0}, {0.5, 1.0}, true);
        // The caption number is an index into these loudness values, so "level 3" shows the bubble
        // at 0.5.
        bubble->onAudioLevel(std::vector<double>{0.0, 0.1, 0.2, 0.5}[size_t(level)]);
        bubble->show();
        // The caption starts at 142, just below the middle of the frame given above (100 + 80 / 2
        // = 140) and not below its lower edge at 180, to go with the bottom anchor.
        board->addSubview(caption("level " + std::to_string(level),
                                  {190 + 120.0 * (level % 2), 142 + 130.0 * (level / 2), 110, 18}));
    }
    auto slider = std::make_shared<controls::VolumeSlider>(Rect{450, 30, 36, 224});
    slider->setBackgroundColor(Color::rgba(0.16, 0.16, 0.2, 0.15));
    board->addSubview(slider);
    slider->turnUpToMaxVolume();
    // This is a copy of the frame, so the new position takes effect only when it is set back. It
    // follows the turn to full volume so that the knob ends at the dragged position.
    auto knob = slider->volumeBt()->frame();
    knob.origin.y = 60; // a drag partway down
    slider->volumeBt()->setFrame(knob);
    board->addSubview(caption("volume", {430, 262, 76, 18}));
    // Gives the bubbles time to appear before the board is captured.
    runFor(0.6);
    ok &= writeSnapshot(*board, out + "/controls.png");
    board->removeFromSuperview();
    ok &= writeTalkSnapshots(*window, out);
    ok &= snapshotVoiceView(*window, out);
    ok &= snapshotMultiPlayer(*window, out);
    ok &= writeIntroSnapshots(*window, out);
    ok &= writeHomeSnapshots(*window, out);
    ok &= writeMailModeSnapshots(*window, out);
    // Changes the application's language while it draws and resets it at the end; coming last, it
    // cannot affect the other families' pictures.
    ok &= writeLanguageSnapshots(*window, out);
    return ok ? 0 : 1;
}
