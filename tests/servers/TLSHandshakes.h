#pragma once
// The TLS handshakes a test server (http_test_server.py over TLS) has seen,
// read from its /tls-handshakes path with libcurl directly, so the count does
// not depend on the client under test. The asking connection is counted
// among the completed ones; its own check of the server is off (loopback
// control path only).

#include "platform/foundation/JSON.h"

#include <curl/curl.h>

#include <stdexcept>
#include <string>

namespace testing_support {

struct TLSHandshakes {
    int64_t completed = 0;
    int64_t failed = 0;
};

inline TLSHandshakes tlsHandshakes(int port) {
    CURL* easy = curl_easy_init();
    std::string answer;
    const std::string url = "https://127.0.0.1:" + std::to_string(port) + "/tls-handshakes";
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 0L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 0L);
    curl_easy_setopt(easy, CURLOPT_TIMEOUT, 30L);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, +[](char* data, size_t size, size_t count, void* out) {
        static_cast<std::string*>(out)->append(data, size * count);
        return size * count;
    });
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &answer);
    const CURLcode code = curl_easy_perform(easy);
    curl_easy_cleanup(easy);
    if (code != CURLE_OK) throw std::runtime_error(std::string("tls-handshakes: ") + curl_easy_strerror(code));
    const platform::Value counts = platform::JSON::read(answer);
    return {counts["completed"].integerValue(), counts["failed"].integerValue()};
}

} // namespace testing_support
