#pragma once
// Web views that load their page through the HTTP client: a GET of the
// request's URL (only the URL is used) by the view's session manager, or a
// shared one with plain serializers; the caller may rewrite what is shown.
// A new load cancels the view's previous one; the view's delegate hears the
// start and, on success, the finish; a failure reaches only the failure
// callback. Pages are held to the web view's own limit.

#include "platform/ui/WebView.h"
#include "webclient/WCHTTPSessionManager.h"

#include <functional>
#include <memory>
#include <string>

struct WCWebViewExtension {
    using DataSuccess = std::function<platform::Data(const std::shared_ptr<const platform::HTTPURLResponse>& response,
                                                     const platform::Data& data)>;
    using TextSuccess = std::function<std::string(const std::shared_ptr<const platform::HTTPURLResponse>& response,
                                                  const std::string& text)>;
    using Failure = std::function<void(const platform::ErrorPtr& error)>;

    // The view's own manager, else the shared default.
    static std::shared_ptr<WCHTTPSessionManager> sessionManager(const platform::ui::WebView& view);
    static void setSessionManager(platform::ui::WebView& view, std::shared_ptr<WCHTTPSessionManager> manager);
    // Kept for callers; loading decodes with the session manager's serializer.
    static std::shared_ptr<WCHTTPResponseSerializer> responseSerializer(const platform::ui::WebView& view);
    static void setResponseSerializer(platform::ui::WebView& view, std::shared_ptr<WCHTTPResponseSerializer> serializer);

    // The page as text (UTF-8 unless the response names an encoding this
    // platform knows); the text the success callback returns is shown.
    static void loadRequest(const std::shared_ptr<platform::ui::WebView>& view, const platform::URLRequest& request,
                            std::shared_ptr<platform::Progress>* progress, TextSuccess success, Failure failure);
    // The page as bytes of the given type and encoding; the bytes the success callback returns are shown.
    static void loadRequest(const std::shared_ptr<platform::ui::WebView>& view, const platform::URLRequest& request,
                            const std::string& MIMEType, const std::string& textEncodingName,
                            std::shared_ptr<platform::Progress>* progress, DataSuccess success, Failure failure);

    static std::shared_ptr<platform::URLSessionTask> URLSessionTask(const platform::ui::WebView& view);
};
