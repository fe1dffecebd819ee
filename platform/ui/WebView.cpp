#include "platform/ui/WebView.h"

#include "platform/foundation/TextEncoding.h"
#include "platform/foundation/URL.h"

#include "platform/http/URLError.h"
#include "platform/http/URLSession.h"
#include "platform/runloop/RunLoop.h"
#include "platform/ui/GraphicsContext.h"
#include "platform/ui/detail/Html.h"
#include "platform/ui/detail/HtmlDocument.h"
#include "platform/ui/detail/PageCost.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <regex>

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
    };
    return Error::withDescription(WebView::kErrorDomain, int(why), detail::localized(kReasons.at(why)));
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

// The first bound the text of a page passes, before anything is built of it.
std::optional<WebViewRefusal> refusalOfText(const std::string& html) {
    const detail::PageLimits limits{WebView::kMaximumNesting,    WebView::kMaximumParts,
                                    WebView::kMaximumElements,   WebView::kMaximumWordBytes,
                                    WebView::kMaximumStyleRules, WebView::kMaximumStyleMatches,
                                    WebView::kMaximumTableCells};
    const detail::PageCost cost = detail::pageCost(html, limits);
    if (cost.nesting > limits.nesting) return WebViewRefusal::NestedTooDeeply;
    if (cost.parts > limits.parts || cost.elements > limits.elements) return WebViewRefusal::TooManyParts;
    if (cost.longestWord > limits.wordBytes) return WebViewRefusal::WordTooLong;
    if (cost.styleRules > limits.styleRules || cost.styleMatches > limits.styleMatches)
        return WebViewRefusal::TooManyStyleRules;
    if (cost.tableCells > limits.tableCells) return WebViewRefusal::TableTooLarge;
    return std::nullopt;
}

// The first bound the styled tree passes, before it is laid out.
std::optional<WebViewRefusal> refusalOfLayout(const detail::HtmlDocument& document) {
    const detail::LayoutLoad load = document.layoutLoad(WebView::kMaximumLayoutPasses + 1);
    if (load.tableNesting > WebView::kMaximumTableNesting) return WebViewRefusal::TablesNestedTooDeeply;
    if (load.floats > WebView::kMaximumFloats) return WebViewRefusal::TooManyFloats;
    if (load.passes > WebView::kMaximumLayoutPasses) return WebViewRefusal::TooMuchLayout;
    return std::nullopt;
}

} // namespace

// Collects one page on the session's queue and hands it to the main thread.
struct WebView::Loader : URLSessionDelegate {
    bool answersServerTrust() const override { return false; } // the default evaluation, in the handshake
    std::weak_ptr<View> view;
    std::mutex lock;
    Data body;
    bool tooLarge = false;

    void didReceiveData(const SessionPtr&, const TaskPtr& task, const Data& data) override {
        std::lock_guard guard(lock);
        if (tooLarge) return;
        if (body.size() + data.size() > kMaximumPageBytes) {
            tooLarge = true;
            body.clear();
            task->cancel();
            return;
        }
        body.insert(body.end(), data.begin(), data.end());
    }

    // The failure is worded on the main thread, where the program's strings are read.
    void didCompleteWithError(const SessionPtr&, const TaskPtr& task, const ErrorPtr& error) override {
        Data page;
        bool refused = false;
        {
            std::lock_guard guard(lock);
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

// Collects the pictures of one page, each up to kMaximumPictureBytes, and
// hands each to the main thread (empty when it could not be had).
struct WebView::PictureLoader : URLSessionDelegate {
    bool answersServerTrust() const override { return false; } // the default evaluation, in the handshake
    std::weak_ptr<View> view;
    uint64_t generation = 0;
    std::mutex lock;
    std::map<uint64_t, Data> bodies;

    void didReceiveData(const SessionPtr&, const TaskPtr& task, const Data& data) override {
        std::lock_guard guard(lock);
        Data& body = bodies[task->taskIdentifier()];
        if (body.size() + data.size() > kMaximumPictureBytes) {
            body.clear();
            task->cancel();
            return;
        }
        body.insert(body.end(), data.begin(), data.end());
    }

    void didCompleteWithError(const SessionPtr&, const TaskPtr& task, const ErrorPtr& error) override {
        Data picture;
        {
            std::lock_guard guard(lock);
            if (auto found = bodies.find(task->taskIdentifier()); found != bodies.end()) {
                picture = std::move(found->second);
                bodies.erase(found);
            }
        }
        auto response = task->response();
        if (error || !response || response->statusCode() >= 400) picture.clear();
        RunLoop::main()->perform([weak = view, generation = generation, url = task->originalRequest().url(),
                                  picture = std::move(picture)] {
            if (auto self = std::static_pointer_cast<WebView>(weak.lock())) self->pictureArrived(generation, url, picture);
        });
    }
};

namespace {
// All the pictures of one page together stay below this many pixels once decoded.
constexpr size_t kMaximumPagePixels = 16u << 20;

bool fetchable(const std::string& address) {
    auto url = URL::parse(address);
    if (!url || !url->scheme()) return false;
    std::string scheme = *url->scheme();
    std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](unsigned char c) { return std::tolower(c); });
    return scheme == "http" || scheme == "https";
}
} // namespace

void WebView::setStringLookup(StringLookup lookup) { detail::setStringLookup(std::move(lookup)); }

WebView::WebView(const Rect& frame) : View(frame) { setBackgroundColor(Color::whiteColor()); }

WebView::~WebView() {
    if (task_) task_->cancel();
    if (session_) session_->finishTasksAndInvalidate();
    stopPictures();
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
    for (const auto& href : detail::elementAttributes(html_, "a", "href", kMaximumLinks))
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
    auto loader = std::make_shared<Loader>();
    loader->view = shared_from_this();
    session_ = URLSession::create(URLSessionConfiguration::defaultConfiguration(), loader);
    task_ = session_->dataTask(request);
    if (!task_) return false;
    task_->resume();
    if (auto delegate = delegate_.lock()) delegate->didStartLoad(*this);
    return true;
}

bool WebView::reload() { return load(request_, WebNavigationType::Reload); }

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
    if (error) {
        html_.clear();
        text_.clear();
        show({});
        showFailure(error);
        if (auto delegate = delegate_.lock()) delegate->didFailLoad(*this, failure_);
        return;
    }
    loadData(body, mimeType, encoding, request_.url());
    if (auto delegate = delegate_.lock()) {
        if (failure_) delegate->didFailLoad(*this, failure_);
        else delegate->didFinishLoad(*this);
    }
}

void WebView::loadHTMLString(const std::string& html, const std::string& baseURL) {
    loadData(Data(html.begin(), html.end()), "text/html", "utf-8", baseURL);
}

void WebView::loadData(const Data& data, const std::string& mimeType, const std::string& textEncodingName, const std::string& baseURL) {
    if (request_.url() != baseURL) request_ = URLRequest(baseURL);
    html_.clear();
    text_.clear();
    std::optional<std::string> decoded;
    if (data.size() <= kMaximumPageBytes && !textEncodingName.empty() && TextEncoding::isKnown(textEncodingName))
        decoded = TextEncoding::decode(data, textEncodingName);
    std::string content = decoded ? std::move(*decoded) : std::string(data.begin(), data.end());
    if (data.size() > kMaximumPageBytes || content.size() > kMaximumPageBytes) {
        show({});
        showFailure(refusal(WebViewRefusal::TooLarge));
    } else if (mimeType.empty() || mimeType == "text/html") {
        if (show(content)) {
            text_ = detail::visibleText(content);
            html_ = std::move(content);
        }
    } else if (mimeType.starts_with("text/")) {
        if (show("<pre style=\"white-space: pre-wrap\">" + detail::escapeHtml(content) + "</pre>")) text_ = std::move(content);
    } else {
        show({});
    }
}

bool WebView::show(const std::string& html) {
    stopPictures();
    failure_.reset();
    message_.clear();
    contentOffset_ = {};
    const uint64_t generation = ++generation_;
    document_.reset();
    setNeedsDisplay();
    if (html.empty()) return true;
    if (auto why = refusalOfText(html)) {
        showFailure(refusal(*why));
        return false;
    }
    document_ = std::make_unique<detail::HtmlDocument>(html, request_.url(), [this, generation](const std::string& url) {
        if (generation == generation_) requestPicture(url);
    });
    if (auto why = refusalOfLayout(*document_)) {
        showFailure(refusal(*why));
        return false;
    }
    return true;
}

void WebView::showFailure(const ErrorPtr& error) {
    stopPictures();
    ++generation_; // pictures the refused page asked for are no longer wanted
    const std::string reason = reasonOf(*error);
    failure_ = describedAs(error, reason);
    message_ = detail::failurePage(reason);
    document_ = std::make_unique<detail::HtmlDocument>(message_, request_.url(), nullptr);
    setNeedsDisplay();
}

std::string WebView::shownText() const { return failure_ ? detail::visibleText(message_) : text_; }

void WebView::requestPicture(const std::string& url) {
    if (picturesRequested_ >= kMaximumPictures || !fetchable(url)) return;
    ++picturesRequested_;
    if (!pictureSession_) {
        pictureLoader_ = std::make_shared<PictureLoader>();
        pictureLoader_->view = weak_from_this();
        pictureLoader_->generation = generation_;
        pictureSession_ = URLSession::create(URLSessionConfiguration::defaultConfiguration(), pictureLoader_);
    }
    if (auto task = pictureSession_->dataTask(URLRequest(url))) task->resume();
}

void WebView::pictureArrived(uint64_t generation, const std::string& url, const Data& bytes) {
    if (generation != generation_ || !document_ || bytes.empty()) return;
    auto picture = Image::fromEncoded(bytes);
    if (!picture || !picture->pixels()) return;
    const size_t pixels = size_t(picture->pixels()->width) * size_t(picture->pixels()->height);
    if (pixelsAccepted_ + pixels > kMaximumPagePixels) return;
    pixelsAccepted_ += pixels;
    document_->setPicture(url, picture);
    setNeedsDisplay();
}

void WebView::stopPictures() {
    if (pictureSession_) pictureSession_->invalidateAndCancel();
    pictureSession_.reset();
    pictureLoader_.reset();
    picturesRequested_ = 0;
    pixelsAccepted_ = 0;
}

Size WebView::contentSize() {
    if (!document_) return {};
    return document_->layOut(bounds().size);
}

void WebView::setContentOffset(Point offset) {
    const Size content = contentSize(), view = bounds().size;
    const Point kept{std::clamp(offset.x, 0.0, std::max(0.0, content.width - view.width)),
                     std::clamp(offset.y, 0.0, std::max(0.0, content.height - view.height))};
    if (kept.x == contentOffset_.x && kept.y == contentOffset_.y) return;
    contentOffset_ = kept;
    setNeedsDisplay();
}

bool WebView::tapAt(Point point) {
    if (!document_) return false;
    contentSize(); // laid out for the view as it is now
    const auto href = document_->linkAt({point.x + contentOffset_.x, point.y + contentOffset_.y});
    if (!href) return false;
    if (failure_) return *href == detail::kRetryLink && reload();
    followLink(*href);
    return true;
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

std::string WebView::stringByEvaluatingJavaScript(const std::string& script) const {
    static const std::regex kAttributeOfElement(
        R"(\s*document\.getElementsByTagName\(\s*['"]([A-Za-z][A-Za-z0-9-]*)['"]\s*\)\s*\[\s*(\d{1,6})\s*\]\s*\.getAttribute\(\s*['"]([A-Za-z][A-Za-z0-9:_-]*)['"]\s*\)\s*;?\s*)");
    std::smatch match;
    if (!std::regex_match(script, match, kAttributeOfElement)) return {};
    return detail::elementAttribute(html_, match[1], std::stoul(match[2]), match[3]).value_or("");
}

void WebView::draw(GraphicsContext& context, const Rect& bounds) {
    if (!document_) return;
    document_->layOut(bounds.size);
    auto* cr = static_cast<cairo_t*>(context.nativeForDrawing());
    cairo_save(cr);
    cairo_rectangle(cr, bounds.minX(), bounds.minY(), bounds.width(), bounds.height());
    cairo_clip(cr);
    cairo_translate(cr, bounds.minX() - contentOffset_.x, bounds.minY() - contentOffset_.y);
    document_->draw(cr, {contentOffset_.x, contentOffset_.y, bounds.width(), bounds.height()});
    cairo_restore(cr);
}

} // namespace platform::ui
