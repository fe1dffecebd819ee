#pragma once
// tests/servers/storage/storage_server.py over TLS on 127.0.0.1 for the life
// of the object, serving the cloud hosts of "cloud.test" (storage, and the
// identity and token services of identity_services.py) with a certificate of
// the test PKI. Clients keep their production URLs: a URL session reaches the
// server through the connect-to map and trusts the test root through the
// extra CA file (see sessionConfiguration). The admin calls go through
// libcurl directly, so they do not depend on the code under test.

#include "platform/foundation/JSON.h"
#include "platform/foundation/Value.h"
#include "platform/http/URLSessionConfiguration.h"
#include "servers/ServerProcess.h"

#include <curl/curl.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace testing_support {

class StorageServer {
public:
    static constexpr const char* kDomain = "cloud.test";
    static constexpr const char* kAccessKey = "CLDTESTACCESSKEY0001";
    static constexpr const char* kSecretKey = "cldTestSecretKey/000000000000000000000000";

    StorageServer()
        : process_("storage/storage_server.py",
                   {"--tls", TestPKI::shared().path("cloud-chain.pem"), TestPKI::shared().path("cloud.key"), "--domain", kDomain}) {}

    int port() const { return process_.port(); }
    // The server's process (for its CPU time in benchmarks).
    pid_t pid() const { return process_.pid(); }

    // Where the production hosts of the tests go.
    platform::URLSessionConfiguration sessionConfiguration() const {
        auto configuration = platform::URLSessionConfiguration::defaultConfiguration();
        const std::string local = "127.0.0.1:" + std::to_string(port());
        configuration.setConnectTo({{std::string("storage.") + kDomain + ":443", local},
                                    {std::string("sts.") + kDomain + ":443", local},
                                    {std::string("persona-identity.us-east-1.") + kDomain + ":443", local}});
        configuration.setAdditionalTrustedCAFile(TestPKI::shared().path("root.pem"));
        if (!marker_.empty()) {
            platform::HTTPHeaders headers = configuration.httpAdditionalHeaders();
            headers.set(kMarkerHeader, marker_);
            configuration.setHTTPAdditionalHeaders(std::move(headers));
        }
        return configuration;
    }

    // Marks the requests of one test case: every session configuration made
    // from here on sends the marker (unsigned, so signing is unchanged), and
    // log() gives only the requests that carry it. A request of an earlier
    // case still on its way, logged late, is then never counted as this
    // case's. An empty marker makes log() give every request.
    static constexpr const char* kMarkerHeader = "X-Test-Case";
    void setMarker(std::string marker) { marker_ = std::move(marker); }
    const std::string& marker() const { return marker_; }

    // Admin calls; each throws when the server does not answer 200.
    void addFault(const std::string& json) { call("POST", "faults", json); }
    // Lets the requests held at a gate (the "hold" fault) go on, and those that come to it later.
    void openGate(const std::string& gate) { call("POST", "open", "{\"gate\": \"" + gate + "\"}"); }
    // How many requests have come to a gate so far.
    int64_t heldAt(const std::string& gate) {
        return platform::JSON::read(call("GET", "held", ""))[gate].integerValue();
    }
    void setClockOffset(double seconds) { call("POST", "clock", "{\"offset\": " + std::to_string(seconds) + "}"); }
    // The credentials the identity and token services issue from now on
    // expire at that second since 1970 (even one already past); nullopt: an
    // hour after issue.
    void setCredentialsExpiry(std::optional<int64_t> at) {
        call("POST", "credentials-expiry", "{\"at\": " + (at ? std::to_string(*at) : std::string("null")) + "}");
    }
    // The TLS handshakes since the last reset: {"completed", "failed"}; this
    // call's own connection is among the completed.
    platform::Value handshakes() { return platform::JSON::read(call("GET", "handshakes", "")); }
    void reset() { call("POST", "reset", "{}"); }
    // Forgets the log and keeps everything else.
    void clearLog() { call("POST", "clear-log", "{}"); }
    // The requests logged since the last reset or clearLog, oldest first;
    // with a marker set, only those that carry it.
    platform::Value log() {
        const platform::Value all = platform::JSON::read(call("GET", "log", ""));
        if (marker_.empty()) return all;
        platform::Array own;
        for (size_t i = 0; i < all.count(); ++i)
            if (all.at(i)["marker"].stringOr() == marker_) own.push_back(all.at(i));
        return platform::Value::makeArray(std::move(own));
    }
    // The open multipart uploads: [{"uploadId", "bucket", "key", "parts"}].
    platform::Value uploads() { return platform::JSON::read(call("GET", "uploads", "")); }
    // {"size", "sha256", "md5"} of a stored object; nil when absent.
    platform::Value object(const std::string& bucket, const std::string& key) {
        long status = 0;
        const std::string text = request("GET", "objects/" + bucket + "/" + key, "", &status);
        return status == 200 ? platform::JSON::read(text) : platform::Value();
    }

private:
    std::string call(const std::string& method, const std::string& path, const std::string& body) {
        long status = 0;
        std::string answer = request(method, path, body, &status);
        if (status != 200) throw std::runtime_error("storage admin " + path + " answered " + std::to_string(status));
        return answer;
    }

    std::string request(const std::string& method, const std::string& path, const std::string& body, long* status) {
        CURL* easy = curl_easy_init();
        std::string answer;
        const std::string url = std::string("https://storage.") + kDomain + "/__admin/" + path;
        const std::string connectTo = std::string("storage.") + kDomain + ":443:127.0.0.1:" + std::to_string(port());
        curl_slist* connect = curl_slist_append(nullptr, connectTo.c_str());
        const std::string ca = TestPKI::shared().path("root.pem");
        curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
        curl_easy_setopt(easy, CURLOPT_PATH_AS_IS, 1L); // object keys with dot segments are asked for as they are
        curl_easy_setopt(easy, CURLOPT_CONNECT_TO, connect);
        curl_easy_setopt(easy, CURLOPT_CAINFO, ca.c_str());
        curl_easy_setopt(easy, CURLOPT_TIMEOUT, 30L);
        curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
        if (method == "POST") curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body.c_str());
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, +[](char* data, size_t size, size_t count, void* out) {
            static_cast<std::string*>(out)->append(data, size * count);
            return size * count;
        });
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, &answer);
        const CURLcode code = curl_easy_perform(easy);
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, status);
        curl_slist_free_all(connect);
        curl_easy_cleanup(easy);
        if (code != CURLE_OK) throw std::runtime_error(std::string("storage admin: ") + curl_easy_strerror(code));
        return answer;
    }

    ServerProcess process_;
    std::string marker_;
};

} // namespace testing_support
