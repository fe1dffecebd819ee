/*
 * Decides by regular expression whether a link starts or ends a preview and keeps the resulting
 * mode, request path and container id in one shared instance. Matching happens before lock_ is
 * taken; the lock covers only the state, which the getters return as copies. A start link replaces
 * any earlier preview, while an end link counts only for the container remembered from the start.
 */
#include "TagManager/Loading/TAGPreviewManager.h"

#include "TagManager/Util/TAGLog.h"
#include "TagManager/Util/TAGRegularExpression.h"

#include "platform/foundation/URL.h"

namespace {

bool matchesWhole(const char* pattern, const std::string& text) {
    // The guard lasts until the return, so compiling and matching both run one at a time across
    // threads. A pattern that does not compile counts as no match.
    static platform::Mutex compileLock;
    platform::MutexLock guard(compileLock);
    auto expression = TAGRegularExpression::compile(pattern, false);
    return expression && expression->firstMatch(text).has_value();
}

constexpr const char* kStartPreview = R"(^tagmanager.c.\S+:\/\/preview\/p\?id=\S+&tm_auth=\S+&tm_preview=\d+$)";
// \S+ also takes "&", so an end link may carry more parameters: in "id=A1&tm_auth=x&tm_preview="
// it covers "A1&tm_auth=x".
constexpr const char* kEndPreview = R"(^tagmanager.c.\S+:\/\/preview\/p\?id=\S+&tm_preview=$)";

} // namespace

TAGPreviewManager& TAGPreviewManager::instance() {
    static TAGPreviewManager manager;
    return manager;
}

std::optional<std::string> TAGPreviewManager::containerIdForQuery(const std::string& query) {
    // From "id=A1&tm_auth=x" this takes "id=A1" and returns "A1". A second "=" ends the value, so
    // "id=a=b" gives "a", and "id=" gives an empty string rather than nullopt.
    const std::string first = query.substr(0, query.find('&'));
    const size_t equals = first.find('=');
    if (equals == std::string::npos) return std::nullopt;
    const size_t end = first.find('=', equals + 1);
    return first.substr(equals + 1, end == std::string::npos ? std::string::npos : end - equals - 1);
}

bool TAGPreviewManager::generatePreviewDataForUrl(const std::string& absoluteUrl) {
    const std::string message = "Preview Url = " + absoluteUrl;
    TAGLog::info(message);
    const std::optional<platform::URL> url = platform::URL::parse(absoluteUrl);
    const std::string query = url ? url->query().value_or("") : std::string();
    if (url && matchesWhole(kStartPreview, absoluteUrl)) {
        platform::MutexLock guard(lock_);
        previewMode_ = 1;
        ctfeUrlPath_ = "/r?" + query;
        containerId_ = containerIdForQuery(query);
        return true;
    }
    if (url && matchesWhole(kEndPreview, absoluteUrl)) {
        platform::MutexLock guard(lock_);
        // Two empty optionals compare equal, so containerId_ is tested first; otherwise an end
        // link could match when no preview was ever started.
        if (containerId_ && containerIdForQuery(query) == containerId_) {
            previewMode_ = 0;
            ctfeUrlPath_.reset();
            return true;
        }
    }
    TAGLog::info("Not a tag manager " + message);
    return false;
}

bool TAGPreviewManager::isPreviewingContainer(const std::string& containerId) const {
    platform::MutexLock guard(lock_);
    // The mode must be tested too, because an end link resets it but leaves containerId_ in place.
    return previewMode_ == 1 && containerId_ == containerId;
}

void TAGPreviewManager::clear() {
    platform::MutexLock guard(lock_);
    previewMode_ = 0;
    ctfeUrlPath_.reset();
    containerId_.reset();
}

int32_t TAGPreviewManager::previewMode() const {
    platform::MutexLock guard(lock_);
    return previewMode_;
}

std::optional<std::string> TAGPreviewManager::ctfeUrlPath() const {
    platform::MutexLock guard(lock_);
    return ctfeUrlPath_;
}

std::optional<std::string> TAGPreviewManager::containerId() const {
    platform::MutexLock guard(lock_);
    return containerId_;
}
