#pragma once
// tests/servers/hostile_http_server.py on 127.0.0.1 for the life of the object.

#include "servers/ServerProcess.h"

#include <string>
#include <vector>

namespace testing_support {

class HostileServer {
public:
    // Plain HTTP, or HTTPS presenting the named chain and key of the test PKI.
    explicit HostileServer(const std::string& chain = {}, const std::string& key = {})
        : process_("hostile_http_server.py",
                   chain.empty() ? std::vector<std::string>{}
                                 : std::vector<std::string>{TestPKI::shared().path(chain + ".pem"), TestPKI::shared().path(key + ".key")}),
          scheme_(chain.empty() ? "http://" : "https://") {}

    int port() const { return process_.port(); }
    std::string url(const std::string& path, const std::string& host = "127.0.0.1") const {
        return scheme_ + host + ":" + std::to_string(port()) + path;
    }

private:
    ServerProcess process_;
    std::string scheme_;
};

} // namespace testing_support
