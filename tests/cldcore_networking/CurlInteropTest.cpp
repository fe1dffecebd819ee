// A second, independent client for the storage server: curl with its own
// request signing. The server accepts both signers, and what one stores the
// other reads back byte for byte.

#include "StorageFixture.h"
#include "servers/SignedCurl.h"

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

    // curl sending a request signed by the independent signer (neither the
    // server's code nor the project's), reaching the production host name
    // through its own connect-to option; true when it got a 2xx answer.
    bool curl(const std::string& method, const std::string& key, const std::string& arguments,
              const std::string& bodyFile = "", const std::string& secret = StorageServer::kSecretKey) {
        const std::string url = "https://storage.cloud.test/zeblo/" + key;
        std::string command = "curl -sS -f --cacert '" + testing_support::TestPKI::shared().path("root.pem") +
                              "' --connect-to storage.cloud.test:443:127.0.0.1:" + std::to_string(server().port());
        const auto headers = testing_support::signedCurlHeaders(method, url, StorageServer::kAccessKey, secret, bodyFile);
        if (headers.empty()) return false;
        for (size_t i = 1; i < headers.size(); i += 2) command += " -H '" + headers[i] + "'";
        command += std::string(" -H '") + StorageServer::kMarkerHeader + ": " + server().marker() + "'";
        command += " " + arguments + " " + url;
        return std::system(command.c_str()) == 0;
    }
    std::string path(const std::string& name) const { return (directory_ / name).string(); }

    std::filesystem::path directory_;
};

TEST_F(CurlInteropTest, BothSignersAreAcceptedAndReadEachOthersObjects) {
    const auto curlData = patternBytes(700000);
    ASSERT_TRUE(platform::FileManager::writeAtomically(path("curl.bin"), curlData));
    ASSERT_TRUE(curl("PUT", "by-curl.bin", "-X PUT -H 'Content-Type: binary/octet-stream' --data-binary @'" + path("curl.bin") + "'",
                     path("curl.bin")));
    EXPECT_EQ(lastEntry("PutObject")["signature"].stringOr(), "ok");
    ASSERT_TRUE(curl("GET", "by-curl.bin", "-o '" + path("curl-back.bin") + "'"));
    EXPECT_EQ(platform::FileManager::contents(path("curl-back.bin")), curlData);

    StorageClient client(server());
    const auto projectData = patternBytes(900000);
    const auto task = client.send(client.putObject("by-project.bin", projectData));
    ASSERT_FALSE(task->error()) << task->error()->description();
    ASSERT_TRUE(curl("GET", "by-project.bin", "-o '" + path("project-back.bin") + "'"));
    EXPECT_EQ(platform::FileManager::contents(path("project-back.bin")), projectData);
    EXPECT_EQ(lastEntry("GetObject")["signature"].stringOr(), "ok");

    EXPECT_FALSE(curl("GET", "by-project.bin", "-o /dev/null", "", "not-the-secret")) << "a wrong secret is refused";
}

} // namespace
