// The language chosen at the first launch and kept afterwards, and the
// language folder resources are read from.
#include "support/LogCapture.h"

#include "app/services/LocalizationManager.h"
#include "platform/foundation/UserDefaults.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

class LocalizationManagerTest : public ::testing::Test {
protected:
    LocalizationManager manager(std::vector<std::string> deviceLanguages) {
        return LocalizationManager(
            defaults, [deviceLanguages] { return deviceLanguages; }, platform::Bundle(bundlePath));
    }
    const std::string bundlePath = std::string(std::getenv("WT_SOURCE_DIR")) + "/resources/bundle";
    const std::string defaultsPath =
        (std::filesystem::temp_directory_path() /
         ("lang-" + std::to_string(::getpid()) + "-" +
          ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".plist"))
            .string();
    platform::UserDefaults defaults{defaultsPath};
    testsupport::LogCapture log;
    ~LocalizationManagerTest() override { std::filesystem::remove(defaultsPath); }
};

TEST_F(LocalizationManagerTest, TheFirstLaunchChoosesFromTheDeviceLanguage) {
    const struct {
        std::vector<std::string> device;
        const char* stored;
        const char* folder; // the bundle's last path component
    } cases[] = {
        {{"fr-CA", "en"}, "fr", "fr.lproj"}, // mapped
        {{"zh-Hant"}, "zh-Hans", "zh-Hans.lproj"},
        {{"ja"}, "ja", "ja.lproj"},
        {{"it"}, "en", "en.lproj"},    // not supported
        {{"fr-FR"}, "en", "en.lproj"}, // a region form without a mapping
        {{}, "en", "en.lproj"},        // no language at all
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        defaults.remove(LocalizationManager::kLanguageKey);
        auto localization = manager(c.device);
        localization.configureLocalePreference();
        EXPECT_EQ(defaults.string(LocalizationManager::kLanguageKey), c.stored);
        EXPECT_EQ(std::filesystem::path(localization.bundle().path()).filename(), c.folder);
    }
    EXPECT_TRUE(log.contains("systemLang: fr-CA, converted: fr"));
    EXPECT_TRUE(log.contains("CHOSEN LANG NOT EXISTED BEFORE systemLang: it"));
    // Written to disk at once.
    EXPECT_EQ(platform::UserDefaults(defaultsPath).string(LocalizationManager::kLanguageKey), "en");
}

TEST_F(LocalizationManagerTest, AStoredChoiceStaysWhateverTheDeviceSays) {
    manager({"de"}).configureLocalePreference();
    auto later = manager({"es-MX"});
    later.configureLocalePreference();
    EXPECT_EQ(*later.selectedLang(), "de");
    EXPECT_EQ(later.localizedStringForKey("Girl", "Girl"), "Mädchen");
    EXPECT_EQ(later.localizedStringForKey("no such key", "fallback"), "fallback");
    EXPECT_EQ(later.textToSpeechVoiceLang(), "de-DE");

    // A stored language without a folder, or a name that would leave the bundle: the main bundle.
    for (const char* stored : {"xx", "..", "../bundle", ""}) {
        defaults.set(LocalizationManager::kLanguageKey, stored);
        auto localization = manager({"de"});
        localization.configureLocalePreference();
        EXPECT_EQ(localization.bundle().path(), bundlePath) << stored;
        EXPECT_EQ(localization.textToSpeechVoiceLang(), "en-US") << stored; // no defined voice: the first
    }
}

TEST_F(LocalizationManagerTest, TheSupportedListAndTheStoredIndex) {
    auto localization = manager({"en"});
    EXPECT_EQ(localization.indexOfLangInSupportedList("zh-Hans"), 6u);
    EXPECT_EQ(localization.indexOfLangInSupportedList("ZH-hans"), LocalizationManager::kNotFound);
    localization.updateSelectedLangAtIndex(3);
    EXPECT_EQ(*localization.selectedLang(), "pt");
    EXPECT_TRUE(log.contains("NEW LANG: pt"));
    EXPECT_EQ(std::filesystem::path(localization.bundle().path()).filename(), "bundle"); // not applied yet
    localization.updateSelectedLangAtIndex(99);
    EXPECT_EQ(*localization.selectedLang(), "pt");
    localization.clearLangPreference();
    EXPECT_FALSE(localization.selectedLang());
    EXPECT_EQ(*localization.getLanguage(), "en");
    EXPECT_FALSE(manager({}).getLanguage());
    EXPECT_FALSE(manager({}).systemLang());
}

} // namespace
