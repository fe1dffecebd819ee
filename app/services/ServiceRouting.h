#pragma once
// How the application reaches one of its services (the cloud, the maker's web
// API) when it is pointed at services of one's own: the configuration's
// connect-to map (see ConnectToMap) and trusted CA file of that service, a PEM file of certificates trusted in addition to the system's. URLs,
// Host, TLS server names and signatures stay those of the service's own
// addresses; only the bytes go elsewhere. Neither key set: the service is
// reached at its own address with the system's trust alone.

#include "app/services/AppConfiguration.h"
#include "app/services/ConnectToMap.h"
#include "platform/http/URLSessionConfiguration.h"

#include <optional>
#include <string>
#include <vector>

struct ServiceRouting {
    // The configuration keys of one service.
    struct Keys {
        const char* connectTo;
        const char* trustedCAFile;
    };
    static constexpr Keys kCloud{AppConfiguration::kCloudConnectToKey, AppConfiguration::kCloudTrustedCAFileKey};
    static constexpr Keys kWebAPI{AppConfiguration::kWebAPIConnectToKey, AppConfiguration::kWebAPITrustedCAFileKey};
    // Larger than any bundle of CA certificates.
    static constexpr size_t kMaximumCAFileBytes = 1 << 20;

    ConnectToMap::Map connectTo;
    std::string trustedCAFile;

    // The routing of a service (kCloud or kWebAPI); nothing, with a line that
    // names the key and what is wrong with it, when a value is malformed or
    // the CA file is no readable PEM certificate file.
    static std::optional<ServiceRouting> read(const AppConfiguration& configuration, const Keys& service,
                                              std::string& problem);
    // The problems of every service's routing (none when all are usable).
    static std::vector<std::string> problems(const AppConfiguration& configuration);

    // The session reaches the service this way.
    void applyTo(platform::URLSessionConfiguration& session) const;
    // "https://host[:port] (connects to address:port; trusts CA file F)": where a URL's connections go.
    std::string describe(const std::string& url) const;
};
