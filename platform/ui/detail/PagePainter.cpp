#include "platform/ui/detail/PagePainter.h"

#include "platform/ui/WebView.h"
#include "platform/ui/detail/BandStripes.h"
#include "platform/ui/detail/Html.h"
#include "platform/ui/detail/HtmlDocument.h"
#include "platform/ui/detail/PageCost.h"
#include "platform/ui/detail/PageWire.h"

#include <cairo.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <unistd.h>

namespace platform::ui::detail {

namespace {

bool writeAll(int fd, std::string_view bytes) {
    size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        written += size_t(n);
    }
    return true;
}

// The first bound the page's text passes, with the style sheets it was
// handed, before anything is built of it: counted here, under the process's
// limits, so that the program showing it never reads it.
std::optional<WebViewRefusal> refusalOfText(const std::string& html, const std::vector<std::string_view>& sheets) {
    const PageLimits limits{WebView::kMaximumNesting,    WebView::kMaximumParts,        WebView::kMaximumElements,
                            WebView::kMaximumWordBytes,  WebView::kMaximumStyleRules,   WebView::kMaximumStyleMatches,
                            WebView::kMaximumTableCells};
    const PageCost cost = pageCost(html, sheets, limits);
    if (cost.nesting > limits.nesting) return WebViewRefusal::NestedTooDeeply;
    if (cost.parts > limits.parts || cost.elements > limits.elements) return WebViewRefusal::TooManyParts;
    if (cost.longestWord > limits.wordBytes) return WebViewRefusal::WordTooLong;
    if (cost.styleRules > limits.styleRules || cost.styleMatches > limits.styleMatches)
        return WebViewRefusal::TooManyStyleRules;
    if (cost.tableCells > limits.tableCells) return WebViewRefusal::TableTooLarge;
    return std::nullopt;
}

// The first bound the styled tree passes, before it is laid out.
std::optional<WebViewRefusal> refusalOfLayout(const HtmlDocument& document, size_t layoutPasses) {
    const LayoutLoad load = document.layoutLoad(layoutPasses + 1);
    if (load.tableNesting > WebView::kMaximumTableNesting) return WebViewRefusal::TablesNestedTooDeeply;
    if (load.floats > WebView::kMaximumFloats) return WebViewRefusal::TooManyFloats;
    if (load.passes > layoutPasses) return WebViewRefusal::TooMuchLayout;
    return std::nullopt;
}

// All the pictures of one page together stay below this many pixels once decoded.
constexpr size_t kMaximumPagePixels = 16u << 20;

class Painter {
public:
    Painter(int socket, AnswerBudget& budget, size_t layoutPasses)
        : socket_(socket), budget_(budget), layoutPasses_(layoutPasses),
          stripes_([this](cairo_t* cr, uint32_t top, uint32_t rows) { paintRows(cr, top, rows); }) {}

    // Answers frames until the socket closes or a frame is malformed.
    void run(const PageFault& fault, std::string_view faultName) {
        PageFrameReader reader(kMaximumPageFrame);
        char chunk[65536];
        for (;;) {
            while (auto frame = reader.next()) {
                budget_.begin();
                const bool handled = handle(*frame, fault, faultName);
                budget_.end();
                if (!handled) return;
                if (fault) fault(faultName, frame->kind, questions_[frame->kind], true);
            }
            if (reader.malformed()) return;
            const ssize_t n = read(socket_, chunk, sizeof chunk);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return;
            reader.append(chunk, size_t(n));
        }
    }

private:
    // A page, a picture or a style sheet at its largest, with room for their addresses.
    static constexpr size_t kMaximumPageFrame =
        std::max({WebView::kMaximumPageBytes, WebView::kMaximumPictureBytes, WebView::kMaximumStyleSheetBytes}) +
        2 * kMaximumAddressBytes + 64;

    bool handle(const PageFrame& frame, const PageFault& fault, std::string_view faultName) {
        PageReader in(frame.payload);
        const unsigned nth = ++questions_[frame.kind];
        if (fault && frame.kind != PageMessage::Page) fault(faultName, frame.kind, nth, false);
        switch (frame.kind) {
        case PageMessage::Page: {
            std::string base = in.text(kMaximumAddressBytes), html = in.text(WebView::kMaximumPageBytes);
            if (!in.finished() || pageHad_) return false;
            pageHad_ = true;
            html_ = std::move(html);
            base_ = std::move(base);
            refused_ = refusalOfText(html_, {});
            // A page past the bounds of its text is built into nothing: it is only refused.
            if (!refused_) document_ = build();
            if (fault) fault(faultName, frame.kind, nth, false);
            if (!refused_) refused_ = refusalOfLayout(*document_, layoutPasses_);
            return true;
        }
        case PageMessage::Read: {
            const uint32_t wantText = in.number();
            if (!in.finished() || !pageHad_ || wantText > 1) return false;
            if (refused_) return writeAll(socket_, PageWriter().number(uint32_t(*refused_)).frame(PageMessage::Refused));
            return writeAll(socket_, pageRead(wantText == 1).frame(PageMessage::PageRead));
        }
        case PageMessage::Picture: {
            const std::string url = in.text(kMaximumAddressBytes), bytes = in.text(WebView::kMaximumPictureBytes);
            if (!in.finished() || !pageHad_) return false;
            if (document_) setPicture(url, bytes);
            return true;
        }
        case PageMessage::StyleSheet: {
            const std::string url = in.text(kMaximumAddressBytes), text = in.text(WebView::kMaximumStyleSheetBytes);
            if (!in.finished() || !pageHad_) return false;
            // Only a sheet the page asked for, once: the page is built again with it before its next
            // layout, and draws what it did until then. A sheet that would put the page's text past
            // its bounds, counted with the sheets it has, is left out.
            if (std::find(wantedSheets_.begin(), wantedSheets_.end(), url) == wantedSheets_.end() ||
                sheets_.contains(url))
                return true;
            std::vector<std::string_view> counted{text};
            for (const auto& [had, sheet] : sheets_)
                if (!sheet.empty()) counted.push_back(sheet);
            if (refusalOfText(html_, counted)) {
                sheets_.emplace(url, std::string());
            } else {
                sheets_.emplace(url, text);
                fresh_.push_back(url);
            }
            return true;
        }
        case PageMessage::Layout: {
            const uint32_t width = in.number(), height = in.number();
            const double scale = in.real();
            if (!in.finished() || !pageHad_ || width == 0 || width > kMaximumViewPoints || height > kMaximumViewPoints ||
                !(scale >= kSmallestScale && scale <= kLargestScale))
                return false;
            if (refused_) return writeAll(socket_, PageWriter().number(uint32_t(*refused_)).frame(PageMessage::Refused));
            if (!fresh_.empty()) rebuild();
            return layOut(width, height, scale);
        }
        case PageMessage::Band: {
            const uint32_t index = in.number();
            if (!in.finished() || !laidOut_) return false;
            return paintBand(index);
        }
        default: return false;
        }
    }

    // What the page tells the view of itself: its text when wanted, its
    // links and its elements' attributes, each at its bound.
    PageWriter pageRead(bool withText) const {
        PageWriter out;
        out.text(withText ? visibleText(html_) : std::string());
        std::vector<std::string> links = elementAttributes(html_, "a", "href", WebView::kMaximumLinks);
        std::erase_if(links, [](const std::string& link) { return link.size() > kMaximumLinkBytes; });
        out.number(uint32_t(links.size()));
        for (const auto& link : links) out.text(link);
        const auto attributes = elementAttributeIndex(html_, kMaximumReadAttributes, kMaximumAttributeBytes,
                                                      kMaximumNameBytes, kMaximumLinkBytes);
        out.number(uint32_t(attributes.size()));
        for (const auto& attribute : attributes)
            out.text(attribute.tag).number(uint32_t(attribute.index)).text(attribute.name).text(attribute.value);
        return out;
    }

    // The page's document with the style sheets had so far; the pictures and
    // sheets it asks for are added to those wanted (up to their bounds).
    std::unique_ptr<HtmlDocument> build() {
        auto wantOnce = [](std::vector<std::string>& wanted, size_t most, const std::string& url) {
            if (wanted.size() < most && url.size() <= kMaximumAddressBytes &&
                std::find(wanted.begin(), wanted.end(), url) == wanted.end())
                wanted.push_back(url);
        };
        return std::make_unique<HtmlDocument>(
            html_, base_, [this, wantOnce](const std::string& url) { wantOnce(wanted_, WebView::kMaximumPictures, url); },
            [this, wantOnce](const std::string& url) -> std::optional<std::string> {
                if (auto found = sheets_.find(url); found != sheets_.end()) return found->second;
                wantOnce(wantedSheets_, WebView::kMaximumStyleSheets, url);
                return std::nullopt;
            });
    }

    // The page built again with the sheets that arrived since it was last
    // built, and the pictures it has. Sheets that put its styled tree past a
    // bound are left out: the page stays as it was.
    void rebuild() {
        const auto wantedPictures = wanted_.size(), wantedSheets = wantedSheets_.size();
        auto next = build();
        if (refusalOfLayout(*next, layoutPasses_)) {
            for (const auto& url : fresh_) sheets_[url].clear();
            wanted_.resize(wantedPictures);
            wantedSheets_.resize(wantedSheets);
        } else {
            for (const auto& [url, picture] : pictures_) next->setPicture(url, picture);
            document_ = std::move(next);
        }
        fresh_.clear();
    }

    void setPicture(const std::string& url, const std::string& bytes) {
        if (std::find(wanted_.begin(), wanted_.end(), url) == wanted_.end() || pictures_.contains(url)) return;
        auto picture = Image::fromEncoded(std::vector<uint8_t>(bytes.begin(), bytes.end()));
        if (!picture || !picture->pixels()) return;
        const size_t pixels = size_t(picture->pixels()->width) * size_t(picture->pixels()->height);
        if (pixels > kMaximumPagePixels - pixelsAccepted_) return;
        pixelsAccepted_ += pixels;
        pictures_.emplace(url, picture);
        document_->setPicture(url, picture);
        stripes_.drop();
    }

    bool layOut(uint32_t width, uint32_t height, double scale) {
        const Size content = document_->layOut({double(width), double(height)});
        scale_ = scale;
        widthPixels_ = uint32_t(std::ceil(width * scale));
        const double painted = std::clamp(content.height, 0.0, double(kMaximumPaintedPoints));
        heightPixels_ = uint32_t(std::ceil(painted * scale));
        laidOut_ = true;
        stripes_.laidOut(widthPixels_, heightPixels_);
        PageWriter out;
        out.real(content.width).real(content.height).number(widthPixels_).number(heightPixels_);
        out.text(document_->title().substr(0, kMaximumTitleBytes));
        const auto links = document_->linkAreas(kMaximumLinkAreas);
        out.number(uint32_t(links.size()));
        for (const auto& link : links)
            out.real(link.area.minX()).real(link.area.minY()).real(link.area.width()).real(link.area.height())
                .text(link.href.substr(0, kMaximumLinkBytes));
        for (const auto* wanted : {&wanted_, &wantedSheets_}) {
            out.number(uint32_t(wanted->size()));
            for (const auto& url : *wanted) out.text(url);
        }
        return writeAll(socket_, out.frame(PageMessage::Shown));
    }

    // A band is answered from its stripe (detail/BandStripes.h), its rows written out from there as they are.
    bool paintBand(uint32_t index) {
        const std::string_view pixels = stripes_.band(index);
        if (pixels.empty()) return false;
        const auto rows = uint32_t(pixels.size() / (size_t(widthPixels_) * 4));
        const std::string head =
            PageWriter().number(index).number(rows).frameBefore(PageMessage::BandPixels, pixels.size());
        return writeAll(socket_, head) && writeAll(socket_, pixels);
    }

    // The page's rows from `top` on, at the scale it was laid out for, on white.
    void paintRows(cairo_t* cr, uint32_t top, uint32_t rows) {
        cairo_set_source_rgb(cr, 1, 1, 1);
        cairo_paint(cr);
        cairo_scale(cr, scale_, scale_);
        const double topPoints = double(top) / scale_;
        cairo_translate(cr, 0, -topPoints);
        document_->draw(cr, {0, topPoints, double(widthPixels_) / scale_, double(rows) / scale_});
    }

    int socket_;
    AnswerBudget& budget_;
    const size_t layoutPasses_;
    std::map<PageMessage, unsigned> questions_; // of each kind so far
    bool pageHad_ = false;
    std::string html_, base_;
    std::unique_ptr<HtmlDocument> document_;
    std::optional<WebViewRefusal> refused_;
    std::vector<std::string> wanted_;       // pictures
    std::map<std::string, ImagePtr> pictures_;
    std::vector<std::string> wantedSheets_;
    std::map<std::string, std::string> sheets_; // had, or left out (empty)
    std::vector<std::string> fresh_;            // had since the page was last built
    size_t pixelsAccepted_ = 0;
    bool laidOut_ = false;
    double scale_ = 1;
    uint32_t widthPixels_ = 0, heightPixels_ = 0;
    BandStripes stripes_;
};

// The fonts the engine's own styles name, in every weight and slant, and a
// few scripts past Latin, opened while files can still be opened: the page
// itself cannot open any.
constexpr const char* kWarmUpPage = R"(<html><head><style>p { margin: 0 }</style></head><body>
<p>Walkie <b>bold</b> <i>italic</i> <b><i>both</i></b> <code>mono</code> <span style="font-family: serif">serif</span>
<span style="font-family: sans-serif">sans</span> &#x4E00;&#xAC00;&#x3042;&#x0410;&#x03A9;&#x05D0;&#x0627; &#x2022;&#x25E6;</p>
<ul><li>one</li></ul><ol><li>two</li></ol><table><tr><td>cell</td></tr></table></body></html>)";

} // namespace

void warmUpPageEngine() {
    HtmlDocument document(kWarmUpPage, "http://127.0.0.1/", nullptr);
    document.layOut({320, 480});
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 64, 64);
    cairo_t* cr = cairo_create(surface);
    document.draw(cr, {0, 0, 320, 480});
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
}

void pageOutOfMemory() { _exit(kPageExitTooLarge); }

void paintPages(int socket, AnswerBudget& budget, size_t layoutPasses, const PageFault& fault,
                std::string_view faultName) {
    Painter(socket, budget, layoutPasses).run(fault, faultName);
}

} // namespace platform::ui::detail
