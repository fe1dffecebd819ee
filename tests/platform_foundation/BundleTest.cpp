#include "platform/foundation/Bundle.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/PropertyList.h"

#include "TempDirectory.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace platform;

namespace {

class ScopedEnvironment {
public:
    ScopedEnvironment(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name))
            saved_ = old;
        if (value) {
            setenv(name, value, 1);
        } else {
            unsetenv(name);
        }
    }
    ~ScopedEnvironment() {
        if (saved_) {
            setenv(name_, saved_->c_str(), 1);
        } else {
            unsetenv(name_);
        }
    }

private:
    const char* name_;
    std::optional<std::string> saved_;
};

class BundleTest : public testing::Test {
protected:
    void SetUp() override {
        const auto put = [&](const std::string& name, const std::string& text) {
            const std::string path = dir.file("app/" + name);
            FileManager::createDirectory(path.substr(0, path.rfind('/')), true);
            testsupport::writeFileText(path, text);
        };
        put("Info.plist", stringFromData(*PropertyList::write(
                              Value::makeDictionary({{kBundleIdentifierKey, "com.example.walkie"},
                                                     {kBundleExecutableKey, "walkie-talkie"},
                                                     {kBundleShortVersionKey, "1.2"}}),
                              PropertyList::Format::XML)));
        put("beep.wav", "RIFF");
        put("certs/a.cer", "a");
        put("certs/b.cer", "b");
        put("certs/notes.txt", "");
        put("en.lproj/Localizable.strings", "/* greeting */\n\"hello\" = \"Hello\";\n\"bye\" = \"Bye\";\n");
        put("fr.lproj/Localizable.strings",
            "// French\n\"hello\" = \"Bonjour \\\"toi\\\"\\n\";\nplain = \"caf\\U00e9 \\UD83D\\UDE00\";\n");
        put("fr.lproj/intro.png", "png");
        put("Base.lproj/Main.layout", "layout");
        put("Base.lproj/WebClient.strings", "\"Request failed\" = \"Request failed (base)\";");
    }

    testsupport::TempDirectory dir;
};

} // namespace

TEST_F(BundleTest, InfoDictionaryAndResources) {
    ScopedEnvironment language("LANGUAGE", "fr_FR.UTF-8");
    Bundle bundle(dir.file("app/"));
    EXPECT_EQ(bundle.bundleIdentifier(), "com.example.walkie");
    EXPECT_EQ(bundle.objectForInfoDictionaryKey(kBundleShortVersionKey), Value("1.2"));
    EXPECT_EQ(bundle.pathForResource("beep", "wav"), dir.file("app/beep.wav"));
    EXPECT_EQ(bundle.pathForResource("beep.wav", ""), dir.file("app/beep.wav"));
    EXPECT_EQ(bundle.pathForResource("intro", "png"), dir.file("app/fr.lproj/intro.png"));
    EXPECT_EQ(bundle.pathForResource("Main", "layout"), dir.file("app/Base.lproj/Main.layout"));
    EXPECT_FALSE(bundle.pathForResource("missing", "wav"));
    EXPECT_FALSE(bundle.pathForResource("../app/beep", "wav"));
    EXPECT_EQ(bundle.pathsForResources("cer", "certs"),
              (std::vector<std::string>{dir.file("app/certs/a.cer"), dir.file("app/certs/b.cer")}));
    EXPECT_EQ(bundle.localizations(), (std::vector<std::string>{"Base", "en", "fr"}));
    EXPECT_TRUE(Bundle(dir.file("nowhere")).infoDictionary().isDictionary());
}

TEST_F(BundleTest, OnlyPlainLanguageNamesChooseALocalizedDirectory) {
    // Languages come from the environment: one that names a path is no language, even where that path exists.
    FileManager::createDirectory(dir.file("app/nested/fr.lproj"), true);
    testsupport::writeFileText(dir.file("app/nested/fr.lproj/stray.png"), "png");
    Bundle bundle(dir.file("app"));
    ScopedEnvironment language("LANGUAGE", "nested/fr:fr");
    EXPECT_FALSE(bundle.pathForResource("stray", "png"));
    EXPECT_EQ(bundle.pathForResource("intro", "png"), dir.file("app/fr.lproj/intro.png"));
}

TEST_F(BundleTest, StringTablesFollowThePreferredLanguages) {
    Bundle bundle(dir.file("app"));
    {
        ScopedEnvironment language("LANGUAGE", "fr_FR.UTF-8:en");
        EXPECT_EQ(Bundle::preferredLanguages(), (std::vector<std::string>{"fr-FR", "fr", "en"}));
        EXPECT_EQ(bundle.localizedString("hello"), "Bonjour \"toi\"\n");
        EXPECT_EQ(bundle.localizedString("plain"), "caf\xC3\xA9 \xF0\x9F\x98\x80");
        EXPECT_EQ(bundle.localizedString("bye"), "Bye"); // falls back to English
        EXPECT_EQ(bundle.localizedString("Request failed", "", "WebClient"), "Request failed (base)");
        EXPECT_EQ(bundle.localizedString("unknown", "Default"), "Default");
        EXPECT_EQ(bundle.localizedString("unknown"), "unknown");
    }
    {
        ScopedEnvironment language("LANGUAGE", nullptr);
        ScopedEnvironment all("LC_ALL", "C");
        EXPECT_EQ(Bundle::preferredLanguages(), (std::vector<std::string>{"en"}));
    }
    auto english = bundle.bundleForLocalization("en");
    ASSERT_TRUE(english);
    EXPECT_EQ(english->path(), dir.file("app/en.lproj"));
    EXPECT_FALSE(bundle.bundleForLocalization("de"));
}

TEST(StringTable, ParsesAndRejects) {
    auto table = Bundle::parseStringTable("\xEF\xBB\xBF\"a\" = \"1\"; b = c; \"same\";\n// end");
    ASSERT_TRUE(table);
    EXPECT_EQ(*table, (std::map<std::string, std::string>{{"a", "1"}, {"b", "c"}, {"same", "same"}}));
    for (const char* bad :
         {"\"a\" = \"1\"", "\"a\" = ;", "\"open = \"x\";", "= \"x\";", "\"a\" \"b\";", "\"x\\U12\";"}) {
        EXPECT_FALSE(Bundle::parseStringTable(bad)) << bad;
    }
}
