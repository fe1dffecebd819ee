#pragma once
// Fonts and text measurement (laid out with Pango).

#include "platform/ui/Geometry.h"

#include <string>
#include <vector>

namespace platform::ui {

enum class TextAlignment { Left, Center, Right };
enum class LineBreakMode { WordWrap, CharacterWrap, TruncateTail, Clip };

struct Font {
    std::string family = "DejaVu Sans";
    double pointSize = 17;
    bool bold = false;

    static Font system(double size) { return {"DejaVu Sans", size, false}; }
    static Font boldSystem(double size) { return {"DejaVu Sans", size, true}; }
    bool operator==(const Font&) const = default;
    // The height of one line.
    double lineHeight() const;
};

// The language text is laid out in, as a tag ("ja-JP", "de-DE"; empty: none
// in particular): fonts are picked for it and lines break where it breaks
// them (Japanese between phrases, not between any two characters). One for
// the process, any thread: the application sets the language it speaks.
void setTextLanguage(std::string language);
std::string textLanguage();

// The size the text takes when laid out no wider than maxWidth (0: no limit)
// in at most maxLines lines (0: no limit). One line in Clip mode never wraps:
// its width is the whole text's.
Size measureText(const std::string& text, const Font& font, double maxWidth, int maxLines = 0,
                 LineBreakMode mode = LineBreakMode::WordWrap);
// The lines the text is broken into when laid out as measureText lays it out,
// each as the part of the text it shows (an ellipsized line in full).
std::vector<std::string> textLines(const std::string& text, const Font& font, double maxWidth, int maxLines = 0,
                                   LineBreakMode mode = LineBreakMode::WordWrap);

} // namespace platform::ui
