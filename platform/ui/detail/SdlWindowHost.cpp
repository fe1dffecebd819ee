#include "platform/ui/Application.h"
#include "platform/ui/Device.h"
#include "platform/ui/Layer.h"
#include "platform/ui/Renderer.h"
#include "platform/ui/detail/FramePacer.h"
#include "platform/ui/detail/WindowHost.h"
#include "platform/ui/detail/WindowSystemConnection.h"

#include "platform/foundation/Log.h"
#include "platform/foundation/SdlLibrary.h"
#include "platform/runloop/SequenceAffinity.h"

#include <SDL.h>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>

namespace platform::ui::detail {

namespace {

constexpr int kMouseTouch = 1;
constexpr int kFingerTouchBase = 100;

// Whether a window on SDL's video driver serves. When no window system
// answers, SDL falls back to drivers that draw into memory alone (offscreen,
// dummy): a window there is seen by nobody, yet, with no connection to sleep
// on, it would be painted at every frame of the cadence for as long as the
// application runs. Such a driver serves only when it was asked for by name
// (tests, pictures made without a screen); SDL then tries no other.
bool driverServes(const char* driver) {
    const char* asked = WT_SDL(SDL_GetHint)(SDL_HINT_VIDEODRIVER);
    if (asked && *asked) return true;
    return std::strcmp(driver, "offscreen") != 0 && std::strcmp(driver, "dummy") != 0;
}

// Frames drawn by Cairo are copied into the window's own surface (shared
// memory with the X server where it offers it) and shown from there: the
// drawing needs no GPU, so no renderer, texture or graphics library is made.
class SdlWindowHost : public WindowHost {
public:
    SdlWindowHost(SDL_Window* window, double scale) : window_(window), scale_(scale) {
        WT_SDL(SDL_StartTextInput)();
        pacer_.emplace(windowSystemConnection(window_), [this] { tick(); },
                       [this] {
                           if (eventsQueued()) return FramePacer::kEveryFrame;
                           return visible_ ? painter_.nextChangeInSight(FramePacer::kFrameInterval) : FramePacer::kNever;
                       });
    }

    ~SdlWindowHost() override {
        pacer_.reset();
        // What the window cost, for the at-rest bench: frames made, and those that put pixels in the window.
        Log::writeFormat("Window frames: %llu made, %llu painted", static_cast<unsigned long long>(framesMade_),
                         static_cast<unsigned long long>(framesShown_));
        WT_SDL(SDL_StopTextInput)();
        WT_SDL(SDL_DestroyWindow)(window_);
        WT_SDL(SDL_QuitSubSystem)(SDL_INIT_VIDEO);
    }

    Size showNow() override {
        WT_ASSERT_ON_MAIN_THREAD("WindowHost");
        return present(true) ? Size{double(frame_.width), double(frame_.height)} : Size{};
    }

    uint64_t framesShown() const override { return framesShown_; }

    bool capture(const std::string& path) override {
        WT_ASSERT_ON_MAIN_THREAD("WindowHost");
        if (!present(true)) return false;
        // What the window shows, read back from its surface.
        SDL_Surface* surface = WT_SDL(SDL_GetWindowSurface)(window_);
        if (!surface) return false;
        PixelBuffer pixels;
        pixels.width = surface->w;
        pixels.height = surface->h;
        pixels.stride = surface->w * 4;
        pixels.bytes.resize(size_t(pixels.stride) * size_t(surface->h));
        if (WT_SDL(SDL_ConvertPixels)(surface->w, surface->h, surface->format->format, surface->pixels, surface->pitch,
                                      SDL_PIXELFORMAT_ARGB8888, pixels.bytes.data(), pixels.stride) != 0)
            return false;
        return Renderer::writePNG(pixels, path);
    }

private:
    // Drawing may have read events off the connection into the client's own
    // queue, where no readable descriptor tells of them: they are taken in,
    // and the next frame comes before any sleep.
    bool eventsQueued() const {
        WT_SDL(SDL_PumpEvents)();
        return WT_SDL(SDL_HasEvents)(SDL_FIRSTEVENT, SDL_LASTEVENT) == SDL_TRUE;
    }

    Point toScreen(int x, int y) const { return {x / scale_, y / scale_}; }

    void tick() {
        WT_ASSERT_ON_MAIN_THREAD("WindowHost");
        ++framesMade_;
        SDL_Event event;
        auto& application = Application::shared();
        while (WT_SDL(SDL_PollEvent)(&event)) {
            switch (event.type) {
            case SDL_QUIT: application.sendLifecycleEvent(LifecycleEvent::WillTerminate); return;
            case SDL_MOUSEBUTTONDOWN:
                if (event.button.button == SDL_BUTTON_LEFT && event.button.which != SDL_TOUCH_MOUSEID)
                    application.sendTouch(kMouseTouch, TouchPhase::Began, toScreen(event.button.x, event.button.y));
                break;
            case SDL_MOUSEMOTION:
                if ((event.motion.state & SDL_BUTTON_LMASK) && event.motion.which != SDL_TOUCH_MOUSEID)
                    application.sendTouch(kMouseTouch, TouchPhase::Moved, toScreen(event.motion.x, event.motion.y));
                break;
            case SDL_MOUSEBUTTONUP:
                if (event.button.button == SDL_BUTTON_LEFT && event.button.which != SDL_TOUCH_MOUSEID)
                    application.sendTouch(kMouseTouch, TouchPhase::Ended, toScreen(event.button.x, event.button.y));
                break;
            case SDL_FINGERDOWN:
            case SDL_FINGERMOTION:
            case SDL_FINGERUP: {
                const Size size = Screen::bounds().size;
                const TouchPhase phase = event.type == SDL_FINGERDOWN   ? TouchPhase::Began
                                         : event.type == SDL_FINGERUP ? TouchPhase::Ended
                                                                      : TouchPhase::Moved;
                application.sendTouch(kFingerTouchBase + int(event.tfinger.fingerId % 1000), phase,
                                      {event.tfinger.x * size.width, event.tfinger.y * size.height});
                break;
            }
            case SDL_TEXTINPUT: application.typeText(event.text.text); break;
            case SDL_KEYDOWN: key(event.key.keysym.sym, true); break;
            case SDL_KEYUP: key(event.key.keysym.sym, false); break;
            case SDL_WINDOWEVENT: windowEvent(event.window.event); break;
            default: break;
            }
        }
        // A window that cannot be seen is not painted: it is painted whole
        // once it is shown again.
        if (visible_) present(false);
    }

    // Repeats of a held key come as more key-downs; the application tells them apart.
    void key(SDL_Keycode code, bool down) {
        static const std::pair<SDL_Keycode, Key> keys[] = {
            {SDLK_RETURN, Key::Return}, {SDLK_KP_ENTER, Key::Return}, {SDLK_BACKSPACE, Key::Backspace},
            {SDLK_ESCAPE, Key::Escape}, {SDLK_TAB, Key::Tab},         {SDLK_LEFT, Key::Left},
            {SDLK_RIGHT, Key::Right},   {SDLK_UP, Key::Up},           {SDLK_DOWN, Key::Down},
            {SDLK_SPACE, Key::Space},   {SDLK_HOME, Key::Home},       {SDLK_END, Key::End}};
        for (const auto& [sdl, ours] : keys)
            if (sdl == code) down ? Application::shared().keyDown(ours) : Application::shared().keyUp(ours);
    }

    void windowEvent(uint8_t type) {
        auto& application = Application::shared();
        switch (type) {
        case SDL_WINDOWEVENT_FOCUS_LOST:
            if (application.state() == ApplicationState::Active) application.sendLifecycleEvent(LifecycleEvent::WillResignActive);
            break;
        case SDL_WINDOWEVENT_FOCUS_GAINED:
            if (application.state() == ApplicationState::Inactive) application.sendLifecycleEvent(LifecycleEvent::DidBecomeActive);
            break;
        case SDL_WINDOWEVENT_HIDDEN: visible_ = false; break;
        // A window of a new size gets a new surface, blank until painted:
        // nothing on the screen may have changed, so it is painted whole.
        case SDL_WINDOWEVENT_SIZE_CHANGED: painter_.invalidate(); break;
        case SDL_WINDOWEVENT_SHOWN:
        case SDL_WINDOWEVENT_EXPOSED:
            visible_ = true;
            painter_.invalidate();
            break;
        case SDL_WINDOWEVENT_MINIMIZED:
            visible_ = false;
            if (application.state() == ApplicationState::Active) application.sendLifecycleEvent(LifecycleEvent::WillResignActive);
            application.sendLifecycleEvent(LifecycleEvent::DidEnterBackground);
            break;
        case SDL_WINDOWEVENT_RESTORED:
            visible_ = true;
            painter_.invalidate();
            if (application.state() == ApplicationState::Background) {
                application.sendLifecycleEvent(LifecycleEvent::WillEnterForeground);
                application.sendLifecycleEvent(LifecycleEvent::DidBecomeActive);
            }
            break;
        case SDL_WINDOWEVENT_CLOSE: application.sendLifecycleEvent(LifecycleEvent::WillTerminate); break;
        default: break;
        }
    }

    // Brings the window up to date: only the pixels that changed are drawn,
    // converted and handed to the window system, unless `whole` asks for
    // every pixel. The surface is asked for every frame: the window system
    // may have made it again, and a new one gets every pixel.
    bool present(bool whole) {
        const PixelRect changed = painter_.paint(scale_, frame_);
        if (changed.isEmpty() && !whole) return true;
        SDL_Surface* surface = WT_SDL(SDL_GetWindowSurface)(window_);
        if (!surface) return false;
        const int width = std::min(surface->w, frame_.width), height = std::min(surface->h, frame_.height);
        PixelRect region = whole || surface != shownSurface_ ? PixelRect{0, 0, width, height} : changed;
        region.width = std::min(region.width, width - region.x);
        region.height = std::min(region.height, height - region.y);
        shownSurface_ = surface;
        if (region.isEmpty()) return true;
        if (!copyToWindow(region, *surface)) return false;
        const SDL_Rect rect{region.x, region.y, region.width, region.height};
        ++framesShown_;
        return WT_SDL(SDL_UpdateWindowSurfaceRects)(window_, &rect, 1) == 0;
    }

    // Puts the frame's pixels of `region` into the window's surface. The
    // frame is opaque (the screen is painted over black), so a surface of
    // 32-bit pixels with red, green and blue where the frame has them (the X
    // server's depth 24, SDL's dummy driver) takes the rows as they are: the
    // byte it ignores, or its alpha, gets the frame's full opacity. Any other
    // surface gets them converted.
    bool copyToWindow(const PixelRect& region, SDL_Surface& surface) const {
        const uint32_t format = surface.format->format;
        const uint8_t* from = frame_.bytes.data() + size_t(region.y) * size_t(frame_.stride) + size_t(region.x) * 4;
        auto* to = static_cast<uint8_t*>(surface.pixels) + size_t(region.y) * size_t(surface.pitch) +
                   size_t(region.x) * size_t(surface.format->BytesPerPixel);
        if (format != SDL_PIXELFORMAT_RGB888 && format != SDL_PIXELFORMAT_ARGB8888)
            return WT_SDL(SDL_ConvertPixels)(region.width, region.height, SDL_PIXELFORMAT_ARGB8888, from, frame_.stride,
                                             format, to, surface.pitch) == 0;
        for (int row = 0; row < region.height; ++row)
            std::memcpy(to + size_t(row) * size_t(surface.pitch), from + size_t(row) * size_t(frame_.stride),
                        size_t(region.width) * 4);
        return true;
    }

    SDL_Window* window_;
    double scale_;
    ScreenPainter painter_;
    PixelBuffer frame_; // reused from frame to frame
    SDL_Surface* shownSurface_ = nullptr; // the surface the frame last went to
    bool visible_ = true;
    uint64_t framesShown_ = 0;
    uint64_t framesMade_ = 0;
    std::optional<FramePacer> pacer_; // made last: it calls into the members above
};

} // namespace

std::unique_ptr<WindowHost> WindowHost::open(double windowScale, const std::string& title) {
    WT_ASSERT_ON_MAIN_THREAD("WindowHost"); // the window system serves its first thread only
    if (!sdlLibrary().available()) {
        Log::writeFormat("No window: %s", sdlLibrary().error().c_str());
        return nullptr;
    }
    // Without this the window system's surface may be stood in for by a texture of an accelerated
    // renderer, which loads a graphics library (a software one where there is no GPU) for nothing.
    WT_SDL(SDL_SetHint)(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    if (WT_SDL(SDL_InitSubSystem)(SDL_INIT_VIDEO) != 0) {
        Log::writeFormat("No window: %s", WT_SDL(SDL_GetError)());
        return nullptr;
    }
    if (const char* driver = WT_SDL(SDL_GetCurrentVideoDriver)(); driver && !driverServes(driver)) {
        Log::writeFormat("No window: no window system could be reached (SDL fell back to its %s video driver)", driver);
        WT_SDL(SDL_QuitSubSystem)(SDL_INIT_VIDEO);
        return nullptr;
    }
    const Size size = Screen::bounds().size;
    SDL_Window* window = WT_SDL(SDL_CreateWindow)(title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                                  int(std::lround(size.width * windowScale)),
                                                  int(std::lround(size.height * windowScale)), SDL_WINDOW_SHOWN);
    if (!window) {
        Log::writeFormat("No window: %s", WT_SDL(SDL_GetError)());
        WT_SDL(SDL_QuitSubSystem)(SDL_INIT_VIDEO);
        return nullptr;
    }
    if (!WT_SDL(SDL_GetWindowSurface)(window)) {
        Log::writeFormat("No window surface: %s", WT_SDL(SDL_GetError)());
        WT_SDL(SDL_DestroyWindow)(window);
        WT_SDL(SDL_QuitSubSystem)(SDL_INIT_VIDEO);
        return nullptr;
    }
    return std::make_unique<SdlWindowHost>(window, windowScale);
}

} // namespace platform::ui::detail
