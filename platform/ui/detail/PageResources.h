#pragma once
// What a page names beside its text, fetched for the web view that shows it
// over the platform's HTTP layer: its pictures and its style sheets, from
// http and https addresses only, each kind within its bounds: how many a
// page (WebView::kMaximumPictures, kMaximumStyleSheets), how large each
// (kMaximumPictureBytes, kMaximumStyleSheetBytes) and how long each may take
// (kMaximumResourceSeconds, as pageResourceSettings() holds it). Each address is fetched once; what arrives is
// heard on the main run loop, once for each address fetched: its bytes, or
// none when it could not be had (a failed transfer, a status of 400 or more,
// past its size or its time). Nothing is heard once the fetcher is gone,
// and what it was fetching is cancelled. Pictures are fetched at most
// kPicturesAtOnce at a time, each counted from its fetch until the view lets
// go of it (pictureLetGo(): its bytes were taken by the page process, or
// dropped): the others wait their turn, so that a page of many pictures
// never has more than a few of them held in the application while its page
// process reads them one by one. Main thread only.

#include "platform/foundation/Data.h"
#include "platform/ui/WebView.h"

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <set>
#include <string>

namespace platform {
class URLSession;
}

namespace platform::ui::detail {

enum class PageResource { Picture, StyleSheet };

// How long a picture or a style sheet may take, whole: the suites shorten it.
struct PageResourceSettings {
    double timeoutSeconds = WebView::kMaximumResourceSeconds;
};
PageResourceSettings& pageResourceSettings();

class PageResources {
public:
    using Arrived = std::function<void(PageResource kind, const std::string& url, const Data& bytes)>;

    static constexpr size_t kPicturesAtOnce = 4;

    explicit PageResources(Arrived arrived);
    ~PageResources();
    PageResources(const PageResources&) = delete;
    PageResources& operator=(const PageResources&) = delete;

    // Starts fetching `url` (a picture in its turn) unless it was asked for
    // before, is no http or https address, or its kind already has as many
    // as it may; true when started or waiting its turn.
    bool fetch(PageResource kind, const std::string& url);
    // Fetches of a kind asked for and not heard yet, waiting ones too.
    size_t pending(PageResource kind) const;
    // A picture heard is no longer held: the next one waiting is fetched.
    void pictureLetGo();

private:
    void start(PageResource kind, const std::string& url);
    void startWaitingPictures();

    struct Collector;
    struct State;
    std::shared_ptr<State> state_;
    std::shared_ptr<Collector> collector_;
    std::shared_ptr<URLSession> session_;
    std::set<std::string> asked_[2];
    std::deque<std::string> waitingPictures_;
    size_t picturesHeld_ = 0; // fetched, or heard and not yet let go of
};

} // namespace platform::ui::detail
