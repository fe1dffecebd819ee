/*
 * Loads web view pages through an HTTP session manager. Both loadRequest overloads end in load(),
 * differing in the transform they pass, which turns the fetched body into the bytes to show and
 * the name of their encoding. The manager, the serializer and the current task are attachments on
 * the view, so each view carries its own settings and load() can find the task it has to replace.
 */
#include "webclient/views/WCWebViewExtension.h"

#include "platform/foundation/TextEncoding.h"

using platform::Data;
using platform::ui::WebView;

namespace {

// Attachments are read back with unchecked casts, so each slot must hold only the type its
// accessor casts to.
constexpr const char* kTaskSlot = "af_URLSessionTask";
constexpr const char* kManagerSlot = "sessionManager";
constexpr const char* kSerializerSlot = "responseSerializer";

// The manager is fully configured inside the initializer, which the language runs once even with
// concurrent first calls, so no caller sees it without its serializers.
const std::shared_ptr<WCHTTPSessionManager>& defaultSessionManager() {
    // Never destroyed: read on any thread until the process ends.
    static const auto* manager = new std::shared_ptr<WCHTTPSessionManager>([] {
        auto made = WCHTTPSessionManager::create(std::nullopt, platform::URLSessionConfiguration::defaultConfiguration());
        made->setRequestSerializer(WCHTTPRequestSerializer::serializer());
        made->setResponseSerializer(WCHTTPResponseSerializer::serializer());
        return made;
    }());
    return *manager;
}

// An empty encoding name from transform means that textEncodingName applies.
void load(const std::shared_ptr<WebView>& view, const platform::URLRequest& request, const std::string& MIMEType,
          const std::string& textEncodingName, std::shared_ptr<platform::Progress>* progress,
          std::function<std::pair<Data, std::string>(const std::shared_ptr<const platform::HTTPURLResponse>&, const Data&)> transform,
          WCWebViewExtension::Failure failure) {
    if (!view) return;
    if (auto previous = WCWebViewExtension::URLSessionTask(*view)) {
        // The slot is not cleared when a load ends, so the previous task may already be finished;
        // only a running or suspended one is cancelled.
        const auto state = previous->state();
        if (state == platform::URLSessionTaskState::Running || state == platform::URLSessionTaskState::Suspended) previous->cancel();
    }
    // Cleared before the new task is made, so if none can be created the view does not keep the
    // old one.
    view->setAttachment(kTaskSlot, nullptr);

    // Chosen once per load: a manager set afterwards applies from the next load.
    const auto manager = WCWebViewExtension::sessionManager(*view);
    // The view holds the task through its slot, so the success callback holds the view weakly. If
    // the view has gone by then, neither transform nor the caller's success callback runs.
    std::weak_ptr<WebView> weakView = view;
    auto task = manager->dataTaskWithHTTPMethod(
        "GET", request.url(), platform::Value(), nullptr, nullptr,
        [weakView, MIMEType, textEncodingName, transform](const WCHTTPSessionManager::TaskPtr& task, const platform::Value& object) {
            auto view = weakView.lock();
            if (!view) return;
            // A result that is not raw data gives a null pointer here, and transform then receives
            // an empty body.
            const Data* body = object.asData();
            auto [shown, encoding] = transform(task->response(), body ? *body : Data());
            // The delegate hears the end once the page is shown (or refused).
            view->loadFetchedData(shown, MIMEType, encoding.empty() ? textEncodingName : encoding,
                                  task->currentRequest().url());
        },
        [failure](const WCHTTPSessionManager::TaskPtr&, const platform::ErrorPtr& error) {
            if (failure) failure(error);
        });
    if (!task) return; // the failure callback has the reason
    // A page larger than the view shows is refused rather than held.
    task->setMaximumResponseBodyBytes(int64_t(WebView::kMaximumPageBytes));
    // The task is stored, and its size limit and progress set up, before resume() lets it run.
    view->setAttachment(kTaskSlot, task);
    // Written only once a task exists; on the earlier returns the caller's pointer is left
    // untouched.
    if (progress) *progress = manager->downloadProgressForTask(task);
    task->resume();
    if (auto delegate = view->delegate()) delegate->didStartLoad(*view);
}

} // namespace

std::shared_ptr<WCHTTPSessionManager> WCWebViewExtension::sessionManager(const WebView& view) {
    auto own = std::static_pointer_cast<WCHTTPSessionManager>(view.attachment(kManagerSlot));
    return own ? own : defaultSessionManager();
}

void WCWebViewExtension::setSessionManager(WebView& view, std::shared_ptr<WCHTTPSessionManager> manager) {
    // Setting null brings back the shared default, since sessionManager() falls back when the slot
    // is empty.
    view.setAttachment(kManagerSlot, std::move(manager));
}

std::shared_ptr<WCHTTPResponseSerializer> WCWebViewExtension::responseSerializer(const WebView& view) {
    // Never destroyed: read on any thread until the process ends.
    static const auto* plain = new auto(WCHTTPResponseSerializer::serializer());
    // As with the manager, an empty slot falls back to the shared plain serializer.
    auto own = std::static_pointer_cast<WCHTTPResponseSerializer>(view.attachment(kSerializerSlot));
    return own ? own : *plain;
}

void WCWebViewExtension::setResponseSerializer(WebView& view, std::shared_ptr<WCHTTPResponseSerializer> serializer) {
    view.setAttachment(kSerializerSlot, std::move(serializer));
}

// Null before the first load or when the last one could not create its task; otherwise the latest
// task, even after it has ended.
std::shared_ptr<platform::URLSessionTask> WCWebViewExtension::URLSessionTask(const WebView& view) {
    return std::static_pointer_cast<platform::URLSessionTask>(view.attachment(kTaskSlot));
}

void WCWebViewExtension::loadRequest(const std::shared_ptr<WebView>& view, const platform::URLRequest& request, const std::string& MIMEType,
                                     const std::string& textEncodingName, std::shared_ptr<platform::Progress>* progress,
                                     DataSuccess success, Failure failure) {
    load(view, request, MIMEType, textEncodingName, progress,
         [success](const auto& response, const Data& data) {
             // Without a success callback the bytes pass through unchanged. The empty name makes
             // load() use the caller's textEncodingName.
             return std::pair<Data, std::string>(success ? success(response, data) : data, {});
         },
         std::move(failure));
}

void WCWebViewExtension::loadRequest(const std::shared_ptr<WebView>& view, const platform::URLRequest& request,
                                     std::shared_ptr<platform::Progress>* progress, TextSuccess success, Failure failure) {
    load(view, request, {}, {}, progress,
         [success](const std::shared_ptr<const platform::HTTPURLResponse>& response, const Data& data) {
             // The response's encoding is used only if the platform knows it, so a missing or
             // unknown name means decoding as UTF-8.
             std::string encoding = "UTF-8";
             if (response && response->textEncodingName() && platform::TextEncoding::isKnown(*response->textEncodingName())) {
                 encoding = *response->textEncodingName();
             }
             const auto text = platform::TextEncoding::decode(data, encoding);
             // The success callback is skipped in this case, as there is no text to give it.
             if (!text) return std::pair<Data, std::string>(data, encoding); // not text in its encoding: shown as it came
             const std::string shown = success ? success(response, *text) : *text;
             // Shown in the page's own encoding, and the view is told which it is.
             if (auto encoded = platform::TextEncoding::encode(shown, encoding)) return std::pair<Data, std::string>(*encoded, encoding);
             // The rewritten text may hold characters the page's encoding lacks. If a page in
             // ISO-8859-1 gains a euro sign and encode() returns nothing, the text goes out as
             // UTF-8 and is labelled so, keeping bytes and name in agreement.
             return std::pair<Data, std::string>(platform::dataFromString(shown), std::string("UTF-8"));
         },
         std::move(failure));
}
