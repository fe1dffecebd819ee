// The keychain item store on a scratch file: what survives a process, what
// is refused, owner-only permissions, damaged files moved aside, batches
// that land whole.

#include "platform/foundation/Log.h"
#include "platform/security/KeychainItemStore.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace platform;

namespace {

class KeychainItemStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        directory_ = testing::TempDir() + "/keychain-items-" + std::to_string(::getpid()) + "/" +
                     testing::UnitTest::GetInstance()->current_test_info()->name() + "/Keychains";
        std::filesystem::remove_all(directory_);
        KeychainItemStore::setPathOverride(path());
    }
    void TearDown() override {
        KeychainItemStore::setPathOverride(std::nullopt);
        std::filesystem::remove_all(std::filesystem::path(directory_).parent_path());
    }
    std::string path() const { return directory_ + "/items.sqlite"; }
    const std::string& directory() const { return directory_; }

    static KeychainItem item(const std::string& service, const std::string& account, const std::string& text) {
        KeychainItem made;
        made.service = service;
        made.account = account;
        made.data = dataFromString(text);
        return made;
    }
    static KeychainQuery query(const std::string& service, std::optional<std::string> account = {}) {
        KeychainQuery made;
        made.service = service;
        made.account = std::move(account);
        return made;
    }
    static std::optional<std::string> read(const std::string& service, const std::string& account) {
        std::vector<KeychainItem> items;
        if (KeychainItemStore::copyMatching(query(service, account), &items) != kKeychainSuccess) return std::nullopt;
        return stringFromData(items.front().data);
    }

private:
    std::string directory_;
};

mode_t modeOf(const std::string& path) {
    struct stat info{};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 0777;
}

} // namespace

TEST_F(KeychainItemStoreTest, ItemsOutliveTheProcessThatWroteThemAndADuplicateIsRefused) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const int32_t status = KeychainItemStore::add(item("svc", "identityId", "us-east-1:abc"));
        ::_exit(status == kKeychainSuccess ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    EXPECT_EQ(read("svc", "identityId"), "us-east-1:abc");
    EXPECT_EQ(KeychainItemStore::add(item("svc", "identityId", "other")), kKeychainDuplicateItem);
    EXPECT_EQ(read("svc", "identityId"), "us-east-1:abc");
    // The same account under another service, or as an internet password, is another item.
    EXPECT_EQ(KeychainItemStore::add(item("svc2", "identityId", "x")), kKeychainSuccess);
    KeychainItem internet = item("", "identityId", "y");
    internet.itemClass = KeychainItemClass::InternetPassword;
    internet.server = "cloud.test";
    EXPECT_EQ(KeychainItemStore::add(internet), kKeychainSuccess);
}

TEST_F(KeychainItemStoreTest, TheFileIsTheOwnersOnly) {
    ASSERT_EQ(KeychainItemStore::add(item("svc", "k", "v")), kKeychainSuccess);
    EXPECT_EQ(modeOf(directory()), 0700u);
    EXPECT_EQ(modeOf(path()), 0600u);
}

TEST_F(KeychainItemStoreTest, MissingItemsAndUpdatesAnswerTheKeychainCodes) {
    EXPECT_EQ(KeychainItemStore::copyMatching(query("svc", "absent"), nullptr), kKeychainItemNotFound);
    KeychainUpdate change;
    change.data = dataFromString("new");
    EXPECT_EQ(KeychainItemStore::update(query("svc", "absent"), change), kKeychainItemNotFound);
    EXPECT_EQ(KeychainItemStore::remove(query("svc", "absent")), kKeychainItemNotFound);

    ASSERT_EQ(KeychainItemStore::add(item("svc", "a", "1")), kKeychainSuccess);
    ASSERT_EQ(KeychainItemStore::add(item("svc", "b", "2")), kKeychainSuccess);
    ASSERT_EQ(KeychainItemStore::add(item("other", "a", "3")), kKeychainSuccess);
    EXPECT_EQ(KeychainItemStore::update(query("svc", "a"), change), kKeychainSuccess);
    EXPECT_EQ(read("svc", "a"), "new");
    EXPECT_EQ(read("other", "a"), "3");
    // A value holding quotes and SQL stays a value.
    ASSERT_EQ(KeychainItemStore::add(item("svc'; DROP TABLE items; --", "c", "'\"")), kKeychainSuccess);
    EXPECT_EQ(read("svc'; DROP TABLE items; --", "c"), "'\"");
    EXPECT_EQ(KeychainItemStore::remove(query("svc")), kKeychainSuccess);
    EXPECT_EQ(KeychainItemStore::copyMatching(query("svc"), nullptr), kKeychainItemNotFound);
    EXPECT_EQ(read("other", "a"), "3");
}

TEST_F(KeychainItemStoreTest, ABatchReplacesAndRemovesTogether) {
    ASSERT_EQ(KeychainItemStore::add(item("svc", "accessKey", "old-access")), kKeychainSuccess);
    ASSERT_EQ(KeychainItemStore::add(item("svc", "sessionKey", "old-token")), kKeychainSuccess);
    // A batch that fails half way (a refused item) leaves everything as it was.
    KeychainItem broken = item("svc", "secretKey", "s");
    broken.itemClass = static_cast<KeychainItemClass>(7);
    std::vector<KeychainItem> batch = {item("svc", "accessKey", "new-access"), broken};
    EXPECT_EQ(KeychainItemStore::replaceItems(batch, {query("svc", "sessionKey")}) == kKeychainSuccess, false);
    EXPECT_EQ(read("svc", "accessKey"), "old-access");
    EXPECT_EQ(read("svc", "sessionKey"), "old-token");

    EXPECT_EQ(KeychainItemStore::replaceItems({item("svc", "accessKey", "new-access")}, {query("svc", "sessionKey")}), kKeychainSuccess);
    EXPECT_EQ(read("svc", "accessKey"), "new-access");
    EXPECT_FALSE(read("svc", "sessionKey"));
}

TEST_F(KeychainItemStoreTest, ADamagedFileIsMovedAsideWithALogNeverOverwritten) {
    std::filesystem::create_directories(directory());
    const std::string garbage(4096, 'x');
    std::ofstream(path(), std::ios::binary) << garbage;
    std::string logged;
    Log::setSink([&](const std::string& line) { logged += line; });
    const int32_t status = KeychainItemStore::add(item("svc", "k", "v"));
    Log::setSink(nullptr);
    EXPECT_EQ(status, kKeychainSuccess);
    EXPECT_NE(logged.find("moved aside"), std::string::npos) << logged;

    std::vector<std::string> aside;
    for (const auto& entry : std::filesystem::directory_iterator(directory()))
        if (entry.path().filename().string().find(".corrupt-") != std::string::npos) aside.push_back(entry.path());
    ASSERT_EQ(aside.size(), 1u);
    std::ifstream kept(aside.front(), std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), garbage);
    EXPECT_EQ(read("svc", "k"), "v");
}
