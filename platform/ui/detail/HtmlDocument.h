#pragma once
// One web page laid out by the HTML and CSS engine and drawn with Cairo and
// Pango: styles (from <style> elements, style attributes and the style sheets
// it names), pictures, borders and backgrounds. Coordinates are the page's
// own, in points, from its top left corner. Pictures arrive later: the
// document names each one it needs, resolved against the page's address, and
// lays itself out again when one is handed in. Style sheets are read as the
// document is built: it asks for each one it names (<link rel="stylesheet">,
// @import) by its address, and a sheet had later takes a new document.

#include "platform/ui/Geometry.h"
#include "platform/ui/Image.h"

#include <cairo.h>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform::ui::detail {

// What laying a styled page out will take, read from its tree before any
// layout: the engine lays a box that takes its width from its contents (a
// table, a float, an inline block, a box placed absolutely) out more than
// once to learn that width, so work doubles with every such box around a
// part, and it places every float against the floats before it.
struct LayoutLoad {
    size_t tableNesting = 0; // tables inside tables
    size_t floats = 0;       // boxes that float
    size_t passes = 0;       // the parts, each counted once per layout it goes through
};

// Where a link of the page lies, in page coordinates, and its href as the page writes it.
struct LinkArea {
    Rect area;
    std::string href;
};

class HtmlDocument {
public:
    // Hears the absolute address of every picture the page asks for, once each.
    using PictureRequest = std::function<void(const std::string& url)>;
    // The text of the style sheet at an absolute address, or none when it is
    // not had. Asked once for each sheet a document names, however often it
    // is named (so a sheet importing itself, or two importing each other, end there).
    using StyleSheetSource = std::function<std::optional<std::string>(const std::string& url)>;

    HtmlDocument(const std::string& html, const std::string& baseURL, PictureRequest requestPicture,
                 StyleSheetSource styleSheets = nullptr);
    ~HtmlDocument();
    HtmlDocument(const HtmlDocument&) = delete;
    HtmlDocument& operator=(const HtmlDocument&) = delete;

    // Counting stops once the passes reach `passLimit`.
    LayoutLoad layoutLoad(size_t passLimit) const;
    // Lays the page out for a viewport (again only when its size or a picture
    // changed); the page's size afterwards.
    Size layOut(Size viewport);
    Size contentSize() const;
    // Draws the part of the page inside `visible` (page coordinates) at the
    // context's current origin.
    void draw(cairo_t* cr, const Rect& visible);
    // The href of the link under a point of the page, as the page writes it.
    std::optional<std::string> linkAt(Point point);
    // The areas of the page's links as laid out: a block link's box, each
    // line's piece of an inline one; at most `limit` of them.
    std::vector<LinkArea> linkAreas(size_t limit) const;
    // The text of the page's <title>.
    const std::string& title() const;
    // A picture that was asked for arrived (null: it could not be loaded).
    void setPicture(const std::string& url, const ImagePtr& picture);

private:
    class Container;
    std::unique_ptr<Container> container_;
};

// Where the web view's texts are read (WebView::setStringLookup); null is
// the main bundle in the user's languages. Main thread only.
void setStringLookup(std::function<std::string(const std::string& key, const std::string& english,
                                               const std::string& table)>
                         lookup);
// A text of the web view: the translation of `english` in the "WebView"
// string table through that lookup (English itself when the table has none
// or leaves it empty), with `argument` in place of its "%@". Main thread only.
std::string localized(const std::string& english, const std::string& argument = {});

// The document a web view shows when a page cannot be loaded: the reason (in
// the user's language already), advice to check the connection when it may
// be the cause, and a link to try again (kRetryLink).
inline constexpr const char* kRetryLink = "#retry";
std::string failurePage(const std::string& reason, bool mayBeTheConnection);
// Escapes text for an HTML document.
std::string escapeHtml(const std::string& text);

} // namespace platform::ui::detail
