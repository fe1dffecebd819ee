/*
 * Builds the addresses of the maker's web pages from the configured base address, and turns web
 * links into the store into links for the store application. The settings are read again on each
 * call, so a changed value shows in the next address.
 */
#include "app/screens/MakerWebPages.h"

#include "app/services/AppConfiguration.h"
#include "platform/foundation/URL.h"

#include <algorithm>
#include <cctype>

namespace screens {

namespace {

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

std::string withoutTrailingSlash(std::string text) {
    while (!text.empty() && text.back() == '/')
        text.pop_back();
    return text;
}

} // namespace

std::string MakerWebPages::baseURL() {
    return withoutTrailingSlash(AppConfiguration::shared().string(kBaseURLKey, kDefaultBaseURL));
}

std::string MakerWebPages::storeWebHost() {
    return AppConfiguration::shared().string(kStoreWebHostKey, kDefaultStoreWebHost);
}

std::string MakerWebPages::crossPromotionURL() {
    return baseURL() + "/crosspromo2015logo?app=0";
}

std::string MakerWebPages::parentsURL() {
    return baseURL() + "/parents";
}

std::optional<std::string> MakerWebPages::storeApplicationURL(const std::string& address,
                                                              const std::string& storeHost) {
    const auto url = platform::URL::parse(address);
    if (!url || storeHost.empty())
        return std::nullopt;
    const std::string scheme = lower(url->scheme().value_or(""));
    const std::string host = lower(url->host().value_or(""));
    const std::string store = lower(storeHost);
    // The added dot keeps "myapps.store.example" out while "eu.apps.store.example" passes.
    const bool intoStore = host == store || (host.size() > store.size() && host.ends_with("." + store));
    if (!intoStore || (scheme != "http" && scheme != "https"))
        return std::nullopt;
    return std::string(kStoreApplicationScheme) + address.substr(scheme.size());
}

} // namespace screens
