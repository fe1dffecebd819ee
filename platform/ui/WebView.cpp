#include "platform/ui/WebView.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Mutex.h"

#include "platform/foundation/TextEncoding.h"
#include "platform/foundation/URL.h"

#include "platform/http/URLError.h"
#include "platform/http/URLSession.h"
#include "platform/runloop/RunLoop.h"
#include "platform/runloop/Timer.h"
#include "platform/ui/Device.h"
#include "platform/ui/GraphicsContext.h"
#include "platform/ui/detail/Html.h"
#include "platform/ui/detail/HtmlDocument.h"
#include "platform/ui/detail/PageProcess.h"
#include "platform/ui/detail/PageResources.h"
#include "platform/ui/detail/PageWire.h"
#include "platform/foundation/Clock.h"

#include <cairo.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <map>
#include <mutex>
#include <regex>
#include <unistd.h>
#include <utility>

namespace platform::ui {

namespace {

ErrorPtr refusal(WebViewRefusal why) {
    static const std::map<WebViewRefusal, const char*> kReasons = {
        {WebViewRefusal::TooLarge, "The page is larger than the web view accepts"},
        {WebViewRefusal::NestedTooDeeply, "The page nests its parts too deeply to be shown"},
        {WebViewRefusal::TooManyParts, "The page is too long to be shown"},
        {WebViewRefusal::WordTooLong, "The page has a word too long to be shown"},
        {WebViewRefusal::TooManyStyleRules, "The page has too many style rules to be shown"},
        {WebViewRefusal::TablesNestedTooDeeply, "The page nests its tables too deeply to be shown"},
        {WebViewRefusal::TooManyFloats, "The page has too many floating boxes to be shown"},
        {WebViewRefusal::TooMuchLayout, "The page is laid out in too many layers to be shown"},
        {WebViewRefusal::TableTooLarge, "The page has a table too large to be shown"},
        {WebViewRefusal::TooSlow, "The page takes too long to lay out to be shown"},
        {WebViewRefusal::TooMuchMemory, "The page needs more memory than the web view allows"},
        {WebViewRefusal::Unreadable, "The page could not be read"},
        {WebViewRefusal::Forbidden, "The page tried to do something the web view does not allow"},
        {WebViewRefusal::Stopped, "The page could not be shown"},
        {WebViewRefusal::ProgramMissing, "The web view's page program is missing"},
    };
    return Error::withDescription(WebView::kErrorDomain, int(why), detail::localized(kReasons.at(why)));
}

// Data that is no page: what it is, as its type names it.
ErrorPtr notAPage(const std::string& mimeType) {
    return Error::withDescription(WebView::kErrorDomain, int(WebViewRefusal::NotAPage),
                                  detail::localized("This is a file of type %@, not a page", mimeType));
}

// A failure the connection may be the cause of: a failed transfer or a
// server's refusal; the view's own verdicts on a page are not.
bool mayBeTheConnection(const Error& error) {
    return error.domain() != WebView::kErrorDomain || error.code() > int(WebViewRefusal::ProgramMissing);
}

ErrorPtr statusRefusal(int status) {
    return Error::withDescription(WebView::kErrorDomain, status,
                                  detail::localized("The server answered with status %@", std::to_string(status)));
}

// What the failure message says of an error: a failed transfer in the
// user's words and language, the web view's own reasons as they are.
std::string reasonOf(const Error& error) {
    if (error.domain() != kURLErrorDomain) return error.localizedDescription();
    switch (error.code()) {
    case kURLErrorNotConnectedToInternet: return detail::localized("The device is not connected to the internet");
    case kURLErrorTimedOut: return detail::localized("The server took too long to answer");
    case kURLErrorCannotFindHost:
    case kURLErrorCannotConnectToHost: return detail::localized("The server cannot be reached");
    case kURLErrorSecureConnectionFailed:
    case kURLErrorServerCertificateUntrusted:
        return detail::localized("A safe connection to the server could not be made");
    default: return detail::localized("The page could not be loaded");
    }
}

// The error as the delegate and failure() hand it on: what the message says
// is its description, for a program to show as it is; the domain, code and
// user information stay, and the error as it came is the underlying one.
ErrorPtr describedAs(const ErrorPtr& error, const std::string& reason) {
    if (reason == error->localizedDescription()) return error;
    Value userInfo = Value::makeDictionary(*error->userInfo().asDictionary());
    userInfo.set(kLocalizedDescriptionKey, reason);
    userInfo.set(kUnderlyingErrorKey, Value(error));
    return Error::make(error->domain(), error->code(), userInfo);
}

// Why no page process could be had: its program is missing, or the system
// would not start one (short of processes or memory).
WebViewRefusal startFailure() {
    const std::string& configured = detail::pageProcessSettings().program;
    const bool found = configured.empty() ? !detail::pageProcessProgram().empty() : access(configured.c_str(), X_OK) == 0;
    return found ? WebViewRefusal::Stopped : WebViewRefusal::ProgramMissing;
}

} // namespace

// Collects one page on the session's queue and hands it to the main thread.
struct WebView::Loader : URLSessionDelegate {
    bool answersServerTrust() const override { return false; } // the default evaluation, in the handshake
    std::weak_ptr<View> view;
    platform::Mutex lock;
    Data body WT_GUARDED_BY(lock);
    bool tooLarge WT_GUARDED_BY(lock) = false;

    void didReceiveData(const SessionPtr&, const TaskPtr& task, const Data& data) override {
        {
            platform::MutexLock guard(lock);
            if (tooLarge) return;
            if (body.size() + data.size() <= kMaximumPageBytes) {
                body.insert(body.end(), data.begin(), data.end());
                return;
            }
            tooLarge = true;
            body.clear();
        }
        task->cancel(); // with the loader's lock let go: the task takes its own
    }

    // The failure is worded on the main thread, where the program's strings are read.
    void didCompleteWithError(const SessionPtr&, const TaskPtr& task, const ErrorPtr& error) override {
        Data page;
        bool refused = false;
        {
            platform::MutexLock guard(lock);
            page = std::move(body);
            refused = tooLarge;
        }
        auto response = task->response();
        const int status = response ? response->statusCode() : 0;
        const std::string mime = response && response->mimeType() ? *response->mimeType() : "text/html";
        const std::string encoding = response && response->textEncodingName() ? *response->textEncodingName() : "";
        RunLoop::main()->perform([weak = view, task, page = std::move(page), mime, encoding, error, refused, status] {
            auto self = std::static_pointer_cast<WebView>(weak.lock());
            if (!self) return;
            ErrorPtr failure = refused ? refusal(WebViewRefusal::TooLarge) : error;
            if (!failure && status >= 400) failure = statusRefusal(status);
            self->finished(task, page, mime, encoding, failure);
        });
    }
};

void WebView::setStringLookup(StringLookup lookup) { detail::setStringLookup(std::move(lookup)); }

// One band of the painted page, as cairo draws it.
struct WebView::Band {
    detail::SurfacePtr surface;
    bool stale = false; // painted for an earlier layout: shown until it is painted again
};

WebView::WebView(const Rect& frame) : View(frame) { setBackgroundColor(Color::whiteColor()); }

int detail::pageProcessIdOf(const WebView& view) { return view.process_ ? int(view.process_->id()) : 0; }

WebView::~WebView() {
    if (picturesGathered_) picturesGathered_->invalidate();
    if (task_) task_->cancel();
    if (session_) session_->finishTasksAndInvalidate();
}

void WebView::loadRequest(const URLRequest& request) { load(request, WebNavigationType::Other); }

std::optional<std::string> WebView::resolve(const std::string& href) const {
    std::optional<URL> url;
    if (auto base = URL::parse(request_.url())) url = URL::parse(href, *base);
    else url = URL::parse(href);
    if (!url) return std::nullopt;
    return url->absoluteString();
}

std::vector<std::string> WebView::links() const {
    std::vector<std::string> resolved;
    for (const auto& href : links_)
        if (auto url = resolve(href)) resolved.push_back(*url);
    return resolved;
}

bool WebView::followLink(const std::string& href) {
    auto url = resolve(href);
    return url && load(URLRequest(*url), WebNavigationType::LinkClicked);
}

bool WebView::load(const URLRequest& request, WebNavigationType navigationType) {
    auto keep = shared_from_this();
    if (auto delegate = delegate_.lock(); delegate && !delegate->shouldStartLoad(*this, request, navigationType))
        return false;
    stopLoading();
    request_ = request;
    handedIn_.reset();
    startSpare(); // started while the page travels
    auto loader = std::make_shared<Loader>();
    loader->view = shared_from_this();
    session_ = URLSession::create(URLSessionConfiguration::defaultConfiguration(), loader);
    task_ = session_->dataTask(request);
    if (!task_) return false;
    task_->resume();
    if (auto delegate = delegate_.lock()) delegate->didStartLoad(*this);
    return true;
}

bool WebView::reload() {
    if (!handedIn_) return load(request_, WebNavigationType::Reload);
    const HandedIn page = *handedIn_;
    loadData(page.data, page.mimeType, page.textEncodingName, page.baseURL);
    return true;
}

void WebView::didMoveToWindow() {
    View::didMoveToWindow();
    // On screen, a page may be asked for at any time: its process is started already.
    if (window()) startSpare();
}

void WebView::stopLoading() {
    if (task_) task_->cancel();
    task_.reset();
    if (session_) session_->finishTasksAndInvalidate();
    session_.reset();
}

void WebView::finished(const std::shared_ptr<URLSessionTask>& task, const Data& body, const std::string& mimeType,
                       const std::string& encoding, const ErrorPtr& error) {
    if (task != task_) return; // a newer load replaced it
    auto keep = shared_from_this();
    task_.reset();
    session_->finishTasksAndInvalidate();
    session_.reset();
    tellDelegate_ = true;
    if (error) {
        forgetPageRead();
        show({}, PageText::None, {});
        showFailure(error);
        return;
    }
    loadFetchedData(body, mimeType, encoding, request_.url());
}

void WebView::loadFetchedData(const Data& data, const std::string& mimeType, const std::string& textEncodingName,
                              const std::string& baseURL) {
    auto keep = shared_from_this();
    loadData(data, mimeType, textEncodingName, baseURL);
    handedIn_.reset(); // tried again by its address
    tellDelegate_ = true; // loadData() is the program's own call otherwise
    settledIfLoaded();
}

bool WebView::isLoading() const {
    return task_ != nullptr || laying_ || (resources_ && resources_->pending(detail::PageResource::StyleSheet) > 0);
}

void WebView::settledIfLoaded() {
    if (!isLoading()) settled();
}

std::unique_ptr<detail::PageProcess> WebView::takeProcess() {
    auto process = std::move(spare_);
    if (process && !process->ended() && process->startedWith(detail::pageProcessSettings())) return process;
    return detail::PageProcess::start();
}

void WebView::startSpare() {
    if (spare_ && !spare_->ended() && spare_->startedWith(detail::pageProcessSettings())) return;
    spare_ = detail::PageProcess::start();
}

void WebView::settled() {
    settledOnce_ = true;
    startSpare();
    if (!std::exchange(tellDelegate_, false)) return;
    if (auto delegate = delegate_.lock()) {
        if (failure_) delegate->didFailLoad(*this, failure_);
        else delegate->didFinishLoad(*this);
    }
}

void WebView::loadHTMLString(const std::string& html, const std::string& baseURL) {
    loadData(Data(html.begin(), html.end()), "text/html", "utf-8", baseURL);
}

void WebView::loadData(const Data& data, const std::string& mimeType, const std::string& textEncodingName, const std::string& baseURL) {
    // The page handed in replaces one on its way, which would otherwise replace it when it came.
    stopLoading();
    tellDelegate_ = false;
    if (request_.url() != baseURL) request_ = URLRequest(baseURL);
    handedIn_ = HandedIn{data, mimeType, textEncodingName, baseURL};
    forgetPageRead();
    std::optional<std::string> decoded;
    if (data.size() <= kMaximumPageBytes && !textEncodingName.empty() && TextEncoding::isKnown(textEncodingName))
        decoded = TextEncoding::decode(data, textEncodingName);
    std::string content = decoded ? std::move(*decoded) : std::string(data.begin(), data.end());
    if (data.size() > kMaximumPageBytes || content.size() > kMaximumPageBytes) {
        show({}, PageText::None, {});
        showFailure(refusal(WebViewRefusal::TooLarge));
    } else if (mimeType.empty() || mimeType == "text/html") {
        show(std::move(content), PageText::FromPage, {});
    } else if (mimeType.starts_with("text/")) {
        // Escaped before the text is handed on: arguments are evaluated in no set order.
        std::string page = "<pre style=\"white-space: pre-wrap\">" + detail::escapeHtml(content) + "</pre>";
        show(std::move(page), PageText::Given, std::move(content));
    } else {
        show({}, PageText::None, {});
        showFailure(notAPage(mimeType));
    }
}

void WebView::show(std::string page, PageText pageText, std::string text) {
    resources_.reset();
    page_.clear();
    sheets_.clear();
    sheetURLs_.clear();
    process_.reset();
    laying_ = false;
    settledOnce_ = false;
    if (picturesGathered_) picturesGathered_->invalidate();
    picturesGathered_.reset();
    lastGathered_.reset();
    relayout_ = false;
    shown_ = false;
    frozen_ = false;
    handingOver_ = false;
    processLaidOut_ = false;
    replacements_ = 0;
    kept_ = false;
    keptTop_ = keptBottom_ = 0;
    restNotice_.reset();
    picturesSent_.clear();
    picturesOwed_.clear();
    picturesAsked_ = picturesLaidOut_ = sheetsAsked_ = sheetsLaidOut_ = 0;
    layout_.reset();
    bands_.clear();
    bandsAsked_.clear();
    title_.clear();
    failure_.reset();
    message_.clear();
    failureDocument_.reset();
    contentOffset_ = {};
    laidOutFor_ = {};
    laidOutScale_ = 0;
    setNeedsDisplay();
    if (page.empty()) return;
    // The page is read by its process alone, which refuses it by the bounds
    // of its text before it builds anything of it and answers its text,
    // links and attributes: nothing here parses what the page says.
    // Its size in bytes, counted without reading it (text shown as such is
    // escaped first, and may grow past it): the process reads no more.
    if (page.size() > kMaximumPageBytes) return showFailure(refusal(WebViewRefusal::TooLarge));
    laying_ = true;
    auto process = takeProcess();
    if (!process) return showFailure(refusal(startFailure()));
    textFromPage_ = pageText == PageText::FromPage;
    if (!textFromPage_) text_ = std::move(text);
    if (textFromPage_) html_ = page;
    page_ = std::move(page);
    attach(std::move(process));
    std::weak_ptr<View> weak = weak_from_this();
    resources_ = std::make_unique<detail::PageResources>(
        [weak](detail::PageResource kind, const std::string& url, Data bytes) {
            if (auto view = std::static_pointer_cast<WebView>(weak.lock()))
                view->resourceArrived(kind, url, std::move(bytes));
        });
    followBounds();
}

void WebView::forgetPageRead() {
    html_.clear();
    text_.clear();
    links_.clear();
    attributes_.clear();
}

void WebView::pageRead(const detail::PageRead& read) {
    if (textFromPage_) text_ = read.text;
    links_ = read.links;
    attributes_ = read.attributes;
}

void WebView::attach(std::unique_ptr<detail::PageProcess> process) {
    process_ = std::move(process);
    processLaidOut_ = false;
    drewNew_ = false;
    std::weak_ptr<View> weak = weak_from_this();
    auto self = [weak] { return std::static_pointer_cast<WebView>(weak.lock()); };
    process_->setEvents({
        [self](const detail::PageLayout& layout) {
            if (auto view = self()) view->laidOut(layout);
        },
        [self](uint32_t index, const detail::SurfacePtr& band) {
            if (auto view = self()) view->bandArrived(index, band);
        },
        [self](WebViewRefusal why, bool layingOut) {
            if (auto view = self()) view->pageEnded(why, layingOut);
        },
        [self](bool caughtUp) {
            auto view = self();
            if (!view) return;
            // Healthy once it had done all the page asked of it, or drawn
            // some of the page the view did not hold (the reader scrolled on):
            // one that spent its life painting again what was drawn already
            // fails as surely as a crash, and its successor would do the same.
            if (caughtUp || view->drewNew_)
                view->handOver("its page process neared its processor backstop", Ending::Retired);
            else
                view->handOver("its page process neared its processor backstop having drawn nothing new");
        },
        [self] {
            if (auto view = self())
                view->handOver("its page process stood still while it owed an answer (held stopped, or asleep)");
        },
        [self](size_t bytes) {
            if (auto view = self(); view && view->resources_) view->resources_->pictureLetGo(bytes);
        },
        [self](const detail::PageRead& read) {
            if (auto view = self()) view->pageRead(read);
        },
    });
    process_->sendPage(request_.url(), page_);
    process_->requestRead(textFromPage_);
}

void WebView::handOver(const char* why, Ending ending) {
    auto keep = shared_from_this();
    process_.reset();
    bandsAsked_.clear();
    // Counted over the whole load, never reset by what a process painted or
    // by time: a page whose lower part crashes every process after a band or
    // two, or once a minute, meets it as surely as one that crashes them at
    // once. Only a retirement of a process that had caught up with the page
    // or drawn some of it anew, the healthy end, is not counted.
    const bool counted = ending == Ending::Failed;
    const bool withinBound = !counted || replacements_ < kMaximumReplacements;
    auto process = withinBound ? takeProcess() : nullptr;
    if (!process) {
        const WebViewRefusal failure = withinBound ? startFailure() : WebViewRefusal::TooSlow;
        const std::string whyKept = std::string(why) + (!withinBound ? ", once more than a page's process may be replaced"
                                                        : failure == WebViewRefusal::ProgramMissing
                                                            ? ", and the page program is missing"
                                                            : ", and no fresh one could be started");
        if (shown_) return keepAsShown(whyKept.c_str());
        Log::writeFormat("Web view: %s; the page is not shown", whyKept.c_str());
        forgetPageRead();
        return showFailure(refusal(failure));
    }
    if (counted) ++replacements_;
    Log::writeFormat("Web view: %s; the page is laid out again in a fresh one", why);
    attach(std::move(process));
    handingOver_ = true;
    // What the page was last laid out with, when it is not to be laid out again with more.
    if (frozen_) {
        sheets_.resize(std::min(sheets_.size(), sheetsLaidOut_));
        sheetURLs_.resize(sheets_.size());
        picturesSent_.resize(std::min(picturesSent_.size(), picturesLaidOut_));
    }
    for (size_t i = 0; i < sheets_.size(); ++i) process_->sendStyleSheet(sheetURLs_[i], sheets_[i]);
    // The pictures are not kept once handed on: the fresh process has them fetched again.
    for (auto& url : std::exchange(picturesSent_, {}))
        if (std::find(picturesOwed_.begin(), picturesOwed_.end(), url) == picturesOwed_.end())
            picturesOwed_.push_back(std::move(url));
    const std::vector<std::string> pictures = picturesOwed_;
    std::weak_ptr<View> weak = weak_from_this();
    resources_ = std::make_unique<detail::PageResources>(
        [weak](detail::PageResource kind, const std::string& url, Data bytes) {
            if (auto view = std::static_pointer_cast<WebView>(weak.lock()))
                view->resourceArrived(kind, url, std::move(bytes));
        });
    for (const auto& url : pictures) resources_->fetch(detail::PageResource::Picture, url);
    laidOutFor_ = {};
    followBounds();
    startSpare();
}

void WebView::keepAsShown(const char* why) {
    Log::writeFormat("Web view: %s; the page stays as drawn and the rest of it is not shown", why);
    process_.reset();
    resources_.reset();
    frozen_ = true;
    kept_ = true;
    if (picturesGathered_) picturesGathered_->invalidate();
    picturesGathered_.reset();
    handingOver_ = false;
    relayout_ = false;
    bandsAsked_.clear();
    // What is kept is the run of bands drawn where the reader is (or the
    // nearest one): bands apart from it would leave gaps of nothing.
    keptTop_ = keptBottom_ = 0;
    if (layout_ && !bands_.empty()) {
        const double scale = layout_->scale;
        const auto bandAt = [&](double y) { return uint32_t(std::max(0.0, y * scale / detail::kBandRows)); };
        // The first band drawn in view, else the nearest above it, else below.
        auto nearest = bands_.lower_bound(bandAt(contentOffset_.y));
        if (nearest == bands_.end() ||
            (nearest != bands_.begin() && nearest->first > bandAt(contentOffset_.y + bounds().height())))
            --nearest;
        uint32_t first = nearest->first, last = nearest->first;
        while (first > 0 && bands_.count(first - 1)) --first;
        while (bands_.count(last + 1)) ++last;
        std::erase_if(bands_, [&](const auto& band) { return band.first < first || band.first > last; });
        keptTop_ = double(first) * detail::kBandRows / scale;
        const auto& lastBand = bands_.at(last).surface;
        keptBottom_ = (double(last) * detail::kBandRows + cairo_image_surface_get_height(lastBand.get())) / scale;
    }
    const std::string notice = R"(<html><body style="margin: 0; padding: 12px 8px; background: #f4f1ea; color: #333;
font-size: 15px; text-align: center"><p style="margin: 0">)" +
                               detail::escapeHtml(detail::localized("The rest of this page could not be shown")) +
                               "</p></body></html>";
    restNotice_ = std::make_unique<detail::HtmlDocument>(notice, request_.url(), nullptr);
    setContentOffset(contentOffset_); // kept within what is kept
    setNeedsDisplay();
    if (laying_) {
        laying_ = false;
        settledIfLoaded();
    }
}

double WebView::keptEnd() { return keptBottom_ + restNotice_->layOut({bounds().width(), 0}).height; }

bool WebView::drawnAt(Point onPage) const {
    if (!layout_ || onPage.y < 0) return false;
    const auto band = bands_.find(uint32_t(onPage.y * layout_->scale / detail::kBandRows));
    return band != bands_.end() && !band->second.stale &&
           onPage.y * layout_->scale < double(band->first) * detail::kBandRows +
                                           cairo_image_surface_get_height(band->second.surface.get());
}

void WebView::followBounds() {
    if (!process_ || process_->layoutPending()) return;
    // A fresh process lays the page out once the pictures it had are fetched again.
    if (handingOver_ && resources_ && resources_->pending(detail::PageResource::Picture) > 0) return;
    if (frozen_ && processLaidOut_) return;
    if (picturesGathered_) return; // laid out once the pictures pause
    const Size size = bounds().size;
    const double scale = Screen::scale();
    if (processLaidOut_ && laidOutScale_ == scale && laidOutFor_.width == size.width &&
        laidOutFor_.height == size.height && !relayout_)
        return;
    laidOutFor_ = size;
    laidOutScale_ = scale;
    relayout_ = false;
    handingOver_ = false;
    picturesAsked_ = picturesSent_.size();
    sheetsAsked_ = sheets_.size();
    // A page heard shown is not loading again while it is laid out for its pictures or a new size.
    if (!settledOnce_) laying_ = true;
    process_->requestLayout(size, scale);
}

void WebView::laidOut(const detail::PageLayout& layout) {
    processLaidOut_ = true;
    picturesLaidOut_ = picturesAsked_;
    sheetsLaidOut_ = sheetsAsked_;
    // Bands painted at the same scale stay on screen until they are painted
    // again, for another width too: what was drawn stays drawn meanwhile,
    // and is what a page whose processes fail from now on keeps.
    if (layout_ && layout_->scale == layout.scale) {
        std::erase_if(bands_, [&](const auto& band) { return uint64_t(band.first) * detail::kBandRows >= layout.heightPixels; });
        for (auto& band : bands_) band.second.stale = true;
    } else {
        bands_.clear();
    }
    bandsAsked_.clear();
    layout_ = std::make_unique<detail::PageLayout>(layout);
    title_ = layout_->title;
    if (!frozen_) {
        for (const auto& url : layout_->pictures) resources_->fetch(detail::PageResource::Picture, url);
        for (const auto& url : layout_->sheets) resources_->fetch(detail::PageResource::StyleSheet, url);
    }
    setContentOffset(contentOffset_); // kept inside the page as laid out now
    followBounds();
    wantBands();
    setNeedsDisplay();
}

void WebView::wantBands() {
    if (!layout_ || !process_ || layout_->heightPixels == 0) {
        if (laying_ && process_ && !process_->layoutPending()) {
            laying_ = false;
            settledIfLoaded();
        }
        return;
    }
    const double scale = layout_->scale;
    const uint32_t count = (layout_->heightPixels + detail::kBandRows - 1) / detail::kBandRows;
    const size_t bandBytes = size_t(layout_->widthPixels) * 4 * detail::kBandRows;
    const size_t most = std::max<size_t>(1, detail::kKeptBandBytes / std::max<size_t>(1, bandBytes));
    const auto bandAt = [&](double y) {
        return uint32_t(std::clamp(std::floor(y * scale / detail::kBandRows), 0.0, double(count - 1)));
    };
    // The visible bands first, then outwards, alternately below and above.
    const uint32_t first = bandAt(contentOffset_.y), last = bandAt(contentOffset_.y + bounds().height());
    std::vector<uint32_t> wanted;
    for (uint32_t i = first; i <= last && wanted.size() < most; ++i) wanted.push_back(i);
    for (uint32_t step = 1; wanted.size() < most && (last + step < count || first >= step); ++step) {
        if (last + step < count) wanted.push_back(last + step);
        if (first >= step && wanted.size() < most) wanted.push_back(first - step);
    }
    const std::set<uint32_t> keep(wanted.begin(), wanted.end());
    std::erase_if(bands_, [&](const auto& band) { return !keep.count(band.first); });
    for (uint32_t index : wanted) {
        const auto held = bands_.find(index);
        if ((held == bands_.end() || held->second.stale) && bandsAsked_.insert(index).second)
            process_->requestBand(index);
    }
    if (laying_ && bandsAsked_.empty() && !process_->layoutPending()) {
        laying_ = false;
        settledIfLoaded();
    }
}

void WebView::bandArrived(uint32_t index, const detail::SurfacePtr& band) {
    if (!bandsAsked_.erase(index)) return;
    shown_ = true; // something of it is on the screen
    drewNew_ = drewNew_ || !bands_.count(index);
    bands_[index] = Band{band, false};
    setNeedsDisplay();
    wantBands();
}

void WebView::pageEnded(WebViewRefusal why, bool layingOut) {
    auto keep = shared_from_this();
    if (!shown_) {
        forgetPageRead();
        return showFailure(refusal(why));
    }
    // Shown, the page stays: a layout made again that ended its process is
    // not tried again, and a process that ended otherwise is replaced. A
    // process ended from outside while it laid the page out says nothing of
    // the layout: it is replaced as any other.
    const std::string reason = refusal(why)->localizedDescription();
    const char* how = why == WebViewRefusal::Unreadable ? "crashed or sent what could not be read"
                      : why == WebViewRefusal::Stopped  ? "was ended from outside"
                                                        : "met a limit";
    if (layingOut && why != WebViewRefusal::Stopped) {
        frozen_ = true;
        Log::writeFormat("Web view: laid out again, the page's process %s (%s)", how, reason.c_str());
        handOver("its page process was ended laying the page out again");
    } else {
        Log::writeFormat("Web view: the page process of a page shown %s (%s)", how, reason.c_str());
        handOver("its page process ended");
    }
}

void WebView::showFailure(const ErrorPtr& error) {
    resources_.reset(); // what the refused page asked for is no longer wanted
    page_.clear();
    sheets_.clear();
    sheetURLs_.clear();
    process_.reset();
    laying_ = false;
    layout_.reset();
    bands_.clear();
    bandsAsked_.clear();
    title_.clear();
    const std::string reason = reasonOf(*error);
    failure_ = describedAs(error, reason);
    message_ = detail::failurePage(reason, mayBeTheConnection(*error));
    failureDocument_ = std::make_unique<detail::HtmlDocument>(message_, request_.url(), nullptr);
    contentOffset_ = {}; // the message is read from its top
    setNeedsDisplay();
    settled();
}

// The failure message is the view's own page, written here: its text is
// read here too. A loaded page's text comes from its process (pageRead()).
std::string WebView::shownText() const { return failure_ ? detail::visibleText(message_) : text_; }

// The process decodes a picture, or builds the page again with a style
// sheet, and lays the page out again: once for all that arrived while it was
// busy. The process leaves out a sheet that would put the page past the
// bounds of its text, counted there with the sheets it has.
void WebView::resourceArrived(detail::PageResource kind, const std::string& url, Data bytes) {
    auto keep = shared_from_this();
    // A page laid out for the last time is handed nothing more.
    const bool wanted = process_ && !(frozen_ && processLaidOut_);
    const size_t size = bytes.size();
    if (kind == detail::PageResource::Picture) {
        // A picture handed on is held until its process has taken it.
        if (!(wanted && size > 0 && process_->sendPicture(url, std::move(bytes)))) resources_->pictureLetGo(size);
        if (wanted && size > 0) {
            picturesSent_.push_back(url);
            std::erase(picturesOwed_, url);
            relayout_ = true;
            gatherPictures();
        }
    } else if (wanted && size > 0) {
        sheets_.emplace_back(bytes.begin(), bytes.end());
        sheetURLs_.push_back(url);
        process_->sendStyleSheet(url, sheets_.back());
        relayout_ = true;
    }
    if (!wanted) return;
    followBounds();
    settledIfLoaded();
}

void WebView::gatherPictures() {
    const int64_t now = platform::Clock::monotonicNanos(), wait = platform::secondsToNanos(kPictureWaitSeconds);
    if (!picturesGathered_) gatheringSince_ = now;
    platform::Deadline due = std::min(now + platform::secondsToNanos(kPictureQuietSeconds), gatheringSince_ + wait);
    // Pictures spaced just past the quiet window would each be laid out on
    // their own, the whole page each time: a gathering is laid out no sooner
    // than the longest wait after the last one (never later than the longest
    // wait after its own first picture, which came after that one).
    if (lastGathered_) due = std::max(due, *lastGathered_ + wait);
    if (picturesGathered_) return picturesGathered_->setFireDate(due);
    std::weak_ptr<View> weak = weak_from_this();
    picturesGathered_ = platform::Timer::createAt(due, 0, false, [weak](platform::Timer&) {
        auto view = std::static_pointer_cast<WebView>(weak.lock());
        if (!view) return;
        view->picturesGathered_.reset();
        view->lastGathered_ = platform::Clock::monotonicNanos();
        view->followBounds();
    });
    platform::RunLoop::main()->addTimer(picturesGathered_, platform::RunLoop::kCommonModes);
}

Size WebView::contentSize() {
    if (failure_ && failureDocument_) return failureDocument_->layOut(bounds().size);
    if (kept_) return {layout_ ? layout_->content.width : bounds().width(), keptEnd()};
    followBounds();
    if (!layout_) return {};
    // The page ends, for scrolling, where its painting does.
    return {layout_->content.width, std::min(layout_->content.height, double(detail::kMaximumPaintedPoints))};
}

void WebView::setContentOffset(Point offset) {
    const Size content = contentSize(), view = bounds().size;
    const double top = kept_ ? keptTop_ : 0.0;
    const Point kept{std::clamp(offset.x, 0.0, std::max(0.0, content.width - view.width)),
                     std::clamp(offset.y, top, std::max(top, content.height - view.height))};
    if (kept.x == contentOffset_.x && kept.y == contentOffset_.y) return;
    contentOffset_ = kept;
    wantBands();
    setNeedsDisplay();
}

bool WebView::tapAt(Point point) {
    const Point onPage{point.x + contentOffset_.x, point.y + contentOffset_.y};
    if (failure_ && failureDocument_) {
        contentSize(); // laid out for the view as it is now
        const auto href = failureDocument_->linkAt(onPage);
        return href && *href == detail::kRetryLink && reload();
    }
    if (!drawnAt(onPage)) return false; // a link is followed only where it is drawn
    for (const auto& link : layout_->links)
        if (link.area.contains(onPage)) {
            followLink(link.href);
            return true;
        }
    return false;
}

void WebView::touchesBegan(const TouchSet& touches, const Event&) {
    if (touches.empty()) return;
    touchStart_ = touches.front()->locationInView(this);
    offsetAtTouchStart_ = contentOffset_;
    dragging_ = false;
}

void WebView::touchesMoved(const TouchSet& touches, const Event&) {
    if (touches.empty()) return;
    const Point now = touches.front()->locationInView(this);
    const double dx = now.x - touchStart_.x, dy = now.y - touchStart_.y;
    if (!dragging_ && std::hypot(dx, dy) > kTapSlop) dragging_ = true;
    if (dragging_) setContentOffset({offsetAtTouchStart_.x - dx, offsetAtTouchStart_.y - dy});
}

void WebView::touchesEnded(const TouchSet& touches, const Event&) {
    if (touches.empty() || dragging_) return;
    tapAt(touches.front()->locationInView(this));
}

// Answered from the attributes the page's process read of it; the last of
// an element's attributes of one name is the one it has.
std::string WebView::stringByEvaluatingJavaScript(const std::string& script) const {
    static const std::regex kAttributeOfElement(
        R"(\s*document\.getElementsByTagName\(\s*['"]([A-Za-z][A-Za-z0-9-]*)['"]\s*\)\s*\[\s*(\d{1,6})\s*\]\s*\.getAttribute\(\s*['"]([A-Za-z][A-Za-z0-9:_-]*)['"]\s*\)\s*;?\s*)");
    std::smatch match;
    if (!std::regex_match(script, match, kAttributeOfElement)) return {};
    const auto lower = [](std::string text) {
        std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
        return text;
    };
    const std::string tag = lower(match[1]), name = lower(match[3]);
    const size_t index = std::stoul(match[2]);
    const auto found = std::find_if(attributes_.rbegin(), attributes_.rend(), [&](const detail::ElementAttribute& a) {
        return a.index == index && a.tag == tag && a.name == name;
    });
    return found == attributes_.rend() ? std::string() : found->value;
}

void WebView::draw(GraphicsContext& context, const Rect& bounds) {
    auto* cr = static_cast<cairo_t*>(context.nativeForDrawing());
    cairo_save(cr);
    cairo_rectangle(cr, bounds.minX(), bounds.minY(), bounds.width(), bounds.height());
    cairo_clip(cr);
    cairo_translate(cr, bounds.minX() - contentOffset_.x, bounds.minY() - contentOffset_.y);
    if (failure_ && failureDocument_) {
        failureDocument_->layOut(bounds.size);
        failureDocument_->draw(cr, {contentOffset_.x, contentOffset_.y, bounds.width(), bounds.height()});
    } else if (layout_) {
        // The painted page moves under the view; it is painted again only when laid out again.
        const double scale = layout_->scale;
        for (const auto& [index, band] : bands_) {
            const double top = double(index) * detail::kBandRows / scale;
            const double height = cairo_image_surface_get_height(band.surface.get()) / scale;
            if (top > contentOffset_.y + bounds.height() || top + height < contentOffset_.y) continue;
            cairo_save(cr);
            cairo_translate(cr, 0, top);
            cairo_scale(cr, 1 / scale, 1 / scale);
            cairo_set_source_surface(cr, band.surface.get(), 0, 0);
            cairo_paint(cr);
            cairo_restore(cr);
        }
        if (kept_) {
            cairo_save(cr);
            cairo_translate(cr, 0, keptBottom_);
            restNotice_->layOut({bounds.width(), 0});
            restNotice_->draw(cr, {contentOffset_.x, contentOffset_.y - keptBottom_, bounds.width(), bounds.height()});
            cairo_restore(cr);
        }
    } else if (kept_) {
        restNotice_->layOut({bounds.width(), 0});
        restNotice_->draw(cr, {contentOffset_.x, contentOffset_.y, bounds.width(), bounds.height()});
    }
    cairo_restore(cr);
    followBounds();
}

} // namespace platform::ui
