#include "Snapshots.h"

#include "app/screens/HomeViewController.h"
#include "app/screens/IntroViewController.h"
#include "app/screens/SinglePlayerView.h"
#include "app/screens/VoiceView.h"
#include "app/screens/WalkieTalkieView.h"
#include "app/services/LocalizationManager.h"
#include "platform/ui/Button.h"
#include "platform/ui/Device.h"
#include "platform/ui/Image.h"
#include "platform/ui/TextField.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Storyboard.h"
#include "platform/ui/Window.h"

using namespace platform::ui;

namespace {

// The root screen of the device's storyboard in a window of the screen's
// size inside `host`, the intro done.
std::shared_ptr<screens::HomeViewController> showHome(Window& host, std::shared_ptr<Window>& screen) {
    auto root =
        Storyboard::named(screens::BaseViewController::storyboardName())->instantiateInitialViewController();
    screen = std::make_shared<Window>(Screen::bounds());
    screen->setRootViewController(root);
    host.addSubview(screen);
    auto home = std::dynamic_pointer_cast<screens::HomeViewController>(
        std::dynamic_pointer_cast<NavigationController>(root)->viewControllers().front());
    if (!home || !home->introVC())
        return nullptr;
    home->introVC()->onIntroFinished()();
    home->onPlayPressed();
    return home;
}

// The intro done: the boy comes in, then the hint finger slides onto the talk button.
void showHintFinger(screens::HomeViewController& home) {
    runFor(2.0);
    home.singlePlayerView()->onStartPulseWalkieTalkie()();
    runFor(0.6);
}

// Turns the dial to the voice message and waits for its form.
screens::VoiceView& openMailMode(screens::HomeViewController& home) {
    auto walkie = home.walkietalkie();
    walkie->channelButtonSelected(*walkie->channelButtons()[screens::WalkieTalkieView::kModeVoiceMessage]);
    runFor(1.0);
    return *home.voiceView();
}

} // namespace

bool writeHomeSnapshots(Window& window, const std::string& out) {
    std::shared_ptr<Window> screen;
    auto home = showHome(window, screen);
    if (!home)
        return false;
    showHintFinger(*home);
    const bool ok = writeSnapshot(*screen, out + "/home-hint.png");
    screen->removeFromSuperview();
    return ok;
}

bool writeMailModeSnapshots(Window& window, const std::string& out) {
    bool ok = true;
    const std::string previous = Device::current().name;
    for (const auto& [device, picture] : {std::pair{"phone-568", "mail-phone"}, std::pair{"phone-480", "mail-phone-480"},
                                          std::pair{"pad", "mail-pad"}}) {
        Device::use(*DeviceProfile::named(device));
        std::shared_ptr<Window> screen;
        auto home = showHome(window, screen);
        if (!home)
            return false;
        runFor(2.0);
        auto& voice = openMailMode(*home);
        voice.controller()->recordingDidFinish(voice.recordingPath()); // as after a recording
        for (const auto& [field, text] : {std::pair{voice.nameField(), "Anna"},
                                          std::pair{voice.emailField(), "grandmother.anna@example.org"}}) {
            field->setText(text);
            field->sendActionsForControlEvents(ControlEvent::EditingChanged);
        }
        runFor(0.5);
        ok &= writeSnapshot(*screen, out + "/" + picture + ".png");
        // What a send attempted without Wi-Fi shows (the banner's own block, as the view calls it).
        voice.onUpdateErrorImage()(Image::named("no-wifi-error"));
        voice.onUpdateErrorView()(1.0);
        runFor(0.5);
        ok &= writeSnapshot(*screen, out + "/" + picture + "-no-wifi.png");
        voice.reset();
        runFor(0.5);
        screen->removeFromSuperview();
    }
    Device::use(*DeviceProfile::named(previous));
    return ok;
}

bool writeLanguageSnapshots(Window& window, const std::string& out) {
    bool ok = true;
    const std::string previous = Device::current().name;
    Device::use(*DeviceProfile::named("phone-568"));
    auto& languages = LocalizationManager::sharedInstance();
    for (const char* code : {"de", "ja"}) {
        languages.setLanguage(code);
        const std::string suffix = std::string("-") + code + ".png";
        std::shared_ptr<Window> screen;
        auto home = showHome(window, screen);
        if (!home)
            return false;
        // The home screen with its hint finger, as after the intro.
        showHintFinger(*home);
        ok &= writeSnapshot(*screen, out + "/home" + suffix);
        // The mail form as a recording leaves it: the placeholders and Play.
        auto& voice = openMailMode(*home);
        voice.controller()->recordingDidFinish(voice.recordingPath());
        runFor(0.5);
        ok &= writeSnapshot(*screen, out + "/mail" + suffix);
        voice.reset();
        runFor(0.5);
        screen->removeFromSuperview();
        // The parents page with the maker's host out of reach (nothing listens there).
        ok &= writeParentsPageSnapshot(window, "http://127.0.0.1:9", out + "/parents-offline" + suffix);
    }
    languages.resetLocalization();
    Device::use(*DeviceProfile::named(previous));
    return ok;
}
