// Pixel probes on off-screen pictures.

#include "UiTestSupport.h"

#include "platform/ui/Button.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/Renderer.h"
#include "platform/ui/ShapeLayer.h"
#include "platform/ui/TextField.h"
#include "platform/ui/Transaction.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>

using namespace platform::ui;

namespace {

// The showcase's pictures serve as the main bundle of the suite (set before
// any test asks for the bundle).
const bool renderingBundleChosen = [] {
    // The last argument, 0, keeps a WT_BUNDLE already set in the environment. This runs while the
    // file's globals are initialised, before the test runner starts any test.
    setenv("WT_BUNDLE", WT_SOURCE_DIR_DEFAULT "/tools/ui-showcase/resources", 0);
    return true;
}();

class RenderingTest : public uitest::UiTest {
protected:
    // Takes x and y in device pixels, not points, so callers multiply by the scale themselves. The
    // tolerance of 0.03 is between seven and eight steps of 255, enough for rounding in blending
    // but not for a wrong colour.
    static void expectColor(const PixelBuffer& pixels, int x, int y, Color expected, const char* where) {
        const Color c = Renderer::pixel(pixels, x, y);
        EXPECT_NEAR(c.red, expected.red, 0.03) << where;
        EXPECT_NEAR(c.green, expected.green, 0.03) << where;
        EXPECT_NEAR(c.blue, expected.blue, 0.03) << where;
        EXPECT_NEAR(c.alpha, expected.alpha, 0.03) << where;
    }
};

TEST_F(RenderingTest, RotatedHalfTransparentImageView) {
    auto window = makeWindow();
    window->setBackgroundColor(Color::whiteColor());
    // A red 100 × 20 bar turned upright about its centre (160, 300), at half opacity.
    auto bar = View::make<ImageView>(solidImage(100, 20, 0xffff0000));
    bar->setCenter({160, 300});
    // Turned about its centre, the bar covers x 150 to 170 and y 250 to 350 in points; before, it
    // covered x 110 to 210 and y 290 to 310.
    bar->setTransform(AffineTransform::rotation(M_PI / 2));
    bar->setAlpha(0.5);
    window->addSubview(bar);
    const auto pixels = Renderer::renderScreen(2);
    // 640 × 1136 pixels at scale 2 is a screen of 320 × 568 points.
    ASSERT_EQ(pixels.width, 640);
    ASSERT_EQ(pixels.height, 1136);
    // The three probes in points: (160, 260) lies inside the upright bar, (190, 300) only inside
    // the bar as it lay before, and (160, 240) ten points above its upper end. Half red over white
    // keeps red at 1 and leaves green and blue at 0.5.
    expectColor(pixels, 320, 600 - 80, Color::rgba(1, 0.5, 0.5), "inside the upright bar: pink over white");
    expectColor(pixels, 320 + 60, 600, Color::whiteColor(), "where the bar lay before turning");
    expectColor(pixels, 320, 600 - 120, Color::whiteColor(), "beyond the bar's end");
}

TEST_F(RenderingTest, ShapeLayerStrokeEndAtHalf) {
    auto root = Layer::make();
    root->setFrame({0, 0, 100, 100});
    root->setBackgroundColor(Color::whiteColor());
    auto shape = ShapeLayer::make();
    shape->setFrame({0, 0, 100, 100});
    Path line;
    line.moveTo({10, 50});
    line.lineTo({90, 50});
    shape->setPath(line);
    // Without a fill, any blue found below can come from the stroke alone.
    shape->setFillColor(Color::clear());
    shape->setStrokeColor(Color::rgba(0, 0, 1));
    shape->setLineWidth(6);
    root->addSublayer(shape);
    // The new end must be in force at once, because the layer is rendered right after, with no
    // time for an animation towards it.
    Transaction::withoutActions([&] { shape->setStrokeEnd(0.5); });
    const auto pixels = Renderer::renderLayer(*root, {100, 100}, 1);
    // The line runs from x 10 to 90, so half its length ends at x 50; 6 wide, it covers y 47 to
    // 53. The probes at 20 and 48 lie before that end, the one at 60 past it.
    expectColor(pixels, 20, 50, Color::rgba(0, 0, 1), "the stroked first half");
    expectColor(pixels, 48, 50, Color::rgba(0, 0, 1), "just before the middle");
    expectColor(pixels, 60, 50, Color::whiteColor(), "the second half is not stroked");

    // An arc's stroke start and end cut its length the same way.
    Transaction::withoutActions([&] {
        // The circle starts at its right, (80, 50), and runs by the bottom, since y grows
        // downwards: a quarter is at (50, 80), a half at (20, 50), three quarters at (50, 20).
        // Stroking from 0.25 to 0.5 leaves only the piece from the bottom to the left.
        shape->setPath(Path::arc({50, 50}, 30, 0, 2 * M_PI, true));
        shape->setStrokeStart(0.25);
        shape->setStrokeEnd(0.5);
    });
    const auto arc = Renderer::renderLayer(*root, {100, 100}, 1);
    // This probe sits at the very end of the stroke: pixel row 50 spans y 50 to 51, which is just
    // on the lower, stroked side.
    expectColor(arc, 20, 50, Color::rgba(0, 0, 1), "a quarter turn from the right, past the bottom");
    expectColor(arc, 80, 50, Color::whiteColor(), "the start of the circle");
    expectColor(arc, 50, 20, Color::whiteColor(), "the top");
}

TEST_F(RenderingTest, LabelWrapsLongText) {
    auto label = View::make<Label>(Rect(0, 0, 120, 100));
    label->setBackgroundColor(Color::whiteColor());
    label->setText("talk to me and listen to my friends");
    // Zero means no limit on the number of lines.
    label->setNumberOfLines(0);
    const double lineHeight = label->font().lineHeight();
    // Two and a half line heights lie between two lines and three, so rounding of the height
    // cannot tip either check.
    EXPECT_GT(label->sizeThatFits({120, 1000}).height, 2.5 * lineHeight) << "three lines or more";
    label->setNumberOfLines(2);
    EXPECT_LT(label->sizeThatFits({120, 1000}).height, 2.5 * lineHeight);

    // The limit of two is lifted again, so that the drawing below has all the lines.
    label->setNumberOfLines(0);
    const auto pixels = Renderer::renderView(*label, 1);
    auto inkInRow = [&](int y) {
        int ink = 0;
        for (int x = 0; x < pixels.width; ++x) ink += Renderer::pixel(pixels, x, y).red < 0.5;
        return ink;
    };
    int inkedRows = 0;
    for (int y = 0; y < pixels.height; ++y) inkedRows += inkInRow(y) > 0;
    // The bound comes to one line height in pixels: a single line could not ink more rows than
    // that, so the text must have wrapped.
    EXPECT_GT(inkedRows, int(2 * lineHeight * 0.5)) << "ink spread over several lines";
    int widest = 0;
    for (int y = 0; y < pixels.height; ++y)
        for (int x = 0; x < pixels.width; ++x)
            if (Renderer::pixel(pixels, x, y).red < 0.5) widest = std::max(widest, x);
    EXPECT_LT(widest, 120);
}

TEST_F(RenderingTest, MaskCutsAndPNGRoundTrips) {
    auto root = Layer::make();
    root->setFrame({0, 0, 40, 40});
    root->setBackgroundColor(Color::rgba(0, 1, 0));
    auto mask = Layer::make();
    mask->setFrame({0, 0, 20, 40});
    mask->setBackgroundColor(Color::black());
    // The mask covers the left half only. It is black, yet green is expected through it: a mask
    // counts by its coverage, not its colour.
    root->setMask(mask);
    const auto pixels = Renderer::renderLayer(*root, {40, 40}, 1);
    expectColor(pixels, 10, 20, Color::rgba(0, 1, 0), "inside the mask");
    // Compared exactly, without the usual tolerance: a masked pixel must be fully transparent, not
    // nearly so.
    EXPECT_EQ(Renderer::pixel(pixels, 30, 20).alpha, 0) << "outside the mask";

    const auto path = std::filesystem::temp_directory_path() / "wt-ui-render-test.png";
    ASSERT_TRUE(Renderer::writePNG(pixels, path.string()));
    auto read = Image::fromFile(path.string());
    // Removed before the checks on the image, so a failed one leaves no file behind.
    std::filesystem::remove(path);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->size(), (Size{40, 40}));
    // The bytes can match exactly because each pixel here is either opaque or fully transparent;
    // partial alpha could lose a step when converted for the file and back.
    EXPECT_EQ(read->pixels()->bytes, pixels.bytes);
}

TEST_F(RenderingTest, ResizableImageKeepsItsCaps) {
    // A 10 × 10 picture: a red frame 3 pixels wide around a green middle.
    PixelBuffer pixels;
    pixels.width = pixels.height = 10;
    // Ten pixels of four bytes make a row of 40 bytes, and ten rows make the 400 below.
    pixels.stride = 40;
    pixels.bytes.resize(400);
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 10; ++x) {
            // Columns and rows 0 to 2 and 7 to 9 are the frame, which leaves a green middle of 4 ×
            // 4 pixels.
            const bool edge = x < 3 || y < 3 || x >= 7 || y >= 7;
            const uint32_t value = edge ? 0xffff0000 : 0xff00ff00;
            std::memcpy(pixels.bytes.data() + y * 40 + x * 4, &value, 4);
        }
    // The caps are as wide as the red frame, so only the green middle may stretch. The buffer is
    // moved into the image and must not be used afterwards.
    auto panel = Image::fromPixels(std::move(pixels))->resizable({3, 3, 3, 3});
    auto view = View::make<ImageView>(Rect(0, 0, 100, 40));
    view->setImage(panel);
    // At 100 × 40 with caps of 3, the middle grows from 4 × 4 to 94 × 34: green spans x 3 to 97
    // and y 3 to 37. Scaled as a whole, the left frame would be 30 wide, and the probe at x 5
    // would be red.
    const auto shot = Renderer::renderView(*view, 1);
    expectColor(shot, 1, 20, Color::rgba(1, 0, 0), "the left cap keeps its width");
    expectColor(shot, 5, 20, Color::rgba(0, 1, 0), "the middle starts after 3 points");
    expectColor(shot, 50, 1, Color::rgba(1, 0, 0), "the top cap");
    expectColor(shot, 50, 20, Color::rgba(0, 1, 0), "the stretched middle");
    expectColor(shot, 98, 38, Color::rgba(1, 0, 0), "the bottom-right corner");
}

TEST_F(RenderingTest, PicturesByNameAndFrameSequences) {
    auto still = Image::named("lamp0");
    // Reading the constant here also ties the test to the initialiser that chose the bundle.
    ASSERT_TRUE(renderingBundleChosen && still) << "from the bundle in WT_BUNDLE";
    EXPECT_EQ(still->scale(), 2) << "the @2x picture on a scale-2 screen";
    // The size is in points: at scale 2 these are 80 × 80 pixels.
    EXPECT_EQ(still->size(), (Size{40, 40}));
    // Compares pointers: asking again must give the very same image object, not an equal one.
    EXPECT_EQ(Image::named("lamp0"), still) << "cached";
    EXPECT_EQ(Image::named("no-such-picture"), nullptr);
    auto frames = Image::animatedNamed("lamp", 0.8);
    ASSERT_TRUE(frames);
    EXPECT_EQ(frames->frames().size(), 4u);
    // The duration is that of the whole sequence and comes back as given, not multiplied by the
    // four frames.
    EXPECT_EQ(frames->duration(), 0.8);
    EXPECT_EQ(Image::animatedNamed("no-such-frames", 1), nullptr);
}

TEST_F(RenderingTest, BrokenPicturesAreRefused) {
    // No bytes at all, two beginnings that break off after a few bytes, and a hundred equal bytes:
    // each must give null rather than a partly decoded image.
    const std::vector<std::vector<uint8_t>> broken = {
        {},
        {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0, 0},
        {0xff, 0xd8, 0xff, 0xe0, 0, 0x10},
        std::vector<uint8_t>(100, 0x42),
    };
    for (const auto& bytes : broken) EXPECT_EQ(Image::fromEncoded(bytes), nullptr);
    // A PNG header claiming a picture larger than allowed.
    auto header = Renderer::encodePNG(solidImage(2, 2, 0xff000000)->pixels() ? *solidImage(2, 2, 0xff000000)->pixels() : PixelBuffer{});
    // In a PNG the width follows the 8-byte signature and the 8 bytes of chunk length and type,
    // highest byte first. Byte 16 is therefore its top byte, and the width of 2 becomes
    // 0x7f000002, over two thousand million pixels.
    header[16] = 0x7f;
    EXPECT_EQ(Image::fromEncoded(header), nullptr);
}

// The columns of a picture that hold dark ink: the first and one past the last.
std::pair<int, int> inkColumns(const PixelBuffer& pixels) {
    // These starting values make a picture without ink give (width, 0), a first column not below
    // the end. Callers check for that before they use the numbers.
    int first = pixels.width, last = -1;
    for (int y = 0; y < pixels.height; ++y)
        for (int x = 0; x < pixels.width; ++x)
            if (Renderer::pixel(pixels, x, y).red < 0.5) first = std::min(first, x), last = std::max(last, x);
    return {first, last + 1};
}

TEST_F(RenderingTest, ButtonTitlesAreWhole) {
    // Each title drawn in a roomy button must take the width the same text
    // takes in a label of the same font: a title cut short ends in an
    // ellipsis instead of its last letters.
    struct Case {
        const char* title;
        double fontSize;
        // Device pixels per point: the same title is tried at several scales, since glyphs are
        // drawn anew for each.
        double scale;
    };
    const Case cases[] = {{"Spin", 18, 2}, {"Spin", 18, 1}, {"Play", 18, 2}, {"Send", 15, 2},
                          {"Wave", 18, 3}, {"Hi", 24, 2},   {"Back", 17, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.title) + " at size " + std::to_string(c.fontSize) + ", scale " + std::to_string(c.scale));
        auto button = View::make<Button>(Rect(0, 0, 200, 44));
        // Black on white on both sides, because inkColumns counts a pixel as ink when its red is
        // below one half.
        button->setBackgroundColor(Color::whiteColor());
        button->setFont(Font::system(c.fontSize));
        button->setTitle(c.title);
        button->setTitleColor(Color::black());
        auto label = View::make<Label>(Rect(0, 0, 200, 44));
        label->setBackgroundColor(Color::whiteColor());
        label->setFont(Font::system(c.fontSize));
        label->setText(c.title);
        // Only the widths of the ink are compared, not its place, so the button and the label are
        // free to align their text differently.
        const auto [buttonFirst, buttonEnd] = inkColumns(Renderer::renderView(*button, c.scale));
        const auto [labelFirst, labelEnd] = inkColumns(Renderer::renderView(*label, c.scale));
        // A blank button would give a negative width, so that case is stopped here with its own
        // message.
        ASSERT_LT(buttonFirst, buttonEnd) << "the title is drawn";
        // The tolerance is one device pixel at any scale, for text that starts at another fraction
        // of a pixel; a lost letter costs far more.
        EXPECT_NEAR(buttonEnd - buttonFirst, labelEnd - labelFirst, 1.0);
    }
}

// The longest address there is: 254 characters, no spaces.
std::string longestAddress() {
    std::string address = "grandmother.of.a.small.walkie.talkie.child.who.likes.messages";
    std::string domain;
    while (address.size() + 1 + domain.size() < 254) domain += "very-long-family-domain.";
    // The part before the @ has 61 characters, which leaves 192 for the domain. The loop stops at
    // eight pieces of 24, exactly 192; they are cut to 188 and ".org" makes up the rest: 61 + 1 +
    // 188 + 4 = 254.
    domain = domain.substr(0, 254 - address.size() - 1 - 4) + ".org";
    return address + "@" + domain;
}

TEST_F(RenderingTest, TextTakesTheMeasuredWidthAtEveryScale) {
    // What is measured once (where a field puts its caret) is what a screen of
    // any scale draws: a long line must not grow at scale 2 and run under the caret.
    const std::string address = longestAddress();
    const Font font = Font::system(17);
    // The width of 0 sets no limit, so this is the full length of the line.
    const double measured = measureText(address, font, 0, 1, LineBreakMode::Clip).width;
    for (double scale : {1.0, 2.0, 3.0}) {
        SCOPED_TRACE(scale);
        // The 40 points to spare let a line that grew show its excess, instead of being clipped at
        // the measured width and passing.
        auto label = View::make<Label>(Rect(0, 0, measured + 40, 30));
        label->setBackgroundColor(Color::whiteColor());
        label->setFont(font);
        label->setLineBreakMode(LineBreakMode::Clip);
        label->setText(address);
        // The columns are device pixels; dividing the end by the scale brings it back to points,
        // the unit of the measure.
        const auto [first, end] = inkColumns(Renderer::renderView(*label, scale));
        ASSERT_LT(first, end);
        // (The last glyph's ink stops a little short of its advance.)
        EXPECT_NEAR(end / scale, measured, 2.5) << "the ink ends where the measure says";
    }
}

TEST_F(RenderingTest, APlaceholderShrinksToFitItsFieldDownToAFloor) {
    const Font font = Font::system(17);
    auto field = View::make<TextField>(Rect(0, 0, 136, 30));
    field->setFont(font);
    const double room = field->textRect().width();
    // The smallest point size a placeholder in this font may shrink to.
    const double floor = 17 * TextField::kSmallestPlaceholderScale;
    // Shrinking and fitting are separate: a short text does not shrink, a longer one shrinks until
    // it fits, and the last one stops at the floor although it is still too wide.
    const struct {
        const char* placeholder;
        bool shrinks;
        bool fits;
    } cases[] = {
        {"Your name", false, true},
        {"E-Mail der Eltern", true, true},
        {"\xE3\x81\x8A\xE3\x81\x86\xE3\x81\xA1\xE3\x81\xAE\xE4\xBA\xBA\xE3\x81\xAE\xE3\x83\xA1\xE3\x83\xBC"
         "\xE3\x83\xAB", true, true}, // a parent's mail, in Japanese (a CJK font: scripts/install-deps.sh)
        {"An e-mail address of a parent or of another grown-up in the family", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.placeholder);
        field->setPlaceholder(c.placeholder);
        // Asked anew for each row, because the font depends on the placeholder just set as well as
        // on the field's width.
        const Font shown = field->placeholderFont();
        const double width = measureText(c.placeholder, shown, 0, 1, LineBreakMode::Clip).width;
        EXPECT_EQ(shown.pointSize < 17, c.shrinks);
        EXPECT_GE(shown.pointSize, floor - 1e-9) << "never below the floor";
        EXPECT_EQ(width <= room, c.fits);
        // Only rows that shrank and fit can show this: an unshrunk text may have room to spare,
        // and one at the floor is too wide already. The half point also allows sizes to be tried
        // in steps.
        if (c.fits && c.shrinks) { // as large as fits: half a point more would not
            EXPECT_GT(measureText(c.placeholder, Font::system(shown.pointSize + 0.5), 0, 1, LineBreakMode::Clip).width,
                      room);
        }
    }
}

TEST_F(RenderingTest, HomeEndAndArrowsMoveTheCaretOfAOneLineField) {
    Application::shared().reset();
    auto window = makeWindow();
    auto field = View::make<TextField>(Rect(20, 100, 200, 30));
    window->addSubview(field);
    const std::string address = longestAddress();
    field->setText(address);
    ASSERT_TRUE(field->becomeFirstResponder());
    const Rect text = field->textRect();
    // Both rectangles are in the field's coordinates, with the scrolling already taken into
    // account. The small slack on the right is for rounding when the caret stands exactly at the
    // edge.
    const auto caretInView = [&] {
        EXPECT_GE(field->caretRect().minX(), text.minX());
        EXPECT_LE(field->caretRect().maxX(), text.maxX() + 1e-9);
    };
    // Positions count bytes. The address is plain ASCII, so its byte size is also the place after
    // its last character. Editing starts there.
    EXPECT_EQ(field->caretPosition(), address.size());
    // Kept to compare with later: pressing End must bring back about the same offset.
    const double atEnd = field->scrollOffset();
    EXPECT_GT(atEnd, 0);
    caretInView();

    field->pressKey(Key::Home);
    EXPECT_EQ(field->caretPosition(), 0u);
    EXPECT_EQ(field->scrollOffset(), 0) << "the start shows";
    // At offset 0 the caret stands one point inside the text area's left edge.
    EXPECT_NEAR(field->caretRect().minX(), text.minX() + 1, 1e-9);
    field->pressKey(Key::Backspace); // nothing before the caret
    field->pressKey(Key::Left);
    EXPECT_EQ(field->text(), address);
    EXPECT_EQ(field->caretPosition(), 0u);
    EXPECT_EQ(field->insertText("x"), TextInsertion::Inserted);
    EXPECT_EQ(field->text(), "x" + address) << "typing goes in at the caret";
    EXPECT_EQ(field->caretPosition(), 1u);
    // Right passes the address's first letter, from 1 to 2, and Backspace takes that letter away.
    // The "x" now stands in its place, with the caret at 1 again.
    field->pressKey(Key::Right);
    field->pressKey(Key::Backspace);
    EXPECT_EQ(field->text(), "x" + address.substr(1));
    EXPECT_EQ(field->caretPosition(), 1u);

    field->pressKey(Key::End);
    // One letter went in and one went out, so the text is as long as the address again.
    EXPECT_EQ(field->caretPosition(), address.size());
    // Not exact, because the "x" and the letter it replaced differ a little in width.
    EXPECT_NEAR(field->scrollOffset(), atEnd, 1.0);
    caretInView();
    field->pressKey(Key::Right); // nothing after the end
    EXPECT_EQ(field->caretPosition(), address.size());
    // A step left from the end stays inside the shown part: the text keeps its place.
    field->pressKey(Key::Left);
    EXPECT_EQ(field->caretPosition(), address.size() - 1);
    // The offset changes only when the caret would leave the shown part, not with every step.
    EXPECT_NEAR(field->scrollOffset(), atEnd, 1.0);
    caretInView();

    // Steps go by whole characters, never into one.
    field->setText("M\xC3\xBCller");
    field->pressKey(Key::Home);
    field->pressKey(Key::Right);
    field->pressKey(Key::Right);
    // The "ü" takes two bytes, so the steps go from 0 to 1 and from 1 to 3; position 2 would lie
    // inside the character.
    EXPECT_EQ(field->caretPosition(), 3u);
    field->pressKey(Key::Left);
    EXPECT_EQ(field->caretPosition(), 1u);
    field->pressKey(Key::Right);
    field->pressKey(Key::Backspace);
    // Backspace at 3 must remove both bytes of the "ü"; removing one would leave text that is not
    // valid UTF-8.
    EXPECT_EQ(field->text(), "Mller");
}

TEST_F(RenderingTest, ALongAddressStaysOnOneLineAndScrollsToKeepTheCaretInView) {
    const std::string address = longestAddress();
    ASSERT_EQ(address.size(), 254u);

    const Font font = Font::system(17);
    const double lineHeight = font.lineHeight();
    // The limit of 190 is far narrower than the address, so the height shows that a single line is
    // clipped rather than wrapped.
    EXPECT_DOUBLE_EQ(measureText(address, font, 190, 1, LineBreakMode::Clip).height, lineHeight) << "one line";

    // Four rounds: at rest and while editing, each at both scales. The two states differ on
    // purpose: at rest the start shows, while editing the end does.
    for (double scale : {1.0, 2.0})
    for (bool editing : {false, true}) {
        SCOPED_TRACE(std::string(editing ? "editing" : "at rest") + ", scale " + std::to_string(scale));
        // Each round gets a reset application and its own window, so that editing begun in one
        // does not carry over into the next.
        Application::shared().reset();
        auto window = makeWindow();
        window->setBackgroundColor(Color::whiteColor());
        auto field = View::make<TextField>(Rect(20, 100, 200, 30));
        field->setText(address);
        window->addSubview(field);
        if (editing) {
            ASSERT_TRUE(field->becomeFirstResponder());
        }
        const auto pixels = Renderer::renderScreen(scale);

        // Where the text's ink (dark pixels) lies inside the field.
        int top = pixels.height, bottom = -1, left = pixels.width, right = -1;
        // Scans only the field's own rectangle, x 20 to 220 and y 100 to 130 in points, turned
        // into device pixels.
        for (int y = int(100 * scale); y < int(130 * scale); ++y)
            for (int x = int(20 * scale); x < int(220 * scale); ++x) {
                const Color c = Renderer::pixel(pixels, x, y);
                // Ink must be dark in all three channels, so a brightly coloured caret is not
                // taken for text when the ink's right end is measured.
                if (c.red > 0.5 || c.green > 0.5 || c.blue > 0.5) continue;
                top = std::min(top, y), bottom = std::max(bottom, y);
                left = std::min(left, x), right = std::max(right, x);
            }
        // Still -1 if no dark pixel was found; the bounds checked below would then mean nothing.
        ASSERT_GE(bottom, 0) << "no text drawn";
        // One line, centred, whole: nothing reaches the field's top or bottom edge.
        EXPECT_GE(top / scale, 115 - lineHeight / 2 - 0.5);
        // 115 is the field's middle, 100 plus half of 30. Adding one to the last row gives the
        // lower edge of that pixel, and half a point is allowed for rounding.
        EXPECT_LE((bottom + 1) / scale, 115 + lineHeight / 2 + 0.5);
        EXPECT_GT(top / scale, 101);
        EXPECT_LT((bottom + 1) / scale, 129);
        // In the field's coordinates, so 20, the field's x in the window, is added wherever it is
        // compared with pixels.
        const Rect text = field->textRect();
        if (!editing) {
            EXPECT_NEAR(left / scale, 20 + text.minX(), 2) << "the start shows";
            EXPECT_EQ(field->scrollOffset(), 0);
            // Ended by an ellipsis before the edge, not a glyph cut in half there.
            EXPECT_LT((right + 1) / scale, 20 + text.maxX() - 1) << "no glyph cut at the edge";
        } else {
            // Scrolled so that the end and the caret show inside the field.
            EXPECT_GT(field->scrollOffset(), 0);
            const Rect caret = field->caretRect();
            EXPECT_GE(caret.minX(), text.minX());
            EXPECT_LE(caret.maxX(), text.maxX() + 1e-9);
            // The caret stands after the last letter, so the ink must end just before it; the 3
            // points cover the gap that the glyph leaves at its side.
            EXPECT_NEAR((right + 1) / scale, 20 + caret.minX(), 3) << "the text ends at the caret";
            const Color drawn = Renderer::pixel(pixels, int((20 + caret.midX()) * scale), int(115 * scale));
            EXPECT_GT(drawn.blue, 0.8) << "the caret is drawn";
        }
    }
}

} // namespace
