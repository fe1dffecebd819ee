#pragma once
// The local cloud (storage, identity and token services) shared by a suite,
// reset before every test, and a keychain store of the test's own.

#include "CLDCore/Keychain/CLDUICKeyChainStore.h"
#include "cldcore_networking/StorageFixture.h"
#include "platform/security/KeychainItemStore.h"

#include <filesystem>

namespace providers_test {

inline constexpr const char* kPool = "us-east-1:00000000-0000-4000-8000-000000000001";

class ProvidersFixture : public storage_test::StorageFixture {
protected:
    void SetUp() override {
        StorageFixture::SetUp();
        directory_ = testing::TempDir() + "/keychain-" + std::to_string(::getpid()) + "-" +
                     testing::UnitTest::GetInstance()->current_test_info()->name();
        std::filesystem::remove_all(directory_);
        platform::KeychainItemStore::setPathOverride(directory_ + "/items.sqlite");
    }
    void TearDown() override {
        platform::KeychainItemStore::setPathOverride(std::nullopt);
        std::filesystem::remove_all(directory_);
        StorageFixture::TearDown();
    }
    std::optional<platform::URLSessionConfiguration> session() const { return server().sessionConfiguration(); }
    const std::string& directory() const { return directory_; }

    // A signed PutObject with the provider's keys; its error, or null when stored.
    platform::ErrorPtr putWith(const std::shared_ptr<CLDCredentialsProvider>& provider, const std::string& key) {
        storage_test::StorageClient client(server(), storage_test::Tamper::None, provider);
        const auto task = client.send(client.putObject(key, storage_test::patternBytes(1000)));
        return task->error();
    }

private:
    std::string directory_;
};

} // namespace providers_test
