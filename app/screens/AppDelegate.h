#pragma once
// The application delegate: at launch it configures the rating prompt and
// reports the launch, applies the user's language choice, configures the
// cloud SDK once (CloudSetup), and shows the main storyboard's first screen
// in the window. The other lifecycle steps do nothing (the walkie-talkie
// follows background and foreground itself).

#include "platform/ui/Application.h"

#include <memory>
#include <string>

namespace platform::ui {
class Window;
}

namespace screens {

class AppDelegate : public platform::ui::ApplicationDelegate {
public:
    // The setting (AppConfiguration) with the application's store identifier, and its default.
    static constexpr const char* kStoreAppIdKey = "StoreAppId";
    static constexpr const char* kDefaultStoreAppId = "900100200";
    static constexpr int kUsesUntilPrompt = 10;
    static constexpr double kDaysUntilPrompt = -1.0;
    static constexpr double kTimeBeforeReminding = 2.0;

    bool didFinishLaunching(platform::ui::Application& application, const platform::Value& options) override;

    const std::shared_ptr<platform::ui::Window>& window() const { return window_; }
    void setWindow(std::shared_ptr<platform::ui::Window> window) { window_ = std::move(window); }

private:
    std::shared_ptr<platform::ui::Window> window_;
};

} // namespace screens
