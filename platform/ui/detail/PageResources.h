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
// and what it was fetching is cancelled. The picture bytes the application
// holds for the page process are bounded in bytes, whatever the page asks
// for: a picture counts from its fetch until the view lets go of it
// (pictureLetGo(): its process took it, or it was dropped), as the largest
// picture it may become while under way and as its own size once heard. A
// picture is fetched only while it fits beside those held; the others wait
// their turn, in the order asked. Main thread only.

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

// How long a picture or a style sheet may take, whole, the largest picture
// and the picture bytes held at once (never fewer than the largest
// picture): the suites shorten them.
struct PageResourceSettings {
    static constexpr size_t kPictureBytesHeld = 2 * WebView::kMaximumPictureBytes;
    double timeoutSeconds = WebView::kMaximumResourceSeconds;
    size_t pictureBytes = WebView::kMaximumPictureBytes;
    size_t pictureBytesHeld = kPictureBytesHeld;
};
PageResourceSettings& pageResourceSettings();

class PageResources {
public:
    using Arrived = std::function<void(PageResource kind, const std::string& url, Data bytes)>;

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
    // The bytes of a picture heard are no longer held: those waiting that now fit are fetched.
    void pictureLetGo(size_t bytes);
    // Picture bytes held now, fetches under way counted as the largest picture.
    size_t pictureBytesHeld() const;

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
    const size_t pictureBytes_, pictureBytesHeldAtMost_;
};

} // namespace platform::ui::detail
