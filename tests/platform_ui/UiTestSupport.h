#pragma once
// A fixture for the UI layer's tests: the virtual clock (advancing by itself
// while the main run loop waits), the phone-568 profile, and a clean
// application object afterwards.

#include "platform/foundation/Clock.h"
#include "platform/runloop/Deadline.h"
#include "platform/runloop/RunLoop.h"
#include "platform/ui/Application.h"
#include "platform/ui/Device.h"
#include "platform/ui/Image.h"
#include "platform/ui/Window.h"

#include <gtest/gtest.h>

#include <cstring>

namespace uitest {

class UiTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::Clock::useVirtual();
        platform::Clock::setAutoAdvance(true);
        platform::ui::Device::use(*platform::ui::DeviceProfile::named("phone-568"));
    }
    void TearDown() override {
        platform::ui::Application::shared().reset();
        runFor(0);
        platform::Clock::setAutoAdvance(false);
        platform::Clock::useReal();
    }

    // Runs the main run loop for `seconds` of virtual time.
    static void runFor(double seconds) {
        platform::RunLoop::main()->runUntil(platform::deadlineAfter(seconds));
    }
    static double now() { return platform::ui::Animation::currentTime(); }

    // A visible key window filling the screen.
    std::shared_ptr<platform::ui::Window> makeWindow() {
        auto window = std::make_shared<platform::ui::Window>();
        window->makeKeyAndVisible();
        return window;
    }

    // A one-colour picture of w × h points at scale 1.
    static platform::ui::ImagePtr solidImage(int w, int h, uint32_t argb, const std::string& name = {}) {
        platform::ui::PixelBuffer pixels;
        pixels.width = w;
        pixels.height = h;
        pixels.stride = w * 4;
        pixels.bytes.resize(size_t(w) * h * 4);
        for (int i = 0; i < w * h; ++i) std::memcpy(pixels.bytes.data() + size_t(i) * 4, &argb, 4);
        return platform::ui::Image::fromPixels(std::move(pixels), 1, name);
    }

    // A tap (press and release) at a point of the screen.
    static void tapAt(platform::ui::Point point, int identifier = 1) {
        auto& application = platform::ui::Application::shared();
        application.sendTouch(identifier, platform::ui::TouchPhase::Began, point);
        application.sendTouch(identifier, platform::ui::TouchPhase::Ended, point);
    }
};

} // namespace uitest
