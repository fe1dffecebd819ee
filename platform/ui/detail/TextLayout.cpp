#include "platform/ui/detail/TextLayout.h"
#include "platform/foundation/Mutex.h"

#include "platform/ui/detail/CairoSupport.h"

#include "platform/foundation/UnicodeText.h"

#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>

// The font libraries keep their caches for the life of the process; a leak
// checker run at exit should not report them.
extern "C" __attribute__((weak)) const char* __lsan_default_suppressions() {
    return "leak:libfontconfig\nleak:libpango\nleak:libharfbuzz\nleak:libcairo\nleak:libglib\nleak:libgobject\n";
}
extern "C" __attribute__((weak)) const char* __lsan_default_options() { return "print_suppressions=0"; }
// Fontconfig's first use starts a thread of its own that the race checker
// cannot see into.
extern "C" __attribute__((weak)) const char* __tsan_default_suppressions() {
    return "race:libfontconfig\nrace:libpango\nrace:libglib\n";
}

namespace platform::ui::detail {

namespace {

// Pango wants valid UTF-8: anything else is replaced rather than refused.
std::string validText(const std::string& text) {
    if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return text;
    gchar* fixed = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
    std::string result(fixed);
    g_free(fixed);
    return result;
}

// Glyph advances neither hinted nor rounded to device pixels: text then takes
// the same width in points at every scale, so what is measured once is what
// a screen of any scale draws (a caret placed by measure stays after the text).
void useLinearMetrics(PangoContext* context) {
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    pango_cairo_context_set_font_options(context, options);
    cairo_font_options_destroy(options);
    pango_context_set_round_glyph_positions(context, FALSE);
}

PangoContext* measuringContext() {
    static PangoContext* context = [] {
        PangoContext* made = pango_font_map_create_context(pango_cairo_font_map_get_default());
        useLinearMetrics(made);
        return made;
    }();
    return context;
}

// The language of the whole text, and where it keeps phrases whole, lines
// break only between them: for each phrase that fits in `maxWidth` (0: none
// wraps), no break inside it. A phrase wider than a line still breaks where
// it must rather than run out of its rectangle. Call with the text set and
// no width yet: phrases are measured on the text's unbroken lines.
void setLanguage(PangoLayout* layout, const std::string& text, const std::string& language, double maxWidth) {
    if (language.empty())
        return;
    PangoAttrList* attributes = pango_attr_list_new();
    pango_attr_list_insert(attributes, pango_attr_language_new(pango_language_from_string(language.c_str())));
    pango_layout_set_attributes(layout, attributes);
    pango_attr_list_unref(attributes);
    const std::vector<TextPhrase> phrases = maxWidth > 0 ? linePhrases(text, language) : std::vector<TextPhrase>{};
    if (phrases.empty())
        return;
    const auto offsetX = [&](size_t index) {
        PangoRectangle position;
        pango_layout_index_to_pos(layout, static_cast<int>(index), &position);
        return position.x;
    };
    // A list of its own: the layout takes a changed list for a new one only when it is another.
    PangoAttrList* kept = pango_attr_list_copy(pango_layout_get_attributes(layout));
    for (const auto& phrase : phrases) {
        if (std::abs(offsetX(phrase.end) - offsetX(phrase.begin)) > maxWidth * PANGO_SCALE)
            continue;
        PangoAttribute* whole = pango_attr_allow_breaks_new(FALSE);
        whole->start_index = static_cast<guint>(phrase.begin);
        whole->end_index = static_cast<guint>(phrase.end);
        pango_attr_list_insert(kept, whole);
    }
    pango_layout_set_attributes(layout, kept);
    pango_attr_list_unref(kept);
}

// One clipped line never wraps: it runs on past its rectangle and is cut there.
bool isOneClippedLine(int maxLines, LineBreakMode mode) { return maxLines == 1 && mode == LineBreakMode::Clip; }

void configure(PangoLayout* layout, const std::string& text, const Font& font, double maxWidth, int maxLines,
               LineBreakMode mode, TextAlignment alignment) {
    PangoFontDescription* description = pango_font_description_new();
    pango_font_description_set_family(description, font.family.c_str());
    pango_font_description_set_absolute_size(description, font.pointSize * PANGO_SCALE);
    pango_font_description_set_weight(description, font.bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
    pango_layout_set_font_description(layout, description);
    pango_font_description_free(description);
    const std::string valid = validText(text);
    pango_layout_set_text(layout, valid.data(), static_cast<int>(valid.size()));
    if (isOneClippedLine(maxLines, mode)) {
        pango_layout_set_single_paragraph_mode(layout, TRUE);
        maxWidth = 0;
    }
    setLanguage(layout, valid, textLanguage(), mode == LineBreakMode::CharacterWrap ? 0 : maxWidth);
    if (maxWidth > 0) pango_layout_set_width(layout, static_cast<int>(maxWidth * PANGO_SCALE));
    pango_layout_set_wrap(layout, mode == LineBreakMode::CharacterWrap ? PANGO_WRAP_CHAR : PANGO_WRAP_WORD_CHAR);
    if (maxLines > 0 && maxWidth > 0) {
        pango_layout_set_height(layout, -maxLines);
        if (mode == LineBreakMode::TruncateTail || maxLines == 1)
            pango_layout_set_ellipsize(layout, mode == LineBreakMode::Clip ? PANGO_ELLIPSIZE_NONE : PANGO_ELLIPSIZE_END);
    }
    pango_layout_set_alignment(layout, alignment == TextAlignment::Center  ? PANGO_ALIGN_CENTER
                                       : alignment == TextAlignment::Right ? PANGO_ALIGN_RIGHT
                                                                           : PANGO_ALIGN_LEFT);
}

struct LayoutDeleter {
    void operator()(PangoLayout* layout) const { g_object_unref(layout); }
};

} // namespace

void drawText(cairo_t* cr, const std::string& text, const Rect& rect, const Font& font, const Color& color,
              TextAlignment alignment, int maxLines, LineBreakMode mode) {
    if (text.empty()) return;
    std::unique_ptr<PangoLayout, LayoutDeleter> layout(pango_cairo_create_layout(cr));
    useLinearMetrics(pango_layout_get_context(layout.get()));
    pango_layout_context_changed(layout.get());
    configure(layout.get(), text, font, rect.width(), maxLines, mode, alignment);
    int width = 0, height = 0;
    pango_layout_get_size(layout.get(), &width, &height);
    const double textHeight = double(height) / PANGO_SCALE;
    // A line laid out without a width is aligned here; one longer than the
    // rectangle shows its start.
    double x = rect.minX();
    if (isOneClippedLine(maxLines, mode) && alignment != TextAlignment::Left) {
        const double room = std::max(0.0, rect.width() - double(width) / PANGO_SCALE);
        x += alignment == TextAlignment::Center ? room / 2 : room;
    }
    cairo_save(cr);
    cairo_rectangle(cr, rect.minX(), rect.minY(), rect.width(), rect.height());
    cairo_clip(cr);
    setSourceColor(cr, color);
    cairo_move_to(cr, x, rect.minY() + (rect.height() - textHeight) / 2);
    pango_cairo_show_layout(cr, layout.get());
    cairo_restore(cr);
}

} // namespace platform::ui::detail

namespace platform::ui {

namespace {

platform::Mutex& textLanguageLock() {
    static platform::Mutex lock;
    return lock;
}
std::string& textLanguageUnlocked() WT_REQUIRES(textLanguageLock()) {
    static std::string language;
    return language;
}

} // namespace

void setTextLanguage(std::string language) {
    platform::MutexLock guard(textLanguageLock());
    textLanguageUnlocked() = std::move(language);
}

std::string textLanguage() {
    platform::MutexLock guard(textLanguageLock());
    return textLanguageUnlocked();
}

Size measureText(const std::string& text, const Font& font, double maxWidth, int maxLines, LineBreakMode mode) {
    std::unique_ptr<PangoLayout, detail::LayoutDeleter> layout(pango_layout_new(detail::measuringContext()));
    detail::configure(layout.get(), text, font, maxWidth, maxLines, mode, TextAlignment::Left);
    int width = 0, height = 0;
    pango_layout_get_size(layout.get(), &width, &height);
    return {double(width) / PANGO_SCALE, double(height) / PANGO_SCALE};
}

std::vector<std::string> textLines(const std::string& text, const Font& font, double maxWidth, int maxLines,
                                   LineBreakMode mode) {
    std::unique_ptr<PangoLayout, detail::LayoutDeleter> layout(pango_layout_new(detail::measuringContext()));
    detail::configure(layout.get(), text, font, maxWidth, maxLines, mode, TextAlignment::Left);
    const char* laidOut = pango_layout_get_text(layout.get());
    std::vector<std::string> lines;
    for (GSList* line = pango_layout_get_lines_readonly(layout.get()); line; line = line->next) {
        const auto* entry = static_cast<PangoLayoutLine*>(line->data);
        lines.emplace_back(laidOut + entry->start_index, size_t(entry->length));
    }
    return lines;
}

double Font::lineHeight() const { return measureText("Hg", *this, 0).height; }

} // namespace platform::ui
