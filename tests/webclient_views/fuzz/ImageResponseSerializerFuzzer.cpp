// Arbitrary reply bodies as PNG or JPEG pictures through the picture
// serializer (header peek, size bound, decoder): it answers with a picture
// within the bound, or with an error, never both and never neither for a
// non-empty body.
#include "webclient/views/WCImageResponseSerializer.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    static const char* const types[] = {"image/png", "image/jpeg"};
    const auto response = std::make_shared<platform::HTTPURLResponse>(
        "http://127.0.0.1/p", 200, platform::HTTPHeaders{{"Content-Type", types[data[0] & 1]}});
    static const auto serializer = [] {
        auto made = WCImageResponseSerializer::serializer();
        made->setMaximumPixelCount(1024 * 1024);
        return made;
    }();
    const platform::Data body(data + 1, data + size);
    platform::ErrorPtr error;
    const auto image = imageFromResponseObject(serializer->responseObjectForResponse(response, &body, &error));
    if (body.empty()) return 0;
    if (bool(image) == bool(error)) std::abort();
    if (image && uint64_t(image->pixels()->width) * uint64_t(image->pixels()->height) > 1024 * 1024) std::abort();
    return 0;
}
