#include "platform/ui/Application.h"
#include "platform/ui/Device.h"
#include "platform/ui/Layer.h"
#include "platform/ui/Renderer.h"
#include "platform/ui/detail/WindowHost.h"

#include "platform/foundation/Log.h"
#include "platform/foundation/SdlLibrary.h"
#include "platform/runloop/RunLoop.h"
#include "platform/runloop/SequenceAffinity.h"
#include "platform/runloop/Timer.h"

#include <SDL.h>
#include <cmath>

namespace platform::ui::detail {

namespace {

constexpr double kFrameInterval = 1.0 / 60.0;
constexpr int kMouseTouch = 1;
constexpr int kFingerTouchBase = 100;

class SdlWindowHost : public WindowHost {
public:
    SdlWindowHost(SDL_Window* window, SDL_Renderer* renderer, double scale)
        : window_(window), renderer_(renderer), scale_(scale) {
        const Size size = Screen::bounds().size;
        width_ = int(std::lround(size.width * scale));
        height_ = int(std::lround(size.height * scale));
        texture_ = WT_SDL(SDL_CreateTexture)(renderer_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, width_,
                                             height_);
        WT_SDL(SDL_StartTextInput)();
        timer_ = Timer::create(kFrameInterval, true, [this](Timer&) { tick(); });
        RunLoop::main()->addTimer(timer_, RunLoop::kCommonModes);
    }

    ~SdlWindowHost() override {
        timer_->invalidate();
        WT_SDL(SDL_StopTextInput)();
        if (texture_) WT_SDL(SDL_DestroyTexture)(texture_);
        WT_SDL(SDL_DestroyRenderer)(renderer_);
        WT_SDL(SDL_DestroyWindow)(window_);
        WT_SDL(SDL_QuitSubSystem)(SDL_INIT_VIDEO);
    }

    bool capture(const std::string& path) override {
        WT_ASSERT_ON_MAIN_THREAD("WindowHost");
        present();
        PixelBuffer pixels;
        int width = 0, height = 0;
        if (WT_SDL(SDL_GetRendererOutputSize)(renderer_, &width, &height) != 0) return false;
        pixels.width = width;
        pixels.height = height;
        pixels.stride = width * 4;
        pixels.bytes.resize(size_t(pixels.stride) * height);
        if (WT_SDL(SDL_RenderReadPixels)(renderer_, nullptr, SDL_PIXELFORMAT_ARGB8888, pixels.bytes.data(),
                                         pixels.stride) != 0)
            return false;
        return Renderer::writePNG(pixels, path);
    }

private:
    Point toScreen(int x, int y) const { return {x / scale_, y / scale_}; }

    void tick() {
        WT_ASSERT_ON_MAIN_THREAD("WindowHost");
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
        if (Layer::renderGeneration() != drawnGeneration_ || Layer::anyAnimationRunning()) present();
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
        case SDL_WINDOWEVENT_MINIMIZED:
            if (application.state() == ApplicationState::Active) application.sendLifecycleEvent(LifecycleEvent::WillResignActive);
            application.sendLifecycleEvent(LifecycleEvent::DidEnterBackground);
            break;
        case SDL_WINDOWEVENT_RESTORED:
            if (application.state() == ApplicationState::Background) {
                application.sendLifecycleEvent(LifecycleEvent::WillEnterForeground);
                application.sendLifecycleEvent(LifecycleEvent::DidBecomeActive);
            }
            break;
        case SDL_WINDOWEVENT_CLOSE: application.sendLifecycleEvent(LifecycleEvent::WillTerminate); break;
        case SDL_WINDOWEVENT_EXPOSED: drawnGeneration_ = 0; break;
        default: break;
        }
    }

    void present() {
        drawnGeneration_ = Layer::renderGeneration();
        Renderer::renderScreen(scale_, frame_);
        if (texture_ && frame_.width == width_ && frame_.height == height_)
            WT_SDL(SDL_UpdateTexture)(texture_, nullptr, frame_.bytes.data(), frame_.stride);
        WT_SDL(SDL_RenderClear)(renderer_);
        WT_SDL(SDL_RenderCopy)(renderer_, texture_, nullptr, nullptr);
        WT_SDL(SDL_RenderPresent)(renderer_);
    }

    SDL_Window* window_;
    SDL_Renderer* renderer_;
    SDL_Texture* texture_ = nullptr;
    double scale_;
    int width_ = 0, height_ = 0;
    uint64_t drawnGeneration_ = 0;
    PixelBuffer frame_; // reused from frame to frame
    std::shared_ptr<Timer> timer_;
};

} // namespace

std::unique_ptr<WindowHost> WindowHost::open(double windowScale, const std::string& title) {
    WT_ASSERT_ON_MAIN_THREAD("WindowHost"); // the window system serves its first thread only
    if (!sdlLibrary().available()) {
        Log::writeFormat("No window: %s", sdlLibrary().error().c_str());
        return nullptr;
    }
    if (WT_SDL(SDL_InitSubSystem)(SDL_INIT_VIDEO) != 0) {
        Log::writeFormat("No window: %s", WT_SDL(SDL_GetError)());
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
    SDL_Renderer* renderer = WT_SDL(SDL_CreateRenderer)(window, -1, SDL_RENDERER_SOFTWARE);
    if (!renderer) {
        Log::writeFormat("No renderer: %s", WT_SDL(SDL_GetError)());
        WT_SDL(SDL_DestroyWindow)(window);
        WT_SDL(SDL_QuitSubSystem)(SDL_INIT_VIDEO);
        return nullptr;
    }
    return std::make_unique<SdlWindowHost>(window, renderer, windowScale);
}

} // namespace platform::ui::detail
