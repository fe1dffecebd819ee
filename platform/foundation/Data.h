#pragma once
// Byte buffers. Data is a plain byte vector; these helpers convert between
// bytes and text and give the bracketed hexadecimal text form used in logs.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

using Data = std::vector<uint8_t>;

// The bytes of a text, unchanged (UTF-8 stays UTF-8).
Data dataFromString(std::string_view text);
// The bytes as a text, unchanged.
std::string stringFromData(const Data& data);
// Lower-case hexadecimal digits, two per byte, no separators.
std::string hexString(const Data& data);
// Parses hexadecimal digits (either case, even count); false on anything else.
bool dataFromHex(std::string_view hex, Data& out);
// "<01020304 0506>": hexadecimal in groups of four bytes inside angle brackets.
std::string dataDescription(const Data& data);

} // namespace platform
