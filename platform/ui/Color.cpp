/*
 * Parses hexadecimal colour text into channels from 0 to 1, rejecting malformed input as a whole.
 */
#include "platform/ui/Color.h"

#include <cctype>

namespace platform::ui {

std::optional<Color> Color::fromHex(std::string_view text) {
    if (text.size() != 7 && text.size() != 9) return std::nullopt;
    if (text[0] != '#') return std::nullopt;
    // Alpha starts at 1, so the short form is opaque: "#FF8000" gives 1, 128 / 255 (about 0.502),
    // 0 and 1.
    double channels[4] = {0, 0, 0, 1};
    for (size_t i = 1, c = 0; i < text.size(); i += 2, ++c) {
        int value = 0;
        for (size_t k = i; k < i + 2; ++k) {
            const char ch = static_cast<char>(std::tolower(static_cast<unsigned char>(text[k])));
            if (ch >= '0' && ch <= '9') value = value * 16 + (ch - '0');
            else if (ch >= 'a' && ch <= 'f') value = value * 16 + (ch - 'a' + 10);
            else return std::nullopt;
        }
        channels[c] = value / 255.0;
    }
    return Color{channels[0], channels[1], channels[2], channels[3]};
}

} // namespace platform::ui
