/*
 * Builds the user agent by appending this configuration's own tokens to the shared base text, and
 * copies configurations; global tokens are handed to cld_user_agent and not kept in the object.
 */
#include "CLDCore/Service/CLDServiceConfiguration.h"

#include "CLDCore/Networking/CLDUserAgent.h"

#include <algorithm>

std::shared_ptr<CLDServiceConfiguration> CLDServiceConfiguration::configurationWithRegion(
    int32_t region, std::shared_ptr<CLDCredentialsProvider> provider) {
    return std::make_shared<CLDServiceConfiguration>(region, std::move(provider));
}

std::string CLDServiceConfiguration::baseUserAgent() { return cld_user_agent::baseUserAgent(); }

void CLDServiceConfiguration::addGlobalUserAgentProductToken(const std::string& token) {
    cld_user_agent::addGlobalProductToken(token);
}

std::string CLDServiceConfiguration::userAgent() const {
    std::string text = baseUserAgent();
    if (userAgentProductTokens_) {
        // With tokens "A" and "B" the result is the base text followed by " A B".
        for (const auto& token : *userAgentProductTokens_) text += " " + token;
    }
    return text;
}

void CLDServiceConfiguration::addUserAgentProductToken(const std::string& token) {
    if (token.empty()) return;
    // The list may be nullopt until a first token arrives; after that a linear search drops a
    // repeat and keeps the order of adding.
    if (!userAgentProductTokens_) {
        userAgentProductTokens_ = std::vector<std::string>{token};
    } else if (std::find(userAgentProductTokens_->begin(), userAgentProductTokens_->end(), token) == userAgentProductTokens_->end()) {
        userAgentProductTokens_->push_back(token);
    }
}

std::shared_ptr<CLDNetworkingConfiguration> CLDServiceConfiguration::copy() const { return copyServiceConfiguration(); }

std::shared_ptr<CLDServiceConfiguration> CLDServiceConfiguration::copyServiceConfiguration() const {
    // The credentials provider is shared with the original, not cloned, while the token list is
    // copied by value and can then diverge.
    auto copied = std::make_shared<CLDServiceConfiguration>(regionType_, credentialsProvider_);
    copyNetworkingSettingsTo(*copied);
    copied->userAgentProductTokens_ = userAgentProductTokens_;
    return copied;
}
