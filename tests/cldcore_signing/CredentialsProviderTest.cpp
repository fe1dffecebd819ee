/*
 * Checks which credential members the static and anonymous providers claim to implement, and which
 * values the static one returns. Keys are given directly or loaded by name from a JSON file in the
 * bundle directory. The file test points WT_BUNDLE at a temporary directory, so the variable must
 * be set before a provider is made; it is process-wide and is cleared afterwards.
 */
#include "CLDCore/Signing/CLDStaticCredentialsProvider.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

TEST(CredentialsProviderTest, MembersEachProviderImplements) {
    using M = CLDCredentialsMember;
    const CLDStaticCredentialsProvider fixed("AK", "SK");
    const CLDAnonymousCredentialsProvider anonymous;
    for (M member : {M::Refresh, M::AccessKey, M::SecretKey, M::SessionKey, M::Expiration}) {
        EXPECT_EQ(fixed.implements(member), member == M::AccessKey || member == M::SecretKey);
        EXPECT_FALSE(anonymous.implements(member));
    }
    EXPECT_EQ(fixed.accessKey(), "AK");
    EXPECT_EQ(fixed.secretKey(), "SK");
}

TEST(CredentialsProviderTest, CredentialsFileOfTheMainBundle) {
    // The process id keeps test runs going on at the same time out of each other's files.
    const auto bundle = std::filesystem::temp_directory_path() / ("cld-bundle-" + std::to_string(::getpid()));
    std::filesystem::create_directories(bundle);
    // The temporary ofstream closes at the end of the statement, so the text is on disk before a
    // provider reads it.
    std::ofstream(bundle / "keys.json") << R"({"accessKey": "AKFILE", "secretKey": "SKFILE", "other": 1})";
    std::ofstream(bundle / "broken.json") << "not json";
    std::ofstream(bundle / "numbers.json") << R"({"accessKey": 5})";
    ::setenv("WT_BUNDLE", bundle.c_str(), 1);
    struct Case {
        const char* name;
        std::optional<std::string> accessKey, secretKey;
    };
    const Case cases[] = {{"keys", "AKFILE", "SKFILE"}, {"broken", std::nullopt, std::nullopt},
                          {"numbers", std::nullopt, std::nullopt}, {"absent", std::nullopt, std::nullopt}};
    // Text that is not JSON, a number in place of a string and a missing file all give absent
    // keys, not a failure to make the provider.
    for (const Case& c : cases) {
        const auto provider = CLDStaticCredentialsProvider::credentialsWithCredentialsFilename(c.name);
        EXPECT_EQ(provider->accessKey(), c.accessKey) << c.name;
        EXPECT_EQ(provider->secretKey(), c.secretKey) << c.name;
        EXPECT_TRUE(provider->implements(CLDCredentialsMember::AccessKey)) << "keys may be absent, the members are not";
    }
    ::unsetenv("WT_BUNDLE");
    std::filesystem::remove_all(bundle);
}

} // namespace
