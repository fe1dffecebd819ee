/*
 * Checks how configuration values are looked up: from a property list file by key, with an
 * environment variable of the matching name taking precedence. Files that are absent, cut short or
 * of the wrong shape must load as a configuration without values rather than fail. The last test
 * reads the bundled file itself and holds it against the constants in the code, so the two have to
 * be changed together.
 */
#include "app/services/AnalyticsManager.h"
#include "app/services/AppConfiguration.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

class AppConfigurationTest : public ::testing::Test {
protected:
    // The environment belongs to the whole process, so an override left behind would hide the
    // file's value in a later test. Removing a file that was never written is no error.
    void TearDown() override {
        ::unsetenv("WT_CONFIG_AnalyticsTrackingId");
        std::filesystem::remove(path);
    }
    // The stream is a temporary that closes at the end of the statement, so the text is in the
    // file before anyone loads it.
    void write(const std::string& text) { std::ofstream(path) << text; }

    // The process number keeps test processes that run side by side off each other's file.
    std::string path = std::filesystem::temp_directory_path() / ("app-configuration-" + std::to_string(::getpid()) + ".plist");
};

TEST_F(AppConfigurationTest, FileValuesByKeyWithEnvironmentOverrides) {
    write(R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict>
  <key>AnalyticsTrackingId</key><string>UA-FROM-FILE</string>
  <key>Retries</key><integer>3</integer>
</dict></plist>)");
    AppConfiguration configuration = AppConfiguration::fromFile(path);
    EXPECT_EQ(configuration.string("AnalyticsTrackingId"), "UA-FROM-FILE");
    EXPECT_EQ(configuration.string("Retries"), "3");
    EXPECT_EQ(configuration.string("Missing"), std::nullopt);
    EXPECT_EQ(configuration.string("Missing", "fallback"), "fallback");
    ::setenv("WT_CONFIG_AnalyticsTrackingId", "UA-FROM-ENVIRONMENT", 1);
    // The variable was set after the file had been loaded, so the environment has to be consulted
    // at each lookup and not just once at loading.
    EXPECT_EQ(configuration.string("AnalyticsTrackingId"), "UA-FROM-ENVIRONMENT");
}

TEST_F(AppConfigurationTest, AMissingOrMalformedFileGivesNoValues) {
    EXPECT_EQ(AppConfiguration::fromFile(path + ".absent").string("AnalyticsTrackingId"), std::nullopt);
    write("<plist><dict><key>unterminated");
    EXPECT_EQ(AppConfiguration::fromFile(path).string("AnalyticsTrackingId"), std::nullopt);
    write(R"(<plist version="1.0"><array><string>not a dictionary</string></array></plist>)");
    EXPECT_EQ(AppConfiguration::fromFile(path).string("AnalyticsTrackingId"), std::nullopt);
}

TEST_F(AppConfigurationTest, TheBundledConfigurationNamesTheTrackingId) {
    // Without the variable the path starts at the working directory, which then has to be the top
    // of the source tree.
    const char* source = std::getenv("WT_SOURCE_DIR");
    AppConfiguration bundled =
        AppConfiguration::fromFile(std::string(source ? source : ".") + "/resources/bundle/AppConfiguration.plist");
    EXPECT_EQ(bundled.string(AppConfiguration::kAnalyticsTrackingIdKey), AnalyticsManager::kTrackingId);
    EXPECT_EQ(bundled.string(AppConfiguration::kAnalyticsCollectorURLKey), "");
    ::setenv("WT_CONFIG_AnalyticsTrackingId", "UA-OVERRIDE-9", 1);
    EXPECT_EQ(AnalyticsManager::trackingId(), "UA-OVERRIDE-9");
}

} // namespace
