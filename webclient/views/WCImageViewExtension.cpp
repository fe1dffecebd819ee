/*
 * Gives image views loading by URL by binding the shared slot logic to one slot name and to a
 * function that sets the view's image. The calls that load or cancel look up the downloader at
 * that moment, under a lock, and fall back to the default instance when none has been set.
 */
#include "webclient/views/WCImageViewExtension.h"
#include "platform/foundation/Mutex.h"

#include "webclient/views/WCImageSlotLoading.h"

#include <mutex>

using platform::ui::ImagePtr;
using platform::ui::ImageView;

namespace {
platform::Mutex imageViewDownloaderLock;
// Returns a reference to the shared pointer itself, so the lock must stay held while the result is
// read or assigned.
std::shared_ptr<WCImageDownloader>& imageViewDownloader() WT_REQUIRES(imageViewDownloaderLock) {
    static std::shared_ptr<WCImageDownloader> downloader;
    return downloader;
}
// The cast is unchecked; it holds because the loading call in this file accepts only image views.
void showImage(platform::ui::View& view, const ImagePtr& image) { static_cast<ImageView&>(view).setImage(image); }
} // namespace

std::shared_ptr<WCImageDownloader> WCImageViewExtension::sharedImageDownloader() {
    platform::MutexLock lock(imageViewDownloaderLock);
    return imageViewDownloader() ? imageViewDownloader() : WCImageDownloader::defaultInstance();
}

void WCImageViewExtension::setSharedImageDownloader(std::shared_ptr<WCImageDownloader> downloader) {
    platform::MutexLock lock(imageViewDownloaderLock);
    // Setting null brings back the default instance.
    imageViewDownloader() = std::move(downloader);
}

void WCImageViewExtension::setImageWithURL(const std::shared_ptr<ImageView>& view, const std::string& url, ImagePtr placeholder) {
    // Without a success callback, the loader puts the picture into the view itself.
    setImageWithURLRequest(view, wc_views_detail::imageRequestForURL(url), std::move(placeholder), nullptr, nullptr);
}

void WCImageViewExtension::setImageWithURLRequest(const std::shared_ptr<ImageView>& view, const platform::URLRequest& request,
                                                  ImagePtr placeholder, WCImageDownloadSuccess success, WCImageDownloadFailure failure) {
    wc_views_detail::loadImageIntoSlot(view, kReceiptSlot, showImage, sharedImageDownloader(), request, placeholder, std::move(success),
                                       std::move(failure));
}

void WCImageViewExtension::cancelImageDownloadTask(ImageView& view) {
    wc_views_detail::cancelSlot(view, kReceiptSlot, sharedImageDownloader());
}

WCImageDownloadReceiptPtr WCImageViewExtension::activeImageDownloadReceipt(const ImageView& view) {
    return wc_views_detail::receiptInSlot(view, kReceiptSlot);
}
