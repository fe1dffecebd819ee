#pragma once
// Hexadecimal text: upper-case digits out, either case in. Malformed text is
// refused with the "IllegalArgumentException" exception.

#include "platform/foundation/Data.h"

#include <string>
#include <string_view>

class TAGBase16 {
public:
    TAGBase16() = delete;

    static std::string encode(const platform::Data& data);
    static platform::Data decode(std::string_view text);
    static uint8_t byteFromChar(char c);
};
