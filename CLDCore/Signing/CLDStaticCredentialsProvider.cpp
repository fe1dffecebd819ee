/*
 * Supplies a fixed key pair, given directly or read from a JSON resource of the main bundle, with
 * both ways ending in the same constructor.
 */
#include "CLDCore/Signing/CLDStaticCredentialsProvider.h"

#include "platform/foundation/Bundle.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/JSON.h"

std::shared_ptr<CLDStaticCredentialsProvider> CLDStaticCredentialsProvider::credentialsWithAccessKey(
    std::optional<std::string> accessKey, std::optional<std::string> secretKey) {
    return std::make_shared<CLDStaticCredentialsProvider>(std::move(accessKey), std::move(secretKey));
}

std::shared_ptr<CLDStaticCredentialsProvider> CLDStaticCredentialsProvider::credentialsWithCredentialsFilename(
    const std::string& name) {
    // Stays a non-dictionary value when the resource cannot be found or read, and the lambda below
    // then yields no key.
    platform::Value document;
    if (const auto path = platform::Bundle::main().pathForResource(name, "json")) {
        if (const auto contents = platform::FileManager::contents(*path)) {
            document = platform::JSON::read(*contents);
        }
    }
    auto key = [&](const char* field) -> std::optional<std::string> {
        if (!document.isDictionary()) return std::nullopt;
        const platform::Value value = document[field];
        if (const std::string* text = value.asString()) return *text;
        return std::nullopt;
    };
    return credentialsWithAccessKey(key("accessKey"), key("secretKey"));
}

// Answers for the kind of provider, not for its contents: absent keys still count as implemented,
// so the Version 4 signer reports missing credentials instead of sending the request unsigned.
bool CLDStaticCredentialsProvider::implements(CLDCredentialsMember member) const {
    return member == CLDCredentialsMember::AccessKey || member == CLDCredentialsMember::SecretKey;
}
