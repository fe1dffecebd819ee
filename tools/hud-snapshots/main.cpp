// Renders the progress overlay's states off-screen to PNG files:
//   hud-snapshots DIRECTORY
// writes hud-spinner.png, hud-ring.png, hud-success.png, hud-error.png,
// hud-info.png, hud-black-mask.png and hud-gradient-mask.png (phone-568,
// scale 1) over a small sample screen, on the virtual clock.

#include "hud/OVProgressHUD.h"
#include "platform/foundation/Clock.h"
#include "platform/runloop/Deadline.h"
#include "platform/runloop/RunLoop.h"
#include "platform/ui/Application.h"
#include "platform/ui/Device.h"
#include "platform/ui/Label.h"
#include "platform/ui/Renderer.h"
#include "platform/ui/Window.h"

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

using namespace platform::ui;

namespace {

void runFor(double seconds) { platform::RunLoop::main()->runUntil(platform::deadlineAfter(seconds)); }

std::shared_ptr<Window> sampleScreen() {
    auto window = std::make_shared<Window>();
    window->setBackgroundColor(Color::rgba(0.36, 0.62, 0.85));
    auto title = std::make_shared<Label>(Rect(20, 60, 280, 40));
    title->setText("Walkie-talkie");
    title->setFont(Font::boldSystem(28));
    title->setTextColor(Color::whiteColor());
    title->setTextAlignment(TextAlignment::Center);
    window->addSubview(title);
    for (int row = 0; row < 4; ++row) {
        auto card = std::make_shared<View>(Rect(20, 130 + row * 100, 280, 80));
        card->setBackgroundColor(Color::rgba(1, 0.85 - row * 0.1, 0.4));
        card->layer().setCornerRadius(12);
        window->addSubview(card);
    }
    window->makeKeyAndVisible();
    return window;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s DIRECTORY\n", argv[0]);
        return 2;
    }
    const std::string directory = argv[1];
    platform::Clock::useVirtual();
    platform::Clock::setAutoAdvance(true);
    Device::use(*DeviceProfile::named("phone-568"));
    const auto window = sampleScreen();

    struct Shot {
        const char* file;
        std::function<void()> show;
    };
    const std::vector<Shot> shots = {
        {"hud-spinner.png", [] { OVProgressHUD::showWithStatus(std::string("Sending your message")); }},
        {"hud-ring.png", [] { OVProgressHUD::showProgress(0.6f, std::string("Uploading 60%")); }},
        {"hud-success.png", [] { OVProgressHUD::showSuccessWithStatus(std::string("Message sent!")); }},
        {"hud-error.png", [] { OVProgressHUD::showErrorWithStatus(std::string("No network")); }},
        {"hud-info.png", [] { OVProgressHUD::showInfoWithStatus(std::string("Hold for three seconds")); }},
        {"hud-black-mask.png", [] { OVProgressHUD::showWithMaskType(OVProgressHUDMaskType::Black); }},
        {"hud-gradient-mask.png", [] { OVProgressHUD::showWithStatus(std::string("Please wait"), OVProgressHUDMaskType::Gradient); }},
    };
    int failures = 0;
    for (const auto& shot : shots) {
        shot.show();
        runFor(0.4); // past the appearing animation, before any picture dismisses itself
        const std::string path = directory + "/" + shot.file;
        if (!Renderer::writePNG(Renderer::renderScreen(1), path)) {
            std::fprintf(stderr, "cannot write %s\n", path.c_str());
            ++failures;
        }
        OVProgressHUD::dismiss();
        runFor(0.5);
    }
    platform::Clock::setAutoAdvance(false);
    return failures == 0 ? 0 : 1;
}
