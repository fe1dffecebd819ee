#include "platform/ui/detail/PageResources.h"

#include "platform/foundation/Mutex.h"
#include "platform/foundation/URL.h"
#include "platform/http/URLSession.h"
#include "platform/runloop/RunLoop.h"
#include "platform/ui/WebView.h"

#include <algorithm>
#include <cctype>
#include <map>

namespace platform::ui::detail {

namespace {

struct Bounds {
    size_t count;
    size_t bytes;
};

Bounds boundsOf(PageResource kind) {
    return kind == PageResource::Picture ? Bounds{WebView::kMaximumPictures, WebView::kMaximumPictureBytes}
                                         : Bounds{WebView::kMaximumStyleSheets, WebView::kMaximumStyleSheetBytes};
}

bool fetchable(const std::string& address) {
    auto url = URL::parse(address);
    if (!url || !url->scheme()) return false;
    std::string scheme = *url->scheme();
    std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return scheme == "http" || scheme == "https";
}

} // namespace

PageResourceSettings& pageResourceSettings() {
    static PageResourceSettings settings;
    return settings;
}

// What the main thread keeps of the fetches under way: the fetcher's
// callback and the kind of each task.
struct PageResources::State {
    Arrived arrived;
    std::map<uint64_t, PageResource> kinds;
    size_t pending[2] = {0, 0};
};

// Collects each body on the session's queue (the HTTP layer holds it to its
// kind's size) and hands it to the main thread.
struct PageResources::Collector : URLSessionDelegate {
    bool answersServerTrust() const override { return false; } // the default evaluation, in the handshake
    std::weak_ptr<State> state;
    platform::Mutex lock;
    std::map<uint64_t, Data> bodies WT_GUARDED_BY(lock);

    void didReceiveData(const SessionPtr&, const TaskPtr& task, const Data& data) override {
        platform::MutexLock guard(lock);
        Data& body = bodies[task->taskIdentifier()];
        body.insert(body.end(), data.begin(), data.end());
    }

    void didCompleteWithError(const SessionPtr&, const TaskPtr& task, const ErrorPtr& error) override {
        Data body;
        {
            platform::MutexLock guard(lock);
            if (auto found = bodies.find(task->taskIdentifier()); found != bodies.end()) {
                body = std::move(found->second);
                bodies.erase(found);
            }
        }
        auto response = task->response();
        if (error || !response || response->statusCode() >= 400) body.clear();
        RunLoop::main()->perform([weak = state, id = task->taskIdentifier(), url = task->originalRequest().url(),
                                  body = std::move(body)] {
            auto state = weak.lock();
            if (!state) return;
            auto found = state->kinds.find(id);
            if (found == state->kinds.end()) return;
            const PageResource kind = found->second;
            state->kinds.erase(found);
            --state->pending[size_t(kind)];
            // A copy: the callback may let go of the fetcher.
            const Arrived arrived = state->arrived;
            if (arrived) arrived(kind, url, body);
        });
    }
};

PageResources::PageResources(Arrived arrived)
    : state_(std::make_shared<State>()), collector_(std::make_shared<Collector>()) {
    state_->arrived = std::move(arrived);
    collector_->state = state_;
}

PageResources::~PageResources() {
    if (session_) session_->invalidateAndCancel();
}

bool PageResources::fetch(PageResource kind, const std::string& url) {
    auto& asked = asked_[size_t(kind)];
    const Bounds bounds = boundsOf(kind);
    if (asked.size() >= bounds.count || !fetchable(url) || !asked.insert(url).second) return false;
    ++state_->pending[size_t(kind)];
    if (kind == PageResource::Picture) {
        waitingPictures_.push_back(url);
        startWaitingPictures();
    } else {
        start(kind, url);
    }
    return true;
}

void PageResources::pictureLetGo() {
    if (picturesHeld_ > 0) --picturesHeld_;
    startWaitingPictures();
}

void PageResources::startWaitingPictures() {
    while (picturesHeld_ < kPicturesAtOnce && !waitingPictures_.empty()) {
        const std::string url = std::move(waitingPictures_.front());
        waitingPictures_.pop_front();
        ++picturesHeld_;
        start(PageResource::Picture, url);
    }
}

void PageResources::start(PageResource kind, const std::string& url) {
    if (!session_) {
        auto configuration = URLSessionConfiguration::defaultConfiguration();
        const double seconds = pageResourceSettings().timeoutSeconds;
        configuration.setTimeoutIntervalForRequest(seconds);
        configuration.setTimeoutIntervalForResource(seconds);
        session_ = URLSession::create(configuration, collector_);
    }
    // The session is the fetcher's own, invalidated only as the fetcher goes: it always makes the task.
    auto task = session_->dataTask(URLRequest(url));
    task->setMaximumResponseBodyBytes(int64_t(boundsOf(kind).bytes));
    state_->kinds.emplace(task->taskIdentifier(), kind);
    task->resume();
}

size_t PageResources::pending(PageResource kind) const { return state_->pending[size_t(kind)]; }

} // namespace platform::ui::detail
