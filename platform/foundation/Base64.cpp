/*
 * Turns bytes into Base64 text and back. Both directions go through a 24-bit group that holds
 * either three bytes or four 6-bit values, and "=" fills up the last group when the input runs
 * short. Decoding first strips white space, so that groups and padding can be judged by position
 * alone. Empty input gives an empty result both ways, not a failure.
 */
#include "platform/foundation/Base64.h"

namespace platform {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int sextet(char c) {
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

} // namespace

std::string base64Encode(std::span<const uint8_t> data) {
    std::string out;
    // Each started group of three bytes takes four characters: 4 bytes need (4 + 2) / 3 * 4 = 8.
    out.reserve((data.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 2 < data.size(); i += 3) {
        const uint32_t group = uint32_t(data[i]) << 16 | uint32_t(data[i + 1]) << 8 | data[i + 2];
        for (int shift = 18; shift >= 0; shift -= 6)
            out.push_back(kAlphabet[(group >> shift) & 0x3F]);
    }
    const size_t rest = data.size() - i;
    if (rest > 0) {
        // One byte left over gives two characters and "==", two give three characters and "=". The
        // missing bytes count as zero bits.
        const uint32_t group = uint32_t(data[i]) << 16 | (rest == 2 ? uint32_t(data[i + 1]) << 8 : 0);
        out.push_back(kAlphabet[(group >> 18) & 0x3F]);
        out.push_back(kAlphabet[(group >> 12) & 0x3F]);
        out.push_back(rest == 2 ? kAlphabet[(group >> 6) & 0x3F] : '=');
        out.push_back('=');
    }
    return out;
}

std::optional<Data> base64Decode(std::string_view text) {
    std::string compact;
    compact.reserve(text.size());
    for (char c : text) {
        if (!isSpace(c))
            compact.push_back(c);
    }
    if (compact.size() % 4 != 0)
        return std::nullopt;
    Data out;
    out.reserve(compact.size() / 4 * 3);
    for (size_t i = 0; i < compact.size(); i += 4) {
        const bool last = i + 4 == compact.size();
        int values[4];
        int padding = 0;
        for (int j = 0; j < 4; ++j) {
            const char c = compact[i + j];
            // Padding may stand just in the last two places of the last group. Once one "=" is
            // seen, the branch below rejects any other character after it.
            if (c == '=' && last && j >= 2) {
                values[j] = 0;
                ++padding;
            } else if (padding > 0 || (values[j] = sextet(c)) < 0) {
                return std::nullopt;
            }
        }
        // "TWE=" gives 19, 22, 4 and 0, so the group is 0x4D6100; with one "=" the bytes 0x4D and
        // 0x61 are kept.
        const uint32_t group = uint32_t(values[0]) << 18 | uint32_t(values[1]) << 12 |
                               uint32_t(values[2]) << 6 | uint32_t(values[3]);
        out.push_back(uint8_t(group >> 16));
        if (padding < 2)
            out.push_back(uint8_t(group >> 8));
        if (padding < 1)
            out.push_back(uint8_t(group));
    }
    return out;
}

} // namespace platform
