// A window no one can see is not opened: when no window system answers, SDL
// falls back by itself to a driver that draws into memory alone, where the
// window host, with no connection to sleep on, would paint at every frame of
// the cadence for as long as the application runs. Such a driver serves only
// when it is asked for by name.

#include "UiTestSupport.h"

#include "platform/ui/detail/WindowHost.h"

#include <SDL.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

using namespace platform::ui;

namespace {

class UnseenWindowTest : public uitest::UiTest {
protected:
    // What tells SDL where windows go, as it was before the test.
    static inline const std::vector<const char*> kVariables = {"SDL_VIDEODRIVER", "DISPLAY", "WAYLAND_DISPLAY",
                                                               "XDG_RUNTIME_DIR", "DBUS_SESSION_BUS_ADDRESS"};

    void SetUp() override {
        UiTest::SetUp();
        for (const char* name : kVariables) {
            const char* value = std::getenv(name);
            saved.push_back(value ? std::optional<std::string>(value) : std::nullopt);
            ::unsetenv(name);
        }
        // An X display with no server: its socket, abstract or in the file
        // system, is not there, so nothing is reached beyond this machine.
        ::setenv("DISPLAY", ":65531", 1);
        // Nor a desktop bus: without an address SDL's bus library would try
        // to start one through that display.
        ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/wt-no-bus", 1);
    }
    void TearDown() override {
        host.reset();
        for (size_t i = 0; i < kVariables.size(); ++i) {
            if (saved[i]) ::setenv(kVariables[i], saved[i]->c_str(), 1);
            else ::unsetenv(kVariables[i]);
        }
        UiTest::TearDown();
    }

    std::vector<std::optional<std::string>> saved;
    std::unique_ptr<detail::WindowHost> host;
};

TEST_F(UnseenWindowTest, NoWindowWhereNoWindowSystemAnswers) {
    host = detail::WindowHost::open(1, "unseen");
    // A driver that shows windows may still be reached here (a console's own
    // display); one that draws into memory alone must not be taken.
    if (host) {
        const std::string driver = SDL_GetCurrentVideoDriver() ? SDL_GetCurrentVideoDriver() : "";
        EXPECT_NE(driver, "offscreen");
        EXPECT_NE(driver, "dummy");
    }
}

TEST_F(UnseenWindowTest, ADriverAskedForByNameServesThoughNoOneSeesIt) {
    for (const char* driver : {"offscreen", "dummy"}) {
        SCOPED_TRACE(driver);
        ::setenv("SDL_VIDEODRIVER", driver, 1);
        host = detail::WindowHost::open(1, "asked for");
        ASSERT_TRUE(host) << "SDL's " << driver << " video driver is missing";
        EXPECT_STREQ(SDL_GetCurrentVideoDriver(), driver);
        host.reset();
    }
}

} // namespace
