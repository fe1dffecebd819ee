#pragma once
// Decodes PNG and JPEG replies into pictures. All decoding of pictures from
// bytes goes through safeImageWithData, one process-wide lock around the
// platform's decoder. Pictures come out as ready bitmaps (premultiplied
// ARGB), so decoding and "inflating" are one step here; the inflation flag is
// kept, archived and copied for callers that set it.
//
// Bounded: a picture whose header declares more than maximumPixelCount pixels
// is refused before anything is decoded, and a body that is not a picture
// this client decodes is an error, never an empty success.

#include "platform/ui/Image.h"
#include "webclient/WCURLResponseSerialization.h"

#include <memory>

// The response object: one decoded picture.
class WCImageObject : public platform::Object {
public:
    explicit WCImageObject(platform::ui::ImagePtr image) : image_(std::move(image)) {}
    const platform::ui::ImagePtr& image() const { return image_; }
    std::string description() const override;

private:
    platform::ui::ImagePtr image_;
};

// The picture in a response object, or null.
platform::ui::ImagePtr imageFromResponseObject(const platform::Value& object);

// The picture in the bytes under the process-wide decoding lock; null when
// they are no picture.
platform::ui::ImagePtr safeImageWithData(const platform::Data& data, double scale = 1);

// Width and height declared by a PNG or JPEG header, without decoding; nothing
// when the bytes are neither or the header is cut short.
struct ImageDimensions {
    uint32_t width = 0, height = 0;
};
std::optional<ImageDimensions> imageDimensionsOfData(const platform::Data& data);

class WCImageResponseSerializer : public WCHTTPResponseSerializer {
public:
    // 4096 × 4096: a decoded picture takes at most 64 MiB.
    static constexpr uint64_t kDefaultMaximumPixelCount = 4096ull * 4096ull;

    static std::shared_ptr<WCImageResponseSerializer> serializer() { return std::make_shared<WCImageResponseSerializer>(); }
    WCImageResponseSerializer();

    // Points per pixel of the pictures made (default: the main screen's scale).
    float imageScale() const { return imageScale_; }
    void setImageScale(float scale) { imageScale_ = scale; }
    bool automaticallyInflatesResponseImage() const { return inflates_; }
    void setAutomaticallyInflatesResponseImage(bool inflates) { inflates_ = inflates; }
    void setMaximumPixelCount(uint64_t pixels) { maximumPixelCount_ = pixels; }

    // A WCImageObject, or nil with an error: the validation error, a refused
    // size (-1103) or an undecodable body (-1016), chained.
    platform::Value responseObjectForResponse(const std::shared_ptr<const platform::HTTPURLResponse>& response,
                                              const platform::Data* data, platform::ErrorPtr* error) override;
    std::shared_ptr<WCHTTPResponseSerializer> copy() const override;
    std::string codingClassName() const override { return "WCImageResponseSerializer"; }
    void encodeWithCoder(platform::KeyedEncoder& coder) const override;
    void decodeWithCoder(platform::KeyedDecoder& coder) override;

private:
    float imageScale_;
    bool inflates_ = true;
    uint64_t maximumPixelCount_ = kDefaultMaximumPixelCount;
};
