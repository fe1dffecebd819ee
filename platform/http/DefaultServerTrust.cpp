#include "platform/http/DefaultServerTrust.h"

#include "platform/foundation/Mutex.h"
#include "platform/security/Trust.h"

#include <fstream>
#include <sstream>

namespace platform::http_detail {

namespace {

// The certificates of the last extra CA file read, kept with its text: a
// certificate costs far more to decode than its file to read, and every new
// connection of a session checks its chain against the same file.
class AnchorFileCache {
public:
    static AnchorFileCache& shared() {
        static auto* cache = new AnchorFileCache; // used until exit, from any thread
        return *cache;
    }

    // The file's certificates as it reads now.
    std::vector<Certificate> anchorsIn(const std::string& file) {
        std::ifstream in(file);
        std::stringstream pem;
        pem << in.rdbuf();
        std::string text = pem.str();
        {
            platform::MutexLock lock(mutex_);
            if (file == file_ && text == text_) return anchors_;
        }
        std::vector<Certificate> anchors = Certificate::fromPEM(text);
        platform::MutexLock lock(mutex_);
        file_ = file;
        text_ = std::move(text);
        anchors_ = anchors;
        return anchors;
    }

private:
    platform::Mutex mutex_;
    std::string file_ WT_GUARDED_BY(mutex_);
    std::string text_ WT_GUARDED_BY(mutex_);
    std::vector<Certificate> anchors_ WT_GUARDED_BY(mutex_);
};

} // namespace

bool defaultTrustAccepts(const std::vector<Certificate>& chain, const std::string& host,
                         const std::string& additionalCAFile) {
    // The session's own anchors first: a few certificates, where the system's
    // store costs a load of the whole bundle the first time it is needed.
    if (!additionalCAFile.empty()) {
        std::vector<Certificate> anchors = AnchorFileCache::shared().anchorsIn(additionalCAFile);
        if (!anchors.empty()) {
            Trust evaluation(chain, TrustPolicy::sslServer(host));
            evaluation.setAnchorCertificates(std::move(anchors));
            if (isTrusted(evaluation.evaluate())) return true;
        }
    }
    return isTrusted(Trust(chain, TrustPolicy::sslServer(host)).evaluate());
}

bool defaultTrustAccepts(const std::vector<Bytes>& chain, const std::string& host, const std::string& additionalCAFile) {
    std::vector<Certificate> certificates;
    for (const auto& der : chain) {
        if (auto certificate = Certificate::fromDER(der)) certificates.push_back(std::move(*certificate));
    }
    return defaultTrustAccepts(certificates, host, additionalCAFile);
}

} // namespace platform::http_detail
