#pragma once
// A web view: loads a page over the platform's HTTP layer and shows it laid
// out with its styles (its own <style> elements and style attributes, and
// the style sheets it names with <link rel="stylesheet"> and @import) and
// its pictures (sheets and pictures from http and https only, fetched after
// the page, each address once; the page is laid out again as they arrive). A drag
// scrolls the page; a tap on a link follows it through followLink(), which
// the delegate hears as a clicked link. The delegate may refuse a load, and
// hears its start, its end and its failure; a page that cannot be loaded
// leaves a message with a link that tries again (reload()).
// Scripts are not run; stringByEvaluatingJavaScript answers the one kind of
// expression pages are asked here,
//     document.getElementsByTagName('<tag>')[<n>].getAttribute('<name>');
// from the first detail::kMaximumReadAttributes attributes of the page's
// elements (values up to detail::kMaximumLinkBytes each, and
// detail::kMaximumAttributeBytes together), and the empty string for
// anything else.
//
// Every page, whether loaded from an address or handed in as data or a
// string, is held to the same bounds. The view itself checks only its size
// in bytes; it never parses a page. Everything else is read in a page
// process of its own, the one reader of the page's HTML: first, from its
// text, how deeply its elements nest, how many parts (elements, words,
// spaces) it makes, its longest word, its style rules and the cells of its
// tables, a page past any of them going no further; the process then tells
// the view the page's visible text, links and attributes, and lays out
// and paints the page (a program the view starts, with
// no files or sockets of its own, under hard limits: each answer it gives, a
// layout or a painted band, has its own budget of processor time, its own
// wall-clock deadline, ten times longer, for a process that stopped, and the
// process its memory bound and a far larger processor backstop for its whole
// life), which first holds it to the bounds of its styled tree: how deeply
// its tables nest, how many boxes float and how much layout work its boxes
// sized by their contents make. The view keeps the painted page in bands and
// moves them as it scrolls; the main thread never waits for the page. Each
// view keeps one more page process started ahead, from its first load on, so
// a page does not wait for a program to start; it is started again whenever
// one is taken. A page past any bound or limit before it is shown, or whose
// process crashes, is stopped or stops answering before it is shown, is not
// shown: the view shows its failure message with the reason instead
// (failure(), code a WebViewRefusal), and the process is ended. A page once
// shown stays shown: a process nearing its backstop is replaced by a fresh
// one that lays the page out again without a word; one that ends while the
// page is shown (a crash painting a band, or held stopped or hung asleep
// about a second while it owes an answer) is replaced and paints again; a
// layout made again (a picture or style sheet arrived, a new width) past its
// limits is not made again, and says so in the log. A page's processes that
// end other than by retiring at their backstop once they had caught up with
// the page or drawn some of it anew are replaced at most
// kMaximumReplacements times a load, whatever each process painted and
// however far apart they end; past that, or when no
// fresh process can be had, it stays as drawn, with no process: the run of
// bands drawn where the reader is, and below it a notice that the rest of
// the page could not be shown. isLoading() holds from a load's start until
// the page is shown with the style sheets it names (or without those that
// could not be had) or refused; pictures laid out later make no load.
// Pictures are held up to kMaximumPictureBytes each and kMaximumPictures a
// page (the rest stay empty), style sheets up to kMaximumStyleSheetBytes each
// and kMaximumStyleSheets a page; each may take kMaximumResourceSeconds. A sheet that
// cannot be had in time or whole, or that would put the page past a bound
// (its style rules and what they make of its elements counted with the
// page's, or its styled tree laid out), is left out: the page is shown
// without it. A page handed to a fresh process is handed its style sheets
// again and fetches its pictures again. Pages are painted down to their end
// (up to detail::kMaximumPaintedPoints); a link is followed only where it is
// drawn. Data of a type that is neither HTML nor text is not shown: the
// failure message says what it is.
//
// The failure message and its reasons come from the "WebView" string table,
// read through the lookup the program hands to setStringLookup() (so they
// speak the language its screens speak), else from the main bundle in the
// user's languages; a text the table lacks or leaves empty is the English
// one. The delegate and failure() get the error as it came, same domain,
// code and user information, with the reason the message shows as its
// localized description; what it said before is its underlying error.

#include "platform/foundation/Data.h"
#include "platform/foundation/Error.h"
#include "platform/http/URLRequest.h"
#include "platform/ui/View.h"

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct _cairo_surface;

namespace platform {
class Timer;
class URLSession;
class URLSessionTask;
}

namespace platform::ui {

class WebView;
namespace detail {
class HtmlDocument;
class PageProcess;
class PageResources;
enum class PageResource;
struct PageLayout;
struct PageRead;
struct ElementAttribute;
// The id of the page process showing the view's page (0: none), for the suites.
int pageProcessIdOf(const WebView& view);
} // namespace detail

// Why a page was not shown: failure()'s code in kErrorDomain.
enum class WebViewRefusal {
    TooLarge = 1,
    NestedTooDeeply = 2,
    TooManyParts = 3,
    WordTooLong = 4,
    TooManyStyleRules = 5,
    TablesNestedTooDeeply = 6,
    TooManyFloats = 7,
    TooMuchLayout = 8,
    TableTooLarge = 9,
    // The page process ended the page: past its time (processor or wall
    // clock), past its memory, or crashed or said what could not be read,
    // or it asked for what it may not have (a file to write, a socket, a
    // process, a signal to another process) and was ended on the spot.
    TooSlow = 10,
    TooMuchMemory = 11,
    Unreadable = 12,
    Forbidden = 13,
    // Something outside the process ended it (the kernel short of memory, a person).
    Stopped = 14,
    // What came is no page and no text: a file of another kind.
    NotAPage = 15,
    // The web view's page program is missing: no page can be shown.
    ProgramMissing = 16,
};

enum class WebNavigationType { LinkClicked, FormSubmitted, BackForward, Reload, FormResubmitted, Other };

class WebViewDelegate {
public:
    virtual ~WebViewDelegate() = default;
    virtual bool shouldStartLoad(WebView&, const URLRequest&, WebNavigationType) { return true; }
    virtual void didStartLoad(WebView&) {}
    virtual void didFinishLoad(WebView&) {}
    virtual void didFailLoad(WebView&, const ErrorPtr&) {}
};

class WebView : public View {
public:
    static constexpr const char* kErrorDomain = "WebViewErrorDomain";
    static constexpr size_t kMaximumPageBytes = 4 << 20;
    static constexpr size_t kMaximumLinks = 1000;
    static constexpr size_t kMaximumPictures = 64;
    static constexpr size_t kMaximumPictureBytes = 4 << 20;
    static constexpr size_t kMaximumStyleSheets = 16;
    static constexpr size_t kMaximumStyleSheetBytes = 1 << 20;
    static constexpr double kMaximumResourceSeconds = 30;
    // The bounds of a page that is laid out. Laying out takes stack by the
    // depth of the tree and memory and time by its parts (an element several
    // times a word's); measuring a word takes memory by its length; every
    // style rule is tried on every element; a table inside a table is laid
    // out again for each way its width is asked for; each float is placed
    // against all the floats before it; a table's grid holds its rows by its
    // widest row, a cell spanning columns as many cells.
    static constexpr size_t kMaximumNesting = 256;
    // The counts spare a process start for a page plainly too large: an
    // ordinary page up to kMaximumPageBytes (about a part per three bytes,
    // an element per twenty-five) is within them, and what it costs to lay
    // out is left to its process's limits.
    static constexpr size_t kMaximumParts = 2000000;
    static constexpr size_t kMaximumElements = 400000;
    static constexpr size_t kMaximumWordBytes = 16384;
    static constexpr size_t kMaximumStyleRules = 1000;
    // Style rules times the elements they are tried on.
    static constexpr size_t kMaximumStyleMatches = 2000000;
    static constexpr size_t kMaximumTableNesting = 8;
    static constexpr size_t kMaximumFloats = 1000;
    // Cells of all the page's table grids together.
    static constexpr size_t kMaximumTableCells = 100000;
    // Parts counted once for every layout they go through (each box sized by
    // its contents around a part lays it out twice).
    static constexpr size_t kMaximumLayoutPasses = 8000000;
    // Farther than this from where it began, a touch scrolls instead of tapping.
    static constexpr double kTapSlop = 10;
    // Pictures that arrive close together are laid out together: a layout
    // waits until none has come for kPictureQuietSeconds, and at most
    // kPictureWaitSeconds after the first of them; and pictures laid out
    // together are so at most once every kPictureWaitSeconds, however they
    // are spaced.
    static constexpr double kPictureQuietSeconds = 0.1;
    static constexpr double kPictureWaitSeconds = 1;
    // A page whose page process ends (crashes, is ended from outside, is
    // stopped or hangs, meets a limit, or retires having neither caught up
    // with what the page asked nor drawn any of it anew) is handed to a
    // fresh one this many times a load; the next such end keeps the page as
    // drawn, with no process, however much each painted and however far
    // apart they ended.
    static constexpr size_t kMaximumReplacements = 3;

    // The text of `key` in the string table `table`, or `english` when the table has none.
    using StringLookup =
        std::function<std::string(const std::string& key, const std::string& english, const std::string& table)>;
    // Where every web view reads its own texts from now on; null puts back
    // the main bundle in the user's languages. Set on the main thread, and
    // called there alone.
    static void setStringLookup(StringLookup lookup);

    explicit WebView(const Rect& frame = {});
    ~WebView() override;
    std::string className() const override { return "WebView"; }

    void setDelegate(std::weak_ptr<WebViewDelegate> delegate) { delegate_ = std::move(delegate); }
    std::shared_ptr<WebViewDelegate> delegate() const { return delegate_.lock(); }
    void loadRequest(const URLRequest& request);
    // The page's links (the href of each <a>, at most kMaximumLinks, as its
    // process read them), resolved against the page's address; those that
    // are no URL or longer than detail::kMaximumLinkBytes are left out.
    std::vector<std::string> links() const;
    // Resolves `href` against the page's address, offers it to the delegate as
    // a clicked link and loads it unless refused. False when it is no URL or refused.
    bool followLink(const std::string& href);
    void loadHTMLString(const std::string& html, const std::string& baseURL);
    // Shows data of a MIME type (text of any kind is shown as text, HTML as its text),
    // read in the named text encoding (UTF-8 when none is named or it is unknown).
    void loadData(const Data& data, const std::string& mimeType, const std::string& textEncodingName,
                  const std::string& baseURL);
    // loadData() for a page the program fetched itself: the delegate hears
    // the load end (finished or failed) once the page is shown or refused, as
    // for a page the view loads.
    void loadFetchedData(const Data& data, const std::string& mimeType, const std::string& textEncodingName,
                         const std::string& baseURL);
    void stopLoading();
    // Loads the current address again (the delegate hears it as a reload);
    // a page handed in as data or a string is shown again.
    bool reload();
    bool isLoading() const;
    const URLRequest& request() const { return request_; }

    // The page's <title> once it is shown.
    const std::string& title() const { return title_; }
    // The page as loaded, and its text (once its process has read it; empty once it is refused).
    const std::string& html() const { return html_; }
    const std::string& pageText() const { return text_; }
    std::string stringByEvaluatingJavaScript(const std::string& script) const;
    // Why the last load failed while its message is shown; null otherwise.
    const ErrorPtr& failure() const { return failure_; }
    // The text the view shows: the page's, or its failure message's.
    std::string shownText() const;

    // The page's laid-out size and the point of it at the view's top left.
    Size contentSize();
    Point contentOffset() const { return contentOffset_; }
    // Kept inside the page (the page's end stops at the view's bottom).
    void setContentOffset(Point offset);
    // What a tap at a point of the view does: follows the link there (or
    // tries again from the failure message). False when no link is there.
    bool tapAt(Point point);

    void draw(GraphicsContext& context, const Rect& bounds) override;
    void touchesBegan(const TouchSet& touches, const Event& event) override;
    void touchesMoved(const TouchSet& touches, const Event& event) override;
    void touchesEnded(const TouchSet& touches, const Event& event) override;
    void didMoveToWindow() override;

private:
    friend int detail::pageProcessIdOf(const WebView& view);
    struct Loader;
    struct Band;
    bool load(const URLRequest& request, WebNavigationType navigationType);
    std::optional<std::string> resolve(const std::string& href) const;
    void finished(const std::shared_ptr<URLSessionTask>& task, const Data& body, const std::string& mimeType,
                  const std::string& encoding, const ErrorPtr& error);
    // Where pageText() comes from: none, the page's own text, or the text given.
    enum class PageText { None, FromPage, Given };
    // Hands `page` to a page process, which refuses it by the bounds of its
    // text or reads it for the view (pageRead()); html() answers the page
    // itself when its text is its own.
    void show(std::string page, PageText pageText, std::string text);
    // What the page's process read of it: its text (when it is the page's
    // own), its links and its elements' attributes.
    void pageRead(const detail::PageRead& read);
    void forgetPageRead();
    void showFailure(const ErrorPtr& error);
    // The spare page process when it is still good for a page, else a new one.
    std::unique_ptr<detail::PageProcess> takeProcess();
    void startSpare();
    // The page is shown or refused: the delegate hears how a load ended.
    void settled();
    // Settled once nothing of the load is on its way.
    void settledIfLoaded();
    void laidOut(const detail::PageLayout& layout);
    void bandArrived(uint32_t index, const std::shared_ptr<_cairo_surface>& band);
    void pageEnded(WebViewRefusal why, bool layingOut);
    // Hands the page to `process` and hears it from now on.
    void attach(std::unique_ptr<detail::PageProcess> process);
    // The page shown goes on in a fresh process (the old one is ended), laid
    // out again once the pictures it had are fetched again. A process that
    // retires at its processor backstop after it once caught up with all the
    // page asked, or drew some of the page anew, ended healthy and is not
    // counted against the page's replacements.
    enum class Ending { Failed, Retired };
    void handOver(const char* why, Ending ending = Ending::Failed);
    // The page stays as drawn: no process, no layout, no more bands; below
    // the bands kept, a notice says the rest could not be shown.
    void keepAsShown(const char* why);
    // Where the kept page may be scrolled to: its bands, then the notice.
    double keptEnd();
    // A band of the current layout is drawn at this point of the page.
    bool drawnAt(Point onPage) const;
    // Asks for a layout when the view's size or scale is not the one laid out.
    void followBounds();
    // Asks for the bands around the visible part, and lets go of the farthest.
    void wantBands();
    void resourceArrived(detail::PageResource kind, const std::string& url, Data bytes);
    // A picture was handed on: the page is laid out again once the pictures pause.
    void gatherPictures();

    std::weak_ptr<WebViewDelegate> delegate_;
    URLRequest request_;
    std::shared_ptr<URLSession> session_;
    std::shared_ptr<URLSessionTask> task_;
    bool tellDelegate_ = false; // the page shown came from loadRequest: the delegate hears its end
    std::string html_;
    std::string text_;
    bool textFromPage_ = false; // text_ is the page's own, as its process reads it
    std::vector<std::string> links_; // as the page's process read them
    std::vector<detail::ElementAttribute> attributes_;
    std::string title_;
    ErrorPtr failure_;
    std::string message_; // the failure message's document while failure_ is set
    std::unique_ptr<detail::HtmlDocument> failureDocument_;
    // The page shown: its process; and the one started ahead for the next page.
    std::unique_ptr<detail::PageProcess> process_;
    std::unique_ptr<detail::PageProcess> spare_;
    bool laying_ = false; // a layout or its first bands are on their way
    bool settledOnce_ = false; // the load was heard shown or refused: later layouts are no load
    // While pictures arrive: when the first of them came, and the layout waiting for them.
    std::shared_ptr<Timer> picturesGathered_;
    int64_t gatheringSince_ = 0;
    std::optional<int64_t> lastGathered_; // when the last gathering was laid out
    bool relayout_ = false; // pictures or style sheets arrived since the layout asked for
    bool shown_ = false;    // a band of the page was painted: from now on it is never replaced by a failure
    bool frozen_ = false;   // laid out for the last time: what arrives now is not handed on
    bool handingOver_ = false; // a fresh process waits for the pictures to lay the page out
    bool processLaidOut_ = false; // the process of the page has answered a layout
    bool drewNew_ = false; // the process of the page painted a band the view did not hold
    // The fresh processes this load's page was handed after one failed.
    size_t replacements_ = 0;
    // The page stays as drawn, with no process: what is kept of it (the
    // bands of the run the reader was looking at, in points of the page),
    // and below it the notice that the rest could not be shown.
    bool kept_ = false;
    double keptTop_ = 0, keptBottom_ = 0;
    std::unique_ptr<detail::HtmlDocument> restNotice_;
    // What was handed to the process, in order, and how much of it its last layout had.
    std::vector<std::string> picturesSent_;
    // Pictures the page had that its process has not been handed again
    // (fetched again, or could not be had): a process that ends before it
    // has them leaves them to the next.
    std::vector<std::string> picturesOwed_;
    size_t picturesAsked_ = 0, picturesLaidOut_ = 0;
    size_t sheetsAsked_ = 0, sheetsLaidOut_ = 0;
    // The page and how it was handed in, for "Try again" of a page that came as data.
    struct HandedIn {
        Data data;
        std::string mimeType, textEncodingName, baseURL;
    };
    std::optional<HandedIn> handedIn_;
    std::unique_ptr<detail::PageLayout> layout_;
    Size laidOutFor_;
    double laidOutScale_ = 0;
    std::map<uint32_t, Band> bands_;
    std::set<uint32_t> bandsAsked_;
    Point contentOffset_;
    // The page shown as its process has it, the style sheets it was handed
    // (counted with it against the bounds) and their addresses, and the
    // fetches of what it names.
    std::string page_;
    std::vector<std::string> sheets_;
    std::vector<std::string> sheetURLs_;
    std::unique_ptr<detail::PageResources> resources_;
    // The touch in progress: where it began and the offset then.
    Point touchStart_;
    Point offsetAtTouchStart_;
    bool dragging_ = false;
};

} // namespace platform::ui
