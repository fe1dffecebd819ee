#pragma once
// The maker's web pages served on 127.0.0.1 for the life of the object, with
// the application's settings pointed at them: the maker's base address
// (optionally under one of the server's prefixes) and the store's host.

#include "servers/ServerProcess.h"

#include <cstdlib>
#include <string>

namespace screenstest {

class MakerPagesServer {
public:
    static constexpr const char* kStoreHost = "store.test";

    // `storeHost`: the store's web host, which the pages link to.
    explicit MakerPagesServer(const std::string& prefix = "", const std::string& storeHost = kStoreHost)
        : server_("maker_pages_server.py", {storeHost}) {
        usePrefix(prefix);
        setenv("WT_CONFIG_StoreWebHost", storeHost.c_str(), 1);
    }
    ~MakerPagesServer() {
        unsetenv("WT_CONFIG_MakerWebBaseURL");
        unsetenv("WT_CONFIG_StoreWebHost");
    }
    MakerPagesServer(const MakerPagesServer&) = delete;
    MakerPagesServer& operator=(const MakerPagesServer&) = delete;

    // "" for working pages; "/nolink", "/relative" or "/broken" for the others.
    void usePrefix(const std::string& prefix) { setenv("WT_CONFIG_MakerWebBaseURL", url(prefix).c_str(), 1); }
    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(server_.port()) + path;
    }

private:
    testing_support::ServerProcess server_;
};

} // namespace screenstest
