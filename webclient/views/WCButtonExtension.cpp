/*
 * Loads pictures for a button's control states through the shared downloader. The setters all go
 * through load(), which turns the kind of picture and the state into a slot name and hands that
 * slot, together with a setter for the picture, to the slot helpers. The cancel and receipt
 * functions build the same slot name, which is how they find what a setter began. The shared
 * downloader sits behind one lock and is fetched anew for each load or cancel.
 */
#include "webclient/views/WCButtonExtension.h"
#include "platform/foundation/Mutex.h"

#include "webclient/views/WCImageSlotLoading.h"

#include <mutex>

using platform::ui::Button;
using platform::ui::ImagePtr;

namespace {

platform::Mutex buttonDownloaderLock;
// Returns a reference to the stored pointer, so the lock has to be held for as long as the caller
// uses the result, not just for the call.
std::shared_ptr<WCImageDownloader>& buttonDownloader() WT_REQUIRES(buttonDownloaderLock) {
    static std::shared_ptr<WCImageDownloader> downloader;
    return downloader;
}

enum class Kind { Image, Background };

// The prefix keeps the two kinds apart within one state: highlighted gives
// "af_imageDownloadReceipt.highlighted" for the picture and
// "af_backgroundImageDownloadReceipt.highlighted" for the background.
std::string slotFor(Kind kind, unsigned state) {
    return std::string(kind == Kind::Image ? "af_imageDownloadReceipt." : "af_backgroundImageDownloadReceipt.") +
           WCButtonExtension::slotNameForState(state);
}

void load(Kind kind, const std::shared_ptr<Button>& button, unsigned state, const platform::URLRequest& request, const ImagePtr& placeholder,
          WCImageDownloadSuccess success, WCImageDownloadFailure failure) {
    // Uses the caller's exact state, not the slot's name. A combination such as highlighted with
    // selected shares the normal slot, yet its picture is set for that combination.
    auto show = [kind, state](platform::ui::View& view, const ImagePtr& image) {
        // The cast is unchecked; it holds because this setter is handed over together with a
        // Button.
        auto& target = static_cast<Button&>(view);
        if (kind == Kind::Image) {
            target.setImage(image, state);
        } else {
            target.setBackgroundImage(image, state);
        }
    };
    wc_views_detail::loadImageIntoSlot(button, slotFor(kind, state), show, WCButtonExtension::sharedImageDownloader(), request,
                                       placeholder, std::move(success), std::move(failure));
}

} // namespace

const char* WCButtonExtension::slotNameForState(unsigned state) {
    switch (state) {
    case platform::ui::kStateHighlighted: return "highlighted";
    case platform::ui::kStateDisabled: return "disabled";
    case platform::ui::kStateSelected: return "selected";
    default: return "normal";
    }
}

// Hands out a copy of the pointer, so a later replacement doesn't take the downloader away from a
// caller already using it.
std::shared_ptr<WCImageDownloader> WCButtonExtension::sharedImageDownloader() {
    platform::MutexLock lock(buttonDownloaderLock);
    return buttonDownloader() ? buttonDownloader() : WCImageDownloader::defaultInstance();
}

// Null brings the default instance back, since the getter falls back to it.
void WCButtonExtension::setSharedImageDownloader(std::shared_ptr<WCImageDownloader> downloader) {
    platform::MutexLock lock(buttonDownloaderLock);
    buttonDownloader() = std::move(downloader);
}

void WCButtonExtension::setImageForState(const std::shared_ptr<Button>& button, unsigned state, const std::string& url, ImagePtr placeholder) {
    load(Kind::Image, button, state, wc_views_detail::imageRequestForURL(url), placeholder, nullptr, nullptr);
}

void WCButtonExtension::setImageForState(const std::shared_ptr<Button>& button, unsigned state, const platform::URLRequest& request,
                                         ImagePtr placeholder, WCImageDownloadSuccess success, WCImageDownloadFailure failure) {
    load(Kind::Image, button, state, request, placeholder, std::move(success), std::move(failure));
}

void WCButtonExtension::setBackgroundImageForState(const std::shared_ptr<Button>& button, unsigned state, const std::string& url,
                                                   ImagePtr placeholder) {
    load(Kind::Background, button, state, wc_views_detail::imageRequestForURL(url), placeholder, nullptr, nullptr);
}

void WCButtonExtension::setBackgroundImageForState(const std::shared_ptr<Button>& button, unsigned state,
                                                   const platform::URLRequest& request, ImagePtr placeholder,
                                                   WCImageDownloadSuccess success, WCImageDownloadFailure failure) {
    load(Kind::Background, button, state, request, placeholder, std::move(success), std::move(failure));
}

void WCButtonExtension::cancelImageDownloadTaskForState(Button& button, unsigned state) {
    wc_views_detail::cancelSlot(button, slotFor(Kind::Image, state), sharedImageDownloader());
}

void WCButtonExtension::cancelBackgroundImageDownloadTaskForState(Button& button, unsigned state) {
    wc_views_detail::cancelSlot(button, slotFor(Kind::Background, state), sharedImageDownloader());
}

WCImageDownloadReceiptPtr WCButtonExtension::imageDownloadReceiptForState(const Button& button, unsigned state) {
    return wc_views_detail::receiptInSlot(button, slotFor(Kind::Image, state));
}

WCImageDownloadReceiptPtr WCButtonExtension::backgroundImageDownloadReceiptForState(const Button& button, unsigned state) {
    return wc_views_detail::receiptInSlot(button, slotFor(Kind::Background, state));
}
