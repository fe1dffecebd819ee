#pragma once
// Classes that layout files can name. The layer's own views and controllers
// are registered from the start ("View", "ImageView", "Button", "Label",
// "TextField", "ActivityIndicatorView", "WebView", "ProgressView",
// "RefreshControl", "ViewController", "NavigationController"); an
// application registers its own:
//     ClassRegistry::registerViewController<HomeViewController>("HomeViewController");

#include <functional>
#include <memory>
#include <string>

namespace platform::ui {

class View;
class ViewController;

class ClassRegistry {
public:
    using ViewFactory = std::function<std::shared_ptr<View>()>;
    using ControllerFactory = std::function<std::shared_ptr<ViewController>()>;

    template <typename T>
    static void registerView(const std::string& name) {
        addView(name, [] { return std::static_pointer_cast<View>(std::make_shared<T>()); });
    }
    template <typename T>
    static void registerViewController(const std::string& name) {
        addViewController(name, [] { return std::static_pointer_cast<ViewController>(std::make_shared<T>()); });
    }
    static void addView(const std::string& name, ViewFactory factory);
    static void addViewController(const std::string& name, ControllerFactory factory);

    // nullptr for an unknown name.
    static std::shared_ptr<View> makeView(const std::string& name);
    static std::shared_ptr<ViewController> makeViewController(const std::string& name);
    static bool hasView(const std::string& name);
    static bool hasViewController(const std::string& name);
};

} // namespace platform::ui
