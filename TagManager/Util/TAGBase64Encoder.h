#pragma once
// Base64 and URL-safe Base64 through a fresh codec per call. Decoding accepts
// padded and unpadded text whatever the flag; nullopt for rejected text.

#include "platform/foundation/Data.h"

#include <optional>
#include <string>
#include <string_view>

class TAGBase64Encoder {
public:
    TAGBase64Encoder() = delete;

    static std::string encode(const platform::Data& data, bool noPadding);
    static std::string encodeWebSafe(const platform::Data& data, bool noPadding);
    static std::optional<platform::Data> decode(std::string_view text, bool noPadding);
    static std::optional<platform::Data> decodeWebSafe(std::string_view text, bool noPadding);
};
