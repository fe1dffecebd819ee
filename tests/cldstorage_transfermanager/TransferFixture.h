#pragma once
// The storage server shared by a suite, a scratch home (the resume cache and
// downloads live under its temporary directory), and a transfer manager with
// a cache of its own for every test.

#include "CLDCore/Signing/CLDStaticCredentialsProvider.h"
#include "CLDStorage/TransferManager/CLDStorageTransferManager.h"
#include "cldcore_networking/StorageFixture.h"
#include "platform/foundation/Directories.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/URL.h"
#include "platform/security/Digest.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <thread>

namespace transfer_test {

using platform::Value;
using testing_support::StorageServer;

constexpr uint64_t kPart = CLDStorageTransferManagerMinimumPartSize;

inline std::shared_ptr<CLDServiceConfiguration> configurationFor(StorageServer& server) {
    auto provider = CLDStaticCredentialsProvider::credentialsWithAccessKey(StorageServer::kAccessKey,
                                                                           StorageServer::kSecretKey);
    auto configuration = CLDServiceConfiguration::configurationWithRegion(CLDRegionUSEast1, provider);
    configuration->setSessionConfiguration(server.sessionConfiguration());
    return configuration;
}

inline Value fileURL(const std::string& path) {
    return Value(std::make_shared<platform::URL>(platform::URL::fileURL(path)));
}

inline std::string sha256(const platform::Data& data) {
    return platform::hexString(platform::Digest::sha256(data));
}

class TransferFixture : public storage_test::StorageFixture {
protected:
    // The scratch home is the process's (see TransferFixture.cpp): the disk
    // caches keep process-wide paths under it.
    static const std::string& home();

    void SetUp() override {
        StorageFixture::SetUp();
        identifier_ = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        manager_ = makeManager();
    }
    void TearDown() override {
        if (manager_)
            manager_->cache()->removeAllObjects();
        StorageFixture::TearDown();
    }

    // A manager on this test's cache (a second one stands for the next process).
    std::shared_ptr<CLDStorageTransferManager> makeManager() {
        return CLDStorageTransferManager::managerWithIdentifier(configurationFor(server()), identifier_);
    }
    CLDStorageTransferManager& manager() { return *manager_; }
    void restartManager() { manager_ = makeManager(); }

    std::string writeFile(const std::string& name, const platform::Data& data) {
        const std::string path = home() + "/" + name;
        EXPECT_TRUE(platform::FileManager::writeAtomically(path, data));
        return path;
    }
    static std::shared_ptr<CLDStorageTransferManagerUploadRequest> uploadRequest(const std::string& key,
                                                                                 const std::string& path) {
        auto request = std::make_shared<CLDStorageTransferManagerUploadRequest>();
        request->bucket = Value("zeblo");
        request->key = Value(key);
        request->body = fileURL(path);
        return request;
    }
    // The server's answered entries of an operation, as (part number or 0,
    // status); requests whose connection went away are left out.
    static std::vector<std::pair<int64_t, int64_t>> parts(const std::string& operation) {
        const Value all = entries(operation);
        std::vector<std::pair<int64_t, int64_t>> out;
        for (size_t i = 0; i < all.count(); ++i) {
            if (all.at(i)["status"].integerValue() != 0)
                out.emplace_back(all.at(i)["partNumber"].integerValue(), all.at(i)["status"].integerValue());
        }
        return out;
    }
    // The operations the server logged for one key, in order. An earlier
    // test's request cut off on its way (a paused part) may be logged late,
    // so a test that counts requests counts those for its own key.
    static std::vector<std::string> operationsFor(const std::string& key) {
        const Value log = server().log();
        std::vector<std::string> out;
        for (size_t i = 0; i < log.count(); ++i)
            if (log.at(i)["key"].stringOr() == key)
                out.push_back(log.at(i)["operation"].stringOr());
        return out;
    }
    // Part files left in the temporary directory (named by a UUID).
    static size_t partFilesLeft() {
        size_t count = 0;
        for (const auto& entry : std::filesystem::directory_iterator(platform::Directories::temporary())) {
            const std::string name = entry.path().filename().string();
            count +=
                name.size() == 36 && name[8] == '-' && name[13] == '-' && name[18] == '-' && name[23] == '-';
        }
        return count;
    }
    // Waits until the condition holds; the limit only ends a test whose
    // condition never comes, however loaded the machine.
    static bool eventually(const std::function<bool()>& condition) {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!condition()) {
            if (std::chrono::steady_clock::now() > limit)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }
    // Waits until the server has logged the operation.
    static bool eventually(const std::string& operation) {
        return eventually([&operation] { return entries(operation).count() > 0; });
    }

    std::string identifier_;
    std::shared_ptr<CLDStorageTransferManager> manager_;
};

} // namespace transfer_test
