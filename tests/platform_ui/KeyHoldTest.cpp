// Keys as a window delivers them: the SDL window host (on SDL's dummy video
// driver, so no display is needed) turns key presses into the application's
// key-downs and key-ups. A control that claims a key is held while the key is
// down, as a finger on it would be; a field being edited takes keys as typing.

#include "UiTestSupport.h"

#include "platform/ui/Button.h"
#include "platform/ui/TextField.h"
#include "platform/ui/detail/WindowHost.h"

#include <SDL.h>

#include <cstdlib>
#include <functional>

using namespace platform::ui;

namespace {

class KeyHoldTest : public uitest::UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        ::setenv("SDL_VIDEODRIVER", "dummy", 1);
        host = detail::WindowHost::open(1, "keys");
        ASSERT_TRUE(host) << "SDL's dummy video driver is missing";
        build();
    }
    // A window with a control that claims Return and Space, and a field.
    void build() {
        Application::shared().reset();
        events.clear();
        window = makeWindow();
        talk = View::make<Button>(Rect(100, 300, 120, 120));
        talk->setKeyEquivalents({Key::Return, Key::Space});
        window->addSubview(talk);
        field = View::make<TextField>(Rect(20, 40, 280, 30));
        window->addSubview(field);
        for (const auto& [event, name] : {std::pair{ControlEvent::TouchDown, "down"},
                                          std::pair{ControlEvent::TouchUpInside, "up"},
                                          std::pair{ControlEvent::TouchCancel, "cancel"}})
            talk->addAction(event, [this, name = name](Control&) { events.push_back(name); });
        field->addAction(ControlEvent::EditingDidEndOnExit, [this](Control&) { events.push_back("field return"); });
    }
    void TearDown() override {
        host.reset();
        UiTest::TearDown();
    }

    // What the window system sends for a key, then a few frames of the host.
    void key(SDL_Keycode code, bool down, bool repeat = false) {
        SDL_Event event{};
        event.type = down ? SDL_KEYDOWN : SDL_KEYUP;
        event.key.state = down ? SDL_PRESSED : SDL_RELEASED;
        event.key.repeat = repeat ? 1 : 0;
        event.key.keysym.sym = code;
        ASSERT_EQ(SDL_PushEvent(&event), 1) << SDL_GetError();
        runFor(0.05);
    }

    std::unique_ptr<detail::WindowHost> host;
    std::shared_ptr<Window> window;
    std::shared_ptr<Button> talk;
    std::shared_ptr<TextField> field;
    std::vector<std::string> events;
};

TEST_F(KeyHoldTest, AHeldKeyHoldsTheControlThatClaimsIt) {
    for (SDL_Keycode code : {SDLK_RETURN, SDLK_SPACE, SDLK_KP_ENTER}) {
        SCOPED_TRACE(SDL_GetKeyName(code));
        events.clear();
        key(code, true);
        EXPECT_EQ(events, std::vector<std::string>{"down"});
        EXPECT_TRUE(talk->isHighlighted());
        key(code, true, true); // the key repeats while held: still one press
        key(code, true, true);
        EXPECT_EQ(events, std::vector<std::string>{"down"});
        key(code, false);
        EXPECT_EQ(events, (std::vector<std::string>{"down", "up"}));
        EXPECT_FALSE(talk->isHighlighted());
    }
    events.clear();
    key(SDLK_TAB, true); // a key nothing claims
    key(SDLK_TAB, false);
    EXPECT_TRUE(events.empty());
}

TEST_F(KeyHoldTest, AKeyPressesOnlyWhatAFingerCouldPress) {
    const struct {
        const char* name;
        std::function<void()> change;
    } cases[] = {
        {"disabled", [this] { talk->setEnabled(false); }},
        {"hidden", [this] { talk->setHidden(true); }},
        {"covered", [this] { window->addSubview(View::make<View>(Rect(0, 0, 320, 568))); }},
        {"a field being edited", [this] { ASSERT_TRUE(field->becomeFirstResponder()); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        build();
        c.change();
        key(SDLK_SPACE, true);
        key(SDLK_SPACE, false);
        key(SDLK_RETURN, true);
        key(SDLK_RETURN, false);
        const bool editing = field->isFirstResponder();
        EXPECT_EQ(events, editing ? std::vector<std::string>{"field return"} : std::vector<std::string>{});
        EXPECT_FALSE(talk->isHighlighted());
    }
}

TEST_F(KeyHoldTest, ALetGoAfterTheFieldTookTheKeyboardStillLetsTheControlGo) {
    key(SDLK_RETURN, true);
    ASSERT_TRUE(field->becomeFirstResponder());
    key(SDLK_RETURN, false);
    EXPECT_EQ(events, (std::vector<std::string>{"down", "up"}));
}

} // namespace
