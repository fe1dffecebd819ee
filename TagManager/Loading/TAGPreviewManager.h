#pragma once
// Recognises preview links ("tagmanager.c.<app>://preview/p?id=...&tm_auth=...
// &tm_preview=<digits>" starts a preview, "...&tm_preview=" ends it) and
// remembers which container is previewed and the path and query ("/r?" and
// the link's query) under which the service delivers the preview version.

#include "platform/foundation/Mutex.h"
#include <atomic>
#include <mutex>
#include <optional>
#include <string>

class TAGPreviewManager {
public:
    static TAGPreviewManager& instance();

    // Whether the link is a preview link that changed the state.
    bool generatePreviewDataForUrl(const std::string& absoluteUrl);
    bool isPreviewingContainer(const std::string& containerId) const;
    void clear();

    int32_t previewMode() const;
    std::optional<std::string> ctfeUrlPath() const;
    std::optional<std::string> containerId() const;
    // The value of the query's first parameter, whatever its name; nullopt without one.
    static std::optional<std::string> containerIdForQuery(const std::string& query);

private:
    TAGPreviewManager() = default;

    mutable platform::Mutex lock_;
    int32_t previewMode_ WT_GUARDED_BY(lock_) = 0;
    std::optional<std::string> ctfeUrlPath_ WT_GUARDED_BY(lock_);
    std::optional<std::string> containerId_ WT_GUARDED_BY(lock_);
};
