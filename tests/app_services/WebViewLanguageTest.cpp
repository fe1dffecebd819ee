// A web page that cannot be shown says so in the language the application
// shows (the stored choice), not in the system's, and so does the error its
// delegate hears; a text the chosen language lacks is the English one.
#include "support/LogCapture.h"
#include "support/ScopedEnvironment.h"

#include "app/services/LocalizationManager.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/http/URLError.h"
#include "platform/runloop/RunLoop.h"
#include "platform/ui/Device.h"
#include "platform/ui/WebView.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using platform::ui::WebView;

struct FailureDelegate : platform::ui::WebViewDelegate {
    platform::ErrorPtr failure;
    void didFailLoad(WebView&, const platform::ErrorPtr& error) override { failure = error; }
};

class WebViewLanguageTest : public ::testing::Test {
protected:
    // The application's tables for German, Japanese and English; Korean
    // without the title and with an empty "Try again"; Portuguese without
    // the web view's table at all.
    void SetUp() override {
        platform::ui::Device::use(*platform::ui::DeviceProfile::named("phone-568"));
        const fs::path source = fs::path(std::getenv("WT_SOURCE_DIR")) / "resources" / "bundle";
        for (const char* language : {"de", "ja", "en", "ko", "pt"})
            fs::create_directories(bundle / (std::string(language) + ".lproj"));
        for (const char* language : {"de", "ja", "en"})
            fs::copy_file(source / (std::string(language) + ".lproj") / "WebView.strings",
                          bundle / (std::string(language) + ".lproj") / "WebView.strings");
        std::ifstream korean(source / "ko.lproj" / "WebView.strings");
        std::ofstream partial(bundle / "ko.lproj" / "WebView.strings");
        for (std::string line; std::getline(korean, line);) {
            if (line.starts_with("\"This page cannot be shown\""))
                continue;
            partial << (line.starts_with("\"Try again\"") ? "\"Try again\" = \"\";" : line) << "\n";
        }
    }
    void TearDown() override {
        WebView::setStringLookup(nullptr);
        fs::remove_all(bundle);
    }

    const fs::path bundle = fs::temp_directory_path() / ("webview-language-" + std::to_string(::getpid()));
    platform::UserDefaults defaults{(bundle / "defaults.plist").string()};
    testsupport::LogCapture log;
};

TEST_F(WebViewLanguageTest, TheFailureMessageSpeaksTheStoredLanguageWhateverTheSystemSays) {
    const struct {
        const char* system;             // the locale the process runs in
        const char* stored;             // the application's choice
        std::vector<std::string> texts; // title, refused reason, unreachable reason, retry
    } rows[] = {
        {"de_DE",
         "ja",
         {"このページは表示できません", "ページの表の入れ子が深すぎて表示できません",
          "サーバーに接続できません", "もう一度ためす"}},
        {"ja_JP",
         "de",
         {"Diese Seite kann nicht angezeigt werden",
          "Die Tabellen der Seite sind zu tief verschachtelt, um angezeigt zu werden",
          "Der Server ist nicht erreichbar", "Noch einmal versuchen"}},
        {"fr_FR",
         "en",
         {"This page cannot be shown", "The page nests its tables too deeply to be shown",
          "The server cannot be reached", "Try again"}},
        // The chosen language lacks the title and leaves "Try again" empty: those in English.
        {"de_DE",
         "ko",
         {"This page cannot be shown", "페이지의 표 중첩이 너무 깊어서 표시할 수 없습니다",
          "서버에 연결할 수 없습니다", "Try again"}},
        // The chosen language has no table for the web view: English, not the system's German.
        {"de_DE",
         "pt",
         {"This page cannot be shown", "The page nests its tables too deeply to be shown",
          "The server cannot be reached", "Try again"}},
    };
    // A page whose tables nest one deeper than the web view lays out.
    std::string nestedTables;
    for (size_t k = 0; k <= WebView::kMaximumTableNesting; ++k)
        nestedTables += "<table><tr><td>";
    nestedTables += "x";
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.stored) + " on a " + row.system + " system");
        const testsupport::ScopedEnvironment locale("LC_ALL", std::string(row.system) + ".UTF-8");
        const testsupport::ScopedEnvironment languages("LANGUAGE", row.system);
        defaults.set(LocalizationManager::kLanguageKey, row.stored);
        LocalizationManager manager(
            defaults, [&] { return platform::Bundle::systemLocales(); }, platform::Bundle(bundle.string()));
        manager.configureLocalePreference();
        manager.useForWebViews();
        ASSERT_EQ(manager.selectedLang(), row.stored);

        const auto& texts = row.texts;
        auto refused = platform::ui::View::make<WebView>(platform::ui::Rect(0, 0, 320, 400));
        refused->loadHTMLString(nestedTables, "http://127.0.0.1/");
        ASSERT_TRUE(platform::RunLoop::main()->runUntil([&] { return !refused->isLoading(); }, 300));
        ASSERT_TRUE(refused->failure());
        EXPECT_EQ(refused->failure()->localizedDescription(), texts[1]);
        const std::string shown = refused->shownText();
        EXPECT_TRUE(shown.starts_with(texts[0] + "\n" + texts[1] + "\n")) << shown;
        EXPECT_TRUE(shown.ends_with("\n" + texts[3])) << shown;

        // Nothing listens on port 1 of the loopback address.
        auto delegate = std::make_shared<FailureDelegate>();
        auto unreachable = platform::ui::View::make<WebView>(platform::ui::Rect(0, 0, 320, 400));
        unreachable->setDelegate(delegate);
        unreachable->loadRequest(platform::URLRequest("http://127.0.0.1:1/"));
        ASSERT_TRUE(platform::RunLoop::main()->runUntil([&] { return delegate->failure != nullptr; }, 20));
        EXPECT_EQ(delegate->failure->localizedDescription(), texts[2]);
        EXPECT_EQ(delegate->failure->domain(), platform::kURLErrorDomain);
        EXPECT_EQ(delegate->failure->code(), platform::kURLErrorCannotConnectToHost);
        EXPECT_TRUE(unreachable->shownText().starts_with(texts[0] + "\n" + texts[2] + "\n"))
            << unreachable->shownText();
        WebView::setStringLookup(nullptr); // before this row's manager goes
    }
}

} // namespace
