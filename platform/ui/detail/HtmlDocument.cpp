/*
 * Lays out and paints an HTML page with litehtml, using Pango for text and Cairo for everything
 * else. HtmlDocument forwards to its Container, which both owns the engine's document and answers
 * the engine's callbacks while the page is parsed, laid out, drawn or clicked. Parsing happens in
 * the constructor; layOut must come before drawing or asking for links, since these work on the
 * boxes it places. Pictures are requested by address and arrive later through setPicture, after
 * which the page has to be laid out again. The end of the file builds the page shown on a failure
 * and looks up its translated texts.
 */
#include "platform/ui/detail/HtmlDocument.h"

#include "platform/foundation/Bundle.h"
#include "platform/foundation/URL.h"
#include "platform/runloop/SequenceAffinity.h"
#include "platform/ui/detail/CairoSupport.h"

#include <litehtml/litehtml.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <set>
#include <unordered_map>

namespace platform::ui::detail {

// A font the page asked for, held by the document's container (so not of
// this file alone).
struct HtmlFontDescriptionDeleter {
    void operator()(PangoFontDescription* description) const { pango_font_description_free(description); }
};
// The engine knows a font by this object's address, passed around as an integer handle, so the
// object must stay where it is until delete_font; that is why the container holds each one by
// pointer.
struct HtmlPageFont {
    std::unique_ptr<PangoFontDescription, HtmlFontDescriptionDeleter> description;
    unsigned decoration = 0;
    // Widths of the words measured in this font: the engine measures every
    // word as it styles the page, and shaping one costs tens of thousands of
    // instructions, while a page repeats most of its words (a table's
    // repeated cells, an article's common words). Short words only, and up
    // to a bound: a page of endless distinct words costs no more memory than
    // that, only the measuring it cost before.
    static constexpr size_t kMostWidths = 8192, kLongestMeasuredWord = 48;
    // Keyed by the word's bytes as the engine passes them; the values are whole pixels, rounded
    // up. Entries are not replaced: once the table is full, the words in it are still found and
    // new ones are measured each time.
    std::unordered_map<std::string, int> widths;
};

namespace {

// What the engine assumes of every page before the page's own styles: the
// usual block elements, headings, lists, tables, links and hidden parts.
constexpr const char* kDefaultStyles = R"css(
html, address, blockquote, body, dd, div, dl, dt, fieldset, form, frame, frameset, h1, h2, h3, h4, h5, h6,
noframes, ol, p, ul, center, dir, hr, menu, pre, header, footer, section, article, nav, main, aside, figure
  { display: block }
head, style, script, title, link, meta, template, [hidden] { display: none }
html { color: black }
body { margin: 8px }
p, blockquote, ul, ol, dl, pre, figure { margin-top: 1em; margin-bottom: 1em }
blockquote, figure { margin-left: 40px; margin-right: 40px }
h1 { font-size: 2em; margin: 0.67em 0; font-weight: bold }
h2 { font-size: 1.5em; margin: 0.83em 0; font-weight: bold }
h3 { font-size: 1.17em; margin: 1em 0; font-weight: bold }
h4 { margin: 1.33em 0; font-weight: bold }
h5 { font-size: 0.83em; margin: 1.67em 0; font-weight: bold }
h6 { font-size: 0.67em; margin: 2.33em 0; font-weight: bold }
b, strong, th { font-weight: bold }
i, em, cite, var, address { font-style: italic }
u, ins { text-decoration: underline }
s, strike, del { text-decoration: line-through }
pre, code, kbd, samp, tt { font-family: monospace }
pre { white-space: pre }
center { text-align: center }
small { font-size: 0.83em }
big { font-size: 1.17em }
sub { vertical-align: sub; font-size: 0.83em }
sup { vertical-align: super; font-size: 0.83em }
ul, ol, menu, dir { padding-left: 40px }
ul { list-style-type: disc }
ol { list-style-type: decimal }
ul ul, ol ul { list-style-type: circle }
li { display: list-item }
dd { margin-left: 40px }
hr { border: 1px inset gray; margin: 0.5em auto }
a[href] { color: #0645ad; text-decoration: underline }
img { display: inline-block }
table { display: table; border-spacing: 2px }
thead { display: table-header-group }
tbody { display: table-row-group }
tfoot { display: table-footer-group }
tr { display: table-row }
td, th { display: table-cell; padding: 1px; vertical-align: inherit }
caption { display: table-caption; text-align: center }
br { display: block }
)css";

// The default styles parsed once for the process rather than once a page:
// every document reads them as it is built and styled, none changes them.
litehtml::context& defaultStylesContext() {
    // Built on the first call. Documents are given its address, so it has to outlive them all,
    // which a function's static does for documents released before the process ends.
    static litehtml::context context = [] {
        litehtml::context parsed;
        parsed.load_master_stylesheet(kDefaultStyles);
        return parsed;
    }();
    return context;
}

constexpr const char* kDefaultFamily = "DejaVu Sans";
constexpr int kDefaultFontSize = 16;
// Text larger than this is drawn at this size (a page may ask for any).
constexpr int kLargestFontSize = 1000;

struct PangoLayoutDeleter {
    void operator()(PangoLayout* layout) const { g_object_unref(layout); }
};
using LayoutPtr = std::unique_ptr<PangoLayout, PangoLayoutDeleter>;

// Measuring happens during parsing and layout, when there is no Cairo target to take a context
// from, so one context made from the default font map serves every measurement and is kept for the
// life of the process.
PangoContext* htmlMeasuringContext() {
    static PangoContext* context = pango_font_map_create_context(pango_cairo_font_map_get_default());
    return context;
}

// CSS lists families with commas and quotes; Pango takes the commas but not the quotes.
std::string familyList(const char* faceName) {
    // The list "Open Sans", 'Arial' in quotes becomes Open Sans, Arial without them. A null or
    // empty name, or one made of quotes alone, gives the default family.
    std::string families;
    for (const char* c = faceName ? faceName : ""; *c; ++c)
        if (*c != '"' && *c != '\'') families += *c;
    return families.empty() ? kDefaultFamily : families;
}

// Pango and GLib's case functions need valid UTF-8, while a page may hold any bytes. Valid text is
// returned unchanged, invalid sequences are replaced, and null counts as empty.
std::string validHtmlText(const char* text) {
    const std::string raw = text ? text : "";
    if (g_utf8_validate(raw.data(), static_cast<gssize>(raw.size()), nullptr)) return raw;
    gchar* fixed = g_utf8_make_valid(raw.data(), static_cast<gssize>(raw.size()));
    std::string result(fixed);
    g_free(fixed);
    return result;
}

void setSource(cairo_t* cr, const litehtml::web_color& color) {
    cairo_set_source_rgba(cr, color.red / 255.0, color.green / 255.0, color.blue / 255.0, color.alpha / 255.0);
}

// A rectangle with each corner rounded by its own radii.
void addRoundedBox(cairo_t* cr, const litehtml::position& box, const litehtml::border_radiuses& r) {
    const double x = box.x, y = box.y, w = box.width, h = box.height;
    // Draws a quarter of an ellipse as a unit arc under a scaled matrix. Restoring brings back the
    // matrix but keeps the path, which is not part of Cairo's saved state. Both radii must be
    // above zero, since a zero scale cannot be inverted and would put the context into an error
    // state; hence the checks before each call.
    auto corner = [cr](double cx, double cy, double rx, double ry, double start) {
        cairo_save(cr);
        cairo_translate(cr, cx, cy);
        cairo_scale(cr, rx, ry);
        cairo_arc(cr, 0, 0, 1, start, start + M_PI / 2);
        cairo_restore(cr);
    };
    // Keeps the first arc from being joined by a line to whatever point was current before. From
    // here the outline runs clockwise from the top left, and the straight edges come from
    // cairo_arc itself, which draws a line from the current point to the start of its arc.
    cairo_new_sub_path(cr);
    if (r.top_left_x > 0 && r.top_left_y > 0) corner(x + r.top_left_x, y + r.top_left_y, r.top_left_x, r.top_left_y, M_PI);
    else cairo_move_to(cr, x, y);
    if (r.top_right_x > 0 && r.top_right_y > 0)
        corner(x + w - r.top_right_x, y + r.top_right_y, r.top_right_x, r.top_right_y, -M_PI / 2);
    else cairo_line_to(cr, x + w, y);
    if (r.bottom_right_x > 0 && r.bottom_right_y > 0)
        corner(x + w - r.bottom_right_x, y + h - r.bottom_right_y, r.bottom_right_x, r.bottom_right_y, 0);
    else cairo_line_to(cr, x + w, y + h);
    if (r.bottom_left_x > 0 && r.bottom_left_y > 0)
        corner(x + r.bottom_left_x, y + h - r.bottom_left_y, r.bottom_left_x, r.bottom_left_y, M_PI / 2);
    else cairo_line_to(cr, x, y + h);
    cairo_close_path(cr);
}

bool drawn(const litehtml::border& side) {
    return side.width > 0 && side.style != litehtml::border_style_none && side.style != litehtml::border_style_hidden;
}

} // namespace

// Callbacks come back into this class in the middle of its own calls: fonts, sheets and pictures
// while open runs, media and size questions during layOut, clips during draw, a clicked link
// during linkAt. The state a callback reads must therefore be set before the engine is called.
class HtmlDocument::Container final : public litehtml::document_container {
public:
    Container(const std::string& baseURL, PictureRequest requestPicture, StyleSheetSource styleSheets)
        : baseURL_(baseURL), requestPicture_(std::move(requestPicture)), styleSheets_(std::move(styleSheets)) {}
    // The document hands its fonts back as it goes: it must go first.
    ~Container() { document_.reset(); }

    void open(const std::string& html) {
        // document_ is still null while the engine parses and calls back, so those callbacks must
        // not use it. The laid out width is 0 at this point as well; media queries get their real
        // answer in layOut. The page is passed as a C string and so ends at its first NUL byte.
        document_ = litehtml::document::createFromUTF8(html.c_str(), this, &defaultStylesContext());
    }

    // Estimates the cost of a layout without doing one. Boxes sized by their content count as laid
    // out twice, and nesting multiplies this: under a root with 1 pass, a table has 2, a table in
    // its cell 4 and a third 8. The walk ends once the sum reaches passLimit, so the figures then
    // cover just the part of the page visited.
    LayoutLoad layoutLoad(size_t passLimit) const {
        LayoutLoad load;
        if (!document_ || !document_->root()) return load;
        struct Visit {
            const litehtml::element* element;
            size_t tables;
            size_t passes; // layouts the element goes through
        };
        // The stack is kept on the heap, so a deeply nested page cannot exhaust the call stack.
        std::vector<Visit> pending{{document_->root().get(), 0, 1}};
        while (!pending.empty() && load.passes < passLimit) {
            const Visit visit = pending.back();
            pending.pop_back();
            const litehtml::element& element = *visit.element;
            const auto display = element.get_display();
            // A hidden element is not laid out, and neither is anything inside it.
            if (display == litehtml::display_none) continue;
            const bool table = display == litehtml::display_table || display == litehtml::display_inline_table;
            const bool floats = element.get_float() != litehtml::float_none;
            const auto position = element.get_element_position();
            // These are the boxes whose width may depend on their content, which has to be
            // measured before it can be placed.
            const bool fitted = table || floats || display == litehtml::display_inline_block ||
                                position == litehtml::element_position_absolute ||
                                position == litehtml::element_position_fixed;
            const size_t tables = visit.tables + (table ? 1 : 0);
            // Capping at passLimit keeps the repeated doubling from overflowing under deep
            // nesting; a single element at the cap is already enough to end the walk.
            const size_t passes = fitted ? std::min(visit.passes * 2, passLimit) : visit.passes;
            load.tableNesting = std::max(load.tableNesting, tables);
            load.floats += floats ? 1 : 0;
            load.passes += passes;
            for (size_t i = 0; i < element.get_children_count(); ++i)
                pending.push_back({element.get_child(int(i)).get(), tables, passes});
        }
        return load;
    }

    Size layOut(Size viewport) {
        if (!document_) return {};
        // The engine works in whole pixels: a width of 320.7 lays out at 320, and a view with no
        // width yet at 1.
        const int width = std::max(1, int(std::floor(viewport.width)));
        // Widths that round down to the same pixel reuse the layout, so going from 320.2 to 320.8
        // costs nothing. The height counts too, because media queries and get_client_rect answer
        // with it. A picture that arrived has cleared laidOut_.
        if (!laidOut_ || width != laidOutWidth_ || viewport.height != viewport_.height) {
            // Both fields are set before the engine is called, since media_changed asks
            // get_media_features and render asks get_client_rect, and these answer from them.
            viewport_ = viewport;
            laidOutWidth_ = width;
            document_->media_changed();
            document_->render(width);
            laidOut_ = true;
        }
        return contentSize();
    }
    Size contentSize() const {
        return document_ ? Size{double(document_->width()), double(document_->height())} : Size{};
    }

    void draw(cairo_t* cr, const Rect& visible) {
        if (!document_) return;
        cairo_save(cr);
        // The engine's clip callbacks are not given a canvas, so set_clip and del_clip find it
        // here. It is borrowed for the length of this call.
        drawing_ = cr;
        // Rounding the origin down moves the box by up to a pixel, and the extra pixel of size
        // makes up for it: from 10.6 with a width of 20 the clip runs from 10 to 31 and still
        // covers the edge at 30.6.
        const litehtml::position clip(int(std::floor(visible.minX())), int(std::floor(visible.minY())),
                                      int(std::ceil(visible.width())) + 1, int(std::ceil(visible.height())) + 1);
        document_->draw(reinterpret_cast<litehtml::uint_ptr>(cr), 0, 0, &clip);
        // Clips the engine left in place are undone first, so that the last restore pairs with the
        // save at the top and the caller gets the context back as it was.
        for (; clipDepth_ > 0; --clipDepth_) cairo_restore(cr);
        drawing_ = nullptr;
        cairo_restore(cr);
    }

    // Finds a link by playing a click to the engine: if the release falls on a link, the engine
    // calls on_anchor_click, which fills clicked_. The address is returned as the page wrote it,
    // not resolved.
    std::optional<std::string> linkAt(Point point) {
        const Size size = contentSize();
        // Written as a negated test, so that a NaN coordinate, which fails every comparison, also
        // counts as outside. The right and bottom edges do not belong to the page.
        if (!document_ || !(point.x >= 0 && point.y >= 0 && point.x < size.width && point.y < size.height))
            return std::nullopt;
        clicked_.reset();
        litehtml::position::vector changed;
        const int x = int(std::floor(point.x)), y = int(std::floor(point.y));
        document_->on_lbutton_down(x, y, x, y, changed);
        document_->on_lbutton_up(x, y, x, y, changed);
        // Takes the pointer off the page again, so that the played click does not leave the link
        // in its hovered state. The areas gathered in changed are not used, as nothing is
        // repainted here.
        document_->on_mouse_leave(changed);
        return std::exchange(clicked_, std::nullopt);
    }

    // Lists the boxes a link can be hit in, in page order and at most limit of them. One link may
    // give several boxes, for instance one for each word of an inline link.
    std::vector<LinkArea> linkAreas(size_t limit) const {
        std::vector<LinkArea> areas;
        if (!document_ || !document_->root()) return areas;
        // Depth first with a stack of its own: a page may nest as deeply as its bounds allow.
        std::vector<std::pair<const litehtml::element*, const char*>> pending{{document_->root().get(), nullptr}};
        while (!pending.empty() && areas.size() < limit) {
            // The second value is the address of the link around the element, or null outside
            // links. It points into the engine's own attribute text and is passed down to the
            // children.
            const auto [element, inLink] = pending.back();
            pending.pop_back();
            if (element->get_display() == litehtml::display_none) continue;
            const char* href = inLink;
            const char* tag = element->get_tagName();
            // Inside a link the outer address is kept, so a nested anchor does not replace it.
            if (!href && tag && std::strcmp(tag, "a") == 0) href = element->get_attr("href");
            const bool inline_ = element->get_display() == litehtml::display_inline;
            const size_t children = element->get_children_count();
            // A block link is its box; an inline one is the boxes of what it holds.
            if (href && *href && (!inline_ || children == 0) && (!inLink || children == 0)) {
                const litehtml::position box = element->get_placement();
                if (box.width > 0 && box.height > 0) areas.push_back({rectOf(box), href});
                // The box stands for everything in it, so its children are not visited; otherwise
                // a block link's words would be listed a second time.
                continue;
            }
            // Pushed last to first, so that the first child is popped first. This keeps page
            // order, and with it the rule that a limit keeps the earliest links.
            for (size_t i = children; i > 0; --i) pending.push_back({element->get_child(int(i - 1)).get(), href});
        }
        return areas;
    }
    const std::string& title() const { return title_; }

    // The address must be the resolved one that was given to requestPicture; one the page never
    // asked for is ignored. The new layout is not made here but by the next layOut.
    void setPicture(const std::string& url, const ImagePtr& picture) {
        auto found = pictures_.find(url);
        if (found == pictures_.end()) return;
        found->second = picture;
        laidOut_ = false; // its size may move everything after it
    }

    // The engine's questions.
    litehtml::uint_ptr create_font(const char* faceName, int size, int weight, litehtml::font_style italic,
                                   unsigned int decoration, litehtml::font_metrics* fm) override {
        auto font = std::make_unique<HtmlPageFont>();
        font->description.reset(pango_font_description_new());
        pango_font_description_set_family(font->description.get(), familyList(faceName).c_str());
        // An absolute size is in device pixels times PANGO_SCALE (1024), so 16 becomes 16384
        // whatever the screen's resolution. The clamp comes before the multiplication, which
        // therefore cannot overflow.
        pango_font_description_set_absolute_size(font->description.get(),
                                                 std::clamp(size, 1, kLargestFontSize) * PANGO_SCALE);
        // CSS and Pango use the same weight numbers (400 normal, 700 bold), so the value needs no
        // table, just a clamp to the range Pango takes.
        pango_font_description_set_weight(font->description.get(),
                                          static_cast<PangoWeight>(std::clamp(weight, 100, 1000)));
        pango_font_description_set_style(font->description.get(),
                                         italic == litehtml::fontStyleItalic ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
        font->decoration = decoration;
        if (fm) {
            PangoFontMetrics* metrics = pango_context_get_metrics(htmlMeasuringContext(), font->description.get(), nullptr);
            // Rounded up, so that a line is never lower than its glyphs' nominal extent; the
            // height is the sum of the rounded parts and agrees with them.
            fm->ascent = int(std::ceil(double(pango_font_metrics_get_ascent(metrics)) / PANGO_SCALE));
            fm->descent = int(std::ceil(double(pango_font_metrics_get_descent(metrics)) / PANGO_SCALE));
            fm->height = fm->ascent + fm->descent;
            // An estimate from the ascent rather than a measured value: an ascent of 15 gives 8.25
            // and so 8.
            fm->x_height = std::max(1, int(std::lround(fm->ascent * 0.55)));
            // Has the engine draw the spaces too, so that an underline runs on between words
            // instead of breaking at each gap.
            fm->draw_spaces = italic == litehtml::fontStyleItalic || decoration != 0;
            pango_font_metrics_unref(metrics);
        }
        // Taken before the move, after which font is null.
        HtmlPageFont* handle = font.get();
        fonts_.push_back(std::move(font));
        return reinterpret_cast<litehtml::uint_ptr>(handle);
    }
    void delete_font(litehtml::uint_ptr handle) override {
        // Drops the font together with its measured widths. A handle that is not in the list
        // removes nothing.
        std::erase_if(fonts_, [handle](const auto& font) { return reinterpret_cast<litehtml::uint_ptr>(font.get()) == handle; });
    }
    int text_width(const char* text, litehtml::uint_ptr handle) override {
        auto* font = reinterpret_cast<HtmlPageFont*>(handle);
        // Looks at no more than 49 bytes, enough to tell that a word is past the 48 that are kept,
        // so a very long run is not read to its end for this.
        const size_t length = ::strnlen(text, HtmlPageFont::kLongestMeasuredWord + 1);
        const bool kept = font && length <= HtmlPageFont::kLongestMeasuredWord;
        if (kept)
            if (const auto found = font->widths.find(std::string(text, length)); found != font->widths.end())
                return found->second;
        LayoutPtr layout(pango_layout_new(htmlMeasuringContext()));
        setUp(layout.get(), text, handle);
        int width = 0, height = 0;
        pango_layout_get_size(layout.get(), &width, &height);
        // Rounded up to whole pixels, since the engine places words by this number and a narrower
        // one would let the next word overlap: 10.2 becomes 11.
        const int points = int(std::ceil(double(width) / PANGO_SCALE));
        if (kept && font->widths.size() < HtmlPageFont::kMostWidths) font->widths.emplace(std::string(text, length), points);
        return points;
    }
    // The text goes through the same setUp as in text_width, so that what is drawn has the font it
    // was measured in. pos gives the top left corner of the layout, not the baseline.
    void draw_text(litehtml::uint_ptr hdc, const char* text, litehtml::uint_ptr handle, litehtml::web_color color,
                   const litehtml::position& pos) override {
        auto* cr = reinterpret_cast<cairo_t*>(hdc);
        LayoutPtr layout(pango_cairo_create_layout(cr));
        setUp(layout.get(), text, handle);
        cairo_save(cr);
        setSource(cr, color);
        cairo_move_to(cr, pos.x, pos.y);
        pango_cairo_show_layout(cr, layout.get());
        cairo_restore(cr);
    }
    // An inch is 72 points or 96 pixels, so 12 points become 16 pixels. The clamp leaves the
    // engine room to calculate with sizes a page has made absurdly large.
    int pt_to_px(int pt) const override { return int(std::clamp(std::lround(pt * 96.0 / 72.0), -1L << 24, 1L << 24)); }
    int get_default_font_size() const override { return kDefaultFontSize; }
    const char* get_default_font_name() const override { return kDefaultFamily; }

    void draw_list_marker(litehtml::uint_ptr hdc, const litehtml::list_marker& marker) override {
        auto* cr = reinterpret_cast<cairo_t*>(hdc);
        if (!marker.image.empty()) {
            // While the picture has not arrived, or its address cannot be resolved, the marker
            // falls through to the plain shape below.
            if (auto picture = pictureFor(marker.image.c_str(), marker.baseurl)) {
                drawImage(cr, *picture, rectOf(marker.pos), ContentsGravity::Resize, 1);
                return;
            }
        }
        const litehtml::position& p = marker.pos;
        cairo_save(cr);
        setSource(cr, marker.color);
        cairo_new_path(cr);
        switch (marker.marker_type) {
        case litehtml::list_style_type_none: break;
        case litehtml::list_style_type_square:
            cairo_rectangle(cr, p.x, p.y, p.width, p.height);
            cairo_fill(cr);
            break;
        case litehtml::list_style_type_circle:
            // The line is 1 wide and centred on the arc, so half a pixel is taken off the radius
            // to keep it inside the box: a width of 6 gives a radius of 2.5 and an outer edge at
            // 3.
            cairo_arc(cr, p.x + p.width / 2.0, p.y + p.height / 2.0, std::max(0.5, p.width / 2.0 - 0.5), 0, 2 * M_PI);
            cairo_set_line_width(cr, 1);
            cairo_stroke(cr);
            break;
        // A filled dot serves the disc and the marker types without a case of their own.
        default:
            cairo_arc(cr, p.x + p.width / 2.0, p.y + p.height / 2.0, p.width / 2.0, 0, 2 * M_PI);
            cairo_fill(cr);
        }
        cairo_restore(cr);
    }

    void load_image(const char* src, const char* baseurl, bool) override {
        const auto url = resolve(src, baseurl);
        if (!url || pictures_.contains(*url)) return;
        // The empty entry is made before the request for two reasons: it marks the address as
        // asked for, so a picture used many times is requested once, and it lets setPicture accept
        // an answer that comes from within the request itself.
        pictures_.emplace(*url, nullptr);
        if (requestPicture_) requestPicture_(*url);
    }
    void get_image_size(const char* src, const char* baseurl, litehtml::size& sz) override {
        const auto picture = pictureFor(src, baseurl);
        // A picture that is not there yet measures 0 by 0; when it arrives, setPicture has the
        // page laid out again with its real size.
        sz.width = picture ? int(std::lround(picture->size().width)) : 0;
        sz.height = picture ? int(std::lround(picture->size().height)) : 0;
    }

    void draw_background(litehtml::uint_ptr hdc, const litehtml::background_paint& bg) override {
        auto* cr = reinterpret_cast<cairo_t*>(hdc);
        cairo_save(cr);
        cairo_new_path(cr);
        // The two clips intersect: the rounded border box cuts the corners, and the clip box
        // limits the painting to the area the engine wants covered. The colour goes on first, so
        // that it shows through a transparent picture.
        addRoundedBox(cr, bg.border_box, bg.border_radius);
        cairo_clip(cr);
        cairo_rectangle(cr, bg.clip_box.x, bg.clip_box.y, bg.clip_box.width, bg.clip_box.height);
        cairo_clip(cr);
        if (bg.color.alpha > 0) {
            setSource(cr, bg.color);
            cairo_paint(cr);
        }
        // The size is checked first because drawBackgroundPicture divides by a scale made from it.
        if (!bg.image.empty() && bg.image_size.width > 0 && bg.image_size.height > 0)
            if (auto picture = pictureFor(bg.image.c_str(), bg.baseurl.c_str())) drawBackgroundPicture(cr, *picture, bg);
        cairo_restore(cr);
    }

    void draw_borders(litehtml::uint_ptr hdc, const litehtml::borders& b, const litehtml::position& box, bool) override {
        auto* cr = reinterpret_cast<cairo_t*>(hdc);
        const double x = box.x, y = box.y, r = box.right(), bottom = box.bottom();
        const double lw = b.left.width, tw = b.top.width, rw = b.right.width, bw = b.bottom.width;
        cairo_save(cr);
        // Inside the rounded outer edge only; each side a trapezoid up to the corners' diagonals.
        cairo_new_path(cr);
        addRoundedBox(cr, box, b.radius);
        cairo_clip(cr);
        // Each side is four x, y pairs, two on the outer edge and two on the inner. For a box of
        // 100 by 40 at the origin with borders of 2, the top is (0,0), (100,0), (98,2), (2,2), so
        // neighbouring sides meet along the corner's diagonal.
        const struct Side {
            const litehtml::border& border;
            double points[8];
        } sides[] = {
            {b.top, {x, y, r, y, r - rw, y + tw, x + lw, y + tw}},
            {b.right, {r, y, r, bottom, r - rw, bottom - bw, r - rw, y + tw}},
            {b.bottom, {x, bottom, r, bottom, r - rw, bottom - bw, x + lw, bottom - bw}},
            {b.left, {x, y, x, bottom, x + lw, bottom - bw, x + lw, y + tw}},
        };
        for (const Side& side : sides) {
            if (!drawn(side.border)) continue;
            cairo_new_path(cr);
            cairo_move_to(cr, side.points[0], side.points[1]);
            for (int k = 2; k < 8; k += 2) cairo_line_to(cr, side.points[k], side.points[k + 1]);
            cairo_close_path(cr);
            setSource(cr, side.border.color);
            // Every style that is drawn at all is filled solid in the side's colour.
            cairo_fill(cr);
        }
        cairo_restore(cr);
    }

    void set_caption(const char* caption) override { title_ = validHtmlText(caption); }
    void set_base_url(const char* base) override {
        // The new base is itself resolved against the old one, so a relative base works; an empty
        // or unreadable one leaves the old in force. It affects addresses resolved from now on.
        if (auto url = resolve(base, nullptr)) baseURL_ = *url;
    }
    void link(const std::shared_ptr<litehtml::document>&, const litehtml::element::ptr&) override {}
    void on_anchor_click(const char* url, const litehtml::element::ptr&) override {
        // Reached from within linkAt, which collects the value right after the release.
        if (url && *url) clicked_ = std::string(url);
    }
    void set_cursor(const char*) override {}
    void transform_text(litehtml::tstring& text, litehtml::text_transform tt) override {
        const std::string valid = validHtmlText(text.c_str());
        gchar* changed = nullptr;
        switch (tt) {
        case litehtml::text_transform_uppercase: changed = g_utf8_strup(valid.data(), gssize(valid.size())); break;
        case litehtml::text_transform_lowercase: changed = g_utf8_strdown(valid.data(), gssize(valid.size())); break;
        case litehtml::text_transform_capitalize:
            // Raises the first character and keeps the rest. The uppercase form may be longer than
            // the original, as "ß" becomes "SS", so the text is put together anew instead of being
            // changed in place. Empty text has no first character to read.
            if (!valid.empty()) {
                const gchar* rest = g_utf8_next_char(valid.data());
                gchar* first = g_utf8_strup(valid.data(), rest - valid.data());
                text = std::string(first) + rest;
                g_free(first);
            }
            return;
        // Returns before the assignment below, which must not be given the null pointer.
        case litehtml::text_transform_none: return;
        }
        text = changed;
        g_free(changed);
    }
    // A sheet the page names, by its address resolved against the sheet
    // naming it (or the page); the sheet's own address is what its addresses
    // resolve against in turn.
    void import_css(litehtml::tstring& text, const litehtml::tstring& href, litehtml::tstring& baseurl) override {
        // The sheet counts as empty unless it is found, so each early return leaves the engine
        // with nothing to parse.
        text.clear();
        const auto url = resolve(href.c_str(), baseurl.c_str());
        // The insertion comes last in the test, so an address is recorded when it is really about
        // to be asked for. A sheet is fetched once per document, which also ends a circle of
        // sheets importing each other.
        if (!url || !styleSheets_ || !sheetsAsked_.insert(*url).second) return;
        if (auto sheet = styleSheets_(*url)) {
            text = std::move(*sheet);
            baseurl = *url;
        }
    }
    void set_clip(const litehtml::position& pos, const litehtml::border_radiuses& radius, bool, bool) override {
        if (!drawing_) return;
        // Each clip saves the state before narrowing it, so that del_clip can go back by
        // restoring; nested clips intersect. clipDepth_ counts the saves still open.
        cairo_save(drawing_);
        cairo_new_path(drawing_);
        addRoundedBox(drawing_, pos, radius);
        cairo_clip(drawing_);
        ++clipDepth_;
    }
    void del_clip() override {
        // A removal without a matching clip is ignored, as it would otherwise undo the save made
        // by draw itself.
        if (!drawing_ || clipDepth_ == 0) return;
        cairo_restore(drawing_);
        --clipDepth_;
    }
    void get_client_rect(litehtml::position& client) const override {
        client = litehtml::position(0, 0, laidOutWidth_, int(std::lround(viewport_.height)));
    }
    std::shared_ptr<litehtml::element> create_element(const char*, const litehtml::string_map&,
                                                      const std::shared_ptr<litehtml::document>&) override {
        // Null tells the engine to create its own element for the tag.
        return nullptr;
    }
    void get_media_features(litehtml::media_features& media) const override {
        media.type = litehtml::media_type_screen;
        // The device is reported as large as the view, so queries on the device's width follow the
        // view rather than the real screen.
        media.width = media.device_width = laidOutWidth_;
        media.height = media.device_height = int(std::lround(viewport_.height));
        media.color = 8;
        media.monochrome = 0;
        media.color_index = 256;
        media.resolution = 96;
    }
    void get_language(litehtml::tstring& language, litehtml::tstring& culture) const override {
        language = "en";
        culture.clear();
    }

private:
    static Rect rectOf(const litehtml::position& p) { return {double(p.x), double(p.y), double(p.width), double(p.height)}; }

    // Makes the address under which pictures and sheets are kept, so every lookup has to go
    // through here for spellings of the same address to meet. A base passed in takes precedence
    // over the page's; if the base cannot be parsed, src has to stand on its own.
    std::optional<std::string> resolve(const char* src, const char* base) const {
        if (!src || !*src) return std::nullopt;
        std::optional<URL> url;
        const std::string baseText = base && *base ? base : baseURL_;
        if (auto parsedBase = URL::parse(baseText)) url = URL::parse(src, *parsedBase);
        else url = URL::parse(src);
        if (!url) return std::nullopt;
        return url->absoluteString();
    }
    // Null covers three cases the callers treat alike: an address that does not resolve, one never
    // requested, and a picture still awaited.
    ImagePtr pictureFor(const char* src, const char* base) const {
        const auto url = resolve(src, base);
        if (!url) return nullptr;
        auto found = pictures_.find(*url);
        return found == pictures_.end() ? nullptr : found->second;
    }

    void setUp(PangoLayout* layout, const char* text, litehtml::uint_ptr handle) const {
        const auto* font = reinterpret_cast<const HtmlPageFont*>(handle);
        if (font) pango_layout_set_font_description(layout, font->description.get());
        const std::string valid = validHtmlText(text);
        pango_layout_set_text(layout, valid.data(), int(valid.size()));
        if (font && font->decoration) {
            // Attributes made without a range cover the whole text, and the list takes ownership
            // of each one inserted. The layout keeps its own reference to the list, so the local
            // one is dropped at the end.
            PangoAttrList* attributes = pango_attr_list_new();
            if (font->decoration & litehtml::font_decoration_underline)
                pango_attr_list_insert(attributes, pango_attr_underline_new(PANGO_UNDERLINE_SINGLE));
            if (font->decoration & litehtml::font_decoration_linethrough)
                pango_attr_list_insert(attributes, pango_attr_strikethrough_new(TRUE));
            if (font->decoration & litehtml::font_decoration_overline)
                pango_attr_list_insert(attributes, pango_attr_overline_new(PANGO_OVERLINE_SINGLE));
            pango_layout_set_attributes(layout, attributes);
            pango_attr_list_unref(attributes);
        }
    }

    static void drawBackgroundPicture(cairo_t* cr, const Image& picture, const litehtml::background_paint& bg) {
        cairo_surface_t* surface = surfaceForImage(picture);
        if (!surface) return;
        // How many page pixels one picture pixel covers: a picture 50 wide shown at 100 gives 2.
        const double sx = bg.image_size.width / double(picture.pixels()->width);
        const double sy = bg.image_size.height / double(picture.pixels()->height);
        cairo_pattern_t* pattern = cairo_pattern_create_for_surface(surface);
        cairo_matrix_t matrix;
        // A pattern's matrix leads from the page to the picture, so it is the inverse of the
        // placement: first the position is taken off, then the scale is divided out. With a scale
        // of 2, a point 30 to the right of the position reads the picture at 15.
        cairo_matrix_init_scale(&matrix, 1 / sx, 1 / sy);
        cairo_matrix_translate(&matrix, -bg.position_x, -bg.position_y);
        cairo_pattern_set_matrix(pattern, &matrix);
        cairo_pattern_set_filter(pattern, CAIRO_FILTER_GOOD);
        const bool repeatX = bg.repeat == litehtml::background_repeat_repeat || bg.repeat == litehtml::background_repeat_repeat_x;
        const bool repeatY = bg.repeat == litehtml::background_repeat_repeat || bg.repeat == litehtml::background_repeat_repeat_y;
        // Cairo repeats in both directions or in none, so repeating one way is done by limiting
        // the filled rectangle below.
        cairo_pattern_set_extend(pattern, repeatX || repeatY ? CAIRO_EXTEND_REPEAT : CAIRO_EXTEND_NONE);
        // A picture repeated one way only keeps to its own band the other way.
        const litehtml::position& c = bg.clip_box;
        // Repeated across at a position of y = 5 and a height of 20, the picture fills the clip
        // box's whole width, but just from 5 to 25 downwards.
        const double left = repeatX ? c.x : bg.position_x, top = repeatY ? c.y : bg.position_y;
        const double width = repeatX ? c.width : bg.image_size.width, height = repeatY ? c.height : bg.image_size.height;
        cairo_rectangle(cr, left, top, width, height);
        cairo_set_source(cr, pattern);
        cairo_fill(cr);
        cairo_pattern_destroy(pattern);
        cairo_surface_destroy(surface);
    }

    std::string baseURL_;
    PictureRequest requestPicture_;
    StyleSheetSource styleSheets_;
    std::set<std::string> sheetsAsked_;
    litehtml::document::ptr document_;
    // Declared after document_ and so destroyed before it by default, although the document still
    // calls delete_font as it goes; this is why the destructor releases the document by hand.
    std::vector<std::unique_ptr<HtmlPageFont>> fonts_;
    // By resolved address; a null value means requested but not here yet.
    std::map<std::string, ImagePtr> pictures_;
    std::optional<std::string> clicked_;
    std::string title_;
    // Null outside draw, which makes the clip callbacks do nothing then.
    cairo_t* drawing_ = nullptr;
    int clipDepth_ = 0;
    bool laidOut_ = false;
    // Zero until the first layOut; it also answers the engine's questions about the window's
    // width.
    int laidOutWidth_ = 0;
    Size viewport_;
};

HtmlDocument::HtmlDocument(const std::string& html, const std::string& baseURL, PictureRequest requestPicture,
                           StyleSheetSource styleSheets)
    : container_(std::make_unique<Container>(baseURL, std::move(requestPicture), std::move(styleSheets))) {
    // Parses at once, so both callbacks may run before the constructor returns; whatever they use
    // must be ready by then.
    container_->open(html);
}

// Defined here because Container is a complete type in this file, which the unique_ptr needs in
// order to delete it.
HtmlDocument::~HtmlDocument() = default;

LayoutLoad HtmlDocument::layoutLoad(size_t passLimit) const { return container_->layoutLoad(passLimit); }
Size HtmlDocument::layOut(Size viewport) { return container_->layOut(viewport); }
Size HtmlDocument::contentSize() const { return container_->contentSize(); }
void HtmlDocument::draw(cairo_t* cr, const Rect& visible) { container_->draw(cr, visible); }
std::optional<std::string> HtmlDocument::linkAt(Point point) { return container_->linkAt(point); }
std::vector<LinkArea> HtmlDocument::linkAreas(size_t limit) const { return container_->linkAreas(limit); }
const std::string& HtmlDocument::title() const { return container_->title(); }
void HtmlDocument::setPicture(const std::string& url, const ImagePtr& picture) { container_->setPicture(url, picture); }

// Makes text fit for element content and for attribute values in double quotes. Every character is
// handled once, so an "&" written by a replacement is not escaped again: "a<b" becomes "a&lt;b".
std::string escapeHtml(const std::string& text) {
    std::string escaped;
    escaped.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&': escaped += "&amp;"; break;
        case '<': escaped += "&lt;"; break;
        case '>': escaped += "&gt;"; break;
        case '"': escaped += "&quot;"; break;
        default: escaped += c;
        }
    }
    return escaped;
}

std::string failurePage(const std::string& reason, bool mayBeTheConnection) {
    // The reason and the translated texts are escaped, so that markup characters in them show as
    // text. The button is an ordinary link to kRetryLink, which linkAt returns when it is hit. As
    // the texts come from localized, this has to be called on the main thread.
    return std::string(R"(<html><head><style>
body { margin: 0; padding: 16px; background: #f4f1ea; color: #333; text-align: center; font-size: 15px }
h1 { font-size: 18px; color: #8a2b1a; margin: 12px 0 8px 0 }
p { margin: 6px 0 }
a.retry { display: inline-block; margin-top: 14px; padding: 8px 18px; border-radius: 14px; background: #2f6fba;
          color: white; text-decoration: none; font-weight: bold }
</style></head><body><h1>)") +
           escapeHtml(localized("This page cannot be shown")) + "</h1><p>" + escapeHtml(reason) + "</p>" +
           (mayBeTheConnection ? "<p>" + escapeHtml(localized("Check the connection, then try again.")) + "</p>"
                               : std::string()) +
           R"(<a class="retry" href=")" +
           kRetryLink + R"(">)" + escapeHtml(localized("Try again")) + "</a></body></html>";
}

namespace {
using StringLookup =
    std::function<std::string(const std::string& key, const std::string& english, const std::string& table)>;

// Touched on the main thread only, as the views that read it are.
StringLookup& stringLookup() {
    // Empty until setStringLookup is called; localized then turns to the main bundle.
    static StringLookup lookup;
    return lookup;
}
} // namespace

// Replaces the lookup for the whole process. An empty function brings the bundle's tables back,
// and texts already built keep their wording.
void setStringLookup(StringLookup lookup) {
    WT_ASSERT_ON_MAIN_THREAD("WebView");
    stringLookup() = std::move(lookup);
}

// The English text is both the key and the fallback.
std::string localized(const std::string& english, const std::string& argument) {
    WT_ASSERT_ON_MAIN_THREAD("WebView");
    const StringLookup& lookup = stringLookup();
    std::string text = lookup ? lookup(english, english, "WebView")
                              : Bundle::main().localizedString(english, english, "WebView");
    // A table that leaves a text empty would leave the message without it.
    if (text.empty()) text = english;
    // Fills in the first "%@" and does not search the argument, so a "%@" inside it stays as it
    // is. A text without the mark leaves the argument out.
    if (const size_t at = text.find("%@"); at != std::string::npos) text.replace(at, 2, argument);
    return text;
}

} // namespace platform::ui::detail
