#pragma once
// A view controller: owns one screen's root view, loads it on first use
// (from its layout file when it has one), hears its appearance and
// disappearance, presents other controllers over itself, and performs the
// segues its storyboard defines. Observers registered with
// addAppearanceObserver hear every controller's appearance after the
// controller's own callback has run, once per appearance, whatever a subclass
// overrides. Main thread only.

#include "platform/runloop/SequenceAffinity.h"
#include "platform/ui/LayoutOwner.h"
#include "platform/ui/Responder.h"
#include "platform/ui/View.h"

#include <functional>
#include <memory>
#include <string>

namespace platform::ui {

class NavigationController;
class Storyboard;

enum class Appearance { WillAppear, DidAppear, WillDisappear, DidDisappear };

class ViewController : public Responder, public LayoutOwner, public std::enable_shared_from_this<ViewController> {
public:
    ViewController();
    ~ViewController() override;
    ViewController(const ViewController&) = delete;
    ViewController& operator=(const ViewController&) = delete;

    // The class name (for layouts, tracked screens and dumps); by default the
    // C++ class name without its namespaces.
    virtual std::string className() const;

    // The root view, loaded on first use.
    const ViewPtr& view();
    bool isViewLoaded() const { return view_ != nullptr; }
    void setView(ViewPtr view);
    // Makes the root view: the layout file's view when the controller came
    // from a storyboard, else an empty screen-sized view.
    virtual void loadView();

    virtual void viewDidLoad() {}
    virtual void viewWillAppear(bool /*animated*/) {}
    virtual void viewDidAppear(bool /*animated*/) {}
    virtual void viewWillDisappear(bool /*animated*/) {}
    virtual void viewDidDisappear(bool /*animated*/) {}
    virtual void didReceiveMemoryWarning() {}

    const std::string& title() const { return title_; }
    void setTitle(std::string title) {
        WT_ASSERT_ON_SEQUENCE(sequence_, "ViewController");
        title_ = std::move(title);
    }

    // Presentation: the presented controller's view covers the screen in the
    // presenting controller's window (sliding up when animated, 0.3 s).
    void presentViewController(std::shared_ptr<ViewController> controller, bool animated,
                               std::function<void()> completion = {});
    // Dismisses what this controller presents (or, when it presents nothing,
    // this controller itself from its presenter).
    void dismissViewController(bool animated, std::function<void()> completion = {});
    const std::shared_ptr<ViewController>& presentedViewController() const { return presented_; }
    ViewController* presentingViewController() const { return presenting_; }

    NavigationController* navigationController() const;

    // Storyboards and segues.
    const std::shared_ptr<Storyboard>& storyboard() const { return storyboard_; }
    // Returns false (and logs) when the storyboard has no such segue from this controller.
    bool performSegue(const std::string& identifier, View* sender = nullptr);
    virtual void prepareForSegue(const std::string& /*identifier*/, ViewController& /*destination*/, View* /*sender*/) {}

    // Appearance, driven by windows, presentations and containers: each pair
    // calls viewWill.../viewDid... and tells the observers.
    void beginAppearanceTransition(bool appearing, bool animated);
    void endAppearanceTransition();

    using AppearanceObserver = std::function<void(ViewController&, Appearance, bool animated)>;
    static int addAppearanceObserver(AppearanceObserver observer);
    static void removeAppearanceObserver(int token);

    Responder* nextResponder() const override;

protected:
    friend class NavigationController;
    friend class Storyboard;
    void setParent(ViewController* parent) {
        WT_ASSERT_ON_SEQUENCE(sequence_, "ViewController");
        parent_ = parent;
    }

private:
    void notify(Appearance appearance, bool animated);

    ViewPtr view_;
    std::string title_;
    std::shared_ptr<ViewController> presented_;
    ViewController* presenting_ = nullptr;
    ViewController* parent_ = nullptr;
    std::shared_ptr<Storyboard> storyboard_;
    std::string layoutControllerId_;
    bool transitionAppearing_ = false;
    bool transitionAnimated_ = false;
    bool inTransition_ = false;
    WT_SEQUENCE_AFFINITY(sequence_);
};

} // namespace platform::ui
