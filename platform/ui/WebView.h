#pragma once
// A web view: loads a page over the platform's HTTP layer and shows its
// text (no layout engine: headings, paragraphs and line breaks become lines).
// The delegate may refuse a load, and hears its start, its end and its
// failure. Scripts are not run; stringByEvaluatingJavaScript answers the one
// kind of expression pages are asked here,
//     document.getElementsByTagName('<tag>')[<n>].getAttribute('<name>');
// and the empty string for anything else. Pages are held in memory up to
// kMaximumPageBytes; a larger one fails to load. Links are not drawn where
// they could be touched: links() lists them and followLink() follows one as
// a tap on it would (the delegate hears it as a clicked link).

#include "platform/foundation/Data.h"
#include "platform/foundation/Error.h"
#include "platform/http/URLRequest.h"
#include "platform/ui/Font.h"
#include "platform/ui/View.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {
class URLSession;
class URLSessionTask;
}

namespace platform::ui {

class WebView;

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
    static constexpr size_t kMaximumPageBytes = 4 << 20;
    static constexpr size_t kMaximumLinks = 1000;

    explicit WebView(const Rect& frame = {});
    ~WebView() override;
    std::string className() const override { return "WebView"; }

    void setDelegate(std::weak_ptr<WebViewDelegate> delegate) { delegate_ = std::move(delegate); }
    std::shared_ptr<WebViewDelegate> delegate() const { return delegate_.lock(); }
    void loadRequest(const URLRequest& request);
    // The page's links (the href of each <a>, at most kMaximumLinks), resolved
    // against the page's address; those that are no URL are left out.
    std::vector<std::string> links() const;
    // Resolves `href` against the page's address, offers it to the delegate as
    // a clicked link and loads it unless refused. False when it is no URL or refused.
    bool followLink(const std::string& href);
    void loadHTMLString(const std::string& html, const std::string& baseURL);
    // Shows data of a MIME type (text of any kind is shown as text, HTML as its text),
    // read in the named text encoding (UTF-8 when none is named or it is unknown).
    void loadData(const Data& data, const std::string& mimeType, const std::string& textEncodingName,
                  const std::string& baseURL);
    void stopLoading();
    bool isLoading() const { return task_ != nullptr; }
    const URLRequest& request() const { return request_; }

    // The page as loaded, and the text shown.
    const std::string& html() const { return html_; }
    const std::string& pageText() const { return text_; }
    std::string stringByEvaluatingJavaScript(const std::string& script) const;

    void draw(GraphicsContext& context, const Rect& bounds) override;

private:
    struct Loader;
    bool load(const URLRequest& request, WebNavigationType navigationType);
    std::optional<std::string> resolve(const std::string& href) const;
    void finished(const std::shared_ptr<URLSessionTask>& task, const Data& body, const std::string& mimeType,
                  const std::string& encoding, const ErrorPtr& error);

    std::weak_ptr<WebViewDelegate> delegate_;
    URLRequest request_;
    std::shared_ptr<URLSession> session_;
    std::shared_ptr<URLSessionTask> task_;
    std::string html_;
    std::string text_;
    Font font_ = Font::system(14);
};

} // namespace platform::ui
