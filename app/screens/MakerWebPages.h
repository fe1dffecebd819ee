#pragma once
// Where the maker's web pages are and which links belong to the store.
// The maker's web host and the store's web host are settings
// (AppConfiguration, so "WT_CONFIG_MakerWebBaseURL" points a test or a
// headless run at a local server).

#include <optional>
#include <string>

namespace screens {

class MakerWebPages {
public:
    // "http://host[:port][/prefix]": the maker's pages lie under it.
    static constexpr const char* kBaseURLKey = "MakerWebBaseURL";
    // The store's web host: links to it (or to its subdomains) go to the store application.
    static constexpr const char* kStoreWebHostKey = "StoreWebHost";
    static constexpr const char* kDefaultBaseURL = "http://www.walkietalkie.example";
    static constexpr const char* kDefaultStoreWebHost = "apps.store.example";

    static std::string baseURL();
    static std::string storeWebHost();
    // The small cross-promotion page and the page for parents.
    static std::string crossPromotionURL();
    static std::string parentsURL();

    // The store application's own scheme (the rating prompt's store pages use it too).
    static constexpr const char* kStoreApplicationScheme = "store-apps";
    // The address the store application takes for a link into the store: the
    // link with the store application's scheme in place of "http" or "https";
    // nothing for any other link, also one that only mentions the store's
    // host in its path or query.
    static std::optional<std::string> storeApplicationURL(const std::string& address,
                                                          const std::string& storeHost);
    static std::optional<std::string> storeApplicationURL(const std::string& address) {
        return storeApplicationURL(address, storeWebHost());
    }
};

} // namespace screens
