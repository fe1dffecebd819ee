#include "Snapshots.h"

#include "app/screens/ForParentsViewController.h"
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
#include "platform/ui/WebView.h"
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

} // namespace

bool writeHomeSnapshots(Window& window, const std::string& out) {
    std::shared_ptr<Window> screen;
    auto home = showHome(window, screen);
    if (!home)
        return false;
    // The intro done: the boy comes in, then the hint finger slides onto the talk button.
    runFor(2.0);
    home->singlePlayerView()->onStartPulseWalkieTalkie()();
    runFor(0.6);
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
        auto walkie = home->walkietalkie();
        walkie->channelButtonSelected(*walkie->channelButtons()[screens::WalkieTalkieView::kModeVoiceMessage]);
        runFor(1.0);
        auto& voice = *home->voiceView();
        voice.voiceFormEnabled(true); // as after a recording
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
        runFor(2.0);
        home->singlePlayerView()->onStartPulseWalkieTalkie()();
        runFor(0.6);
        ok &= writeSnapshot(*screen, out + "/home" + suffix);
        // The mail form as a recording leaves it: the placeholders and Play.
        auto walkie = home->walkietalkie();
        walkie->channelButtonSelected(*walkie->channelButtons()[screens::WalkieTalkieView::kModeVoiceMessage]);
        runFor(1.0);
        home->voiceView()->voiceFormEnabled(true);
        runFor(0.5);
        ok &= writeSnapshot(*screen, out + "/mail" + suffix);
        home->voiceView()->reset();
        runFor(0.5);
        screen->removeFromSuperview();
        // The parents page with the maker's host out of reach (nothing listens there).
        setenv("WT_CONFIG_MakerWebBaseURL", "http://127.0.0.1:9", 1);
        auto parents = std::dynamic_pointer_cast<screens::ForParentsViewController>(
            screens::BaseViewController().viewControllerWithStoryboardIdentifier("ForParentsViewController"));
        if (!parents)
            return false;
        window.addSubview(parents->view());
        ok &= runUntilReal([&] { return !parents->webView()->isLoading(); });
        ok &= writeSnapshot(*parents->view(), out + "/parents-offline" + suffix);
        parents->view()->removeFromSuperview();
        unsetenv("WT_CONFIG_MakerWebBaseURL");
    }
    languages.resetLocalization();
    Device::use(*DeviceProfile::named(previous));
    return ok;
}
