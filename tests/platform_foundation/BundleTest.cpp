/*
 * Checks Bundle against a small application directory written out before each fixture test: the
 * info dictionary, resource search through localized directories, and string tables. The fixture
 * also pins the locale variables, so a test picks its languages by setting LANGUAGE on top. The
 * remaining tests need no directory: one hands systemLocales a lookup function in place of the
 * process environment, the other passes text straight to the string table parser.
 */
#include "platform/foundation/Bundle.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/PropertyList.h"

#include "TempDirectory.h"
#include "support/ScopedEnvironment.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

using namespace platform;
using testsupport::ScopedEnvironment;

namespace {

// A message locale with no language of its own, so that $LANGUAGE alone decides.
struct LanguagelessLocale {
    // Plain "C" would not do here: the cases further down expect LANGUAGE to be ignored under it,
    // while C.UTF-8 gives no language but leaves LANGUAGE in force.
    ScopedEnvironment all{"LC_ALL", "C.UTF-8"};
    ScopedEnvironment messages{"LC_MESSAGES", nullptr};
    ScopedEnvironment lang{"LANG", nullptr};
};

class BundleTest : public testing::Test {
protected:
    // A member rather than a local in SetUp, because the settings have to last through the test
    // body.
    LanguagelessLocale locale;
    void SetUp() override {
        const auto put = [&](const std::string& name, const std::string& text) {
            const std::string path = dir.file("app/" + name);
            // Cuts the file name off and creates the directories before it, as the write needs
            // them: "en.lproj/Localizable.strings" first makes app/en.lproj. The "app/" prefix
            // guarantees that there is a slash to find.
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
        // Sits beside the certificates so that a search for "cer" has something to leave out.
        put("certs/notes.txt", "");
        put("en.lproj/Localizable.strings", "/* greeting */\n\"hello\" = \"Hello\";\n\"bye\" = \"Bye\";\n");
        // Mixes what the parser must cope with: a line comment, escaped quotes, an unquoted key
        // and \U escapes. The pair D83D DE00 is one character in UTF-16, U+1F600, so it must come
        // out as the four bytes F0 9F 98 80. "bye" is absent, which forces the fall back to
        // English.
        put("fr.lproj/Localizable.strings",
            "// French\n\"hello\" = \"Bonjour \\\"toi\\\"\\n\";\nplain = \"caf\\U00e9 \\UD83D\\UDE00\";\n");
        put("fr.lproj/intro.png", "png");
        put("Base.lproj/Main.layout", "layout");
        // No other directory has a WebClient table, so a lookup in it succeeds only by reaching
        // Base.
        put("Base.lproj/WebClient.strings", "\"Request failed\" = \"Request failed (base)\";");
    }

    testsupport::TempDirectory dir;
};

} // namespace

TEST_F(BundleTest, InfoDictionaryAndResources) {
    ScopedEnvironment language("LANGUAGE", "fr_FR.UTF-8");
    // The trailing slash must not show up in results: the paths expected below have a single slash
    // after "app".
    Bundle bundle(dir.file("app/"));
    EXPECT_EQ(bundle.bundleIdentifier(), "com.example.walkie");
    EXPECT_EQ(bundle.objectForInfoDictionaryKey(kBundleShortVersionKey), Value("1.2"));
    EXPECT_EQ(bundle.pathForResource("beep", "wav"), dir.file("app/beep.wav"));
    EXPECT_EQ(bundle.pathForResource("beep.wav", ""), dir.file("app/beep.wav"));
    // The name carries no language; the file is found because fr_FR also leads to fr.lproj.
    EXPECT_EQ(bundle.pathForResource("intro", "png"), dir.file("app/fr.lproj/intro.png"));
    EXPECT_EQ(bundle.pathForResource("Main", "layout"), dir.file("app/Base.lproj/Main.layout"));
    EXPECT_FALSE(bundle.pathForResource("missing", "wav"));
    // Taken as a path this would arrive at app/beep.wav, which exists, so the refusal comes from
    // the name and not from a missing file.
    EXPECT_FALSE(bundle.pathForResource("../app/beep", "wav"));
    EXPECT_EQ(bundle.pathsForResources("cer", "certs"),
              (std::vector<std::string>{dir.file("app/certs/a.cer"), dir.file("app/certs/b.cer")}));
    // The names are those of the .lproj directories without the suffix, in sorted order; "certs"
    // does not count.
    EXPECT_EQ(bundle.localizations(), (std::vector<std::string>{"Base", "en", "fr"}));
    // A bundle whose directory does not exist still answers with a dictionary, so callers can look
    // up keys without checking first.
    EXPECT_TRUE(Bundle(dir.file("nowhere")).infoDictionary().isDictionary());
}

TEST_F(BundleTest, OnlyPlainLanguageNamesChooseALocalizedDirectory) {
    // Languages come from the environment: one that names a path is no language, even where that path exists.
    FileManager::createDirectory(dir.file("app/nested/fr.lproj"), true);
    testsupport::writeFileText(dir.file("app/nested/fr.lproj/stray.png"), "png");
    Bundle bundle(dir.file("app"));
    // Put in front of ".lproj", the first entry would give app/nested/fr.lproj, where stray.png
    // lies. It has to be dropped while the second entry, a plain "fr", still counts, as the search
    // for "intro" shows.
    ScopedEnvironment language("LANGUAGE", "nested/fr:fr");
    EXPECT_FALSE(bundle.pathForResource("stray", "png"));
    EXPECT_EQ(bundle.pathForResource("intro", "png"), dir.file("app/fr.lproj/intro.png"));
}

TEST_F(BundleTest, StringTablesFollowThePreferredLanguages) {
    // Made before LANGUAGE is set, so the lookups below pass only if the languages are read at
    // each lookup and not kept from construction.
    Bundle bundle(dir.file("app"));
    {
        ScopedEnvironment language("LANGUAGE", "fr_FR.UTF-8:en");
        // A regional entry is followed by its bare language: fr_FR.UTF-8 gives fr-FR, then fr.
        // Without that step fr.lproj would not match.
        EXPECT_EQ(Bundle::preferredLanguages(), (std::vector<std::string>{"fr-FR", "fr", "en"}));
        EXPECT_EQ(bundle.localizedString("hello"), "Bonjour \"toi\"\n");
        EXPECT_EQ(bundle.localizedString("plain"), "caf\xC3\xA9 \xF0\x9F\x98\x80");
        EXPECT_EQ(bundle.localizedString("bye"), "Bye"); // falls back to English
        EXPECT_EQ(bundle.localizedString("Request failed", "", "WebClient"), "Request failed (base)");
        // For a key in no table the given default is returned, and without a default the key
        // itself.
        EXPECT_EQ(bundle.localizedString("unknown", "Default"), "Default");
        EXPECT_EQ(bundle.localizedString("unknown"), "unknown");
    }
    {
        ScopedEnvironment language("LANGUAGE", nullptr);
        // Overrides the fixture's C.UTF-8. The C locale names no language, yet the list of
        // preferred ones is not left empty: it becomes "en".
        ScopedEnvironment all("LC_ALL", "C");
        EXPECT_EQ(Bundle::preferredLanguages(), (std::vector<std::string>{"en"}));
    }
    auto english = bundle.bundleForLocalization("en");
    ASSERT_TRUE(english);
    EXPECT_EQ(english->path(), dir.file("app/en.lproj"));
    EXPECT_FALSE(bundle.bundleForLocalization("de"));
}

TEST(SystemLocales, FollowTheEnvironmentAsTheCLibraryOrdersIt) {
    using Env = std::map<std::string, std::string>;
    // Each row pairs the variables that are set with the tags expected, in order of preference.
    // Codeset and modifier are cut off and the case of each part is normalised: zh_hant_tw becomes
    // zh-Hant-TW, and de_DE.ISO-8859-15@euro becomes de-DE. A variable left out of a row is unset,
    // which differs from one set to "".
    const struct {
        Env environment;
        std::vector<std::string> locales;
    } cases[] = {
        {{{"LANG", "de_DE.UTF-8"}}, {"de-DE"}},
        {{{"LANG", "ja_JP.UTF-8"}}, {"ja-JP"}},
        {{{"LANG", "pt_BR.UTF-8"}}, {"pt-BR"}},
        {{{"LANG", "zh_CN.UTF-8"}}, {"zh-CN"}},
        {{{"LANG", "de"}}, {"de"}},
        {{{"LANG", "de_DE@euro"}}, {"de-DE"}},
        {{{"LANG", "de_DE.ISO-8859-15@euro"}}, {"de-DE"}},
        {{{"LANG", "zh_hant_tw"}}, {"zh-Hant-TW"}},
        {{{"LANG", "es_419.UTF-8"}}, {"es-419"}},
        // LC_ALL before LC_MESSAGES before LANG; an empty one does not count.
        {{{"LC_ALL", "fr_FR.UTF-8"}, {"LC_MESSAGES", "de_DE"}, {"LANG", "ja_JP"}}, {"fr-FR"}},
        {{{"LC_ALL", ""}, {"LC_MESSAGES", "de_DE"}, {"LANG", "ja_JP"}}, {"de-DE"}},
        {{{"LC_MESSAGES", ""}, {"LANG", "ja_JP"}}, {"ja-JP"}},
        // LANGUAGE's list stands in place of the message locale; empty entries and repeats go.
        {{{"LANGUAGE", "de:en"}, {"LANG", "fr_FR.UTF-8"}}, {"de", "en"}},
        {{{"LANGUAGE", "pt_BR::de_DE:pt_BR"}, {"LANG", "ko_KR.UTF-8"}}, {"pt-BR", "de-DE"}},
        {{{"LANGUAGE", "../x"}, {"LANG", "ko_KR.UTF-8"}}, {}}, // a list with nothing usable in it
        {{{"LANGUAGE", ":"}, {"LANG", "ko_KR.UTF-8"}}, {}},
        {{{"LANGUAGE", ""}, {"LANG", "ko_KR.UTF-8"}}, {"ko-KR"}},
        // An entry naming the C locale ends the list; one with a codeset is no language and is passed over.
        {{{"LANGUAGE", "de:C:en"}, {"LANG", "fr_FR"}}, {"de"}},
        {{{"LANGUAGE", "C:de"}, {"LANG", "fr_FR"}}, {}},
        {{{"LANGUAGE", "POSIX:de"}, {"LANG", "C.UTF-8"}}, {}},
        {{{"LANGUAGE", "C.UTF-8:de"}, {"LANG", "C.UTF-8"}}, {"de"}},
        {{{"LANGUAGE", "xx:de"}, {"LANG", "C.UTF-8"}}, {"xx", "de"}},
        // The C locale, by its exact name or by no locale set at all, means
        // untranslated messages whatever LANGUAGE says ...
        {{{"LANGUAGE", "de:en"}}, {}},
        {{{"LANGUAGE", "de:en"}, {"LANG", "C"}}, {}},
        {{{"LANGUAGE", "de:en"}, {"LANG", "POSIX"}}, {}},
        {{{"LANGUAGE", "de"}, {"LANG", ""}}, {}},
        {{{"LANGUAGE", "de"}, {"LC_ALL", "C"}, {"LANG", "C.UTF-8"}}, {}},
        {{{"LANGUAGE", "de"}, {"LC_MESSAGES", "C"}, {"LANG", "C.UTF-8"}}, {}},
        {{{"LC_MESSAGES", "POSIX"}, {"LANG", "de_DE.UTF-8"}}, {}},
        // ... while C.UTF-8 is a locale of its own: no language, but LANGUAGE counts beside it.
        {{{"LANG", "C.UTF-8"}}, {}},
        {{{"LANGUAGE", ""}, {"LANG", "C.UTF-8"}}, {}},
        {{{"LANGUAGE", "de:en"}, {"LANG", "C.UTF-8"}}, {"de", "en"}},
        {{{"LANGUAGE", "de"}, {"LANG", "C.utf8"}}, {"de"}},
        {{{"LANGUAGE", "de"}, {"LC_ALL", "C.UTF-8"}, {"LANG", "C"}}, {"de"}},
        {{{"LANGUAGE", "de"}, {"LC_ALL", "C.UTF-8"}, {"LC_MESSAGES", "C"}}, {"de"}},
        {{{"LANGUAGE", "de"}, {"LC_MESSAGES", "C.UTF-8"}}, {"de"}},
        {{{"LANGUAGE", "de"}, {"LC_ALL", ""}, {"LANG", "C.UTF-8"}}, {"de"}},
        {{{"LANGUAGE", "de"}, {"LC_ALL", "C.UTF-8"}, {"LANG", "ja_JP.UTF-8"}}, {"de"}},
        {{{"LC_ALL", "C.UTF-8"}, {"LANG", "ja_JP.UTF-8"}}, {}},
        // Entries that are no plain tag are left out.
        {{{"LANGUAGE", "../de:de/x:fr"}, {"LANG", "de_DE$"}}, {"fr"}},
        {{}, {}},
    };
    for (const auto& c : cases) {
        // The rows share one loop, so a failure has to carry its variables to tell which row it
        // was.
        std::string trace;
        for (const auto& [name, value] : c.environment)
            trace += name + "=" + value + " ";
        SCOPED_TRACE(trace);
        // Answers as getenv does, with null for an unset variable. The pointer refers to the row's
        // own string and stays valid through the call.
        const auto lookup = [&](const char* name) -> const char* {
            auto found = c.environment.find(name);
            return found == c.environment.end() ? nullptr : found->second.c_str();
        };
        EXPECT_EQ(Bundle::systemLocales(lookup), c.locales);
    }
}

TEST(StringTable, ParsesAndRejects) {
    // Starts with a UTF-8 byte order mark, which must not become part of the first key, and ends
    // in a comment without a newline. A key standing alone, as "same" does, is its own value.
    auto table = Bundle::parseStringTable("\xEF\xBB\xBF\"a\" = \"1\"; b = c; \"same\";\n// end");
    ASSERT_TRUE(table);
    EXPECT_EQ(*table, (std::map<std::string, std::string>{{"a", "1"}, {"b", "c"}, {"same", "same"}}));
    // In turn: no closing semicolon, no value, an unclosed quote, no key, no equals sign, and a \U
    // escape with two digits. In the third the key runs on to the next quote, so a stray x follows
    // it where "=" or ";" is due.
    for (const char* bad :
         {"\"a\" = \"1\"", "\"a\" = ;", "\"open = \"x\";", "= \"x\";", "\"a\" \"b\";", "\"x\\U12\";"}) {
        EXPECT_FALSE(Bundle::parseStringTable(bad)) << bad;
    }
}
