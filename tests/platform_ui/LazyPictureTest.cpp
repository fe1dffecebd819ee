// Pictures decoded on first use: a named picture knows its size from its
// header, keeps its pixels undecoded while nothing draws it (hidden views
// cost nothing at start-up, nor do pictures wholly outside what is drawn),
// decodes once for every copy and every thread,
// and one whose data break past a sound header draws nothing and says so.

#include "UiTestSupport.h"

#include "platform/foundation/Bundle.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Renderer.h"
#include "support/LogCapture.h"

#include <algorithm>
#include <cstdlib>
#include <thread>

using namespace platform::ui;

namespace {

// The showcase's pictures serve as the main bundle of the suite (set before
// any test asks for the bundle).
const bool showcaseBundleChosen = [] {
    setenv("WT_BUNDLE", WT_SOURCE_DIR_DEFAULT "/tools/ui-showcase/resources", 0);
    return true;
}();

class LazyPictureTest : public uitest::UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        // Pictures decoded by earlier tests of the process are looked up afresh.
        Image::clearCache();
    }

    // A PNG of w × h pixels of one colour.
    static std::vector<uint8_t> encodedPng(int w, int h) { return Renderer::encodePNG(*solidImage(w, h, 0xff2040c0)->pixels()); }
};

TEST_F(LazyPictureTest, ANamedPictureIsDecodedWhenFirstDrawnAndNotBefore) {
    ASSERT_TRUE(showcaseBundleChosen);
    auto window = makeWindow();
    const auto hiddenPicture = Image::named("lamp1");
    const auto shownPicture = Image::named("lamp2");
    ASSERT_TRUE(hiddenPicture && shownPicture);
    EXPECT_EQ(hiddenPicture->size(), (Size{40, 40})) << "the size comes from the header";
    EXPECT_FALSE(hiddenPicture->isDecoded());
    auto hidden = View::make<ImageView>(hiddenPicture);
    hidden->setHidden(true);
    window->addSubview(hidden);
    window->addSubview(View::make<ImageView>(shownPicture));

    Renderer::renderScreen(2);
    EXPECT_TRUE(shownPicture->isDecoded());
    EXPECT_FALSE(hiddenPicture->isDecoded()) << "a hidden view's picture waits until it shows";

    hidden->setHidden(false);
    Renderer::renderScreen(2);
    ASSERT_TRUE(hiddenPicture->isDecoded());
    const auto file = platform::Bundle::main().pathForResource("lamp1@2x.png", {});
    ASSERT_TRUE(file);
    const auto eager = Image::fromFile(*file);
    ASSERT_TRUE(eager && hiddenPicture->pixels());
    EXPECT_EQ(hiddenPicture->pixels()->bytes, eager->pixels()->bytes) << "the same pixels as decoding at once";
}

TEST_F(LazyPictureTest, APictureWhollyOutsideWhatIsDrawnIsNotDecoded) {
    const Size screen = Screen::bounds().size;
    const Rect wholeScreen{0, 0, screen.width, screen.height}, smallBox{100, 100, 40, 40};
    const struct {
        const char* name;
        Rect holder;  // the picture view's superview, on the screen
        bool clips;   // whether that superview clips its subviews
        Rect frame;   // the picture view's, in the superview
        bool decoded;
        Point seen;   // where the picture then shows, on the screen
    } cases[] = {
        {"wholly left of the screen", wholeScreen, false, {-41, 10, 40, 40}, false, {}},
        {"wholly below the screen", wholeScreen, false, {10, screen.height, 40, 40}, false, {}},
        {"moved up by its own height, as before it slides in", wholeScreen, false,
         {0, -screen.height, screen.width, screen.height}, false, {}},
        {"one point on the screen", wholeScreen, false, {-39, 10, 40, 40}, true, {0, 10}},
        {"wholly outside a superview that clips", smallBox, true, {41, 0, 20, 20}, false, {}},
        {"partly inside a superview that clips", smallBox, true, {30, 30, 20, 20}, true, {130, 130}},
        {"outside a superview that does not clip", smallBox, false, {41, 0, 20, 20}, true, {141, 100}},
    };
    const Color blue = Renderer::pixel(*solidImage(1, 1, 0xff2040c0)->pixels(), 0, 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto window = makeWindow();
        window->setBackgroundColor(Color::whiteColor());
        const auto picture = Image::fromEncodedLazily(encodedPng(4, 4), 1, "square");
        auto holder = View::make<View>();
        holder->setFrame(c.holder);
        holder->setClipsToBounds(c.clips);
        auto view = View::make<ImageView>(picture);
        view->setFrame(c.frame);
        holder->addSubview(view);
        window->addSubview(holder);
        const auto frame = Renderer::renderScreen(1);
        EXPECT_EQ(picture->isDecoded(), c.decoded);
        if (c.decoded) {
            EXPECT_EQ(Renderer::pixel(frame, int(c.seen.x), int(c.seen.y)), blue);
        }
        window->setHidden(true);
    }
}

TEST_F(LazyPictureTest, CopiesAndThreadsShareOneDecoding) {
    const auto picture = Image::fromEncodedLazily(encodedPng(6, 4), 2, "panel");
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->size(), (Size{3, 2}));
    const auto copies = {picture->resizable({1, 1, 1, 1}), picture->withRenderingMode(Image::RenderingMode::AlwaysTemplate),
                         Image::animated({picture, picture}, 1)};
    std::vector<const PixelBuffer*> seen(4);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&, i] { seen[i] = picture->pixels().get(); });
    for (auto& thread : threads) thread.join();
    ASSERT_NE(seen[0], nullptr);
    for (const auto* pixels : seen) EXPECT_EQ(pixels, seen[0]);
    for (const auto& copy : copies) {
        EXPECT_TRUE(copy->isDecoded());
        EXPECT_EQ(copy->pixels().get(), seen[0]);
    }
}

TEST_F(LazyPictureTest, AHeaderThatCannotBeReadIsRefusedAtOnce) {
    auto oversized = encodedPng(2, 2);
    oversized[16] = 0x7f; // width far beyond the bound
    auto notHeader = encodedPng(2, 2);
    notHeader[12] = 'X'; // the first chunk is no IHDR
    const std::vector<std::vector<uint8_t>> refused = {
        {},
        {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0, 0},
        {0xff, 0xd8, 0xff, 0xe0, 0, 0x10},
        std::vector<uint8_t>(100, 0x42),
        oversized,
        notHeader,
    };
    for (size_t i = 0; i < refused.size(); ++i) EXPECT_EQ(Image::fromEncodedLazily(refused[i]), nullptr) << "case " << i;
}

TEST_F(LazyPictureTest, DataBrokenPastTheHeaderDrawNothingAndAreLogged) {
    testsupport::LogCapture log;
    auto bytes = encodedPng(20, 10);
    bytes.resize(40); // the signature and the header chunk, then nothing
    const auto picture = Image::fromEncodedLazily(bytes, 1, "cut-short");
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->size(), (Size{20, 10}));
    auto window = makeWindow();
    window->setBackgroundColor(Color::whiteColor());
    window->addSubview(View::make<ImageView>(picture));
    const auto frame = Renderer::renderScreen(1);
    EXPECT_EQ(picture->pixels(), nullptr);
    EXPECT_EQ(Renderer::pixel(frame, 5, 5), Color::whiteColor()) << "nothing drawn where the picture lies";
    const auto messages = log.messages();
    EXPECT_EQ(std::count(messages.begin(), messages.end(), "The picture cut-short cannot be decoded"), 1);
}

} // namespace
