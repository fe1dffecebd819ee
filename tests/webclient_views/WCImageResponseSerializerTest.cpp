/*
 * Feeds hand-built replies to WCImageResponseSerializer and checks the picture, the error and the
 * underlying error that come back. The bodies are made in memory: pngOf() writes a complete PNG,
 * reply() wraps a status and content type, and broken or oversized variants are derived from them
 * or spelled out as bytes. Further tests read dimensions from the header alone and check that the
 * settings survive copying and archiving. No server or main loop is involved, since the serializer
 * is called directly.
 */
#include "ViewsTestSupport.h"

#include "platform/foundation/KeyedCoder.h"
#include "platform/http/URLError.h"
#include "platform/security/Base64.h"
#include "webclient/views/WCImageResponseSerializer.h"

#include <gtest/gtest.h>

#include <zlib.h>

using platform::Data;
using platform::ErrorPtr;
using platform::Value;

namespace {

// A w × h RGB PNG of one colour (stored, not compressed: the tests keep sizes small).
Data pngOf(uint32_t width, uint32_t height) {
    // Writes the high byte first, as PNG requires: 640 becomes 00 00 02 80.
    auto be32 = [](Data& out, uint32_t v) {
        for (int shift = 24; shift >= 0; shift -= 8) out.push_back(uint8_t(v >> shift));
    };
    // The length counts the body alone, while the CRC covers the kind and the body. An empty body,
    // as for IEND, gives length 0 and a CRC over the four letters.
    auto chunk = [&](Data& out, const char* kind, const Data& body) {
        be32(out, uint32_t(body.size()));
        Data crcInput(kind, kind + 4);
        crcInput.insert(crcInput.end(), body.begin(), body.end());
        out.insert(out.end(), crcInput.begin(), crcInput.end());
        be32(out, uint32_t(crc32(0, crcInput.data(), uInt(crcInput.size()))));
    };
    Data raw;
    for (uint32_t y = 0; y < height; ++y) {
        // Each PNG row starts with a filter byte, 0 for unfiltered. A 6 × 4 picture is thus 4 × (1
        // + 18) = 76 raw bytes.
        raw.push_back(0);
        for (uint32_t x = 0; x < width; ++x) raw.insert(raw.end(), {10, 200, 30});
    }
    // compressBound gives the worst case to allocate; compress() then overwrites compressedSize
    // with the real length, and the resize drops the unused tail, which must not end up in the
    // IDAT chunk.
    uLongf compressedSize = compressBound(uLong(raw.size()));
    Data compressed(compressedSize);
    compress(compressed.data(), &compressedSize, raw.data(), uLong(raw.size()));
    compressed.resize(compressedSize);
    Data header;
    be32(header, width);
    be32(header, height);
    // Eight bits per channel, colour type 2 (RGB), then default compression, filter and no
    // interlacing. With the two sizes the header body has the 13 bytes PNG demands.
    header.insert(header.end(), {8, 2, 0, 0, 0});
    Data png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    chunk(png, "IHDR", header);
    chunk(png, "IDAT", compressed);
    chunk(png, "IEND", {});
    return png;
}

std::shared_ptr<platform::HTTPURLResponse> reply(int status, const std::string& type) {
    return std::make_shared<platform::HTTPURLResponse>("http://127.0.0.1/p", status, platform::HTTPHeaders{{"Content-Type", type}});
}

} // namespace

TEST(WCImageResponseSerializer, DecodesAtItsScaleAndRefusesWhatIsNoPicture) {
    auto serializer = WCImageResponseSerializer::serializer();
    serializer->setImageScale(2);
    Data huge = pngOf(1, 1);
    // Rewrite the header's size to 30000 × 30000: refused before any decoding.
    const uint8_t side[] = {0, 0, 0x75, 0x30};
    std::copy(std::begin(side), std::end(side), huge.begin() + 16);
    std::copy(std::begin(side), std::end(side), huge.begin() + 20);

    // A code of 0 stands for no error. Picture and error are independent: a good PNG at status 500
    // yields both, and an empty body yields neither. When status and body are both bad, the
    // decoding error is the outer one and the bad status its underlying error. The wrong type is
    // refused although its body is a valid PNG.
    struct Row {
        const char* what;
        int status;
        const char* type;
        Data body;
        bool image;
        int64_t errorCode;
        int64_t underlyingCode;
    } rows[] = {
        {"png", 200, "image/png", pngOf(6, 4), true, 0, 0},
        {"png at status 500", 500, "image/png", pngOf(6, 4), true, platform::kURLErrorBadServerResponse, 0},
        {"wrong type", 200, "text/html", pngOf(6, 4), false, platform::kURLErrorCannotDecodeContentData, 0},
        {"empty body", 200, "image/png", {}, false, 0, 0},
        {"broken body", 200, "image/png", platform::dataFromString("\x89PNG\r\n\x1a\nnot really"), false,
         platform::kURLErrorCannotDecodeContentData, 0},
        {"broken body at 404", 404, "image/png", platform::dataFromString("<html>"), false,
         platform::kURLErrorCannotDecodeContentData, platform::kURLErrorBadServerResponse},
        {"oversized picture", 200, "image/png", huge, false, platform::kURLErrorDataLengthExceedsMaximum, 0},
    };
    for (const auto& row : rows) {
        // Declared inside the loop so that an error from one row cannot be taken for the result of
        // the next.
        ErrorPtr error;
        const Value object = serializer->responseObjectForResponse(reply(row.status, row.type), &row.body, &error);
        const auto image = imageFromResponseObject(object);
        EXPECT_EQ(bool(image), row.image) << row.what;
        EXPECT_EQ(error ? error->code() : 0, row.errorCode) << row.what;
        const auto underlying = error ? error->underlyingError() : nullptr;
        EXPECT_EQ(underlying ? underlying->code() : 0, row.underlyingCode) << row.what;
        if (image) {
            // At scale 2 the 6 × 4 pixels measure 3 × 2 points.
            EXPECT_EQ(image->scale(), 2) << row.what;
            EXPECT_EQ(image->size().width, 3) << row.what;
            EXPECT_EQ(image->size().height, 2) << row.what;
        }
    }
}

// A JPEG whose second scan breaks the decoder after its rows were set up:
// refused with an error, and (under the leak checker) nothing is left behind.
TEST(WCImageResponseSerializer, AJpegThatFailsMidwayIsRefusedWithoutLeaking) {
    const auto body = platform::Base64::decode(
        "/9j/2wBDAAEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQH/wAALCAAIAAgBAREA/8QAFAABAAAAAAAA"
        "AAAAAAAAAAAAAAAAAAAAAP/aAAgBAQAAPwAAAAAAAAD/2gAIAQEAAD8AAP/Z");
    // Stops here if the text does not decode, because `body` is dereferenced below.
    ASSERT_TRUE(body);
    ErrorPtr error;
    const Value object = WCImageResponseSerializer::serializer()->responseObjectForResponse(reply(200, "image/jpeg"), &*body, &error);
    EXPECT_FALSE(imageFromResponseObject(object));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), platform::kURLErrorCannotDecodeContentData);
}

TEST(WCImageResponseSerializer, HeaderDimensionsOfPngAndJpeg) {
    const auto png = imageDimensionsOfData(pngOf(7, 3));
    ASSERT_TRUE(png);
    EXPECT_EQ(png->width, 7u);
    EXPECT_EQ(png->height, 3u);
    // APP0, then a baseline start of frame for 640 × 480.
    const Data jpeg = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x04, 0x00, 0x00, 0xFF, 0xC0, 0x00, 0x0B, 0x08, 0x01, 0xE0, 0x02, 0x80, 0x01};
    // A JPEG frame stores height before width: 01 E0 is 480 and 02 80 is 640. Segment lengths
    // include their own two bytes, so the APP0 length of 4 skips two bytes of content. The frame
    // announces 11 bytes but 8 are present, so the size has to be read without the whole segment.
    const auto dimensions = imageDimensionsOfData(jpeg);
    ASSERT_TRUE(dimensions);
    EXPECT_EQ(dimensions->width, 640u);
    EXPECT_EQ(dimensions->height, 480u);
    // In turn: data ending inside a marker, a segment length of 1 that is too small to cover its
    // own two bytes, bytes of neither format, and no data at all.
    for (const Data& cut : {Data{0xFF, 0xD8, 0xFF}, Data{0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x01}, Data{1, 2, 3}, Data{}}) {
        EXPECT_FALSE(imageDimensionsOfData(cut));
    }
}

TEST(WCImageResponseSerializer, CopiesAndArchivesKeepTheSettings) {
    auto serializer = WCImageResponseSerializer::serializer();
    serializer->setImageScale(3);
    serializer->setAutomaticallyInflatesResponseImage(false);
    // The cast also checks that the copy is still an image serializer and not just its base type.
    auto copy = std::dynamic_pointer_cast<WCImageResponseSerializer>(serializer->copy());
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->imageScale(), 3);
    EXPECT_FALSE(copy->automaticallyInflatesResponseImage());
    // A round trip through the archive's bytes: both settings have to be written and read back, or
    // `back` would not match.
    const auto archive = platform::KeyedEncoder::archive(Value(serializer));
    ASSERT_TRUE(archive);
    const auto back = platform::KeyedDecoder::unarchive(*archive).as<WCImageResponseSerializer>();
    ASSERT_TRUE(back);
    EXPECT_EQ(back->imageScale(), 3);
    EXPECT_FALSE(back->automaticallyInflatesResponseImage());
}
