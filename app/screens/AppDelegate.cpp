#include "app/screens/AppDelegate.h"

#include "app/screens/BaseViewController.h"
#include "app/screens/HomeViewController.h"
#include "app/services/APIEngine.h"
#include "app/services/AppConfiguration.h"
#include "app/services/CloudSetup.h"
#include "app/services/LocalizationManager.h"
#include "app/services/RatePrompt.h"
#include "platform/foundation/Log.h"
#include "platform/ui/Storyboard.h"
#include "platform/ui/Window.h"

namespace screens {

bool AppDelegate::didFinishLaunching(platform::ui::Application&, const platform::Value&) {
    RatePrompt::setAppId(AppConfiguration::shared().string(kStoreAppIdKey, kDefaultStoreAppId));
    RatePrompt::setUsesUntilPrompt(kUsesUntilPrompt);
    RatePrompt::setDaysUntilPrompt(kDaysUntilPrompt);
    RatePrompt::setTimeBeforeReminding(kTimeBeforeReminding);
    RatePrompt::appLaunched(true);
    LocalizationManager::sharedInstance().configureLocalePreference();
    // A page that cannot be shown says so in the language of the screens around it.
    LocalizationManager::sharedInstance().useForWebViews();
    // Once for the process: every voice message uses this configuration.
    CloudSetup::configure();
    platform::Log::write("AppDelegate | web API " + APIEngine::describeConfigured());

    // What the platform does with the main storyboard: its first screen in the window.
    if (!window_) {
        HomeViewController::registerLayoutClasses();
        window_ = std::make_shared<platform::ui::Window>();
        window_->setRootViewController(platform::ui::Storyboard::named(BaseViewController::storyboardName())
                                           ->instantiateInitialViewController());
    }
    window_->makeKeyAndVisible();
    return true;
}

} // namespace screens
