/*
 * Turns the body of an HTTP reply into a decoded picture wrapped in a response object. The reply
 * is validated first, then the size declared in a PNG or JPEG header is compared with the pixel
 * limit, and only then are the bytes decoded, under a lock shared by the whole process. The
 * decoded bitmap is measured against the same limit again, which covers data whose header yielded
 * no size. Failures come back as a nil value, with any earlier error chained beneath the new one.
 * The scale and the inflation flag also travel through the keyed archive.
 */
#include "webclient/views/WCImageResponseSerializer.h"
#include "platform/foundation/Mutex.h"

#include "platform/foundation/KeyedCoder.h"
#include "platform/http/URLError.h"
#include "platform/ui/Device.h"
#include "webclient/WCLocalizedString.h"
#include "webclient/WCSerializerCoding.h"

#include <mutex>

using platform::Data;
using platform::ErrorPtr;
using platform::Value;
using platform::ui::ImagePtr;
using ResponsePtr = std::shared_ptr<const platform::HTTPURLResponse>;

namespace {

// The initializer does the work: it makes the registration call during static initialization, and
// the constant gives that call a place to run.
const bool kCodingRegistered = wc_registerSerializerCoding<WCImageResponseSerializer>("WCImageResponseSerializer");

// Most significant byte first: 0x01 0x2C gives 0x012C, which is 300. Neither reader checks bounds,
// so callers must compare the size first.
uint32_t bigEndian16(const Data& d, size_t at) { return uint32_t(d[at]) << 8 | d[at + 1]; }
uint32_t bigEndian32(const Data& d, size_t at) { return bigEndian16(d, at) << 16 | bigEndian16(d, at + 2); }

std::optional<ImageDimensions> pngDimensions(const Data& data) {
    static constexpr uint8_t kSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    // 24 bytes reach exactly to the end of the height: 8 of signature, 4 of chunk length, 4 of
    // chunk type, 4 of width and 4 of height.
    if (data.size() < 24 || !std::equal(std::begin(kSignature), std::end(kSignature), data.begin())) return std::nullopt;
    // The format puts the IHDR chunk first, so its type is at offset 12; without it, offsets 16
    // and 20 would not hold the size.
    if (data[12] != 'I' || data[13] != 'H' || data[14] != 'D' || data[15] != 'R') return std::nullopt;
    return ImageDimensions{bigEndian32(data, 16), bigEndian32(data, 20)};
}

// Walks the JPEG markers up to the first start-of-frame.
std::optional<ImageDimensions> jpegDimensions(const Data& data) {
    if (data.size() < 4 || data[0] != 0xFF || data[1] != 0xD8) return std::nullopt;
    size_t at = 2;
    // Two marker bytes and two length bytes must be readable before either is looked at.
    while (at + 4 <= data.size()) {
        if (data[at] != 0xFF) return std::nullopt;
        const uint8_t marker = data[at + 1];
        if (marker == 0xFF) { // fill byte
            // Moves by one byte only, because the second 0xFF may itself begin the real marker.
            ++at;
            continue;
        }
        // These markers carry no length field; reading one would take the following bytes for a
        // segment size.
        const bool standalone = marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7);
        if (standalone) {
            at += 2;
            continue;
        }
        const uint32_t length = bigEndian16(data, at + 2);
        // C4, C8 and CC lie inside the range but are not frame headers: Huffman tables, a reserved
        // code and arithmetic coding conditions.
        const bool startOfFrame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (startOfFrame) {
            // The frame header needs 9 bytes here: marker 2, length 2, sample precision 1, height
            // 2, width 2. Height comes before width, hence offsets 5 and 7.
            if (at + 9 > data.size()) return std::nullopt;
            return ImageDimensions{bigEndian16(data, at + 7), bigEndian16(data, at + 5)};
        }
        // The length counts its own two bytes but not the marker, so less than 2 is malformed, and
        // a length of 16 moves on by 18.
        if (length < 2) return std::nullopt;
        at += 2 + length;
    }
    return std::nullopt;
}

ErrorPtr imageError(int64_t code, const std::string& description) {
    return platform::Error::make(ResponseSerializationErrorDomain, code,
                                 Value::makeDictionary({{platform::kLocalizedDescriptionKey, description}}));
}

} // namespace

std::string WCImageObject::description() const {
    if (!image_) return "<image (null)>";
    const auto size = image_->size();
    return "<image " + std::to_string(int(size.width)) + "x" + std::to_string(int(size.height)) + " scale " +
           std::to_string(image_->scale()) + ">";
}

ImagePtr imageFromResponseObject(const Value& object) {
    const auto wrapped = object.as<WCImageObject>();
    return wrapped ? wrapped->image() : nullptr;
}

ImagePtr safeImageWithData(const Data& data, double scale) {
    // A function-local static gives all callers the same mutex; it stays held until the decoder
    // has returned, so pictures are decoded one at a time.
    static platform::Mutex decodingLock;
    platform::MutexLock lock(decodingLock);
    return platform::ui::Image::fromEncoded(data, scale);
}

std::optional<ImageDimensions> imageDimensionsOfData(const Data& data) {
    // The order does not affect the result, since a PNG begins with 0x89 and a JPEG with 0xFF.
    if (auto png = pngDimensions(data)) return png;
    return jpegDimensions(data);
}

WCImageResponseSerializer::WCImageResponseSerializer() : imageScale_(static_cast<float>(platform::ui::Screen::scale())) {
    setAcceptableContentTypes(std::set<std::string>{"image/tiff", "image/jpeg", "image/gif", "image/png", "image/ico",
                                                    "image/x-icon", "image/bmp", "image/x-bmp", "image/x-xbitmap",
                                                    "image/x-win-bitmap"});
}

Value WCImageResponseSerializer::responseObjectForResponse(const ResponsePtr& response, const Data* data, ErrorPtr* error) {
    if (!validationAllowsDecoding(*this, response, data, error)) return Value();
    // A missing or empty body gives nil and adds no error of its own.
    if (!data || data->empty()) return Value();
    auto fail = [&](int64_t code, const std::string& description) {
        // The error already in place becomes the underlying one, so a validation error is not
        // lost. A caller that passed no error pointer just gets nil.
        if (error) *error = errorWithUnderlyingError(imageError(code, description), *error);
        return Value();
    };
    auto tooLarge = [&](uint64_t width, uint64_t height) {
        return fail(platform::kURLErrorDataLengthExceedsMaximum, WCLocalizedString("The picture is larger than this client accepts: ") +
                                                                     std::to_string(width) + "x" + std::to_string(height) +
                                                                     WCLocalizedString(" pixels."));
    };
    // Refused from its header when it declares its size there, before any pixel is decoded.
    if (const auto dimensions = imageDimensionsOfData(*data); dimensions && uint64_t(dimensions->width) * dimensions->height > maximumPixelCount_) {
        // The product is taken in 64 bits: 65536 x 65536 is 2^32, which would wrap to 0 in 32 bits
        // and slip under the limit. A picture of exactly the limit is accepted.
        return tooLarge(dimensions->width, dimensions->height);
    }
    // A scale of zero or below is replaced by 1.
    auto image = safeImageWithData(*data, imageScale_ > 0 ? imageScale_ : 1);
    if (!image) {
        return fail(platform::kURLErrorCannotDecodeContentData,
                    WCLocalizedString("The data is not a PNG or JPEG picture this client can decode."));
    }
    // A header this peek did not find: the decoder's own side limit held the memory; the bound still holds.
    if (const auto& pixels = image->pixels(); uint64_t(pixels->width) * uint64_t(pixels->height) > maximumPixelCount_) {
        return tooLarge(pixels->width, pixels->height);
    }
    return Value(std::make_shared<WCImageObject>(std::move(image)));
}

std::shared_ptr<WCHTTPResponseSerializer> WCImageResponseSerializer::copy() const {
    // The copy constructor carries over the scale, the flag and the pixel limit along with the
    // base settings.
    return std::shared_ptr<WCImageResponseSerializer>(new WCImageResponseSerializer(*this));
}

void WCImageResponseSerializer::encodeWithCoder(platform::KeyedEncoder& coder) const {
    WCHTTPResponseSerializer::encodeWithCoder(coder);
    coder.encode("imageScale", static_cast<double>(imageScale_));
    coder.encode("automaticallyInflatesResponseImage", inflates_);
}

void WCImageResponseSerializer::decodeWithCoder(platform::KeyedDecoder& coder) {
    WCHTTPResponseSerializer::decodeWithCoder(coder);
    // A value that is absent or not a number leaves the current scale in place; the flag below
    // follows the same rule.
    if (const Value scale = coder.decode("imageScale", {platform::KeyedDecoder::kNumberClass}); scale.isNumber()) {
        imageScale_ = static_cast<float>(scale.doubleValue());
    }
    const Value inflates = coder.decode("automaticallyInflatesResponseImage", {platform::KeyedDecoder::kNumberClass});
    if (inflates.isNumber()) inflates_ = inflates.boolValue();
}
