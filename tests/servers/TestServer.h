#pragma once
// tests/servers/http_test_server.py on 127.0.0.1 for the life of the object.

#include "servers/ServerProcess.h"

#include <string>
#include <vector>

namespace testing_support {

class TestServer {
public:
    // Plain HTTP, or HTTPS presenting the named chain and key of the test PKI.
    explicit TestServer(const std::string& chain = {}, const std::string& key = {})
        : process_("http_test_server.py", chain.empty() ? std::vector<std::string>{}
                                                        : std::vector<std::string>{TestPKI::shared().path(chain + ".pem"),
                                                                                   TestPKI::shared().path(key + ".key")}),
          tls_(!chain.empty()) {}

    int port() const { return process_.port(); }
    std::string url(const std::string& path, const std::string& host = "127.0.0.1") const {
        return std::string(tls() ? "https://" : "http://") + host + ":" + std::to_string(port()) + path;
    }
    bool tls() const { return tls_; }

private:
    ServerProcess process_;
    bool tls_ = false;
};

} // namespace testing_support
