#include "platform/ui/WebView.h"

#include "platform/foundation/TextEncoding.h"
#include "platform/foundation/URL.h"

#include "platform/http/URLError.h"
#include "platform/http/URLSession.h"
#include "platform/runloop/RunLoop.h"
#include "platform/ui/GraphicsContext.h"
#include "platform/ui/detail/Html.h"

#include <algorithm>
#include <mutex>
#include <regex>

namespace platform::ui {

// Collects one page on the session's queue and hands it to the main thread.
struct WebView::Loader : URLSessionDelegate {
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

    void didCompleteWithError(const SessionPtr&, const TaskPtr& task, const ErrorPtr& error) override {
        Data page;
        bool refused = false;
        {
            std::lock_guard guard(lock);
            page = std::move(body);
            refused = tooLarge;
        }
        ErrorPtr failure = error;
        if (refused)
            failure = Error::withDescription("WebViewErrorDomain", 1, "The page is larger than the web view accepts");
        auto response = task->response();
        if (!failure && response && response->statusCode() >= 400)
            failure = Error::withDescription("WebViewErrorDomain", response->statusCode(),
                                             "The server answered with status " + std::to_string(response->statusCode()));
        const std::string mime = response && response->mimeType() ? *response->mimeType() : "text/html";
        const std::string encoding = response && response->textEncodingName() ? *response->textEncodingName() : "";
        RunLoop::main()->perform([weak = view, task, page = std::move(page), mime, encoding, failure] {
            if (auto self = std::static_pointer_cast<WebView>(weak.lock())) self->finished(task, page, mime, encoding, failure);
        });
    }
};

WebView::WebView(const Rect& frame) : View(frame) { setBackgroundColor(Color::whiteColor()); }

WebView::~WebView() {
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
        if (auto delegate = delegate_.lock()) delegate->didFailLoad(*this, error);
        return;
    }
    loadData(body, mimeType, encoding, request_.url());
    if (auto delegate = delegate_.lock()) delegate->didFinishLoad(*this);
}

void WebView::loadHTMLString(const std::string& html, const std::string& baseURL) {
    loadData(Data(html.begin(), html.end()), "text/html", "utf-8", baseURL);
}

void WebView::loadData(const Data& data, const std::string& mimeType, const std::string& textEncodingName, const std::string& baseURL) {
    if (request_.url() != baseURL) request_ = URLRequest(baseURL);
    const Data shown(data.begin(), data.begin() + std::min(data.size(), kMaximumPageBytes));
    std::optional<std::string> decoded;
    if (!textEncodingName.empty() && TextEncoding::isKnown(textEncodingName)) decoded = TextEncoding::decode(shown, textEncodingName);
    const std::string content = decoded ? std::move(*decoded) : std::string(shown.begin(), shown.end());
    if (mimeType.empty() || mimeType == "text/html") {
        html_ = content;
        text_ = detail::visibleText(html_);
    } else if (mimeType.starts_with("text/")) {
        html_.clear();
        text_ = content;
    } else {
        html_.clear();
        text_.clear();
    }
    setNeedsDisplay();
}

std::string WebView::stringByEvaluatingJavaScript(const std::string& script) const {
    static const std::regex kAttributeOfElement(
        R"(\s*document\.getElementsByTagName\(\s*['"]([A-Za-z][A-Za-z0-9-]*)['"]\s*\)\s*\[\s*(\d{1,6})\s*\]\s*\.getAttribute\(\s*['"]([A-Za-z][A-Za-z0-9:_-]*)['"]\s*\)\s*;?\s*)");
    std::smatch match;
    if (!std::regex_match(script, match, kAttributeOfElement)) return {};
    return detail::elementAttribute(html_, match[1], std::stoul(match[2]), match[3]).value_or("");
}

void WebView::draw(GraphicsContext& context, const Rect& bounds) {
    // A page reads from the top: the text gets only the height it needs.
    Rect area = bounds.insetBy(8, 8);
    area.size.height = std::min(area.size.height, measureText(text_, font_, area.size.width).height);
    context.drawText(text_, area, font_, Color::black(), TextAlignment::Left, 0, LineBreakMode::WordWrap);
}

} // namespace platform::ui
