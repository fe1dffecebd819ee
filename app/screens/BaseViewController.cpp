/*
 * Gives the screens a shared start: loading the view notes the class name and reports the screen
 * when it has a name, and a lookup makes further screens from the storyboard that fits the device.
 */
#include "app/screens/BaseViewController.h"

#include "app/services/AnalyticsManager.h"
#include "platform/foundation/Directories.h"
#include "platform/foundation/Log.h"
#include "platform/ui/Device.h"
#include "platform/ui/Storyboard.h"

#include <exception>

namespace screens {

BaseViewController::~BaseViewController() {
    platform::Log::writeFormat("dealloc: %s", className_.c_str());
}

void BaseViewController::viewDidLoad() {
    ViewController::viewDidLoad();
    // Taken while the object is still whole, for the destructor's log line; a screen destroyed
    // before its view loaded logs the default name.
    className_ = className();
    if (auto name = screenName())
        AnalyticsManager::shared().trackScreenNamed(*name);
}

std::string BaseViewController::storyboardName() {
    return platform::ui::Device::idiom() == platform::ui::UserInterfaceIdiom::Pad ? "Main_iPad"
                                                                                  : "Main_iPhone";
}

std::shared_ptr<platform::ui::ViewController>
BaseViewController::viewControllerWithStoryboardIdentifier(const std::string& identifier) const {
    // An exception from the storyboard ends here as a log line and null, so callers must test the
    // result, as HomeViewController does for its intro.
    try {
        auto storyboard = platform::ui::Storyboard::named(storyboardName());
        return storyboard ? storyboard->instantiateViewController(identifier) : nullptr;
    } catch (const std::exception& error) {
        platform::Log::writeFormat("Cannot make the screen %s: %s", identifier.c_str(), error.what());
        return nullptr;
    }
}

std::string fullPathUnderDocuments(const std::string& name) {
    return platform::Directories::documents() + "/" + name;
}

} // namespace screens
