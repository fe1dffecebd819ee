#pragma once
// The shared road of the image view's and the button's picture-by-URL
// operations: a view slot holding the receipt of the download in progress,
// the cache checked first, a newer request replacing an older one for the
// same slot, and results delivered only to the request that still owns the
// slot.

#include "platform/ui/View.h"
#include "webclient/views/WCImageDownloader.h"

#include <functional>
#include <memory>
#include <string>

namespace wc_views_detail {

using ShowImage = std::function<void(platform::ui::View& view, const platform::ui::ImagePtr& image)>;

WCImageDownloadReceiptPtr receiptInSlot(const platform::ui::View& view, const std::string& slot);
void setReceiptInSlot(platform::ui::View& view, const std::string& slot, WCImageDownloadReceiptPtr receipt);

// Loads the request's picture for the view's slot; `show` puts a picture up.
void loadImageIntoSlot(const std::shared_ptr<platform::ui::View>& view, const std::string& slot, const ShowImage& show,
                       const std::shared_ptr<WCImageDownloader>& downloader, const platform::URLRequest& request,
                       const platform::ui::ImagePtr& placeholder, WCImageDownloadSuccess success, WCImageDownloadFailure failure);
// Withdraws the slot's download, if any.
void cancelSlot(platform::ui::View& view, const std::string& slot, const std::shared_ptr<WCImageDownloader>& downloader);
// True when the slot's download is for the request's URL.
bool slotIsLoadingURL(const platform::ui::View& view, const std::string& slot, const platform::URLRequest& request);

// The request the URL forms build: Accept "image/*".
platform::URLRequest imageRequestForURL(const std::string& url);

} // namespace wc_views_detail
