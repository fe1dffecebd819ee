#pragma once
// A colour with straight (not premultiplied) red, green, blue and alpha in 0…1.

#include <optional>
#include <string_view>

namespace platform::ui {

struct Color {
    double red = 0, green = 0, blue = 0, alpha = 0;

    static Color rgba(double r, double g, double b, double a = 1) { return {r, g, b, a}; }
    static Color white(double w, double a = 1) { return {w, w, w, a}; }
    static Color clear() { return {}; }
    static Color black() { return {0, 0, 0, 1}; }
    static Color whiteColor() { return {1, 1, 1, 1}; }
    // "#RRGGBB" or "#RRGGBBAA"; nullopt for anything else.
    static std::optional<Color> fromHex(std::string_view text);

    bool operator==(const Color&) const = default;
    bool isClear() const { return alpha <= 0; }
    Color withAlpha(double a) const { return {red, green, blue, a}; }
};

} // namespace platform::ui
