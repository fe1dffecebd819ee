/*
 * Loads a picture for a named slot on a view and makes sure that only the latest request for that
 * slot delivers. The slot holds a receipt whose ID identifies the current download; starting
 * another load cancels and replaces it, and a finishing download compares its own ID with the one
 * stored before touching the view. Cached pictures are delivered within the call, without a
 * download.
 */
#include "webclient/views/WCImageSlotLoading.h"

namespace wc_views_detail {

using platform::ui::ImagePtr;
using platform::ui::View;

WCImageDownloadReceiptPtr receiptInSlot(const View& view, const std::string& slot) {
    // The cast is unchecked, so a slot name used here must hold nothing but receipts.
    return std::static_pointer_cast<const WCImageDownloadReceipt>(view.attachment(slot));
}

void setReceiptInSlot(View& view, const std::string& slot, WCImageDownloadReceiptPtr receipt) {
    view.setAttachment(slot, std::const_pointer_cast<WCImageDownloadReceipt>(std::move(receipt)));
}

bool slotIsLoadingURL(const View& view, const std::string& slot, const platform::URLRequest& request) {
    const auto receipt = receiptInSlot(view, slot);
    // Only the URL is compared, not headers or other request settings. A receipt without a task
    // counts as not loading.
    return receipt && receipt->task && receipt->task->originalRequest().url() == request.url();
}

void cancelSlot(View& view, const std::string& slot, const std::shared_ptr<WCImageDownloader>& downloader) {
    if (const auto receipt = receiptInSlot(view, slot)) {
        if (downloader) downloader->cancelTask(receipt);
        // The slot is cleared even without a downloader, so a late result no longer finds its
        // receipt.
        setReceiptInSlot(view, slot, nullptr);
    }
}

platform::URLRequest imageRequestForURL(const std::string& url) {
    platform::URLRequest request(url);
    request.addValue("image/*", "Accept");
    return request;
}

void loadImageIntoSlot(const std::shared_ptr<View>& view, const std::string& slot, const ShowImage& show,
                       const std::shared_ptr<WCImageDownloader>& downloader, const platform::URLRequest& request,
                       const ImagePtr& placeholder, WCImageDownloadSuccess success, WCImageDownloadFailure failure) {
    if (!view || !downloader) return;
    if (request.url().empty()) {
        // Nothing to fetch: the placeholder (or nothing) is shown.
        cancelSlot(*view, slot, downloader);
        show(*view, placeholder);
        return;
    }
    // The call ends here, so the running download keeps its own callbacks and the new ones are not
    // used.
    if (slotIsLoadingURL(*view, slot, request)) return; // the same picture is already on its way
    cancelSlot(*view, slot, downloader);

    if (const auto& cache = downloader->imageCache()) {
        if (auto cached = cache->image(request, std::nullopt)) {
            if (success) {
                // A cached picture has no HTTP response, so the callback must accept null there.
                // As with a download, a success callback takes over showing the picture.
                success(request, nullptr, cached);
            } else {
                show(*view, cached);
            }
            setReceiptInSlot(*view, slot, nullptr);
            return;
        }
    }

    if (placeholder) show(*view, placeholder);
    // The ID exists before the download starts so that the callbacks can capture it.
    const platform::UUID downloadID;
    // Held weakly, so a download in progress does not keep its view alive.
    std::weak_ptr<View> weakView = view;
    // Only the request that still owns the slot hears its result.
    auto owns = [weakView, slot, downloadID]() -> std::shared_ptr<View> {
        auto strong = weakView.lock();
        if (!strong) return nullptr;
        const auto receipt = receiptInSlot(*strong, slot);
        return receipt && receipt->receiptID == downloadID ? strong : nullptr;
    };
    // The callbacks must run after the receipt is stored below; one that ran inside this call
    // would not find its ID in the slot and would be dropped.
    auto receipt = downloader->downloadImage(
        request, downloadID,
        [owns, slot, show, success](const platform::URLRequest& request, const auto& response, const ImagePtr& image) {
            auto view = owns();
            if (!view) return;
            if (success) {
                success(request, response, image);
            } else if (image) {
                show(*view, image);
            }
            setReceiptInSlot(*view, slot, nullptr);
        },
        [owns, slot, failure](const platform::URLRequest& request, const auto& response, const platform::ErrorPtr& error) {
            auto view = owns();
            if (!view) return;
            if (failure) failure(request, response, error);
            setReceiptInSlot(*view, slot, nullptr);
        });
    // Answered from the cache meanwhile: the success is on its way without a task; keep the ID so it is heard.
    setReceiptInSlot(*view, slot, receipt ? receipt : std::make_shared<WCImageDownloadReceipt>(nullptr, downloadID));
}

} // namespace wc_views_detail
