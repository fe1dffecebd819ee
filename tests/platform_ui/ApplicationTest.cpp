// The application object: lifecycle order, opened URLs, flags and device profiles.

#include "UiTestSupport.h"

#include "platform/foundation/Bundle.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/ApplicationHost.h"
#include "support/LogCapture.h"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

using namespace platform::ui;

namespace {

// Points at the log of the running test, from SetUp until TearDown. The delegate and the
// notification observers thus write into one list, which is what makes their relative order
// visible.
std::vector<std::string>* journal = nullptr;

class RecordingApplicationDelegate : public ApplicationDelegate {
public:
    bool didFinishLaunching(Application&, const platform::Value& options) override {
        // A launch without a url in its options is logged as a dash.
        log("launched " + options["url"].stringOr("-"));
        return true;
    }
    void willResignActive(Application&) override { log("delegate resign"); }
    void didBecomeActive(Application&) override { log("delegate active"); }
    void didEnterBackground(Application&) override { log("delegate background"); }
    void willEnterForeground(Application&) override { log("delegate foreground"); }
    void willTerminate(Application&) override { log("delegate terminate"); }
    void didReceiveMemoryWarning(Application&) override { log("delegate memory"); }

private:
    static void log(const std::string& line) { journal->push_back(line); }
};

class ApplicationTest : public uitest::UiTest {
protected:
    std::vector<std::string> log;
    std::vector<platform::NotificationCenter::Token> tokens;

    // The observers capture this fixture and are registered with the process-wide default centre,
    // so TearDown has to remove them; otherwise a later notification would call into a destroyed
    // object. Each keeps the name as its own string.
    void SetUp() override {
        UiTest::SetUp();
        journal = &log;
        for (const char* name : {Application::kDidBecomeActiveNotification, Application::kDidEnterBackgroundNotification,
                                 Application::kWillEnterForegroundNotification, Application::kWillResignActiveNotification})
            tokens.push_back(platform::NotificationCenter::defaultCenter().addObserver(
                name, nullptr, [this, name = std::string(name)](const platform::Notification&) { log.push_back("posted " + name); }));
    }
    void TearDown() override {
        for (auto token : tokens) platform::NotificationCenter::defaultCenter().removeObserver(token);
        journal = nullptr;
        UiTest::TearDown();
    }
};

TEST_F(ApplicationTest, LifecycleReachesTheDelegateFirstThenObservers) {
    auto& application = Application::shared();
    application.setDelegate(std::make_shared<RecordingApplicationDelegate>());
    // Launching alone already makes the application active: the delegate hears of the launch, then
    // of becoming active, and only then do observers get the notification.
    application.launch(platform::Value::makeDictionary({{"url", "walkie://start"}}));
    EXPECT_EQ(application.state(), ApplicationState::Active);
    // Each event gives one delegate line followed by one posted line. Coming to the foreground
    // does not imply becoming active, so the last event is sent separately.
    for (const char* event : {"resign", "background", "foreground", "active"})
        application.sendLifecycleEvent(*Application::lifecycleEventNamed(event));
    EXPECT_EQ(log, (std::vector<std::string>{
                       "launched walkie://start", "delegate active", "posted ApplicationDidBecomeActiveNotification",
                       "delegate resign", "posted ApplicationWillResignActiveNotification", "delegate background",
                       "posted ApplicationDidEnterBackgroundNotification", "delegate foreground",
                       "posted ApplicationWillEnterForegroundNotification", "delegate active",
                       "posted ApplicationDidBecomeActiveNotification"}));
    // An unknown name gives an empty result, so only names known to exist may be dereferenced as
    // in the loop above.
    EXPECT_FALSE(Application::lifecycleEventNamed("sleep"));
}

TEST_F(ApplicationTest, OpenedURLsAreLoggedAndRecorded) {
    testsupport::LogCapture capture;
    auto& application = Application::shared();
    EXPECT_TRUE(application.openURL("store://store.example/app/1"));
    // An empty URL is refused and leaves no trace: the list of opened URLs and the captured log
    // below both hold just the first one.
    EXPECT_FALSE(application.openURL(""));
    EXPECT_EQ(application.openedURLs(), std::vector<std::string>{"store://store.example/app/1"});
    ASSERT_EQ(capture.lines().size(), 1u);
    EXPECT_NE(capture.lines()[0].find("Opening URL: store://store.example/app/1"), std::string::npos);
    application.setNetworkActivityIndicatorVisible(true);
    application.setStatusBarStyle(1, true);
    EXPECT_TRUE(application.isNetworkActivityIndicatorVisible());
    EXPECT_EQ(application.statusBarStyle(), 1);
}

TEST_F(ApplicationTest, DeviceProfilesFixTheScreenAndIdiom) {
    const struct {
        const char* name;
        Size size;
        UserInterfaceIdiom idiom;
    } table[] = {{"phone-568", {320, 568}, UserInterfaceIdiom::Phone},
                 {"phone-480", {320, 480}, UserInterfaceIdiom::Phone},
                 {"pad", {768, 1024}, UserInterfaceIdiom::Pad}};
    for (const auto& row : table) {
        // The lookup returns a pointer that is null for an unknown name, as the last check shows,
        // so dereferencing it directly suits only names that are known to exist.
        Device::use(*DeviceProfile::named(row.name));
        EXPECT_EQ(Screen::bounds().size, row.size) << row.name;
        EXPECT_EQ(Screen::scale(), 2);
        EXPECT_EQ(Device::idiom(), row.idiom);
        EXPECT_EQ(Window().bounds().size, row.size) << "a new window fills the screen";
    }
    EXPECT_EQ(DeviceProfile::named("watch"), nullptr);
}

// A profile read is a copy: choosing another, here or on another thread,
// leaves it as it was.
TEST_F(ApplicationTest, AProfileReadStaysWhatItWasWhenAnotherIsChosen) {
    Device::use(*DeviceProfile::named("phone-568"));
    // If this were a reference to shared state, the checks below would see the pad. Joining the
    // thread first makes sure that the other choice has been made by then.
    const auto& held = Device::current();
    std::thread([] { Device::use(*DeviceProfile::named("pad")); }).join();
    EXPECT_EQ(held.name, "phone-568");
    EXPECT_EQ(held.screenSize, (Size{320, 568}));
    EXPECT_EQ(Device::current().name, "pad");

    // Readers and a chooser at once: each read is one whole profile.
    std::atomic<bool> torn = false;
    std::thread chooser([] {
        // The two profiles alternated here differ in both size and idiom, so a read that mixed
        // them would not match either one.
        for (int i = 0; i < 2000; ++i) Device::use(*DeviceProfile::named(i % 2 ? "pad" : "phone-480"));
    });
    for (int i = 0; i < 2000; ++i) {
        // Each read is looked up again by its name and its size and idiom are compared with the
        // known profile. The name of one profile with the size of the other, or a garbled name
        // that is not found, marks the read as torn.
        const DeviceProfile read = Device::current();
        const DeviceProfile* known = DeviceProfile::named(read.name);
        if (!known || known->screenSize != read.screenSize || known->idiom != read.idiom) torn = true;
    }
    // A thread has to be joined before its object is destroyed, or the program is terminated.
    chooser.join();
    EXPECT_FALSE(torn);
}

TEST_F(ApplicationTest, TheSafeAreaKeepsClearOfTheStatusBarWhileItShows) {
    auto& application = Application::shared();
    for (const char* device : {"phone-568", "phone-480", "pad"}) {
        SCOPED_TRACE(device);
        Device::use(*DeviceProfile::named(device));
        application.setStatusBarHidden(false);
        EXPECT_EQ(application.safeAreaInsets(), (EdgeInsets{20, 0, 0, 0}));
        application.setStatusBarHidden(true);
        EXPECT_EQ(application.safeAreaInsets(), EdgeInsets{});
        // Called while the status bar is still hidden, so the inset of 20 afterwards can only come
        // from the reset.
        application.reset();
        EXPECT_EQ(application.safeAreaInsets().top, 20) << "a reset shows the status bar again";
    }
}

TEST_F(ApplicationTest, KeyWindowAndLevels) {
    auto main = makeWindow();
    auto overlay = std::make_shared<Window>();
    overlay->setWindowLevel(Window::kLevelStatusBar);
    Application::shared().addWindow(overlay);
    auto windows = Application::shared().windows();
    ASSERT_EQ(windows.size(), 2u);
    // The list runs from back to front, so the window with the higher level comes last.
    EXPECT_EQ(windows.back(), overlay) << "higher levels lie in front";
    EXPECT_TRUE(main->isKeyWindow());
    // Hiding a window takes it out of the list, which leaves only the main one.
    overlay->setHidden(true);
    EXPECT_EQ(Application::shared().windows().size(), 1u);
    main->close();
    // The overlay still exists but is hidden, and it does not become the key window in place of
    // the closed one.
    EXPECT_EQ(Application::shared().keyWindow(), nullptr);
}

TEST(ApplicationNameTest, TheWindowIsTitledAfterTheBundleElseTheProgram) {
    // The display name wins over the bundle name, and an empty display name counts as absent. With
    // neither, the name is the last component of the program path, so /opt/bin/my-screen gives
    // my-screen.
    struct Case {
        const char* info; // the Info.plist's dictionary entries; null: no Info.plist
        const char* expected;
    };
    const Case cases[] = {
        {"<key>BundleName</key><string>Walkie-Talkie</string>"
         "<key>BundleDisplayName</key><string>Talkie</string>",
         "Talkie"},
        {"<key>BundleName</key><string>UI Showcase</string>", "UI Showcase"},
        {"<key>BundleDisplayName</key><string></string><key>BundleName</key><string>My Screen</string>", "My Screen"},
        {"<key>BundleIdentifier</key><string>org.example.mine</string>", "my-screen"},
        {nullptr, "my-screen"},
    };
    // The process id in the name keeps test runs going on at the same time out of each other's
    // directory.
    const auto root = std::filesystem::temp_directory_path() / ("wt-ui-bundle-" + std::to_string(getpid()));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.info ? c.info : "no Info.plist");
        // Starts every case from an empty directory. Otherwise the case without an Info.plist
        // would find the one written by the case before it.
        std::filesystem::remove_all(root);
        std::filesystem::create_directories(root);
        // The stream is a temporary that closes at the end of this statement, so the file is
        // complete on disk before the bundle below reads it.
        if (c.info)
            std::ofstream(root / "Info.plist") << "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>"
                                              << c.info << "</dict></plist>";
        EXPECT_EQ(ApplicationHost::applicationName(platform::Bundle(root.string()), "/opt/bin/my-screen"), c.expected);
    }
    std::filesystem::remove_all(root);
}

} // namespace
