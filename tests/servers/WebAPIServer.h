#pragma once
// tests/servers/webapi/webapi_server.py on 127.0.0.1 for the life of the
// object: the maker's web API with scripted answers and a record of what it
// received. Its own calls go through libcurl directly, so they do not depend
// on the code under test. Over TLS it serves the host kHost with the test
// PKI's cloud certificate: clients keep that production-style address and
// reach the server through the connect-to map, trusting the test root.

#include "platform/foundation/JSON.h"
#include "platform/foundation/Value.h"
#include "servers/ServerProcess.h"

#include <curl/curl.h>

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace testing_support {

class WebAPIServer {
public:
    enum class Transport { Plain, TLS };
    static constexpr const char* kHost = "api.cloud.test";

    explicit WebAPIServer(Transport transport = Transport::Plain)
        : tls_(transport == Transport::TLS),
          process_("webapi/webapi_server.py",
                   tls_ ? std::vector<std::string>{"--tls", TestPKI::shared().path("cloud-chain.pem"),
                                                   TestPKI::shared().path("cloud.key")}
                        : std::vector<std::string>{}) {}

    int port() const { return process_.port(); }
    std::string baseURL() const { return tls_ ? std::string("https://") + kHost : "http://127.0.0.1:" + std::to_string(port()); }
    // Over TLS: where the connections to kHost go ("host:port" to "127.0.0.1:port").
    std::pair<std::string, std::string> connectTo() const {
        return {std::string(kHost) + ":443", "127.0.0.1:" + std::to_string(port())};
    }

    // The next answers, in order: a JSON list of {"status", "body"}.
    void script(const std::string& json) { request("POST", "/_script", json); }
    // Every API request so far: {"method", "path", "headers", "body", "json"},
    // and over TLS "serverName", the name the client's TLS greeting asked for.
    platform::Value requests() { return platform::JSON::read(request("GET", "/_requests", "")); }

private:
    std::string request(const std::string& method, const std::string& path, const std::string& body) {
        CURL* easy = curl_easy_init();
        std::string answer;
        const std::string url = baseURL() + path;
        curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
        curl_easy_setopt(easy, CURLOPT_TIMEOUT, 30L);
        const auto [from, to] = connectTo();
        curl_slist* connect = curl_slist_append(nullptr, (from + ":" + to).c_str());
        const std::string ca = tls_ ? TestPKI::shared().path("root.pem") : "";
        if (tls_) {
            curl_easy_setopt(easy, CURLOPT_CONNECT_TO, connect);
            curl_easy_setopt(easy, CURLOPT_CAINFO, ca.c_str());
        }
        if (method == "POST") curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body.c_str());
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, +[](char* data, size_t size, size_t count, void* out) {
            static_cast<std::string*>(out)->append(data, size * count);
            return size * count;
        });
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, &answer);
        long status = 0;
        const CURLcode code = curl_easy_perform(easy);
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
        curl_slist_free_all(connect);
        curl_easy_cleanup(easy);
        if (code != CURLE_OK || status != 200) throw std::runtime_error("web API admin " + path + " failed");
        return answer;
    }

    bool tls_;
    ServerProcess process_;
};

} // namespace testing_support
