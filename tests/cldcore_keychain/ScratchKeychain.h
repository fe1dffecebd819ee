/*
 * Points the static item store at a file in a directory named by process id and test, so tests
 * running side by side don't share items, then drops the override before deleting that directory.
 */
#pragma once
// A keychain store file of the test's own, removed afterwards.

#include "platform/security/KeychainItemStore.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

class ScratchKeychain : public ::testing::Test {
protected:
    void SetUp() override {
        directory_ = testing::TempDir() + "/cld-keychain-" + std::to_string(::getpid()) + "-" +
                     testing::UnitTest::GetInstance()->current_test_info()->name();
        std::filesystem::remove_all(directory_);
        platform::KeychainItemStore::setPathOverride(directory_ + "/items.sqlite");
    }
    void TearDown() override {
        platform::KeychainItemStore::setPathOverride(std::nullopt);
        std::filesystem::remove_all(directory_);
    }

private:
    std::string directory_;
};
