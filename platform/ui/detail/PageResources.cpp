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

size_t mostOf(PageResource kind) {
    return kind == PageResource::Picture ? WebView::kMaximumPictures : WebView::kMaximumStyleSheets;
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
// callbacks, the kind of each task and the picture bytes held.
struct PageResources::State {
    Arrived arrived;
    std::function<void()> roomMade; // the fetcher's own: fetches the pictures that now fit
    struct Fetch {
        PageResource kind;
        size_t counted; // a picture's bytes held for it while under way
    };
    std::map<uint64_t, Fetch> fetches;
    size_t pending[2] = {0, 0};
    size_t pictureBytesHeld = 0;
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
                                  body = std::move(body)]() mutable {
            auto state = weak.lock();
            if (!state) return;
            auto found = state->fetches.find(id);
            if (found == state->fetches.end()) return;
            const State::Fetch fetch = found->second;
            state->fetches.erase(found);
            --state->pending[size_t(fetch.kind)];
            const PageResource kind = fetch.kind;
            if (kind == PageResource::Picture) {
                // Never held past what was counted for it, whatever the transfer let through.
                if (body.size() > fetch.counted) body.clear();
                // Held as what it is now, no longer as what it might have been.
                state->pictureBytesHeld -= fetch.counted - body.size();
                // Before the callback, which may let go of the fetcher.
                state->roomMade();
            }
            // A copy: the callback may let go of the fetcher.
            const Arrived arrived = state->arrived;
            if (arrived) arrived(kind, url, std::move(body));
        });
    }
};

PageResources::PageResources(Arrived arrived)
    : state_(std::make_shared<State>()),
      collector_(std::make_shared<Collector>()),
      pictureBytes_(pageResourceSettings().pictureBytes),
      pictureBytesHeldAtMost_(std::max(pageResourceSettings().pictureBytesHeld, pictureBytes_)) {
    state_->arrived = std::move(arrived);
    state_->roomMade = [this] { startWaitingPictures(); };
    collector_->state = state_;
}

PageResources::~PageResources() {
    if (session_) session_->invalidateAndCancel();
}

bool PageResources::fetch(PageResource kind, const std::string& url) {
    auto& asked = asked_[size_t(kind)];
    if (asked.size() >= mostOf(kind) || !fetchable(url) || !asked.insert(url).second) return false;
    ++state_->pending[size_t(kind)];
    if (kind == PageResource::Picture) {
        waitingPictures_.push_back(url);
        startWaitingPictures();
    } else {
        start(kind, url);
    }
    return true;
}

void PageResources::pictureLetGo(size_t bytes) {
    state_->pictureBytesHeld -= std::min(bytes, state_->pictureBytesHeld);
    startWaitingPictures();
}

size_t PageResources::pictureBytesHeld() const { return state_->pictureBytesHeld; }

// Each counts as the largest picture until it is heard: what is under way
// can never outgrow the bound, whatever the server sends.
void PageResources::startWaitingPictures() {
    while (!waitingPictures_.empty() && state_->pictureBytesHeld + pictureBytes_ <= pictureBytesHeldAtMost_) {
        const std::string url = std::move(waitingPictures_.front());
        waitingPictures_.pop_front();
        state_->pictureBytesHeld += pictureBytes_;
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
    task->setMaximumResponseBodyBytes(
        int64_t(kind == PageResource::Picture ? pictureBytes_ : WebView::kMaximumStyleSheetBytes));
    state_->fetches.emplace(task->taskIdentifier(), State::Fetch{kind, kind == PageResource::Picture ? pictureBytes_ : 0});
    task->resume();
}

size_t PageResources::pending(PageResource kind) const { return state_->pending[size_t(kind)]; }

} // namespace platform::ui::detail
