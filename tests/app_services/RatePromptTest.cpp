// The rating prompt with the application's settings: counting launches per
// version, when the alert comes, what each answer stores, the store page,
// and the alert going away when the application resigns active, in the
// language the application chose. Virtual clock (days pass in a step),
// injected reachability flags.
#include "app/services/LocalizationManager.h"
#include "app/services/RatePrompt.h"
#include "support/ScopedEnvironment.h"
#include "support/ScriptedReachability.h"

#include "platform/foundation/Bundle.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Data.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/http/Reachability.h"
#include "platform/runloop/Deadline.h"
#include "platform/runloop/DispatchQueue.h"
#include "platform/runloop/RunLoop.h"
#include "platform/ui/Application.h"
#include "platform/ui/Device.h"
#include "platform/ui/StoreProductViewController.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/Window.h"

#include <gtest/gtest.h>

#include <map>
#include <thread>

using platform::UserDefaults;
using platform::ui::AlertView;
using platform::ui::Application;

namespace {

// Records the delegate callbacks in the order they arrive, so a test can compare a whole
// conversation, such as display, remind, display, in one check.
struct Answers : RatePromptDelegate {
    std::vector<std::string> heard;
    void ratePromptDidDisplayAlert(RatePrompt&) override { heard.push_back("display"); }
    void ratePromptDidDeclineToRate(RatePrompt&) override { heard.push_back("decline"); }
    void ratePromptDidOptToRate(RatePrompt&) override { heard.push_back("rate"); }
    void ratePromptDidOptToRemindLater(RatePrompt&) override { heard.push_back("remind"); }
    void ratePromptWillPresentModalView(RatePrompt&, bool) override { heard.push_back("willPresent"); }
    void ratePromptDidDismissModalView(RatePrompt&, bool) override { heard.push_back("didDismiss"); }
};

// The stored state that is wiped to imitate a fresh installation, before each test and between
// rows in one of them. A key missing here would carry its value from one test into the next.
constexpr const char* kKeys[] = {RatePrompt::kCurrentVersionKey,
                                 RatePrompt::kFirstUseDateKey,
                                 RatePrompt::kUseCountKey,
                                 RatePrompt::kSignificantEventCountKey,
                                 RatePrompt::kRatedCurrentVersionKey,
                                 RatePrompt::kDeclinedToRateKey,
                                 RatePrompt::kReminderRequestDateKey};

// RatePrompt, the clock, the device, the reachability provider and the language manager are all
// shared by the whole process, so SetUp puts them into a known state and TearDown undoes it.
class RatePromptTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::Clock::useVirtual();
        platform::Clock::setAutoAdvance(true);
        platform::ui::Device::use(*platform::ui::DeviceProfile::named("phone-568"));
        platform::Reachability::setProvider(network);
        for (const char* key : kKeys)
            UserDefaults::standard().remove(key);
        // Defaults are restored before the delegate and the application's values are set, so that
        // nothing an earlier test configured mixes with them.
        RatePrompt::restoreDefaultSettings();
        RatePrompt::setDelegate(answers);
        // What the application sets at start-up.
        RatePrompt::setAppId("900100200");
        // The count has to exceed this number, so with 10 the prompt comes at the eleventh launch.
        RatePrompt::setUsesUntilPrompt(10);
        // A negative number of days lets the very first day qualify, which leaves the launch count
        // to decide.
        RatePrompt::setDaysUntilPrompt(-1.0);
        // Counted in days: a launch 1.9 days after the reminder request stays quiet, one after 2.1
        // days asks again.
        RatePrompt::setTimeBeforeReminding(2.0);
        // Fixes the language, since the tests with literal English texts would otherwise depend on
        // the machine's locale.
        LocalizationManager::sharedInstance().setLanguage("en");
    }
    void TearDown() override {
        // Clearing removes the stored code and resetting drops the language in use; the shared
        // manager would keep the second without the first being enough to undo it.
        LocalizationManager::sharedInstance().clearLangPreference();
        LocalizationManager::sharedInstance().resetLocalization();
        for (const auto& alert : AlertView::visibleAlerts())
            alert->dismissWithClickedButtonIndex(-1, false);
        // Work set off by the dismissals runs here, while the test's settings and virtual clock
        // are still in place.
        settle();
        RatePrompt::restoreDefaultSettings();
        platform::Reachability::setProvider(nullptr);
        Application::shared().reset();
        platform::Clock::setAutoAdvance(false);
        platform::Clock::useReal();
    }

    // The counting queue's work, then what it posted to the main queue.
    static void settle() {
        // The order matters: the main loop must run after the counting is done, or an alert
        // requested by the last count would not be shown yet when the test looks for it.
        RatePrompt::countingQueue()->sync([] {});
        platform::RunLoop::main()->runUntil(platform::deadlineAfter(0.05));
    }
    static void launch() {
        // The argument says whether this launch may prompt; with false it is counted without
        // asking.
        RatePrompt::appLaunched(true);
        settle();
    }
    // Launches until the alert shows (at most `limit`); returns how many it took.
    static int launchUntilPrompted(int limit = 30) {
        // Counts the launches made by this call, not those of the version. After one earlier
        // launch() the result is 10, from a clean start it is 11, and -1 means that the limit was
        // reached without an alert.
        for (int n = 1; n <= limit; ++n) {
            launch();
            if (alert())
                return n;
        }
        return -1;
    }
    // The most recent visible alert, or null when there is none, so it also serves as a yes or no
    // test.
    static std::shared_ptr<AlertView> alert() {
        const auto alerts = AlertView::visibleAlerts();
        return alerts.empty() ? nullptr : alerts.back();
    }
    // An index of -1 closes the alert without choosing a button. The assertion leaves this helper
    // alone when no alert is up; the calling test carries on with the failure recorded.
    static void answer(int index) {
        auto shown = alert();
        ASSERT_TRUE(shown);
        shown->dismissWithClickedButtonIndex(index, false);
        settle();
    }
    // The clock takes nanoseconds: 1.9 days are 164160 seconds, so 164160 followed by nine zeros.
    static void passDays(double days) { platform::Clock::advance(int64_t(days * 86400 * 1e9)); }
    static void newBundleVersion(const std::string& version) {
        // The tracked version differs from the bundle's: as after an update.
        UserDefaults::standard().set(RatePrompt::kCurrentVersionKey, version);
    }

    // The strings the alert should show, read straight from a language's table.
    static std::map<std::string, std::string> promptTable(const std::string& language) {
        // For "de" this is the de.lproj folder inside the main bundle. Reading the file directly
        // keeps the expected texts independent of the language manager being tested.
        const auto path = platform::Bundle::main().path() + "/" + language + ".lproj/" +
                          RatePrompt::kStringTable + ".strings";
        const auto data = platform::FileManager::contents(path);
        const auto table = data ? platform::Bundle::parseStringTable(platform::stringFromData(*data))
                                : std::nullopt;
        // A missing file and a table that does not parse both end as an empty map, which the size
        // check in expectPromptIn then reports.
        return table.value_or(std::map<std::string, std::string>{});
    }
    static std::string named(std::string text) {
        // Fills in the first placeholder, turning "Rate %@" into "Rate Walkie-Talkie". The text
        // must contain one: without it find returns npos and replace throws.
        return text.replace(text.find("%@"), 2, "Walkie-Talkie");
    }
    static void expectPromptIn(const std::string& language) {
        SCOPED_TRACE(language);
        auto table = promptTable(language);
        // Four entries cover five texts, since the title and the rating button share "Rate %@".
        // The size is asserted first because looking up a missing key with [] would quietly add an
        // empty string.
        ASSERT_EQ(table.size(), 4u);
        auto shown = alert();
        ASSERT_TRUE(shown);
        EXPECT_EQ(shown->title(), named(table["Rate %@"]));
        EXPECT_EQ(shown->message(),
                  named(table["If you enjoy using %@, would you mind taking a moment to rate it? It won't take "
                              "more than a minute. Thanks for your support!"]));
        // Asserted, so that the titles below are not read at indexes the alert does not have.
        ASSERT_EQ(shown->numberOfButtons(), 3);
        EXPECT_EQ(shown->buttonTitleAtIndex(RatePrompt::kNoThanks), table["No, Thanks"]);
        EXPECT_EQ(shown->buttonTitleAtIndex(RatePrompt::kRate), named(table["Rate %@"]));
        EXPECT_EQ(shown->buttonTitleAtIndex(RatePrompt::kRemindLater), table["Remind me later"]);
    }

    // The system's language comes from LANG alone here.
    testsupport::ScopedEnvironment noLanguageList{"LANGUAGE", nullptr};
    // These variables take precedence over LANG, so a value from the developer's shell would
    // override the one a test sets.
    testsupport::ScopedEnvironment noAll{"LC_ALL", nullptr};
    testsupport::ScopedEnvironment noMessages{"LC_MESSAGES", nullptr};
    // Shared with the provider installed in SetUp, so a test changes the network by calling set on
    // this object.
    std::shared_ptr<testsupport::ScriptedReachability> network =
        std::make_shared<testsupport::ScriptedReachability>(platform::kReachabilityFlagReachable);
    std::shared_ptr<Answers> answers = std::make_shared<Answers>();
};

// One launch first shows what is stored for a new version: a count of 1, the bundle's version and
// a first-use date. Ten more then bring the count to 11, the first value above the limit of 10.
TEST_F(RatePromptTest, TheFirstPromptComesAtTheEleventhLaunchWhateverTheDaysAndAsksInTheUsersWords) {
    launch();
    EXPECT_EQ(UserDefaults::standard().integer(RatePrompt::kUseCountKey), 1);
    EXPECT_EQ(UserDefaults::standard().string(RatePrompt::kCurrentVersionKey),
              platform::Bundle::main().objectForInfoDictionaryKey(platform::kBundleVersionKey).stringOr());
    EXPECT_GT(UserDefaults::standard().real(RatePrompt::kFirstUseDateKey), 0);
    EXPECT_EQ(launchUntilPrompted(), 10) << "ten more launches: the eleventh of the version";
    auto shown = alert();
    // Literal texts here, so this test also notices a change in the English table, which the
    // comparison in expectPromptIn would follow.
    EXPECT_EQ(shown->title(), "Rate Walkie-Talkie");
    EXPECT_EQ(shown->message(),
              "If you enjoy using Walkie-Talkie, would you mind taking a moment to rate it? It "
              "won't take more than a minute. Thanks for your support!");
    ASSERT_EQ(shown->numberOfButtons(), 3);
    EXPECT_EQ(shown->buttonTitleAtIndex(0), "No, Thanks");
    EXPECT_EQ(shown->buttonTitleAtIndex(1), "Rate Walkie-Talkie");
    EXPECT_EQ(shown->buttonTitleAtIndex(2), "Remind me later");
    EXPECT_EQ(answers->heard, std::vector<std::string>{"display"});

    launch(); // a second launch while the question is up does not stack another
    EXPECT_EQ(AlertView::visibleAlerts().size(), 1u);
}

// For each supported language the system is set to the next one in the list, wrapping at the end,
// so an alert that followed the system would show the wrong texts.
TEST_F(RatePromptTest, ThePromptSpeaksTheChosenLanguageWhateverTheSystemSays) {
    const auto& languages = LocalizationManager::supportedLanguages();
    const auto& locales = LocalizationManager::voiceLocales();
    for (size_t k = 0; k < languages.size(); ++k) {
        // The system speaks the next supported language, as "fr_FR.UTF-8".
        std::string other = locales[(k + 1) % locales.size()];
        // Turns "de-DE" into "de_DE", the form LANG uses. Each voice locale must contain a hyphen,
        // or the position found would lie outside the string.
        other[other.find('-')] = '_';
        SCOPED_TRACE(languages[k] + " chosen, LANG=" + other);
        testsupport::ScopedEnvironment system("LANG", other + ".UTF-8");
        // If both languages had the same wording, the comparison below could not tell which of
        // them was used.
        ASSERT_NE(promptTable(languages[k])["No, Thanks"],
                  promptTable(languages[(k + 1) % languages.size()])["No, Thanks"]);
        LocalizationManager::sharedInstance().setLanguage(languages[k]);
        // No launch was counted in this test: a prompt on request does not wait for the limit.
        RatePrompt::showPrompt();
        expectPromptIn(languages[k]);
        answer(-1);
    }
}

// Each row plays two starts under different system languages and then launches until the prompt,
// which must speak the language stored at the first start.
TEST_F(RatePromptTest, TheLanguageOfTheFirstStartAsksAtTheEleventhLaunch) {
    const struct {
        const char* firstStart;
        const char* laterStart;
        const char* language;
    } cases[] = {
        {"zh_CN.UTF-8", "zh_CN.UTF-8", "zh-Hans"},
        {"de_DE.UTF-8", "fr_FR.UTF-8", "de"}, // the choice stays when the system changes
        {"ja_JP.UTF-8", "C.UTF-8", "ja"},
    };
    auto& localization = LocalizationManager::sharedInstance();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.firstStart);
        // Resets the count, so that each row again needs exactly eleven launches.
        for (const char* key : kKeys)
            UserDefaults::standard().remove(key);
        // SetUp stored "en", and a stored choice wins; without clearing it the first start would
        // not look at LANG.
        localization.clearLangPreference();
        {
            // The inner block ends the first system language before the later one is set, so the
            // two scoped values do not overlap.
            testsupport::ScopedEnvironment system("LANG", c.firstStart);
            localization.configureLocalePreference();
        }
        testsupport::ScopedEnvironment system("LANG", c.laterStart);
        // The second start finds the stored code and keeps it: with de_DE first and fr_FR later,
        // the prompt is still German.
        localization.configureLocalePreference();
        ASSERT_EQ(launchUntilPrompted(), 11);
        expectPromptIn(c.language);
        answer(-1);
    }
}

// The launch count is already above the limit when the reminder is requested, so in the launches
// that follow just the reminder date can hold the prompt back.
TEST_F(RatePromptTest, RemindMeLaterHoldsThePromptBackForTwoDays) {
    ASSERT_EQ(launchUntilPrompted(), 11);
    answer(RatePrompt::kRemindLater);
    EXPECT_GT(UserDefaults::standard().real(RatePrompt::kReminderRequestDateKey), 0);
    passDays(1.9);
    launch();
    EXPECT_FALSE(alert()) << "within two days";
    // Together with the first step this makes 2.1 days since the request, just over the limit of
    // 2.
    passDays(0.2);
    launch();
    EXPECT_TRUE(alert()) << "the first launch after two days";
    EXPECT_EQ(answers->heard, (std::vector<std::string>{"display", "remind", "display"}));
}

TEST_F(RatePromptTest, NoThanksLastsForTheVersionAndTheNextVersionCountsAgain) {
    ASSERT_EQ(launchUntilPrompted(), 11);
    answer(RatePrompt::kNoThanks);
    EXPECT_TRUE(UserDefaults::standard().boolean(RatePrompt::kDeclinedToRateKey));
    // A long wait shows that a refusal does not expire the way a reminder does.
    passDays(400);
    EXPECT_EQ(launchUntilPrompted(15), -1);
    RatePrompt::showPrompt();
    EXPECT_FALSE(alert()) << "not even on request";

    // The next launch sees a stored version other than the bundle's and starts over: the refusal
    // is dropped and that launch counts as 1, which leaves ten more to the prompt.
    newBundleVersion("0.9");
    launch();
    EXPECT_EQ(UserDefaults::standard().integer(RatePrompt::kUseCountKey), 1);
    EXPECT_FALSE(UserDefaults::standard().boolean(RatePrompt::kDeclinedToRateKey));
    EXPECT_EQ(launchUntilPrompted(), 10);
}

TEST_F(RatePromptTest, WithoutANetworkLaunchesStillCountButNothingIsAsked) {
    // Three ways to be offline: no flags at all, a host that is reachable once a connection is
    // made, and flags that cannot be read.
    const std::optional<uint32_t> offline[] = {
        0u, platform::kReachabilityFlagReachable | platform::kReachabilityFlagConnectionRequired,
        std::nullopt};
    for (const auto& flags : offline) {
        // Unreadable flags have no number to show, so they appear as 65535 in a failure message.
        SCOPED_TRACE(flags.value_or(0xffff));
        network->set(flags);
        // The count runs on across the rows, to 12, 24 and 36, so each row compares with its own
        // starting value.
        const auto before = UserDefaults::standard().integer(RatePrompt::kUseCountKey);
        for (int n = 0; n < 12; ++n)
            launch();
        EXPECT_EQ(UserDefaults::standard().integer(RatePrompt::kUseCountKey), before + 12);
        EXPECT_FALSE(alert());
    }
    network->set(platform::kReachabilityFlagTransientConnection);
    // One launch is enough, because the launches made offline already took the count far past the
    // limit.
    launch();
    EXPECT_TRUE(alert()) << "a transient connection counts as a network";
}

// Going to the background is not an answer: the alert closes, yet neither a refusal nor a rating
// nor a reminder date is stored. A date that was not stored reads as 0.
TEST_F(RatePromptTest, ResigningActiveTakesTheAlertAwayAndStoresNothing) {
    ASSERT_EQ(launchUntilPrompted(), 11);
    Application::shared().sendLifecycleEvent(platform::ui::LifecycleEvent::WillResignActive);
    EXPECT_FALSE(alert());
    EXPECT_FALSE(UserDefaults::standard().boolean(RatePrompt::kDeclinedToRateKey));
    EXPECT_FALSE(UserDefaults::standard().boolean(RatePrompt::kRatedCurrentVersionKey));
    EXPECT_EQ(UserDefaults::standard().real(RatePrompt::kReminderRequestDateKey), 0);
    // The count stays above the limit, so the very next launch asks again.
    launch();
    EXPECT_TRUE(alert()) << "the question comes back at a later launch";
}

TEST_F(RatePromptTest, DebugPromptsAtEveryLaunchAndSignificantEventsCountOnTheirOwn) {
    // Debug mode lifts the launch limit but not the caller's wish: the launch passing false stays
    // quiet, and the second launch prompts although 11 has not been reached.
    RatePrompt::setDebug(true);
    RatePrompt::appLaunched(false);
    settle();
    EXPECT_FALSE(alert()) << "a launch that may not prompt";
    launch();
    EXPECT_TRUE(alert());
    answer(-1);

    RatePrompt::setDebug(false);
    // Events must exceed this number just as launches do, and both conditions must hold. Twelve
    // launches satisfy the first, and the third event, being more than 2, satisfies the second.
    RatePrompt::setSignificantEventsUntilPrompt(2);
    for (int n = 0; n < 12; ++n)
        launch();
    EXPECT_FALSE(alert()) << "uses are enough, events are not";
    // The comma keeps both calls in the loop body, so each event is counted and settled before the
    // next.
    for (int n = 0; n < 3; ++n)
        RatePrompt::userDidSignificantEvent(true), settle();
    EXPECT_EQ(UserDefaults::standard().integer(RatePrompt::kSignificantEventCountKey), 3);
    EXPECT_TRUE(alert());
}

// Four threads make 25 calls of each kind, so each counter must end at 100. A lost update, where
// two threads read the same old value, would leave it lower.
TEST_F(RatePromptTest, CountsFromManyThreadsAreNotLost) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([] {
            for (int n = 0; n < 25; ++n) {
                RatePrompt::appLaunched(false);
                RatePrompt::userDidSignificantEvent(false);
            }
        });
    // All threads are joined before settling, so every count is already queued when the empty
    // block goes in behind it.
    for (auto& thread : threads)
        thread.join();
    settle();
    EXPECT_EQ(UserDefaults::standard().integer(RatePrompt::kUseCountKey), 100);
    EXPECT_EQ(UserDefaults::standard().integer(RatePrompt::kSignificantEventCountKey), 100);
}

TEST_F(RatePromptTest, RatingOpensTheStorePageAndStopsThePromptForTheVersion) {
    ASSERT_EQ(launchUntilPrompted(), 11);
    // Choosing the rating button marks the version as rated and opens the store page; the mark
    // then keeps the next twelve launches quiet.
    answer(RatePrompt::kRate);
    EXPECT_TRUE(UserDefaults::standard().boolean(RatePrompt::kRatedCurrentVersionKey));
    EXPECT_EQ(Application::shared().openedURLs(),
              std::vector<std::string>{"store-apps://apps.store.example/app/id900100200"});
    EXPECT_EQ(launchUntilPrompted(12), -1);

    // Before system version 7: the review list.
    auto profile = *platform::ui::DeviceProfile::named("phone-568");
    // Lowering the version changes the address that is built from the identifier, from the
    // application's page to its reviews.
    profile.systemVersion = "6.1";
    platform::ui::Device::use(profile);
    RatePrompt::restoreDefaultSettings();
    RatePrompt::setAppId("42");
    RatePrompt::rateApp();
    // The list still holds the address opened earlier in this test, so the last entry is the one
    // to check.
    EXPECT_EQ(Application::shared().openedURLs().back(), "store-apps://apps.store.example/reviews/42");
}

// Follows the page from rateApp() to its closing, checking the presenting screen, the status bar
// and the delegate calls on both sides.
TEST_F(RatePromptTest, TheInApplicationStorePageIsPresentedOverTheTopScreenAndClosed) {
    auto window = std::make_shared<platform::ui::Window>();
    auto root = std::make_shared<platform::ui::ViewController>();
    // The page needs a screen to be presented over, so a key window with a root controller has to
    // exist before rateApp() is called.
    window->setRootViewController(root);
    window->makeKeyAndVisible();
    // Selects the page inside the application; with the setting left at its default, the test
    // above sees the store address opened instead.
    RatePrompt::setOpenInAppStore(false);
    RatePrompt::setUsesAnimation(false);
    // A known starting style, so that both the change to 1 and the return to 0 can be seen.
    Application::shared().setStatusBarStyle(0);

    RatePrompt::rateApp();
    platform::RunLoop::main()->runUntil(platform::deadlineAfter(0.5));
    auto page =
        std::dynamic_pointer_cast<platform::ui::StoreProductViewController>(root->presentedViewController());
    ASSERT_TRUE(page);
    EXPECT_EQ(page->productIdentifier(), "900100200");
    EXPECT_EQ(Application::shared().statusBarStyle(), 1) << "light over the store page";
    EXPECT_TRUE(Application::shared().openedURLs().empty());

    // Closes the page as its own button would; the status bar must go back to the style it had
    // before.
    page->finish();
    platform::RunLoop::main()->runUntil(platform::deadlineAfter(0.5));
    EXPECT_FALSE(root->presentedViewController());
    EXPECT_EQ(Application::shared().statusBarStyle(), 0);
    EXPECT_EQ(answers->heard, (std::vector<std::string>{"willPresent", "didDismiss"}));
    RatePrompt::closeModal(); // nothing open: nothing happens
    EXPECT_EQ(answers->heard.size(), 2u);
}

TEST_F(RatePromptTest, WithoutAStoreIdentifierNothingIsAskedOrOpened) {
    // Replaces the identifier from SetUp. Twelve launches go one past the point where the prompt
    // would otherwise come, and rateApp() called directly has no page to open either.
    RatePrompt::setAppId("");
    EXPECT_EQ(launchUntilPrompted(12), -1);
    RatePrompt::rateApp();
    EXPECT_TRUE(Application::shared().openedURLs().empty());
}

} // namespace
