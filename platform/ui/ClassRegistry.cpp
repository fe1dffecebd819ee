/*
 * Maps class names to factories, so that views and controllers can be created from a string. One
 * shared registry, filled with the built-in classes when first touched, serves both registration
 * and creation. Views and controllers have separate maps, so a name in one is unknown to the
 * other.
 */
#include "platform/ui/ClassRegistry.h"

#include "platform/ui/ActivityIndicatorView.h"
#include "platform/ui/Button.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/ProgressView.h"
#include "platform/ui/RefreshControl.h"
#include "platform/ui/TextField.h"
#include "platform/ui/WebView.h"

#include <map>

namespace platform::ui {

namespace {
struct Registry {
    std::map<std::string, ClassRegistry::ViewFactory> views;
    std::map<std::string, ClassRegistry::ControllerFactory> controllers;
    Registry() {
        views["View"] = [] { return View::make(); };
        views["ImageView"] = [] { return View::make<ImageView>(); };
        views["Button"] = [] { return View::make<Button>(); };
        views["Label"] = [] { return View::make<Label>(); };
        views["TextField"] = [] { return View::make<TextField>(); };
        views["ActivityIndicatorView"] = [] { return View::make<ActivityIndicatorView>(); };
        views["WebView"] = [] { return View::make<WebView>(); };
        views["ProgressView"] = [] { return View::make<ProgressView>(); };
        views["RefreshControl"] = [] { return View::make<RefreshControl>(); };
        controllers["ViewController"] = [] { return std::make_shared<ViewController>(); };
        controllers["NavigationController"] = [] { return std::make_shared<NavigationController>(); };
    }
};
// Built on first call, so registration from another file's static initialiser already finds the
// built-in entries in place. The language guards the construction against concurrent calls, but
// the maps have no lock of their own.
Registry& registry() {
    static Registry instance;
    return instance;
}
} // namespace

// A name registered again replaces its earlier factory, built-in ones included; views already made
// stay as they are.
void ClassRegistry::addView(const std::string& name, ViewFactory factory) { registry().views[name] = std::move(factory); }
void ClassRegistry::addViewController(const std::string& name, ControllerFactory factory) {
    registry().controllers[name] = std::move(factory);
}

// Runs the factory on each call, so the result is whatever that factory returns; the built-in ones
// make a new view every time.
std::shared_ptr<View> ClassRegistry::makeView(const std::string& name) {
    auto found = registry().views.find(name);
    return found == registry().views.end() ? nullptr : found->second();
}

std::shared_ptr<ViewController> ClassRegistry::makeViewController(const std::string& name) {
    auto found = registry().controllers.find(name);
    return found == registry().controllers.end() ? nullptr : found->second();
}

bool ClassRegistry::hasView(const std::string& name) { return registry().views.count(name) != 0; }
bool ClassRegistry::hasViewController(const std::string& name) { return registry().controllers.count(name) != 0; }

} // namespace platform::ui
