// What the window system sends besides keys, as the SDL window host (on
// SDL's dummy video driver) hands it on: focus, minimising, restoring and
// closing move the application through its states, each change once; mouse
// and finger presses reach the control under them, while the mouse events
// SDL makes up from a touch are not delivered twice; typed text reaches the
// field being edited; a window of a new size is painted whole; and a capture
// writes the screen as a picture.

#include "UiTestSupport.h"

#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/Button.h"
#include "platform/ui/TextField.h"
#include "platform/ui/detail/WindowHost.h"
#include "platform_foundation/TempDirectory.h"
#include "support/OtherThread.h"

#include <SDL.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>

using namespace platform::ui;

namespace {

class WindowHostEventsTest : public uitest::UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        ::setenv("SDL_VIDEODRIVER", "dummy", 1);
        host = detail::WindowHost::open(1, "events");
        ASSERT_TRUE(host) << "SDL's dummy video driver is missing";
        Application::shared().reset();
        window = makeWindow();
        button = View::make<Button>(Rect(100, 300, 120, 120));
        window->addSubview(button);
        button->addAction(ControlEvent::TouchUpInside, [this](Control&) { ++presses; });
    }
    void TearDown() override {
        host.reset();
        UiTest::TearDown();
    }

    // Sends an event and lets the host read it.
    void send(SDL_Event event) {
        ASSERT_EQ(SDL_PushEvent(&event), 1) << SDL_GetError();
        runFor(0.05);
    }
    void windowEvent(uint8_t type) {
        SDL_Event event{};
        event.type = SDL_WINDOWEVENT;
        event.window.event = type;
        send(event);
    }
    void mouseButton(bool down, int x, int y, uint32_t which = 0) {
        SDL_Event event{};
        event.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
        event.button.button = SDL_BUTTON_LEFT;
        event.button.which = which;
        event.button.x = x;
        event.button.y = y;
        send(event);
    }
    void finger(uint32_t type, float x, float y) {
        SDL_Event event{};
        event.type = type;
        event.tfinger.fingerId = 3;
        event.tfinger.x = x;
        event.tfinger.y = y;
        send(event);
    }

    std::unique_ptr<detail::WindowHost> host;
    std::shared_ptr<Window> window;
    std::shared_ptr<Button> button;
    int presses = 0;
};

TEST_F(WindowHostEventsTest, WindowEventsMoveTheApplicationThroughItsStatesOnce) {
    struct Row {
        ApplicationState before;
        uint8_t event;
        ApplicationState after;
        int notices; // lifecycle notifications posted
    };
    using S = ApplicationState;
    const Row rows[] = {
        {S::Active, SDL_WINDOWEVENT_FOCUS_LOST, S::Inactive, 1},
        {S::Inactive, SDL_WINDOWEVENT_FOCUS_LOST, S::Inactive, 0},
        {S::Inactive, SDL_WINDOWEVENT_FOCUS_GAINED, S::Active, 1},
        {S::Active, SDL_WINDOWEVENT_FOCUS_GAINED, S::Active, 0},
        {S::Background, SDL_WINDOWEVENT_FOCUS_GAINED, S::Background, 0},
        {S::Active, SDL_WINDOWEVENT_MINIMIZED, S::Background, 2},
        {S::Inactive, SDL_WINDOWEVENT_MINIMIZED, S::Background, 1},
        {S::Background, SDL_WINDOWEVENT_RESTORED, S::Active, 2},
        {S::Active, SDL_WINDOWEVENT_RESTORED, S::Active, 0},
        {S::Active, SDL_WINDOWEVENT_EXPOSED, S::Active, 0},
    };
    const char* const lifecycle[] = {Application::kWillResignActiveNotification, Application::kDidBecomeActiveNotification,
                                     Application::kDidEnterBackgroundNotification, Application::kWillEnterForegroundNotification,
                                     Application::kWillTerminateNotification};
    int notices = 0;
    std::vector<platform::NotificationCenter::Token> tokens;
    for (const char* name : lifecycle)
        tokens.push_back(platform::NotificationCenter::defaultCenter().addObserver(name, nullptr,
                                                                                   [&](const platform::Notification&) { ++notices; }));
    auto& application = Application::shared();
    const auto enter = [&](S state) {
        application.sendLifecycleEvent(LifecycleEvent::DidBecomeActive);
        if (state != S::Active) application.sendLifecycleEvent(LifecycleEvent::WillResignActive);
        if (state == S::Background) application.sendLifecycleEvent(LifecycleEvent::DidEnterBackground);
    };
    for (const Row& row : rows) {
        SCOPED_TRACE("window event " + std::to_string(row.event) + " from state " + std::to_string(int(row.before)));
        enter(row.before);
        notices = 0;
        windowEvent(row.event);
        EXPECT_EQ(application.state(), row.after);
        EXPECT_EQ(notices, row.notices);
        EXPECT_FALSE(application.terminationRequested());
    }
    for (auto token : tokens) platform::NotificationCenter::defaultCenter().removeObserver(token);
}

TEST_F(WindowHostEventsTest, ClosingTheWindowOrQuittingAsksTheApplicationToEnd) {
    const std::pair<const char*, std::function<void()>> ways[] = {
        {"close", [this] { windowEvent(SDL_WINDOWEVENT_CLOSE); }},
        {"quit",
         [this] {
             SDL_Event event{};
             event.type = SDL_QUIT;
             send(event);
         }},
    };
    for (const auto& [name, way] : ways) {
        SCOPED_TRACE(name);
        Application::shared().reset();
        runFor(0.05); // the stop an earlier request left queued ends this run, not the next
        way();
        EXPECT_TRUE(Application::shared().terminationRequested());
    }
}

TEST_F(WindowHostEventsTest, PressesReachTheControlUnderThemOnce) {
    // A left click on the button.
    mouseButton(true, 160, 360);
    mouseButton(false, 160, 360);
    EXPECT_EQ(presses, 1);
    // A drag that leaves the button before letting go presses nothing.
    mouseButton(true, 160, 360);
    SDL_Event motion{};
    motion.type = SDL_MOUSEMOTION;
    motion.motion.state = SDL_BUTTON_LMASK;
    motion.motion.x = 10;
    motion.motion.y = 10;
    send(motion);
    mouseButton(false, 10, 10);
    EXPECT_EQ(presses, 1);
    // A finger on the button (coordinates are fractions of the screen).
    const Size screen = platform::ui::Screen::bounds().size;
    const float x = float(160 / screen.width), y = float(360 / screen.height);
    finger(SDL_FINGERDOWN, x, y);
    finger(SDL_FINGERMOTION, x, y);
    finger(SDL_FINGERUP, x, y);
    EXPECT_EQ(presses, 2);
    // The mouse events SDL makes up from that finger are not a second press.
    mouseButton(true, 160, 360, SDL_TOUCH_MOUSEID);
    mouseButton(false, 160, 360, SDL_TOUCH_MOUSEID);
    EXPECT_EQ(presses, 2);
}

TEST_F(WindowHostEventsTest, TypedTextReachesTheFieldBeingEdited) {
    auto field = View::make<TextField>(Rect(20, 40, 280, 30));
    window->addSubview(field);
    ASSERT_TRUE(field->becomeFirstResponder());
    SDL_Event event{};
    event.type = SDL_TEXTINPUT;
    std::strncpy(event.text.text, "hi", sizeof event.text.text - 1);
    send(event);
    EXPECT_EQ(field->text(), "hi");
}

// A window that cannot be seen (hidden or minimised) is not painted, though
// something in it moves; shown again, it is painted at once. With nothing
// moving, a window in sight is not painted either.
TEST_F(WindowHostEventsTest, AWindowIsPaintedOnlyWhenSomethingChangesInSight) {
    runFor(0.1);
    const uint64_t atRest = host->framesShown();
    runFor(0.5);
    EXPECT_EQ(host->framesShown(), atRest) << "nothing moves";

    auto moving = View::make<View>(Rect(10, 10, 20, 20));
    moving->setBackgroundColor(Color::rgba(1, 0, 0));
    window->addSubview(moving);
    auto slide = BasicAnimation::make(LayerProperty::Position, Point{20, 20}, Point{200, 20}, 1);
    slide->repeatCount = Animation::kRepeatForever;
    moving->layer().addAnimation(slide);
    const struct {
        uint8_t away, back;
        const char* name;
    } rows[] = {{SDL_WINDOWEVENT_HIDDEN, SDL_WINDOWEVENT_SHOWN, "hidden"},
                {SDL_WINDOWEVENT_MINIMIZED, SDL_WINDOWEVENT_RESTORED, "minimised"}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        uint64_t shown = host->framesShown();
        runFor(0.2);
        EXPECT_GT(host->framesShown(), shown) << "in sight, moving";
        windowEvent(row.away);
        shown = host->framesShown();
        runFor(0.5);
        EXPECT_EQ(host->framesShown(), shown) << "out of sight";
        windowEvent(row.back);
        EXPECT_GT(host->framesShown(), shown) << "back in sight";
    }
}

// A window whose size changed has a new surface: it is painted whole,
// though nothing on the screen changed.
TEST_F(WindowHostEventsTest, AWindowOfANewSizeIsPaintedAtOnce) {
    runFor(0.1);
    const uint64_t atRest = host->framesShown();
    runFor(0.5);
    ASSERT_EQ(host->framesShown(), atRest) << "nothing moves";
    windowEvent(SDL_WINDOWEVENT_SIZE_CHANGED);
    EXPECT_EQ(host->framesShown(), atRest + 1);
}

TEST_F(WindowHostEventsTest, ACaptureWritesTheScreenAsAPicture) {
    testsupport::TempDirectory directory;
    const std::string path = directory.file("screen.png");
    ASSERT_TRUE(host->capture(path));
    std::ifstream file(path, std::ios::binary);
    char signature[8] = {};
    file.read(signature, sizeof signature);
    EXPECT_EQ(std::string(signature, 8), std::string("\x89PNG\r\n\x1a\n", 8));
}

#if WT_SEQUENCE_CHECKS
// The host draws and reads events on the main thread only.
TEST_F(WindowHostEventsTest, ACaptureFromAnotherThreadAbortsNamingTheHost) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    testsupport::TempDirectory directory;
    EXPECT_DEATH(testing_support::callFromWorker([&] { host->capture(directory.file("shot.png")); }),
                 "WindowHost::capture called on thread 'worker' \\(tid [0-9]+\\) but WindowHost belongs to "
                 "thread '[^']+' \\(tid [0-9]+, the main thread\\)");
}
#endif

} // namespace
