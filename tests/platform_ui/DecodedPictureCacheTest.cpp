// Decoded pictures kept on disk: a later decoding of the same bytes maps the
// kept pixels and draws exactly what decoding draws, and keeps them whatever
// becomes of the entry's file afterwards; an entry that does not
// hold up (cut short, grown, foreign, of other bytes, not a file) is passed
// over and replaced; the directory stays under its byte bound by letting the
// least recently used entries go.

#include "UiTestSupport.h"

#include "platform/ui/ImageView.h"
#include "platform/ui/Renderer.h"
#include "platform/ui/detail/DecodedPictureCache.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <fcntl.h>
#include <sys/stat.h>

using namespace platform::ui;
using platform::ui::detail::DecodedPictureCache;

namespace {

namespace fs = std::filesystem;

// The pixels of an entry start after this many bytes. The tests cut and overwrite files at this
// offset and compute entry sizes with it, so it must agree with the cache's own header.
constexpr size_t kHeaderBytes = 64;

// Each test works in one directory, emptied before and removed after it. Image writes there only
// once a test calls keepDecodingsIn(), which lets a test decode a reference picture without the
// cache first.
class DecodedPictureCacheTest : public uitest::UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        // WT_HOME must be set by now, because a path cannot be built from the null that getenv
        // returns for a missing variable.
        directory_ = fs::path(std::getenv("WT_HOME")) / "decoded-pictures-test";
        fs::remove_all(directory_);
        fs::create_directories(directory_);
    }
    void TearDown() override {
        // The directory is set on Image as a whole, so it is reset before the directory is removed
        // and before another test decodes a picture.
        Image::keepDecodingsIn({});
        fs::remove_all(directory_);
        UiTest::TearDown();
    }

    // A PNG of w × h pixels whose every pixel differs from its neighbours
    // (colour and transparency), so that a shifted row or channel shows.
    static std::vector<uint8_t> gradientPng(int w, int h, uint32_t seed = 0) {
        PixelBuffer pixels;
        pixels.width = w;
        pixels.height = h;
        // Rows are packed with no padding, so the pixel data is exactly w * h * 4 bytes.
        pixels.stride = w * 4;
        pixels.bytes.resize(size_t(pixels.stride) * h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                // Alpha runs from 0x40 to 0xff, since the remainder is at most 0xbf; no pixel is
                // fully transparent.
                const uint32_t alpha = 0x40 + uint32_t(x * 7 + y * 3) % 0xc0;
                // The remainder by alpha + 1 keeps each colour channel at or below alpha, as
                // premultiplied pixels require. The seed enters red alone: at x = 0 and y = 0
                // alpha is 64, so seeds 0 and 1 give red 0 and 1.
                const uint32_t red = (uint32_t(x) * 11 + seed) % (alpha + 1), green = uint32_t(y) * 5 % (alpha + 1);
                const uint32_t argb = alpha << 24 | red << 16 | green << 8 | uint32_t(x + y) % (alpha + 1);
                std::memcpy(pixels.bytes.data() + size_t(y) * pixels.stride + size_t(x) * 4, &argb, 4);
            }
        return Renderer::encodePNG(pixels);
    }

    static std::vector<uint8_t> pixelsOf(const ImagePtr& image) {
        // Reads through view(), which serves decoded and mapped pictures alike, and copies, so the
        // result outlives the image.
        const auto view = image->pixels()->view();
        return {view.begin(), view.end()};
    }

    // The frame of a window showing the picture over a white background.
    PixelBuffer frameShowing(const ImagePtr& picture) {
        auto window = makeWindow();
        window->setBackgroundColor(Color::whiteColor());
        auto view = View::make<ImageView>(picture);
        view->setFrame({3, 5, 40, 30});
        window->addSubview(view);
        auto frame = Renderer::renderScreen(1);
        // A test calls this twice and compares the frames, so the first window must not take part
        // in the second rendering.
        window->setHidden(true);
        return frame;
    }

    DecodedPictureCache cache(uint64_t maximumBytes = DecodedPictureCache::kDefaultMaximumBytes) const {
        // Makes a new cache object over the same directory at each call. It shares no memory with
        // the one Image uses, so what it finds was really on disk.
        return DecodedPictureCache(directory_.string(), maximumBytes);
    }

    fs::path directory_;
};

TEST_F(DecodedPictureCacheTest, ALaterDecodingMapsTheKeptPixelsAndDrawsTheSame) {
    const auto png = gradientPng(37, 23);
    // Decoded before keeping is switched on, so these pixels and this frame come from the decoder
    // alone and can serve as the measure for the mapped picture.
    const auto decoded = Image::fromEncodedLazily(png, 1, "gradient");
    const auto expected = pixelsOf(decoded);
    const auto expectedFrame = frameShowing(decoded);

    Image::keepDecodingsIn(directory_.string());
    const auto first = Image::fromEncodedLazily(png, 1, "gradient");
    // Asks for the pixels before the entry is looked for, so a decoding put off until first use
    // has happened by then.
    EXPECT_TRUE(first->pixels()->bytes.size() > 0) << "the first decoding is the decoder's own";
    EXPECT_TRUE(fs::is_regular_file(cache().entryPath(png)));

    // A new image from the same bytes, not the earlier object, so its pixels have to come from the
    // kept entry.
    const auto later = Image::fromEncodedLazily(png, 1, "gradient");
    ASSERT_TRUE(later->pixels());
    EXPECT_TRUE(later->pixels()->mapped) << "the kept pixels are mapped, not decoded";
    EXPECT_EQ(later->pixels()->width, 37);
    EXPECT_EQ(later->pixels()->height, 23);
    EXPECT_EQ(pixelsOf(later), expected);
    const auto frame = frameShowing(later);
    EXPECT_EQ(frame.view().size(), expectedFrame.view().size());
    EXPECT_TRUE(std::equal(frame.view().begin(), frame.view().end(), expectedFrame.view().begin()))
        << "a mapped picture draws as the decoded one";

    // Other bytes (one pixel changed) are not taken for the kept ones.
    const auto other = gradientPng(37, 23, 1);
    const auto changed = Image::fromEncodedLazily(other, 1, "gradient");
    EXPECT_NE(pixelsOf(changed), expected);
    EXPECT_FALSE(changed->pixels()->mapped);
}

TEST_F(DecodedPictureCacheTest, AnEntryThatDoesNotHoldUpIsPassedOverAndReplaced) {
    const auto png = gradientPng(16, 9);
    // Taken while keeping is still off, so the expected pixels cannot come from an entry.
    const auto expected = pixelsOf(Image::fromEncodedLazily(png, 1));
    const auto store = cache();
    const std::string entry = store.entryPath(png);
    // Stores a sound entry, reads it back, applies the damage and writes the result over it. Every
    // case built this way differs from a valid file only by the damage it names.
    auto rewrite = [&](const std::function<void(std::vector<char>&)>& damage) {
        ASSERT_TRUE(store.store(png, *Image::fromEncodedLazily(png, 1)->pixels()));
        std::ifstream in(entry, std::ios::binary);
        std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
        damage(bytes);
        std::ofstream(entry, std::ios::binary | std::ios::trunc).write(bytes.data(), std::streamsize(bytes.size()));
    };
    // Overwrites four bytes in the machine's own byte order. The cases below place the byte order
    // mark at 8, width at 12, height at 16, bytes per row at 20, source length at 24 and checksum
    // at 32; a change to the header layout must move these offsets too.
    auto putWord = [](std::vector<char>& bytes, size_t at, uint32_t value) { std::memcpy(bytes.data() + at, &value, 4); };
    const struct {
        const char* name;
        std::function<void()> spoil;
    } cases[] = {
        {"empty file", [&] { rewrite([](auto& bytes) { bytes.clear(); }); }},
        {"header cut short", [&] { rewrite([](auto& bytes) { bytes.resize(kHeaderBytes / 2); }); }},
        {"last row missing", [&] { rewrite([](auto& bytes) { bytes.resize(bytes.size() - 16 * 4); }); }},
        {"a byte too many", [&] { rewrite([](auto& bytes) { bytes.push_back(0); }); }},
        {"foreign magic", [&] { rewrite([](auto& bytes) { bytes[0] = 'X'; }); }},
        {"other byte order", [&] { rewrite([&](auto& bytes) { putWord(bytes, 8, 0x04030201); }); }},
        {"height beyond every bound, length to match nothing",
         [&] { rewrite([&](auto& bytes) { putWord(bytes, 16, 0x7fffffff); }); }},
        {"rows narrower than the width", [&] { rewrite([&](auto& bytes) { putWord(bytes, 20, 16 * 2); }); }},
        {"the width and height swapped (same length)", [&] {
             // 16 rows of 36 bytes are 576 bytes, just as 9 rows of 64 are. The file length still
             // fits the header, so a length check alone would accept this entry.
             rewrite([&](auto& bytes) {
                 putWord(bytes, 12, 9);
                 putWord(bytes, 16, 16);
                 putWord(bytes, 20, 9 * 4);
             });
         }},
        {"another source's checksum", [&] { rewrite([&](auto& bytes) { putWord(bytes, 32, 0x12345678); }); }},
        {"another source's length", [&] { rewrite([&](auto& bytes) { bytes[24] ^= 1; }); }},
        {"a directory in its place", [&] { fs::remove(entry); fs::create_directory(entry); }},
        {"a link to a sound entry", [&] {
             // The linked file is complete and correct, so checks on its content would pass; what
             // must be refused is the link itself.
             const std::string elsewhere = (directory_ / "elsewhere").string();
             ASSERT_TRUE(store.store(png, *Image::fromEncodedLazily(png, 1)->pixels()));
             fs::rename(entry, elsewhere);
             fs::create_symlink(elsewhere, entry);
         }},
    };
    Image::keepDecodingsIn(directory_.string());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears away whatever the last case left, including a directory or a link under the
        // entry's name, which would get in the way of storing the next sound entry.
        fs::remove_all(directory_);
        fs::create_directories(directory_);
        c.spoil();
        // Looked up before the picture is decoded, because the decoding may put a sound entry in
        // place of the spoiled one.
        EXPECT_FALSE(store.find(png));
        const auto picture = Image::fromEncodedLazily(png, 1);
        ASSERT_TRUE(picture->pixels());
        EXPECT_FALSE(picture->pixels()->mapped);
        EXPECT_EQ(pixelsOf(picture), expected) << "decoded as if nothing were kept";
        // symlink_status does not follow links, so a link to a regular file does not count as one
        // here. If a directory or link still holds the name, there is no replacement to check.
        if (fs::is_regular_file(fs::symlink_status(entry))) {
            const auto found = store.find(png);
            ASSERT_TRUE(found) << "the damaged entry was replaced by a sound one";
            // With both ends given for both ranges, std::equal also fails when the lengths differ.
            EXPECT_TRUE(std::equal(found->view().begin(), found->view().end(), expected.begin(), expected.end()));
        }
    }
}

TEST_F(DecodedPictureCacheTest, FoundPixelsStayWholeWhateverBecomesOfTheFileAfterwards) {
    const auto png = gradientPng(64, 48);
    const auto expected = pixelsOf(Image::fromEncodedLazily(png, 1));
    const auto store = cache();
    const std::string entry = store.entryPath(png);
    // 64 * 48 * 4 is 12288 bytes, so a whole entry is 12352 bytes with its header. The third case
    // takes off three rows of 256 bytes.
    const size_t pixelBytes = 64 * 48 * 4;
    const struct {
        const char* name;
        std::function<void()> befall;
    } cases[] = {
        {"cut to nothing", [&] { fs::resize_file(entry, 0); }},
        {"cut to its header", [&] { fs::resize_file(entry, kHeaderBytes); }},
        {"last rows cut", [&] { fs::resize_file(entry, kHeaderBytes + pixelBytes - 3 * 64 * 4); }},
        {"pixels overwritten in place", [&] {
             // Opening for both reading and writing does not truncate, so the zeros land in the
             // very file that was found, not in a new one under its name.
             std::fstream file(entry, std::ios::binary | std::ios::in | std::ios::out);
             file.seekp(std::streamoff(kHeaderBytes));
             const std::vector<char> zeros(pixelBytes, 0);
             file.write(zeros.data(), std::streamsize(zeros.size()));
         }},
        {"removed", [&] { fs::remove(entry); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(directory_);
        fs::create_directories(directory_);
        ASSERT_TRUE(store.store(png, *Image::fromEncodedLazily(png, 1)->pixels()));
        // The pixels must be found before the file is changed: the test is about a result already
        // handed out, not about a later lookup.
        const auto found = store.find(png);
        ASSERT_TRUE(found);
        c.befall();
        // Every pixel is touched after the file changed: none may be lost or altered.
        ASSERT_EQ(found->view().size(), expected.size());
        // Reading a plain file mapping past the end of a shortened file raises a bus error on
        // POSIX systems, so a result that still depended on the file could end the whole run here
        // instead of failing one check.
        EXPECT_TRUE(std::equal(found->view().begin(), found->view().end(), expected.begin()));
    }
}

TEST_F(DecodedPictureCacheTest, TheDirectoryStaysUnderItsBoundLeastRecentlyUsedFirst) {
    const std::vector<std::vector<uint8_t>> pngs = {gradientPng(20, 20, 1), gradientPng(20, 20, 2),
                                                    gradientPng(20, 20, 3)};
    // 64 + 1600 makes 1664 bytes per entry. The bound below is then 3428, enough for two entries
    // (3328) but not for three (4992).
    const uint64_t entryBytes = kHeaderBytes + 20 * 20 * 4;
    const auto store = cache(2 * entryBytes + 100); // room for two entries
    auto pixels = [](const std::vector<uint8_t>& png) { return *Image::fromEncodedLazily(png, 1)->pixels(); };
    auto usedAt = [&](const std::vector<uint8_t>& png, time_t seconds) {
        // Sets access and modification time alike. Both lie far in the past, so an entry used
        // during the test is newer than either, and the order does not hang on how finely the file
        // system keeps time.
        const timespec times[2] = {{seconds, 0}, {seconds, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, store.entryPath(png).c_str(), times, 0), 0);
    };
    ASSERT_TRUE(store.store(pngs[0], pixels(pngs[0])));
    ASSERT_TRUE(store.store(pngs[1], pixels(pngs[1])));
    usedAt(pngs[0], 1000);
    usedAt(pngs[1], 2000);
    // Finding the older entry makes it the most recently used one.
    ASSERT_TRUE(store.find(pngs[0]));
    // The third entry would bring the total to 4992 bytes, so one has to go. By time of use
    // pngs[1] at 2000 is now the oldest, although pngs[0] was stored first.
    ASSERT_TRUE(store.store(pngs[2], pixels(pngs[2])));
    EXPECT_TRUE(store.find(pngs[0]));
    EXPECT_FALSE(store.find(pngs[1])) << "the least recently used entry made room";
    EXPECT_TRUE(store.find(pngs[2]));
    // Adds up everything in the directory, not just the entries looked up, so other files left
    // behind by storing would count against the bound as well.
    uint64_t total = 0;
    for (const auto& file : fs::directory_iterator(directory_)) total += file.file_size();
    EXPECT_LE(total, 2 * entryBytes + 100);

    // A picture larger than the whole bound is never written, and evicts nothing.
    const auto large = gradientPng(40, 40);
    // This entry would need 64 + 6400 = 6464 bytes, more than the bound of 3428 even in an empty
    // directory, so making room for it would throw out both others for nothing.
    EXPECT_FALSE(store.store(large, pixels(large)));
    EXPECT_TRUE(store.find(pngs[0]) && store.find(pngs[2]));
}

} // namespace
