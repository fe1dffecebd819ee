// What the window host puts in the window (SDL's dummy video driver, whose
// surface has 32-bit pixels as an X server of depth 24 has): after every
// frame, the window's pixels are the screen drawn whole at that moment, while
// frames hand over only the part of the picture that changed, at any place
// and width, over pictures and under translucent colour, at window scales 1
// and 2.

#include "UiTestSupport.h"

#include "platform/ui/ImageView.h"
#include "platform/ui/Renderer.h"
#include "platform/ui/detail/FramePacer.h"
#include "platform/ui/detail/WindowHost.h"

#include <SDL.h>

#include <cstdlib>
#include <cstring>
#include <string>

using namespace platform::ui;

namespace {

constexpr double kFrame = detail::FramePacer::kFrameInterval;
constexpr const char* kTitle = "window pixels";

class WindowPixelsTest : public uitest::UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        ::setenv("SDL_VIDEODRIVER", "dummy", 1);
    }
    void TearDown() override {
        host.reset();
        UiTest::TearDown();
    }

    // The host's window, found by its title among SDL's.
    static SDL_Window* sdlWindow() {
        for (Uint32 id = 1; id < 4096; ++id)
            if (SDL_Window* window = SDL_GetWindowFromID(id); window && std::string(SDL_GetWindowTitle(window)) == kTitle)
                return window;
        return nullptr;
    }

    // What the window shows now, as premultiplied ARGB (a capture's way of reading it, without a frame).
    static PixelBuffer shown() {
        PixelBuffer pixels;
        SDL_Surface* surface = SDL_GetWindowSurface(sdlWindow());
        if (!surface) return pixels;
        pixels.width = surface->w, pixels.height = surface->h, pixels.stride = surface->w * 4;
        pixels.bytes.resize(size_t(pixels.stride) * size_t(surface->h));
        EXPECT_EQ(SDL_ConvertPixels(surface->w, surface->h, surface->format->format, surface->pixels, surface->pitch,
                                    SDL_PIXELFORMAT_ARGB8888, pixels.bytes.data(), pixels.stride),
                  0);
        return pixels;
    }

    // The first pixel where the window differs from the screen drawn whole, as text; empty when none does.
    static std::string firstDifference(double scale) {
        const PixelBuffer window = shown(), whole = Renderer::renderScreen(scale);
        if (window.width != whole.width || window.height != whole.height)
            return "sizes " + std::to_string(window.width) + "x" + std::to_string(window.height) + " and " +
                   std::to_string(whole.width) + "x" + std::to_string(whole.height);
        for (int y = 0; y < whole.height; ++y)
            for (int x = 0; x < whole.width; ++x) {
                uint32_t a = 0, b = 0;
                std::memcpy(&a, window.data() + size_t(y) * size_t(window.stride) + size_t(x) * 4, 4);
                std::memcpy(&b, whole.data() + size_t(y) * size_t(whole.stride) + size_t(x) * 4, 4);
                if (a != b) return "pixel (" + std::to_string(x) + ", " + std::to_string(y) + ")";
            }
        return {};
    }

    std::unique_ptr<detail::WindowHost> host;
};

TEST_F(WindowPixelsTest, TheWindowShowsTheScreenDrawnWholeAfterEveryFrame) {
    for (const double scale : {1.0, 2.0}) {
        SCOPED_TRACE("window scale " + std::to_string(scale));
        host = detail::WindowHost::open(scale, kTitle);
        ASSERT_TRUE(host) << "SDL's dummy video driver is missing";
        ASSERT_TRUE(sdlWindow());
        auto window = makeWindow();
        window->setBackgroundColor(Color(0.9, 0.85, 0.7, 1));
        auto picture = View::make<ImageView>(Rect(40, 60, 90, 70));
        picture->setImage(solidImage(45, 35, 0xff2060a0));
        window->addSubview(picture);
        // Translucent, so that what lies under it shows through the part handed over.
        auto veil = View::make<View>(Rect(10, 10, 37, 23));
        veil->setBackgroundColor(Color(0.8, 0.1, 0.2, 0.45));
        window->addSubview(veil);
        runFor(kFrame * 2);
        const uint64_t wholeFrames = host->framesShown();
        ASSERT_EQ(firstDifference(scale), "") << "the first frame";
        // Each step moves the veil by a part of a point and resizes the picture: the frames hand over
        // regions of every width and place, each beginning on a pixel of its own.
        for (int step = 1; step <= 24; ++step) {
            SCOPED_TRACE("step " + std::to_string(step));
            veil->setFrame(Rect(10 + step * 7.3, 10 + step * 13.1, 37 + step % 5, 23 + step % 3));
            picture->setFrame(Rect(40 + step % 4, 60, 90 - step % 7, 70 + step % 2));
            runFor(kFrame);
            ASSERT_EQ(firstDifference(scale), "");
        }
        EXPECT_GE(host->framesShown(), wholeFrames + 24) << "every step was handed to the window";
        host.reset();
        Application::shared().reset();
    }
}

} // namespace
