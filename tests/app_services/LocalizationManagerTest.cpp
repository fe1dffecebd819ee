// The language chosen at the first launch and kept afterwards, and the
// language folder resources are read from.
#include "support/LogCapture.h"

#include "app/services/LocalizationManager.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/Font.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

namespace {

// Tests share one defaults file per process and test name, so several managers built in one test
// see the same stored choice, while another test starts without it.
class LocalizationManagerTest : public ::testing::Test {
protected:
    // Each call makes a fresh manager over the same defaults, which is how a test plays a later
    // start of the application. The lambda copies the list because the manager may ask for it
    // after this parameter is gone.
    LocalizationManager manager(std::vector<std::string> deviceLanguages) {
        return LocalizationManager(
            defaults, [deviceLanguages] { return deviceLanguages; }, platform::Bundle(bundlePath));
    }
    // WT_SOURCE_DIR must be set before the tests run: std::string cannot be built from the null
    // pointer getenv returns for a missing variable.
    const std::string bundlePath = std::string(std::getenv("WT_SOURCE_DIR")) + "/resources/bundle";
    // Declared before defaults, which is constructed from this path; members initialise in the
    // order of declaration, so swapping the two would pass an unbuilt string.
    const std::string defaultsPath =
        (std::filesystem::temp_directory_path() /
         ("lang-" + std::to_string(::getpid()) + "-" +
          ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".plist"))
            .string();
    platform::UserDefaults defaults{defaultsPath};
    testsupport::LogCapture log;
    ~LocalizationManagerTest() override { std::filesystem::remove(defaultsPath); }
};

// Each row is a first launch: device languages in order of preference go in, and both the stored
// code and the folder in use are checked. For {"it", "de-AT"}, "it" has no match, "de-AT" reduces
// to "de", so "de" is stored and de.lproj is read.
TEST_F(LocalizationManagerTest, TheFirstLaunchChoosesFromTheDeviceLanguage) {
    const struct {
        std::vector<std::string> device;
        const char* stored;
        const char* folder; // the bundle's last path component
    } cases[] = {
        {{"fr-CA", "en"}, "fr", "fr.lproj"}, // a region form: its language
        {{"fr-FR"}, "fr", "fr.lproj"},
        {{"de-DE"}, "de", "de.lproj"},
        {{"pt-BR"}, "pt", "pt.lproj"},
        {{"pt-PT"}, "pt", "pt.lproj"},
        {{"es-MX"}, "es", "es.lproj"},
        {{"en-GB"}, "en", "en.lproj"},
        {{"ja-JP"}, "ja", "ja.lproj"},
        {{"ko-KR"}, "ko", "ko.lproj"},
        {{"ja"}, "ja", "ja.lproj"},
        {{"DE_de"}, "de", "de.lproj"}, // any case, either separator
        // Chinese goes by its script: Simplified where the region writes it.
        {{"zh-CN"}, "zh-Hans", "zh-Hans.lproj"},
        {{"zh-SG"}, "zh-Hans", "zh-Hans.lproj"},
        {{"zh"}, "zh-Hans", "zh-Hans.lproj"},
        {{"zh-Hans-HK"}, "zh-Hans", "zh-Hans.lproj"},
        // Traditional is not supported, and never shown as Simplified: the next preferred language.
        {{"zh-TW", "ja-JP"}, "ja", "ja.lproj"},
        {{"zh-HK", "zh-CN"}, "zh-Hans", "zh-Hans.lproj"},
        {{"zh-Hant-CN", "de"}, "de", "de.lproj"},
        {{"zh-TW"}, "en", "en.lproj"},
        {{"zh-Hant"}, "en", "en.lproj"},
        // An unsupported first language: the next preferred one, English only when none matches.
        {{"it", "de-AT"}, "de", "de.lproj"},
        {{"it"}, "en", "en.lproj"},
        {{"it-IT", "nl", ""}, "en", "en.lproj"},
        {{}, "en", "en.lproj"}, // no language at all
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        // A stored choice wins over the device, so without this the "fr" of the first row would
        // remain for every later row.
        defaults.remove(LocalizationManager::kLanguageKey);
        auto localization = manager(c.device);
        localization.configureLocalePreference();
        EXPECT_EQ(defaults.string(LocalizationManager::kLanguageKey), c.stored);
        // Compares the last path component alone, such as fr.lproj, so the check does not depend
        // on where the sources lie.
        EXPECT_EQ(std::filesystem::path(localization.bundle().path()).filename(), c.folder);
    }
    // The log gathers lines from the whole loop, so these lines belong to different rows: a region
    // form, a Chinese region mapped to its script, and a language with no match.
    EXPECT_TRUE(log.contains("systemLang: fr-CA, converted: fr"));
    EXPECT_TRUE(log.contains("systemLang: zh-SG, converted: zh-Hans"));
    EXPECT_TRUE(log.contains("CHOSEN LANG NOT EXISTED BEFORE systemLang: it"));
    // Written to disk at once.
    EXPECT_EQ(platform::UserDefaults(defaultsPath).string(LocalizationManager::kLanguageKey), "en");
}

// Runs the same first launch, but the device list comes from POSIX locale variables through
// Bundle::systemLocales. LANG=de_DE.UTF-8 becomes "de-DE", dropping the encoding and changing the
// separator, and the manager then stores "de".
TEST_F(LocalizationManagerTest, TheFirstLaunchFollowsTheEnvironmentsLanguage) {
    using Env = std::map<std::string, std::string>;
    // The rows fix the precedence: LC_ALL beats LC_MESSAGES, which beats LANG, and an empty
    // variable counts as unset. LANGUAGE is a colon-separated list tried before the locale itself,
    // so "zh_TW:ko" skips Traditional Chinese and gives "ko".
    const struct {
        Env environment;
        const char* stored;
    } cases[] = {
        {{{"LANG", "de_DE.UTF-8"}}, "de"},
        {{{"LANG", "ja_JP.UTF-8"}}, "ja"},
        {{{"LANG", "pt_BR.UTF-8"}}, "pt"},
        {{{"LANG", "zh_CN.UTF-8"}}, "zh-Hans"},
        {{{"LANG", "zh_SG.UTF-8"}}, "zh-Hans"},
        {{{"LANG", "zh_TW.UTF-8"}}, "en"},
        {{{"LANG", "de"}}, "de"},
        {{{"LANG", "de_DE@euro"}}, "de"},
        {{{"LANG", "fr_FR.ISO-8859-15@euro"}}, "fr"},
        {{{"LANGUAGE", "zh_TW:ko"}, {"LANG", "zh_TW.UTF-8"}}, "ko"},
        {{{"LANGUAGE", "it:de:en"}, {"LANG", "it_IT.UTF-8"}}, "de"},
        {{{"LANGUAGE", ""}, {"LANG", "es_MX.UTF-8"}}, "es"},
        {{{"LC_ALL", "ja_JP.UTF-8"}, {"LC_MESSAGES", "de_DE.UTF-8"}, {"LANG", "fr_FR.UTF-8"}}, "ja"},
        {{{"LC_MESSAGES", "ko_KR.UTF-8"}, {"LANG", "fr_FR.UTF-8"}}, "ko"},
        {{{"LC_ALL", ""}, {"LANG", "pt_PT.UTF-8"}}, "pt"},
        // The C locale means English whatever LANGUAGE says; C.UTF-8 lets LANGUAGE choose.
        {{{"LANGUAGE", "de:en"}, {"LANG", "C"}}, "en"},
        {{{"LANGUAGE", "de:en"}, {"LANG", "POSIX"}}, "en"},
        {{{"LANGUAGE", "de:en"}}, "en"},
        {{{"LANGUAGE", "de:en"}, {"LANG", "C.UTF-8"}}, "de"},
        {{{"LANGUAGE", "it:ja"}, {"LC_ALL", "C.UTF-8"}, {"LANG", "fr_FR.UTF-8"}}, "ja"},
        {{{"LANG", "C.UTF-8"}}, "en"},
        {{{"LANG", "POSIX"}}, "en"},
        {{{"LANG", "it_IT.UTF-8"}}, "en"},
        {{}, "en"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        // Behaves like getenv: a null pointer for a missing name, which differs from a name set to
        // an empty value. The returned pointer stays valid because the strings live in the case
        // table, beyond the call.
        const auto lookup = [&](const char* name) -> const char* {
            auto found = c.environment.find(name);
            return found == c.environment.end() ? nullptr : found->second.c_str();
        };
        defaults.remove(LocalizationManager::kLanguageKey);
        auto localization = manager(platform::Bundle::systemLocales(lookup));
        localization.configureLocalePreference();
        EXPECT_EQ(defaults.string(LocalizationManager::kLanguageKey), c.stored);
    }
    EXPECT_TRUE(log.contains("systemLang: de-DE, converted: de"));
    EXPECT_TRUE(log.contains("CHOSEN LANG: de"));
}

// The first manager stores "de" and is discarded; the second one is told the device speaks Mexican
// Spanish but finds the stored code and keeps it.
TEST_F(LocalizationManagerTest, AStoredChoiceStaysWhateverTheDeviceSays) {
    manager({"de"}).configureLocalePreference();
    auto later = manager({"es-MX"});
    later.configureLocalePreference();
    EXPECT_EQ(*later.selectedLang(), "de");
    EXPECT_EQ(later.localizedStringForKey("Girl", "Girl"), "Mädchen");
    // The second argument is returned when the table has no such key.
    EXPECT_EQ(later.localizedStringForKey("no such key", "fallback"), "fallback");
    EXPECT_EQ(later.textToSpeechVoiceLang(), "de-DE");

    // A stored language without a folder, or a name that would leave the bundle: the main bundle.
    for (const char* stored : {"xx", "..", "../bundle", ""}) {
        // Writing the key directly puts in values that the choice from the device languages would
        // not produce.
        defaults.set(LocalizationManager::kLanguageKey, stored);
        auto localization = manager({"de"});
        localization.configureLocalePreference();
        // The device language "de" does have a folder, so getting the main bundle here shows that
        // an unusable stored value is not replaced by a new choice from the device.
        EXPECT_EQ(localization.bundle().path(), bundlePath) << stored;
        EXPECT_EQ(localization.textToSpeechVoiceLang(), "en-US") << stored; // no defined voice: the first
    }
}

// The layout language is a setting outside the manager, read through platform::ui::textLanguage().
// It takes the full locale, so choosing "zh-Hans" gives "zh-CN".
TEST_F(LocalizationManagerTest, TextIsLaidOutInTheChosenLanguage) {
    const struct {
        const char* chosen;
        const char* textLanguage;
    } cases[] = {
        {"ja", "ja-JP"}, {"zh-Hans", "zh-CN"}, {"de", "de-DE"}, {"en", "en-US"},
        {"xx", ""}, // no such folder: the main bundle, no language in particular
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.chosen);
        auto localization = manager({"en"});
        // setLanguage takes effect at once; no call to configureLocalePreference is needed before
        // the checks.
        localization.setLanguage(c.chosen);
        EXPECT_EQ(platform::ui::textLanguage(), c.textLanguage);
        // For "xx" language() is empty too: it reports the language in use, not the one asked for.
        EXPECT_EQ(localization.language(), std::string(c.textLanguage).empty() ? "" : c.chosen);
    }
    // The resetting manager is not the one that set the language, which shows that the value is
    // shared between managers.
    manager({"en"}).resetLocalization();
    EXPECT_EQ(platform::ui::textLanguage(), "");
}

TEST_F(LocalizationManagerTest, TheSupportedListAndTheStoredIndex) {
    auto localization = manager({"en"});
    // The lookup here is by exact spelling, unlike the matching of device languages, where "DE_de"
    // still finds "de".
    EXPECT_EQ(localization.indexOfLangInSupportedList("zh-Hans"), 6u);
    EXPECT_EQ(localization.indexOfLangInSupportedList("ZH-hans"), LocalizationManager::kNotFound);
    // Stores the code at that place in the supported list, "pt" for 3, and leaves the bundle alone
    // until the choice is applied.
    localization.updateSelectedLangAtIndex(3);
    EXPECT_EQ(*localization.selectedLang(), "pt");
    EXPECT_TRUE(log.contains("NEW LANG: pt"));
    EXPECT_EQ(std::filesystem::path(localization.bundle().path()).filename(), "bundle"); // not applied yet
    // An index past the end of the list is ignored, so the earlier "pt" stays stored.
    localization.updateSelectedLangAtIndex(99);
    EXPECT_EQ(*localization.selectedLang(), "pt");
    // With nothing stored, selectedLang() is empty, but getLanguage() still answers from the
    // device list, here "en". When that list is empty as well, both getLanguage() and systemLang()
    // have no value.
    localization.clearLangPreference();
    EXPECT_FALSE(localization.selectedLang());
    EXPECT_EQ(*localization.getLanguage(), "en");
    EXPECT_FALSE(manager({}).getLanguage());
    EXPECT_FALSE(manager({}).systemLang());
}

} // namespace
