// The control socket's requests, in process and through walkie-ctl.

#include "UiTestSupport.h"
#include "WalkieCtl.h"

#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/AutomationServer.h"
#include "platform/ui/Button.h"
#include "platform/ui/GestureRecognizer.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <unistd.h>

using namespace platform::ui;
using nlohmann::json;

namespace {

class AutomationTest : public uitest::UiTest {
protected:
    std::shared_ptr<Window> window = makeWindow();
    std::shared_ptr<Button> talk = View::make<Button>(Rect(20, 100, 100, 40));
    std::shared_ptr<ImageView> lamp = View::make<ImageView>(Rect(200, 100, 20, 20));
    std::vector<std::string> events;

    void SetUp() override {
        UiTest::SetUp();
        platform::Clock::setAutoAdvance(false);
        talk->setAccessibilityIdentifier("talkButton");
        talk->setTitle("Talk");
        for (auto [event, name] : {std::pair{ControlEvent::TouchDown, "down"}, std::pair{ControlEvent::TouchUpInside, "up"}})
            talk->addAction(event, [this, name = std::string(name)](Control&) { events.push_back(name); });
        lamp->setAccessibilityIdentifier("lamp");
        lamp->setImage(Image::animated({solidImage(2, 2, 0xffff0000, "lamp0"), solidImage(2, 2, 0xff00ff00, "lamp1")}, 0.4));
        window->addSubview(talk);
        window->addSubview(lamp);
    }

    static json perform(const json& request) { return json::parse(AutomationServer::perform(request.dump())); }
};

TEST_F(AutomationTest, PressHoldTapAndTheVirtualClock) {
    EXPECT_TRUE(perform({{"command", "press"}, {"target", "talkButton"}})["ok"]);
    EXPECT_TRUE(talk->isHighlighted());
    EXPECT_TRUE(perform({{"command", "release"}, {"target", "talkButton"}})["ok"]);
    EXPECT_EQ(events, (std::vector<std::string>{"down", "up"}));

    events.clear();
    EXPECT_TRUE(perform({{"command", "hold"}, {"target", "talkButton"}, {"seconds", 3}})["ok"]);
    EXPECT_TRUE(perform({{"command", "advance"}, {"seconds", 2.9}})["ok"]);
    EXPECT_EQ(events, std::vector<std::string>{"down"});
    EXPECT_TRUE(perform({{"command", "advance"}, {"seconds", 0.2}})["ok"]);
    EXPECT_EQ(events, (std::vector<std::string>{"down", "up"}));

    events.clear();
    EXPECT_TRUE(perform({{"command", "tapAt"}, {"x", 30}, {"y", 110}})["ok"]);
    EXPECT_TRUE(perform({{"command", "tap"}, {"target", "talkButton"}})["ok"]);
    EXPECT_EQ(events, (std::vector<std::string>{"down", "up", "down", "up"}));
}

TEST_F(AutomationTest, TreeScreenshotAndLifecycle) {
    const json tree = perform({{"command", "tree"}})["tree"];
    const json& root = tree["windows"][0];
    EXPECT_EQ(root["class"], "Window");
    EXPECT_EQ(root["key"], true);
    const json& button = root["subviews"][0];
    EXPECT_EQ(button["id"], "talkButton");
    EXPECT_EQ(button["frame"], json::array({20, 100, 100, 40}));
    EXPECT_EQ(button["text"], "Talk");
    const json& image = root["subviews"][1];
    EXPECT_EQ(image["images"], json::array({"lamp0"}));
    EXPECT_EQ(image["animations"][0]["key"], ImageView::kAnimationKey);
    EXPECT_EQ(image["animations"][0]["keyPath"], "contents");

    const auto path = std::filesystem::temp_directory_path() / "wt-ui-automation-shot.png";
    EXPECT_TRUE(perform({{"command", "screenshot"}, {"path", path.string()}, {"scale", 1}})["ok"]);
    auto shot = Image::fromFile(path.string());
    std::filesystem::remove(path);
    ASSERT_TRUE(shot);
    EXPECT_EQ(shot->size(), (Size{320, 568}));

    std::vector<std::string> posted;
    auto& center = platform::NotificationCenter::defaultCenter();
    auto token = center.addObserver(Application::kDidEnterBackgroundNotification, nullptr,
                                    [&](const platform::Notification&) { posted.push_back("background"); });
    EXPECT_TRUE(perform({{"command", "lifecycle"}, {"event", "background"}})["ok"]);
    EXPECT_EQ(posted, std::vector<std::string>{"background"});
    EXPECT_EQ(Application::shared().state(), ApplicationState::Background);
    center.removeObserver(token);
}

TEST_F(AutomationTest, TreeTellsWhichViewsTakeTouchesAndTheirRecognizers) {
    // What one needs to see why a touch goes nowhere: a view that takes no
    // touches, and the gestures a view waits for.
    auto swipe = std::make_shared<SwipeGestureRecognizer>();
    swipe->direction = SwipeGestureRecognizer::Up | SwipeGestureRecognizer::Down;
    auto doubleTap = std::make_shared<TapGestureRecognizer>();
    doubleTap->numberOfTapsRequired = 2;
    doubleTap->setEnabled(false);
    auto press = std::make_shared<LongPressGestureRecognizer>();
    press->minimumPressDuration = 3;
    lamp->addGestureRecognizer(swipe);
    lamp->addGestureRecognizer(doubleTap);
    lamp->addGestureRecognizer(press);
    lamp->setUserInteractionEnabled(false);

    const json tree = perform({{"command", "tree"}})["tree"];
    const json& button = tree["windows"][0]["subviews"][0];
    const json& image = tree["windows"][0]["subviews"][1];
    EXPECT_EQ(button["userInteraction"], true);
    EXPECT_FALSE(button.contains("gestures")) << "no recognizers, no list";
    EXPECT_EQ(image["userInteraction"], false);
    EXPECT_EQ(image["gestures"],
              json::parse(R"([{"class": "SwipeGestureRecognizer", "enabled": true, "directions": ["up", "down"]},
                              {"class": "TapGestureRecognizer", "enabled": false, "taps": 2},
                              {"class": "LongPressGestureRecognizer", "enabled": true, "minimumPressDuration": 3.0}])"));
}

TEST_F(AutomationTest, BadRequestsAreRefusedWithAReason) {
    const struct {
        std::string line;
        std::string error;
    } cases[] = {
        {"not json", "the request is not JSON"},
        {"[1]", "the request must be an object"},
        {R"({"command": "fly"})", "unknown command \"fly\""},
        {R"({"command": "tap", "target": "nowhere"})", "no view named \"nowhere\""},
        {R"({"command": "tap"})", "needs a string \"target\""},
        {R"({"command": "hold", "target": "talkButton", "seconds": -1})", "seconds must lie between 0 and 3600"},
        {R"({"command": "key", "key": "f13"})", "unknown key"},
        {R"({"command": "lifecycle", "event": "sleep"})", "unknown lifecycle event"},
        {R"({"command": "screenshot", "path": "/nonexistent-dir/x.png"})", "cannot write /nonexistent-dir/x.png"},
    };
    for (const auto& c : cases) {
        const json answer = json::parse(AutomationServer::perform(c.line));
        EXPECT_EQ(answer["ok"], false) << c.line;
        EXPECT_EQ(answer["error"], c.error) << c.line;
    }
}

TEST_F(AutomationTest, WalkieCtlDrivesTheSocket) {
    const auto path = std::filesystem::temp_directory_path() / ("wt-ui-" + std::to_string(getpid()) + ".sock");
    auto server = AutomationServer::start(path.string());
    ASSERT_TRUE(server);
    EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write)
        << "only this user may connect";
    platform::Clock::useReal();
    EXPECT_EQ(uitest::runWalkieCtl({"--socket", path.string(), "tap", "talkButton"}), 0);
    EXPECT_EQ(events, (std::vector<std::string>{"down", "up"}));
    std::string tree;
    EXPECT_EQ(uitest::runWalkieCtl({"--socket", path.string(), "tree"}, &tree), 0);
    EXPECT_EQ(json::parse(tree)["windows"][0]["subviews"][0]["id"], "talkButton");
    EXPECT_EQ(uitest::runWalkieCtl({"--socket", path.string(), "tap", "nobody"}), 1);
    EXPECT_EQ(uitest::runWalkieCtl({"--socket", path.string(), "hold", "talkButton", "soon"}), 2);
    EXPECT_EQ(uitest::runWalkieCtl({"--socket", path.string() + ".missing", "tree"}), 2);
    EXPECT_EQ(uitest::runWalkieCtl({"--socket", path.string(), "quit"}), 0);
    EXPECT_TRUE(Application::shared().terminationRequested());
    server.reset();
    EXPECT_FALSE(std::filesystem::exists(path));

    // A file that is not a socket is never replaced.
    std::ofstream(path) << "notes";
    EXPECT_FALSE(AutomationServer::start(path.string()));
    EXPECT_TRUE(std::filesystem::exists(path));
    std::filesystem::remove(path);
    platform::Clock::useVirtual();
}

} // namespace
