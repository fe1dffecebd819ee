#pragma once
// The configuration of a cloud service client: region, credentials provider,
// endpoint and user-agent tokens on top of the networking settings. Clients
// work on a copy, so later changes to the application's object do not reach
// them; a copy never carries an endpoint (each client sets its own).

#include "CLDCore/Contracts/CLDEndpoint.h"
#include "CLDCore/Networking/CLDNetworkingConfiguration.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

class CLDCredentialsProvider;

class CLDServiceConfiguration : public CLDNetworkingConfiguration {
public:
    CLDServiceConfiguration(int32_t region, std::shared_ptr<CLDCredentialsProvider> credentialsProvider)
        : regionType_(region), credentialsProvider_(std::move(credentialsProvider)) {}
    static std::shared_ptr<CLDServiceConfiguration> configurationWithRegion(int32_t region,
                                                                           std::shared_ptr<CLDCredentialsProvider> provider);

    // "cld-sdk-iOS/2.3.3 <system>/<version> <locale>" then " <token>" per global token.
    static std::string baseUserAgent();
    // Ignores an empty token and one already added.
    static void addGlobalUserAgentProductToken(const std::string& token);
    // The base user agent, then " <token>" per token of this configuration.
    std::string userAgent() const;
    void addUserAgentProductToken(const std::string& token);

    std::shared_ptr<CLDNetworkingConfiguration> copy() const override;
    // The same copy, typed.
    std::shared_ptr<CLDServiceConfiguration> copyServiceConfiguration() const;

    int32_t regionType() const { return regionType_; }
    void setRegionType(int32_t region) { regionType_ = region; }
    const std::shared_ptr<CLDCredentialsProvider>& credentialsProvider() const { return credentialsProvider_; }
    void setCredentialsProvider(std::shared_ptr<CLDCredentialsProvider> provider) { credentialsProvider_ = std::move(provider); }
    const std::shared_ptr<CLDEndpoint>& endpoint() const { return endpoint_; }
    void setEndpoint(std::shared_ptr<CLDEndpoint> endpoint) { endpoint_ = std::move(endpoint); }
    const std::optional<std::vector<std::string>>& userAgentProductTokens() const { return userAgentProductTokens_; }
    void setUserAgentProductTokens(std::optional<std::vector<std::string>> tokens) { userAgentProductTokens_ = std::move(tokens); }

private:
    int32_t regionType_;
    std::shared_ptr<CLDCredentialsProvider> credentialsProvider_;
    std::shared_ptr<CLDEndpoint> endpoint_;
    std::optional<std::vector<std::string>> userAgentProductTokens_;
};
