#pragma once
// Buttons that load their picture and their background picture per control
// state by URL through the shared image downloader. The highlighted,
// disabled and selected states have slots of their own; the normal state and
// every other value (combinations included) share the normal slot. A
// picture and a background picture of one state load independently.

#include "platform/ui/Button.h"
#include "webclient/views/WCImageDownloader.h"

struct WCButtonExtension {
    static std::shared_ptr<WCImageDownloader> sharedImageDownloader();
    static void setSharedImageDownloader(std::shared_ptr<WCImageDownloader> downloader);

    static void setImageForState(const std::shared_ptr<platform::ui::Button>& button, unsigned state, const std::string& url,
                                 platform::ui::ImagePtr placeholder = nullptr);
    static void setImageForState(const std::shared_ptr<platform::ui::Button>& button, unsigned state,
                                 const platform::URLRequest& request, platform::ui::ImagePtr placeholder,
                                 WCImageDownloadSuccess success, WCImageDownloadFailure failure);
    static void setBackgroundImageForState(const std::shared_ptr<platform::ui::Button>& button, unsigned state,
                                           const std::string& url, platform::ui::ImagePtr placeholder = nullptr);
    static void setBackgroundImageForState(const std::shared_ptr<platform::ui::Button>& button, unsigned state,
                                           const platform::URLRequest& request, platform::ui::ImagePtr placeholder,
                                           WCImageDownloadSuccess success, WCImageDownloadFailure failure);
    static void cancelImageDownloadTaskForState(platform::ui::Button& button, unsigned state);
    static void cancelBackgroundImageDownloadTaskForState(platform::ui::Button& button, unsigned state);

    static WCImageDownloadReceiptPtr imageDownloadReceiptForState(const platform::ui::Button& button, unsigned state);
    static WCImageDownloadReceiptPtr backgroundImageDownloadReceiptForState(const platform::ui::Button& button, unsigned state);
    // The slot's name for the state ("normal", "highlighted", "disabled", "selected").
    static const char* slotNameForState(unsigned state);
};
