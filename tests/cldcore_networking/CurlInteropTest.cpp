// A second, independent client for the storage server: curl with its own
// request signing. The server accepts both signers, and what one stores the
// other reads back byte for byte.

#include "StorageFixture.h"

#include "platform/foundation/FileManager.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

using namespace storage_test;

namespace {

class CurlInteropTest : public StorageFixture {
protected:
    void SetUp() override {
        StorageFixture::SetUp();
        directory_ = std::filesystem::temp_directory_path() / ("cld-curl-" + std::to_string(::getpid()));
        std::filesystem::create_directories(directory_);
    }
    void TearDown() override {
        std::filesystem::remove_all(directory_);
        StorageFixture::TearDown();
    }

    // curl signing with the "cld" provider names, reaching the production host
    // name through its own connect-to option; true when it got a 2xx answer.
    bool curl(const std::string& arguments, const std::string& key) {
        const std::string command = "curl -sS -f --cacert '" + testing_support::TestPKI::shared().path("root.pem") +
                                    "' --connect-to storage.cloud.test:443:127.0.0.1:" + std::to_string(server().port()) +
                                    " --aws-sigv4 'cld:cld:us-east-1:storage' --user '" + StorageServer::kAccessKey + ":" +
                                    StorageServer::kSecretKey + "' " + arguments + " https://storage.cloud.test/zeblo/" + key;
        return std::system(command.c_str()) == 0;
    }
    std::string path(const std::string& name) const { return (directory_ / name).string(); }

    std::filesystem::path directory_;
};

TEST_F(CurlInteropTest, BothSignersAreAcceptedAndReadEachOthersObjects) {
    const auto curlData = pattern(700000);
    ASSERT_TRUE(platform::FileManager::writeAtomically(path("curl.bin"), curlData));
    ASSERT_TRUE(curl("-X PUT -H 'Content-Type: binary/octet-stream' --data-binary @'" + path("curl.bin") + "'", "by-curl.bin"));
    EXPECT_EQ(lastEntry("PutObject")["signature"].stringOr(), "ok");
    ASSERT_TRUE(curl("-o '" + path("curl-back.bin") + "'", "by-curl.bin"));
    EXPECT_EQ(platform::FileManager::contents(path("curl-back.bin")), curlData);

    StorageClient client(server());
    const auto projectData = pattern(900000);
    const auto task = client.send(client.putObject("by-project.bin", projectData));
    ASSERT_FALSE(task->error()) << task->error()->description();
    ASSERT_TRUE(curl("-o '" + path("project-back.bin") + "'", "by-project.bin"));
    EXPECT_EQ(platform::FileManager::contents(path("project-back.bin")), projectData);
    EXPECT_EQ(lastEntry("GetObject")["signature"].stringOr(), "ok");

    EXPECT_FALSE(curl("-o /dev/null --user 'CLDTESTACCESSKEY0001:not-the-secret'", "by-project.bin")) << "a wrong secret is refused";
}

} // namespace
