#include "platform/http/DefaultServerTrust.h"

#include "platform/security/Trust.h"

#include <fstream>
#include <sstream>

namespace platform::http_detail {

bool defaultTrustAccepts(const std::vector<Bytes>& chain, const std::string& host, const std::string& additionalCAFile) {
    std::vector<Certificate> certificates;
    for (const auto& der : chain) {
        if (auto certificate = Certificate::fromDER(der)) certificates.push_back(std::move(*certificate));
    }
    // The session's own anchors first: a few certificates, where the system's
    // store costs a load of the whole bundle the first time it is needed.
    if (!additionalCAFile.empty()) {
        std::ifstream in(additionalCAFile);
        std::stringstream pem;
        pem << in.rdbuf();
        std::vector<Certificate> anchors = Certificate::fromPEM(pem.str());
        if (!anchors.empty()) {
            Trust evaluation(certificates, TrustPolicy::sslServer(host));
            evaluation.setAnchorCertificates(std::move(anchors));
            if (isTrusted(evaluation.evaluate())) return true;
        }
    }
    return isTrusted(Trust(certificates, TrustPolicy::sslServer(host)).evaluate());
}

} // namespace platform::http_detail
