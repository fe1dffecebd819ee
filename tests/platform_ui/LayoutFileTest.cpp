// Storyboards and nibs in the project's layout files.

#include "UiTestSupport.h"

#include "platform/ui/Button.h"
#include "platform/ui/ClassRegistry.h"
#include "platform/ui/GestureRecognizer.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Storyboard.h"
#include "platform/ui/TextField.h"
#include "platform/ui/WebView.h"
#include "support/LogCapture.h"

using namespace platform::ui;

namespace {

// A controller that a layout file fills in by name. The constructor ties each name to a member or
// a handler, so the bindings exist before any view is built. `actions` records handler and segue
// calls in order, which lets the test check sequence as well as arrival.
class LayoutHome : public ViewController {
public:
    LayoutHome() {
        bindOutlet("playButton", playButton);
        bindOutlet("titleLabel", titleLabel);
        bindOutlet("dial", dial);
        // Compares the sender with the outlet, so "?" in the log would mean that the action
        // arrived from some other view.
        bindAction("onPlay:", [this](View* sender) { actions.push_back(sender == playButton.get() ? "play" : "?"); });
        bindAction("onTap:", [this](View*) { actions.push_back("tap"); });
    }
    void prepareForSegue(const std::string& identifier, ViewController& destination, View*) override {
        actions.push_back("prepare " + identifier + " " + destination.className());
    }
    std::shared_ptr<Button> playButton;
    // An outlet may be weak. The label is then kept alive by its superview, and the test has to
    // lock the pointer before use.
    std::weak_ptr<Label> titleLabel;
    std::shared_ptr<View> dial;
    std::vector<std::string> actions;
};

class LayoutParents : public ViewController {
public:
    LayoutParents() {
        bindOutlet("webView", webView);
        // Popped without animation, so the test can check the top controller straight after the
        // tap.
        bindAction("onBack:", [this](View*) { navigationController()->popViewController(false); });
    }
    std::shared_ptr<WebView> webView;
};

// "id" links controllers inside the file, as in "root" and a segue's "destination", while
// "identifier" is the name that code asks for: the controller with id "parents" is instantiated as
// "ForParents". The dial gives no class and is a plain view.
const char* kStoryboard = R"({
  "initialController": "nav",
  "controllers": [
    {"id": "nav", "class": "NavigationController", "root": "home"},
    {"id": "home", "class": "LayoutHome", "identifier": "Home", "view": {
      "frame": [0, 0, 320, 568], "backgroundColor": "#203040",
      "subviews": [
        {"class": "Button", "outlet": "playButton", "frame": [110, 400, 100, 50],
         "states": {"normal": {"title": "Play"}, "highlighted": {"title": "Go!"}},
         "actions": [{"event": "touchUpInside", "action": "onPlay:"}]},
        {"class": "Label", "outlet": "titleLabel", "frame": [0, 40, 320, 40], "text": "Walkie", "alignment": "center"},
        {"outlet": "dial", "frame": [60, 100, 200, 200], "gestures": [{"type": "tap", "action": "onTap:"}]}
      ]},
     "segues": [{"identifier": "GoRight", "destination": "parents", "kind": "push"}]},
    {"id": "parents", "class": "LayoutParents", "identifier": "ForParents", "view": {
      "subviews": [
        {"class": "WebView", "outlet": "webView", "frame": [0, 44, 320, 524]},
        {"class": "Button", "accessibility": "back", "frame": [0, 0, 60, 44],
         "actions": [{"event": "touchUpInside", "action": "onBack:"}]}
      ]}}
  ]
})";

class LayoutFileTest : public uitest::UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        // Must come before a test loads a file that names these classes, because a controller
        // class the registry does not know is a layout error.
        ClassRegistry::registerViewController<LayoutHome>("LayoutHome");
        ClassRegistry::registerViewController<LayoutParents>("LayoutParents");
    }
};

TEST_F(LayoutFileTest, StoryboardWiresOutletsActionsAndSegues) {
    auto storyboard = Storyboard::fromText(kStoryboard, "Main.layout");
    auto window = makeWindow();
    auto initial = storyboard->instantiateInitialViewController();
    auto navigation = std::dynamic_pointer_cast<NavigationController>(initial);
    ASSERT_TRUE(navigation);
    window->setRootViewController(navigation);
    // A plain pointer is enough, since `navigation` keeps its root controller alive to the end of
    // the test.
    auto* home = dynamic_cast<LayoutHome*>(navigation->topViewController());
    ASSERT_TRUE(home);
    ASSERT_TRUE(home->playButton);
    EXPECT_EQ(home->playButton->frame(), Rect(110, 400, 100, 50));
    EXPECT_EQ(home->playButton->currentTitle(), "Play");
    EXPECT_EQ(home->titleLabel.lock()->text(), "Walkie");
    // Each pair of hex digits is one channel out of 255, so #203040 gives 0x20, 0x30 and 0x40 over
    // 255, with full opacity.
    EXPECT_EQ(home->view()->backgroundColor(), Color::rgba(0x20 / 255.0, 0x30 / 255.0, 0x40 / 255.0));
    EXPECT_EQ(home->playButton->accessibilityIdentifier(), "playButton") << "the outlet names the view for automation";

    // The centres of the two targets: the button's frame [110, 400, 100, 50] gives (110 + 50, 400
    // + 25), and the dial's [60, 100, 200, 200] gives (60 + 100, 100 + 100).
    tapAt({160, 425});
    tapAt({160, 200});
    EXPECT_EQ(home->actions, (std::vector<std::string>{"play", "tap"}));

    EXPECT_TRUE(home->performSegue("GoRight"));
    // An unknown segue returns false and does not throw. It also adds nothing to `actions`, so the
    // "prepare" entry is still the last one below.
    EXPECT_FALSE(home->performSegue("GoLeft"));
    // Gives the push time to run before the tap at (30, 22), the centre of the back button's frame
    // [0, 0, 60, 44].
    runFor(0.4);
    auto* parents = dynamic_cast<LayoutParents*>(navigation->topViewController());
    ASSERT_TRUE(parents);
    EXPECT_EQ(home->actions.back(), "prepare GoRight LayoutParents");
    EXPECT_TRUE(parents->webView);
    tapAt({30, 22});
    EXPECT_EQ(navigation->topViewController(), home);

    auto byIdentifier = storyboard->instantiateViewController("ForParents");
    EXPECT_EQ(byIdentifier->className(), "LayoutParents");
    // Unlike an unknown segue, an unknown identifier throws, as there is no controller to return.
    EXPECT_THROW(storyboard->instantiateViewController("Nope"), LayoutError);
}

// A file owner made in code. It never appears as a class in a layout, so it needs no entry in the
// registry. Being a LayoutOwner is what lets a nib connect its names to it.
class OwnerView : public View, public LayoutOwner {
public:
    OwnerView() {
        bindOutlet("speakButton", speakButton);
        bindAction("onSpeakButtonPushed:", [this](View*) { ++pushes; });
        bindAction("onSwipeUp:", [this](View*) { ++swipes; });
    }
    std::shared_ptr<Button> speakButton;
    int pushes = 0, swipes = 0;
};

TEST_F(LayoutFileTest, NibReturnsTopLevelViewsWiredToItsOwner) {
    const char* nib = R"({"views": [
        {"frame": [0, 0, 320, 300], "gestures": [{"type": "swipe", "direction": "up", "action": "onSwipeUp:"}],
         "subviews": [{"class": "Button", "outlet": "speakButton", "frame": [10, 10, 100, 100],
                       "actions": [{"event": "touchDown", "action": "onSpeakButtonPushed:"}]}]},
        {"class": "ImageView", "frame": [0, 0, 10, 10], "image": "missing-picture"}
    ]})";
    auto owner = View::make<OwnerView>();
    // The owner is passed as a plain pointer and its handlers capture `this`, so it has to outlive
    // the views that call them.
    auto views = Nib::loadText(nib, "WalkieTalkieView.layout", owner.get());
    ASSERT_EQ(views.size(), 2u);
    EXPECT_EQ(owner->speakButton->superview(), views[0].get());
    EXPECT_EQ(std::dynamic_pointer_cast<ImageView>(views[1])->image(), nullptr) << "a missing picture gives no picture";
    auto window = makeWindow();
    window->addSubview(views[0]);
    // The point lies in the button, which spans 10 to 110 both ways. Its action is bound to
    // touchDown, so the push counts at Began, before any release.
    Application::shared().sendTouch(1, TouchPhase::Began, {50, 50});
    EXPECT_EQ(owner->pushes, 1);
    // Ends the first touch without a release, so it is no longer down when the swipe starts under
    // its own number.
    Application::shared().sendTouch(1, TouchPhase::Cancelled, {50, 50});
    // Starts at x = 200, right of the button, and moves 100 points up from y = 250 to 150. It
    // stays within the 300-point-high view that carries the gesture.
    Application::shared().sendTouch(2, TouchPhase::Began, {200, 250});
    Application::shared().sendTouch(2, TouchPhase::Moved, {200, 150});
    Application::shared().sendTouch(2, TouchPhase::Ended, {200, 150});
    EXPECT_EQ(owner->swipes, 1);
}

// A view class that owns its own layout part, as a nib's custom top-level view does.
class PanelView : public View, public LayoutOwner {
public:
    PanelView() {
        bindOutlet("closeButton", closeButton);
        bindOutlet("speakButton", ownSpeakButton); // shadows the file owner's outlet of that name
        bindAction("onClose:", [this](View*) { ++closes; });
    }
    // Notes whether the outlet was already filled at the moment of the call. Because every call
    // adds an entry, the log also shows how often it happened.
    void awakeFromLayout() override { awakenWith.push_back(closeButton ? "wired" : "unwired"); }
    std::shared_ptr<Button> closeButton;
    // Declared as a View though the file connects a Button: an outlet takes a class derived from
    // its own.
    std::shared_ptr<View> ownSpeakButton;
    int closes = 0;
    std::vector<std::string> awakenWith;
};

// Names are looked up from the inside out. The nearest enclosing view that is a LayoutOwner is
// asked first, and a name it did not bind passes to the file's owner.
TEST_F(LayoutFileTest, AViewThatIsAnOwnerTakesTheOutletsAndActionsInsideIt) {
    ClassRegistry::registerView<PanelView>("PanelView");
    const char* nib = R"({"views": [
        {"class": "PanelView", "frame": [0, 0, 200, 200], "subviews": [
          {"class": "Button", "outlet": "closeButton", "frame": [0, 0, 40, 40],
           "actions": [{"event": "touchUpInside", "action": "onClose:"},
                       {"event": "touchDown", "action": "onSpeakButtonPushed:"}]},
          {"class": "Button", "outlet": "speakButton", "frame": [50, 0, 40, 40]}]},
        {"class": "Button", "outlet": "speakButton", "frame": [0, 0, 10, 10]}
    ]})";
    auto owner = View::make<OwnerView>();
    auto views = Nib::loadText(nib, "Panel.layout", owner.get());
    auto panel = std::dynamic_pointer_cast<PanelView>(views.at(0));
    ASSERT_TRUE(panel);
    ASSERT_TRUE(panel->closeButton);
    EXPECT_EQ(panel->ownSpeakButton, panel->subviews().at(1)) << "the innermost owner knowing the name takes it";
    EXPECT_EQ(owner->speakButton, views.at(1)) << "outside the panel the file's owner takes it";
    EXPECT_EQ(panel->awakenWith, std::vector<std::string>{"wired"}) << "awakened once, after wiring";
    // Both events go out in one call, yet each handler counts once: touchUpInside reaches the
    // panel's onClose and touchDown reaches the owner's handler.
    panel->closeButton->sendActionsForControlEvents(ControlEvent::TouchUpInside | ControlEvent::TouchDown);
    EXPECT_EQ(panel->closes, 1);
    EXPECT_EQ(owner->pushes, 1) << "an action the panel lacks goes to the file's owner";

    // Without a file owner the panel is still wired; names nobody knows are left alone.
    auto alone = Nib::loadText(R"({"views": [{"class": "PanelView", "subviews": [
        {"class": "Button", "outlet": "closeButton", "actions": [{"event": "touchUpInside", "action": "onPlay:"}]},
        {"outlet": "nobodysOutlet"}]}]})", "Alone.layout", nullptr);
    // Without a file owner the unknown action "onPlay:" and the unknown outlet are skipped and do
    // not stop the load. A name the panel does know is still connected.
    EXPECT_TRUE(std::dynamic_pointer_cast<PanelView>(alone.at(0))->closeButton);
    // With a file owner, a name neither knows is still an error.
    EXPECT_THROW(Nib::loadText(R"({"views": [{"class": "PanelView", "subviews": [{"outlet": "nobodysOutlet"}]}]})",
                               "Panel.layout", owner.get()),
                 LayoutError);
    // A panel's outlet that takes another class is an error, not a fall-through.
    EXPECT_THROW(Nib::loadText(R"({"views": [{"class": "PanelView", "subviews": [{"class": "Label", "outlet": "closeButton"}]}]})",
                               "Panel.layout", owner.get()),
                 LayoutError);
}

TEST_F(LayoutFileTest, MalformedFilesNameTheFileAndTheElement) {
    // Each message gives the path to the element as it stands in the file, counting from 0:
    // "subviews[1]" is the second subview. The text up to that point is fixed, and changing the
    // reader's wording means changing it here.
    const struct {
        const char* text;
        const char* message;
    } cases[] = {
        {"{", "Bad.layout: not valid JSON"},
        {"[]", "Bad.layout: the top level must be an object"},
        {R"({"controllers": [{"id": "a", "view": {"subviews": [{}, {"class": "Buton"}]}}]})",
         "Bad.layout: controllers[0].view.subviews[1]: unknown class \"Buton\""},
        {R"({"views": [{"frame": [0, 0, 10]}]})", "Bad.layout: views[0].frame: must be [x, y, width, height]"},
        {R"({"views": [{"frame": [0, 0, -1, 4]}]})", "Bad.layout: views[0].frame[2]: must be a number from 0 to 100000"},
        {R"({"views": [{"class": "Label", "image": "x"}]})", "Bad.layout: views[0].image: applies only to image views"},
        {R"({"views": [{"colour": "#fff"}]})", "Bad.layout: views[0].colour: unknown key"},
        {R"({"views": [{"backgroundColor": "red"}]})", "Bad.layout: views[0].backgroundColor: must be a colour"},
        {R"({"views": [{"class": "Button", "actions": [{"event": "tap", "action": "x"}]}]})",
         "Bad.layout: views[0].actions[0].event: unknown control event \"tap\""},
        {R"({"views": [{"gestures": [{"type": "pinch"}]}]})", "Bad.layout: views[0].gestures[0].type: unknown gesture"},
        {R"({"controllers": [{"id": "a"}, {"id": "a"}]})", "Bad.layout: controllers[1]: duplicate id \"a\""},
        {R"({"controllers": [{"id": "a", "segues": [{"identifier": "GoRight", "destination": "b"}]}]})",
         "Bad.layout: controllers[0].segues[0].destination: names no controller"},
        {R"({"initialController": "x", "controllers": []})", "Bad.layout: initialController: names no controller"},
        {R"({"controllers": [{"id": "a", "class": "Missing"}]})", "Bad.layout: controllers[0]: unknown controller class"},
        {R"({"views": [{"class": "Button", "states": {"normal": {"background": "#ff0000"}}}]})",
         "Bad.layout: views[0].states.normal.background: takes a picture name, not a colour (\"#ff0000\")"},
        {R"({"views": [{"class": "ImageView", "image": "#fff"}]})", "Bad.layout: views[0].image: takes a picture name"},
        // Numbers beyond a double, anywhere in the file: where they are.
        {"1e999", "Bad.layout: the number 1e999 is out of range (line 1)"},
        {R"({"views": [{"frame": [0, 0, 10, -1e999]}]})",
         "Bad.layout: views[0].frame[3]: the number -1e999 is out of range (line 1)"},
        {"{\n\"views\": [\n{\"class\": \"Label\",\n \"fontSize\": 1e999}]}",
         "Bad.layout: views[0].fontSize: the number 1e999 is out of range (line 4)"},
        {"{\"views\": [{\n\"frame\": [0, 0", "Bad.layout: views[0].frame[1]: not valid JSON ("},
        // A misspelt key at the top, as anywhere.
        {"{\"format\": \"layout\",\n \"view\": []}", "Bad.layout: view: unknown key (line 2)"},
        // Values of a kind the reader would otherwise take for granted.
        {R"({"controllers": [{"id": "a", "class": 5}]})", "Bad.layout: controllers[0].class: must be a string"},
        {R"({"controllers": [{"id": "a", "identifier": []}]})", "Bad.layout: controllers[0].identifier: must be a string"},
        {R"({"controllers": [{"id": "a", "title": {}}]})", "Bad.layout: controllers[0].title: must be a string"},
        {R"({"controllers": [{"id": "a", "segues": [{"identifier": "Go", "destination": "a", "kind": 1}]}]})",
         "Bad.layout: controllers[0].segues[0].kind: must be a string"},
    };
    for (const auto& c : cases) {
        try {
            // The file is refused while it is being read, before any controller is instantiated,
            // and entries under "views" are checked as strictly as those under "controllers".
            Storyboard::fromText(c.text, "Bad.layout");
            // Not fatal, so one file wrongly accepted does not hide the results of the others.
            ADD_FAILURE() << "accepted: " << c.text;
        } catch (const LayoutError& error) {
            // rfind with position 0 can match only at the start, so this is a prefix test. The
            // table may leave out what follows, such as a line number or the JSON parser's own
            // words.
            EXPECT_EQ(std::string(error.what()).rfind(c.message, 0), 0u) << error.what();
            EXPECT_EQ(error.file(), "Bad.layout");
        }
    }
    // Deep nesting is refused, not followed.
    std::string deep = R"({"views": [)";
    // A hundred nested views, closed again by the next loop. The text is well-formed JSON, so the
    // error can come only from the depth.
    for (int i = 0; i < 100; ++i) deep += R"({"subviews": [)";
    for (int i = 0; i < 100; ++i) deep += "]}";
    deep += "]}";
    EXPECT_THROW(Storyboard::fromText(deep, "Deep.layout"), LayoutError);
    // A name with no layout behind it gives the same error type as a malformed file, so callers
    // need only one handler.
    EXPECT_THROW(Storyboard::named("NoSuchStoryboard"), LayoutError);
}

std::string numberText(double value) {
    char text[40];
    // Seventeen significant digits are enough to bring any double back exactly, while short values
    // stay short: 0.5 prints as "0.5" and 100000 as "100000". The longest result, with sign and
    // exponent, fits well within the 40 characters.
    std::snprintf(text, sizeof text, "%.17g", value);
    return text;
}

TEST_F(LayoutFileTest, NumbersOutOfTheirRangeNameTheElementTheKeyAndTheLine) {
    const struct {
        const char* viewClass;
        const char* key;   // as errors name it
        const char* shape; // the element's text around the number, "#" for it
        // Both ends are part of the range. `step` is how far outside them the refused values lie,
        // and it is small where the range is fine: alpha is tried at -0.001 and 1.001.
        double least, most, step;
        // For whole numbers a value half a unit above the least is tried too. It lies inside the
        // range and must still be refused, as with "lines" at 0.5.
        bool whole;
    } ranges[] = {
        {"View", "frame[0]", R"("frame": [#, 0, 10, 10])", -100000, 100000, 1, false},
        {"View", "frame[1]", R"("frame": [0, #, 10, 10])", -100000, 100000, 1, false},
        {"View", "frame[2]", R"("frame": [0, 0, #, 10])", 0, 100000, 1, false},
        {"View", "frame[3]", R"("frame": [0, 0, 10, #])", 0, 100000, 1, false},
        {"View", "alpha", R"("alpha": #)", 0, 1, 0.001, false},
        {"View", "cornerRadius", R"("cornerRadius": #)", 0, 100000, 1, false},
        {"View", "tag", R"("tag": #)", -2147483648.0, 2147483647.0, 1, true},
        {"Label", "fontSize", R"("fontSize": #)", 1, 1000, 0.5, false},
        {"Button", "fontSize", R"("fontSize": #)", 1, 1000, 0.5, false},
        {"TextField", "fontSize", R"("fontSize": #)", 1, 1000, 0.5, false},
        {"Label", "lines", R"("lines": #)", 0, 1000, 1, true},
        {"ImageView", "animation.duration", R"("animation": {"frames": "lamp", "duration": #})", 0.001, 3600, 0.001,
         false},
    };
    for (const auto& range : ranges) {
        // Four probes for each range, two at its ends and two just past them. For "lines" they are
        // -1 and 1001, refused, and 0 and 1000, accepted.
        std::vector<std::pair<double, bool>> values = {{range.least - range.step, false},
                                                       {range.least, true},
                                                       {range.most, true},
                                                       {range.most + range.step, false}};
        if (range.whole) values.push_back({range.least + 0.5, false});
        for (const auto& [value, accepted] : values) {
            std::string element = range.shape;
            // Each shape holds exactly one "#", so the first one found is the place for the
            // number.
            element.replace(element.find('#'), 1, numberText(value));
            const std::string text = std::string("{\"views\": [\n{\"class\": \"") + range.viewClass + "\",\n " + element + "}]}";
            SCOPED_TRACE(text);
            try {
                Nib::loadText(text, "Numbers.layout", nullptr);
                // Reached only when the load did not throw, so it fails for a value that should
                // have been refused. The handler below covers the opposite case.
                EXPECT_TRUE(accepted);
            } catch (const LayoutError& error) {
                EXPECT_FALSE(accepted) << error.what();
                // The whole message is compared, so the reader has to print the limits with the
                // same digits as numberText does.
                EXPECT_EQ(std::string(error.what()),
                          std::string("Numbers.layout: views[0].") + range.key + ": must be a " +
                              (range.whole ? "whole number" : "number") + " from " + numberText(range.least) + " to " +
                              numberText(range.most) + " (line 3)");
            }
        }
    }
    // What passed before: sizes Pango complains of, a label drawn in two lines, an alpha past opaque.
    for (const char* element : {R"({"class": "Label", "fontSize": -5})", R"({"class": "Label", "fontSize": 0})",
                                R"({"class": "Label", "fontSize": 1e308})", R"({"alpha": 7})",
                                R"({"class": "Label", "lines": -3})", R"({"frame": [1e308, 0, 1, 1]})"})
        EXPECT_THROW(Nib::loadText(std::string(R"({"views": [)") + element + "]}", "Numbers.layout", nullptr),
                     LayoutError)
            << element;
}

// Loaded without an owner, since nothing in the file names an outlet or an action. Every value is
// set to something the test can tell apart, such as secure on and enabled off.
TEST_F(LayoutFileTest, ATextFieldTakesItsTextPlaceholderColourFontAndSecrecy) {
    auto views = Nib::loadText(R"({"views": [{"class": "TextField", "frame": [0, 0, 100, 30], "text": "Sam",
        "placeholder": "Your name", "textColor": "#FF0000", "fontSize": 18, "secure": true, "enabled": false}]})",
                               "Field.layout", nullptr);
    auto field = std::dynamic_pointer_cast<TextField>(views.at(0));
    ASSERT_TRUE(field);
    EXPECT_EQ(field->text(), "Sam");
    EXPECT_EQ(field->placeholder(), "Your name");
    EXPECT_EQ(field->textColor(), Color::rgba(1, 0, 0));
    EXPECT_EQ(field->font().pointSize, 18);
    EXPECT_TRUE(field->isSecure());
    EXPECT_FALSE(field->isEnabled());
    try {
        // A key that belongs to one class is an error on another and is not ignored, so a wrong
        // "class" entry shows up at load time.
        Nib::loadText(R"({"views": [{"class": "Label", "placeholder": "x"}]})", "Field.layout", nullptr);
        ADD_FAILURE() << "a label took a placeholder";
    } catch (const LayoutError& error) {
        EXPECT_EQ(std::string(error.what()), "Field.layout: views[0].placeholder: applies only to text fields (line 1)");
    }
}

TEST_F(LayoutFileTest, OutletsAndActionsTheOwnerLacksAreErrors) {
    // The owner binds one outlet, a Button named "speakButton". The cases cover a name it lacks,
    // the right name on a Label, and an action it never bound. With an owner present each is an
    // error, whereas without one such names are passed over.
    auto owner = View::make<OwnerView>();
    const struct {
        const char* text;
        const char* message;
    } cases[] = {
        {R"({"views": [{"outlet": "nameField"}]})", "Owner.layout: views[0].outlet: the owner has no outlet \"nameField\" (line 1)"},
        {R"({"views": [{"class": "Label", "outlet": "speakButton"}]})",
         "Owner.layout: views[0].outlet: the outlet \"speakButton\" does not take a Label (line 1)"},
        {R"({"views": [{"class": "Button", "actions": [{"event": "touchDown", "action": "onPlayMSG:"}]}]})",
         "Owner.layout: views[0].actions[0].action: the owner has no action \"onPlayMSG:\" (line 1)"},
    };
    for (const auto& c : cases) {
        try {
            Nib::loadText(c.text, "Owner.layout", owner.get());
            ADD_FAILURE() << "accepted: " << c.text;
        } catch (const LayoutError& error) {
            EXPECT_EQ(std::string(error.what()), c.message);
        }
    }
}

TEST_F(LayoutFileTest, AMissingPictureIsLoggedOnceByName) {
    // Created before the first load, so that the messages of both loads are collected.
    testsupport::LogCapture log;
    const char* nib = R"({"views": [
        {"class": "Button", "states": {"normal": {"background": "no-such-button-face"},
                                       "highlighted": {"background": "no-such-button-face"}}},
        {"class": "ImageView", "image": "no-such-lamp"}]})";
    Nib::loadText(nib, "Faces.layout", nullptr);
    // The second load shows that a name already reported is remembered beyond one file. The button
    // face is asked for four times in all, twice in each load, and must be logged once; the lamp
    // is asked for twice.
    Nib::loadText(nib, "Faces.layout", nullptr);
    const auto messages = log.messages();
    auto mentions = [&](const std::string& text) {
        return std::count_if(messages.begin(), messages.end(),
                             [&](const std::string& line) { return line.find(text) != std::string::npos; });
    };
    EXPECT_EQ(mentions("\"no-such-button-face\""), 1) << log.text();
    EXPECT_EQ(mentions("\"no-such-lamp\""), 1) << log.text();
    // The searched text stops after "states.", so it does not matter which of the two states was
    // met first.
    EXPECT_EQ(mentions("Faces.layout: views[0].states."), 1) << "where it was named: " << log.text();
}

// One required outlet and one left at the default kind, so a test can leave out either and see
// that only the required one stops the load.
class RequiringController : public ViewController {
public:
    RequiringController() {
        bindOutlet("webView", webView, OutletKind::Required);
        bindOutlet("backButton", backButton); // optional
    }
    std::shared_ptr<WebView> webView;
    std::shared_ptr<Button> backButton;
};

// The same rule for a view that owns its part of the layout. The outlet is weak, so being required
// does not depend on how the member holds its view.
class RequiringPanel : public View, public LayoutOwner {
public:
    RequiringPanel() { bindOutlet("closeButton", closeButton, OutletKind::Required); }
    std::weak_ptr<Button> closeButton;
};

TEST_F(LayoutFileTest, ARequiredOutletLeftUnconnectedIsALayoutErrorNamingIt) {
    ClassRegistry::registerViewController<RequiringController>("RequiringController");
    ClassRegistry::registerView<RequiringPanel>("RequiringPanel");
    const struct {
        const char* text;
        const char* message; // null: loads
    } cases[] = {
        {R"({"controllers": [{"id": "a", "class": "RequiringController", "identifier": "A", "view": {"subviews": [
             {"class": "WebView", "outlet": "webView"}]}}]})",
         nullptr},
        {R"({"controllers": [{"id": "a", "class": "RequiringController", "identifier": "A", "view": {"subviews": [
             {"class": "Button", "outlet": "backButton"}]}}]})",
         "Need.layout: controllers[0].view: the required outlet \"webView\" is not connected (line 1)"},
        {R"({"controllers": [{"id": "a", "class": "RequiringController", "identifier": "A", "view": {"subviews": [
             {"class": "WebView", "outlet": "webView"}, {"class": "RequiringPanel"}]}}]})",
         "Need.layout: controllers[0].view.subviews[1]: the required outlet \"closeButton\" is not connected (line 2)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto storyboard = Storyboard::fromText(c.text, "Need.layout");
        // Outside the try block, because instantiating must succeed in every case. The view is
        // built by the call to view() below, and only then can an outlet be found missing.
        auto controller = storyboard->instantiateViewController("A");
        try {
            controller->view();
            EXPECT_EQ(c.message, nullptr) << "loaded";
        } catch (const LayoutError& error) {
            // Fatal, because the next line compares a std::string with this pointer, which must
            // not be null.
            ASSERT_NE(c.message, nullptr) << error.what();
            EXPECT_EQ(std::string(error.what()), c.message);
        }
    }
    // A nib's owner is checked once all the file's views are built.
    RequiringController owner;
    // The Button comes first and connects nothing. A check made after each view would fail there,
    // though the web view that follows fills the outlet.
    EXPECT_NO_THROW(Nib::loadText(R"({"views": [{"class": "Button"}, {"class": "WebView", "outlet": "webView"}]})",
                                  "Nib.layout", &owner));
    // A fresh controller, since the one above already has its web view connected and would pass.
    RequiringController bare;
    try {
        Nib::loadText(R"({"views": [{"class": "Button", "outlet": "backButton"}]})", "Nib.layout", &bare);
        ADD_FAILURE() << "loaded without its web view";
    } catch (const LayoutError& error) {
        // The path stops at "views", as no single element is to blame when the owner stands
        // outside the file. The connected "backButton" is not mentioned.
        EXPECT_EQ(std::string(error.what()), "Nib.layout: views: the required outlet \"webView\" is not connected (line 1)");
    }
}

} // namespace
