#pragma once
// The overlay's tests run on the virtual clock (advancing by itself while the
// main run loop waits) with the phone-568 profile and one key window; each
// test starts from a hidden overlay with the default settings.

#include "hud/OVProgressHUD.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/runloop/Deadline.h"
#include "platform/runloop/RunLoop.h"
#include "platform/ui/Animation.h"
#include "platform/ui/Application.h"
#include "platform/ui/Device.h"
#include "platform/ui/Window.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace hudtest {

// Every overlay notification, in order, with the time and the status it carried.
class NotificationRecorder {
public:
    struct Entry {
        std::string name;
        double at;
        std::string status; // "" when the user information is nil
    };
    NotificationRecorder() {
        for (const char* name : {OVProgressHUDWillAppearNotification, OVProgressHUDDidAppearNotification,
                                 OVProgressHUDWillDisappearNotification, OVProgressHUDDidDisappearNotification,
                                 OVProgressHUDDidReceiveTouchEventNotification, OVProgressHUDDidTouchDownInsideNotification}) {
            tokens_.push_back(platform::NotificationCenter::defaultCenter().addObserver(name, nullptr, [this](const platform::Notification& n) {
                entries.push_back({n.name, platform::ui::Animation::currentTime(), n.userInfo[OVProgressHUDStatusUserInfoKey].stringOr()});
            }));
        }
    }
    ~NotificationRecorder() {
        for (auto token : tokens_) platform::NotificationCenter::defaultCenter().removeObserver(token);
    }
    std::vector<std::string> names() const {
        std::vector<std::string> list;
        for (const auto& entry : entries) list.push_back(entry.name);
        return list;
    }
    std::vector<Entry> entries;

private:
    std::vector<platform::NotificationCenter::Token> tokens_;
};

class HudTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::Clock::useVirtual();
        platform::Clock::setAutoAdvance(true);
        platform::ui::Device::use(*platform::ui::DeviceProfile::named("phone-568"));
        window = std::make_shared<platform::ui::Window>();
        window->makeKeyAndVisible();
        OVProgressHUD::resetForTesting();
        start = now();
    }
    void TearDown() override {
        OVProgressHUD::resetForTesting();
        platform::ui::Application::shared().reset();
        runFor(0);
        platform::Clock::setAutoAdvance(false);
        platform::Clock::useReal();
    }

    static void runFor(double seconds) { platform::RunLoop::main()->runUntil(platform::deadlineAfter(seconds)); }
    static double now() { return platform::ui::Animation::currentTime(); }
    // Runs until `seconds` after the test's start.
    void runUntil(double seconds) { runFor(seconds - (now() - start)); }
    static OVProgressHUD& hud() { return OVProgressHUD::sharedView(); }

    std::shared_ptr<platform::ui::Window> window;
    double start = 0;
};

} // namespace hudtest
