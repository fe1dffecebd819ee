/*
 * Runs a controller's life on screen: loading its root view on demand, pairing its appearance
 * callbacks, and sliding presented controllers in and out. Presenting and dismissing both start
 * with beginAppearanceTransition and finish in a closure that calls endAppearanceTransition, run
 * at once or when the slide stops. A presenter owns what it presents, while the links back to
 * presenter, parent and controller are raw pointers that have to be cleared by hand.
 */
#include "platform/ui/ViewController.h"

#include "platform/foundation/Log.h"
#include "platform/ui/Device.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Storyboard.h"
#include "platform/ui/Window.h"

#include <cxxabi.h>
#include <map>
#include <typeinfo>

namespace platform::ui {

namespace {
constexpr double kPresentDuration = 0.3;

// Tokens count up and the map is ordered by them, so observers are called in the order they were
// added.
std::map<int, ViewController::AppearanceObserver>& observers() {
    static std::map<int, ViewController::AppearanceObserver> list;
    return list;
}
int nextObserverToken = 1;
} // namespace

ViewController::ViewController() = default;

// The view may outlive its controller, and its raw pointer back would then dangle. The pointer is
// left alone if another controller has taken the view since.
ViewController::~ViewController() {
    if (view_ && view_->viewController_ == this) view_->viewController_ = nullptr;
}

// Uses the object's dynamic type, so platform::ui::ViewController becomes "ViewController" and a
// subclass gets its own name. __cxa_demangle allocates its result with malloc, hence the free; if
// it fails, the mangled name is used.
std::string ViewController::className() const {
    int status = 0;
    char* demangled = abi::__cxa_demangle(typeid(*this).name(), nullptr, nullptr, &status);
    std::string name = status == 0 && demangled ? demangled : typeid(*this).name();
    std::free(demangled);
    const auto colon = name.rfind("::");
    return colon == std::string::npos ? name : name.substr(colon + 2);
}

// An override of loadView must not call view() before it has set one, since view_ is still empty
// and loading would start again. In viewDidLoad the call is fine.
const ViewPtr& ViewController::view() {
    WT_ASSERT_ON_SEQUENCE(sequence_, "ViewController");
    if (!view_) {
        loadView();
        if (!view_) setView(View::make(Screen::bounds()));
        viewDidLoad();
    }
    return view_;
}

void ViewController::setView(ViewPtr view) {
    WT_ASSERT_ON_SEQUENCE(sequence_, "ViewController");
    if (view_ && view_->viewController_ == this) view_->viewController_ = nullptr;
    view_ = std::move(view);
    if (view_) view_->viewController_ = this;
}

void ViewController::loadView() {
    WT_ASSERT_ON_SEQUENCE(sequence_, "ViewController");
    if (storyboard_ && !layoutControllerId_.empty()) {
        setView(storyboard_->loadView(*this, layoutControllerId_));
    }
}

// The search starts at the parent, so a navigation controller gets the one around it, not itself.
NavigationController* ViewController::navigationController() const {
    for (ViewController* c = parent_; c; c = c->parent_)
        if (auto* navigation = dynamic_cast<NavigationController*>(c)) return navigation;
    return nullptr;
}

Responder* ViewController::nextResponder() const { return view_ ? view_->superview() : nullptr; }

void ViewController::notify(Appearance appearance, bool animated) {
    // A callback or observer may drop the last other reference to this controller. This requires
    // the controller to be owned by a shared_ptr.
    auto keep = shared_from_this();
    switch (appearance) {
    case Appearance::WillAppear: viewWillAppear(animated); break;
    case Appearance::DidAppear: viewDidAppear(animated); break;
    case Appearance::WillDisappear: viewWillDisappear(animated); break;
    case Appearance::DidDisappear: viewDidDisappear(animated); break;
    }
    // Iterating over a copy lets observers add or remove observers while being called; one removed
    // meanwhile still hears this event.
    auto list = observers();
    for (auto& [token, observer] : list) observer(*this, appearance, animated);
}

void ViewController::beginAppearanceTransition(bool appearing, bool animated) {
    WT_ASSERT_ON_SEQUENCE(sequence_, "ViewController");
    transitionAppearing_ = appearing;
    transitionAnimated_ = animated;
    inTransition_ = true;
    // Loaded first, so that viewDidLoad runs before viewWillAppear.
    if (appearing) view();
    notify(appearing ? Appearance::WillAppear : Appearance::WillDisappear, animated);
}

void ViewController::endAppearanceTransition() {
    WT_ASSERT_ON_SEQUENCE(sequence_, "ViewController");
    // An end without a begin is ignored. The flag is cleared before notifying, so a second end
    // made from a callback is silent too.
    if (!inTransition_) return;
    inTransition_ = false;
    notify(transitionAppearing_ ? Appearance::DidAppear : Appearance::DidDisappear, transitionAnimated_);
}

int ViewController::addAppearanceObserver(AppearanceObserver observer) {
    WT_ASSERT_ON_MAIN_THREAD("ViewController");
    const int token = nextObserverToken++;
    observers()[token] = std::move(observer);
    return token;
}

void ViewController::removeAppearanceObserver(int token) {
    WT_ASSERT_ON_MAIN_THREAD("ViewController");
    observers().erase(token);
}

void ViewController::presentViewController(std::shared_ptr<ViewController> controller, bool animated,
                                           std::function<void()> completion) {
    WT_ASSERT_ON_SEQUENCE(sequence_, "ViewController");
    // One presentation at a time: a refused call changes nothing and does not run its completion.
    if (!controller || presented_) {
        Log::write("Attempt to present a controller while one is already presented");
        return;
    }
    View* host = view()->window();
    if (!host) host = view().get();
    presented_ = controller;
    controller->presenting_ = this;
    const ViewPtr& shown = controller->view();
    const Rect screen = host->bounds();
    shown->setFrame(screen);
    controller->beginAppearanceTransition(true, animated);
    // Added after beginAppearanceTransition, so viewWillAppear runs with the frame set but the
    // view not yet in the host.
    host->addSubview(shown);
    auto finish = [controller, completion = std::move(completion)](bool) {
        controller->endAppearanceTransition();
        if (completion) completion();
    };
    if (!animated) return finish(true);
    // The frame is already the final one; only the transform moves. On a screen 800 high the view
    // starts 800 below its place and slides to 0.
    shown->setTransform(AffineTransform::translation(0, screen.height()));
    View::animate(kPresentDuration, 0, AnimationOptions::CurveEaseOut,
                  [&] { shown->setTransform(AffineTransform::identity()); }, std::move(finish));
}

void ViewController::dismissViewController(bool animated, std::function<void()> completion) {
    WT_ASSERT_ON_SEQUENCE(sequence_, "ViewController");
    if (!presented_) {
        // The presenter does hold a presented controller, so the call goes one step up and ends
        // there.
        if (presenting_) presenting_->dismissViewController(animated, std::move(completion));
        return;
    }
    // Emptied before any callback runs, so another controller can be presented while this one is
    // still leaving; the closure below keeps it alive until then.
    auto controller = std::move(presented_);
    presented_.reset();
    controller->beginAppearanceTransition(false, animated);
    auto finish = [controller, completion = std::move(completion)](bool) {
        controller->view()->removeFromSuperview();
        // Reset once the view is off the screen, so the jump back is not seen and the controller
        // can be presented again undisplaced.
        controller->view()->setTransform(AffineTransform::identity());
        controller->presenting_ = nullptr;
        controller->endAppearanceTransition();
        if (completion) completion();
    };
    if (!animated) return finish(true);
    const double height = controller->view()->bounds().height();
    View::animate(kPresentDuration, 0, AnimationOptions::CurveEaseIn,
                  [&] { controller->view()->setTransform(AffineTransform::translation(0, height)); }, std::move(finish));
}

bool ViewController::performSegue(const std::string& identifier, View* sender) {
    WT_ASSERT_ON_SEQUENCE(sequence_, "ViewController");
    if (!storyboard_ || layoutControllerId_.empty() ||
        !storyboard_->performSegue(*this, layoutControllerId_, identifier, sender)) {
        Log::writeFormat("Receiver %s has no segue with identifier '%s'", className().c_str(), identifier.c_str());
        return false;
    }
    return true;
}

} // namespace platform::ui
