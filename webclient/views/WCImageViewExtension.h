#pragma once
// Image views that load their picture by URL through the shared image
// downloader (see WCImageSlotLoading.h for the rules): a newer request for a
// view replaces an older one, a cached picture is shown at once, and a
// placeholder stands in while the picture comes.

#include "platform/ui/ImageView.h"
#include "webclient/views/WCImageDownloader.h"

struct WCImageViewExtension {
    static constexpr const char* kReceiptSlot = "af_activeImageDownloadReceipt";

    // The downloader of every image view (the default instance unless set).
    static std::shared_ptr<WCImageDownloader> sharedImageDownloader();
    static void setSharedImageDownloader(std::shared_ptr<WCImageDownloader> downloader);

    static void setImageWithURL(const std::shared_ptr<platform::ui::ImageView>& view, const std::string& url,
                                platform::ui::ImagePtr placeholder = nullptr);
    // With callbacks, the success callback sets no picture: it decides.
    static void setImageWithURLRequest(const std::shared_ptr<platform::ui::ImageView>& view, const platform::URLRequest& request,
                                       platform::ui::ImagePtr placeholder, WCImageDownloadSuccess success,
                                       WCImageDownloadFailure failure);
    static void cancelImageDownloadTask(platform::ui::ImageView& view);
    static WCImageDownloadReceiptPtr activeImageDownloadReceipt(const platform::ui::ImageView& view);
};
