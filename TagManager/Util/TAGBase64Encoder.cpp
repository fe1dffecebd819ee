/*
 * Encodes and decodes Base64 by building a codec for each call, with webSafe choosing the
 * alphabet. The padding setting is made on that call's own codec, so it does not carry over to the
 * next call.
 */
#include "TagManager/Util/TAGBase64Encoder.h"

#include "TagManager/Util/TAGStringEncoding.h"

namespace {
TAGStringEncoding codec(bool webSafe, bool noPadding) {
    auto made = webSafe ? TAGStringEncoding::rfc4648Base64WebsafeStringEncoding()
                        : TAGStringEncoding::rfc4648Base64StringEncoding();
    // The codec's switch has the opposite sense: noPadding false becomes true here and asks for
    // padding.
    made.setDoPad(!noPadding);
    return made;
}
} // namespace

std::string TAGBase64Encoder::encode(const platform::Data& data, bool noPadding) {
    return codec(false, noPadding).encode(data);
}
std::string TAGBase64Encoder::encodeWebSafe(const platform::Data& data, bool noPadding) {
    return codec(true, noPadding).encode(data);
}
std::optional<platform::Data> TAGBase64Encoder::decode(std::string_view text, bool noPadding) {
    return codec(false, noPadding).decode(text);
}
std::optional<platform::Data> TAGBase64Encoder::decodeWebSafe(std::string_view text, bool noPadding) {
    return codec(true, noPadding).decode(text);
}
