// Time to draw one frame of a full phone screen at scale 2 (640 × 1136
// pixels): 40 views with pictures, text and two running animations. The
// yardstick, measured in the same run, is the same frame holding a single
// full-screen picture: what drawing costs before any view adds to it. Frames
// are drawn into one reused buffer, as the window does.
// The goal is under 4 ms per frame, so 60 frames a second leave the core mostly free.

#include "platform/ui/Application.h"
#include "platform/ui/Button.h"
#include "platform/ui/Device.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/Renderer.h"
#include "platform/ui/ShapeLayer.h"
#include "platform/ui/Transaction.h"
#include "platform/ui/Window.h"

#include "common/RecordingReporter.h"
#include "common/SummaryTable.h"

#include <benchmark/benchmark.h>

#include <cstring>

using namespace platform::ui;

namespace {

// A picture of w × h points at scale 2: a vertical gradient with a round alpha edge.
ImagePtr picture(int w, int h, uint32_t tint) {
    PixelBuffer pixels;
    pixels.width = w * 2;
    pixels.height = h * 2;
    pixels.stride = pixels.width * 4;
    pixels.bytes.resize(size_t(pixels.stride) * pixels.height);
    for (int y = 0; y < pixels.height; ++y)
        for (int x = 0; x < pixels.width; ++x) {
            const double dx = (x + 0.5) / pixels.width - 0.5, dy = (y + 0.5) / pixels.height - 0.5;
            const uint32_t alpha = dx * dx + dy * dy < 0.25 ? 255 : 0;
            const uint32_t shade = uint32_t(255.0 * y / pixels.height);
            auto scaled = [&](int shift) { return (((tint >> shift) & 0xff) * shade / 255) * alpha / 255; };
            const uint32_t value = alpha << 24 | scaled(16) << 16 | scaled(8) << 8 | scaled(0);
            std::memcpy(pixels.bytes.data() + size_t(y) * pixels.stride + size_t(x) * 4, &value, 4);
        }
    return Image::fromPixels(std::move(pixels), 2);
}

class Screen {
public:
    Screen() { Device::use(*DeviceProfile::named("phone-568")); }
    ~Screen() { Application::shared().reset(); }

    std::shared_ptr<Window> window = [] {
        auto w = std::make_shared<Window>();
        w->makeKeyAndVisible();
        return w;
    }();
};

void BM_PhoneScreenFortyViews(benchmark::State& state) {
    Screen screen;
    auto& window = *screen.window;
    window.setBackgroundColor(Color::rgba(0.12, 0.23, 0.37));
    auto background = View::make<ImageView>(picture(320, 568, 0x3366aa));
    window.addSubview(background);
    int views = 1;
    for (int i = 0; i < 18; ++i, ++views) {
        auto icon = View::make<ImageView>(picture(60, 60, 0xff8800 + uint32_t(i) * 0x000a10));
        icon->setFrame({10.0 + (i % 4) * 76, 40.0 + (i / 4) * 76, 60, 60});
        window.addSubview(icon);
    }
    auto buttonImage = picture(120, 44, 0x44aa44);
    for (int i = 0; i < 8; ++i, ++views) {
        auto button = View::make<Button>(Rect(20.0 + (i % 2) * 150, 420.0 + (i / 2) * 34, 120, 30));
        button->setBackgroundImage(buttonImage);
        button->setTitle("Button " + std::to_string(i));
        window.addSubview(button);
    }
    for (int i = 0; i < 11; ++i, ++views) {
        auto label = View::make<Label>(Rect(10, 300.0 + i * 10, 300, 14));
        label->setText("Line of text number " + std::to_string(i) + ", drawn with Pango");
        label->setFont(Font::system(11));
        label->setTextColor(Color::whiteColor());
        window.addSubview(label);
    }
    // Two running animations: frames of a lamp, and a ring's stroke.
    auto lamp = View::make<ImageView>(Rect(250, 40, 60, 60));
    lamp->setImage(Image::animated({picture(30, 30, 0xff0000), picture(30, 30, 0x00ff00), picture(30, 30, 0x0000ff)}, 0.3));
    window.addSubview(lamp);
    ++views;
    auto ringView = View::make(Rect(250, 120, 60, 60));
    auto ring = ShapeLayer::make();
    Transaction::withoutActions([&] {
        ring->setFrame({0, 0, 60, 60});
        ring->setPath(Path::arc({30, 30}, 26, 0, 6.283, true));
        ring->setStrokeColor(Color::rgba(1, 0.6, 0.2));
        ring->setFillColor(Color::clear());
        ring->setLineWidth(6);
    });
    ringView->layer().addSublayer(ring);
    auto stroke = BasicAnimation::make(LayerProperty::StrokeEnd, 0.0, 1.0, 1.0);
    stroke->repeatCount = Animation::kRepeatForever;
    ring->addAnimation(stroke, "draw");
    window.addSubview(ringView);
    ++views;
    if (views != 40) state.SkipWithError("the screen should hold 40 views");

    PixelBuffer frame;
    for (auto _ : state) {
        Renderer::renderScreen(2, frame);
        benchmark::DoNotOptimize(frame.bytes.data());
    }
    state.counters["views"] = views;
}

void BM_YardstickOneFullScreenPicture(benchmark::State& state) {
    Screen screen;
    screen.window->addSubview(View::make<ImageView>(picture(320, 568, 0x3366aa)));
    PixelBuffer frame;
    for (auto _ : state) {
        Renderer::renderScreen(2, frame);
        benchmark::DoNotOptimize(frame.bytes.data());
    }
}

BENCHMARK(BM_PhoneScreenFortyViews)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_YardstickOneFullScreenPicture)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    bench::RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // The drawing thread's time: a frame is drawn on one thread, and the wall
    // clock of a shared machine counts the other engineers' work too.
    const auto milliseconds = [&](const char* name) { return reporter.has(name) ? reporter.cpuSeconds(name) * 1e3 : 0; };
    const double screen = milliseconds("BM_PhoneScreenFortyViews"), picture = milliseconds("BM_YardstickOneFullScreenPicture");
    if (screen > 0 && picture > 0)
        bench::printRow({"UI: one phone frame (40 views, scale 2), CPU", bench::formatted("%.2f ms", screen),
                         bench::formatted("one full-screen picture %.2f ms", picture), bench::ratioText(screen / picture),
                         "under 4 ms", bench::Compared::InProcessLoops});
    benchmark::Shutdown();
    return 0;
}
