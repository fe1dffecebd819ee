// The control socket's requests, in process and through walkie-ctl.

#include "UiTestSupport.h"
#include "WalkieCtl.h"

#include "platform/foundation/Log.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/AutomationServer.h"
#include "platform/ui/Button.h"
#include "platform/ui/GestureRecognizer.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/TextField.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace platform::ui;
using nlohmann::json;

namespace {

// Exercises the automation server along two routes: requests handed straight to its perform
// function, and request lines sent over a Unix socket by in-process clients or by walkie-ctl. The
// fixture puts a button and an animated image in a window, and the button's actions append to a
// shared event list that shows which touches really arrived. Socket tests start a server, connect
// and send, then turn the main run loop, without which no answer comes. Time is virtual and moved
// by hand, except while walkie-ctl runs. Tests share one socket path per process, so each resets
// its server before the next one starts.
class AutomationTest : public uitest::UiTest {
protected:
    std::shared_ptr<Window> window = makeWindow();
    std::shared_ptr<Button> talk = View::make<Button>(Rect(20, 100, 100, 40));
    std::shared_ptr<ImageView> lamp = View::make<ImageView>(Rect(200, 100, 20, 20));
    std::vector<std::string> events;

    void SetUp() override {
        UiTest::SetUp();
        // With auto-advance off, time moves only on request, so a test can stop a nanosecond short
        // of a deadline and check that nothing has happened yet.
        platform::Clock::setAutoAdvance(false);
        talk->setAccessibilityIdentifier("talkButton");
        talk->setTitle("Talk");
        // Each action captures its own string copy of the name, because the structured binding is
        // gone once the loop moves on while the action lives as long as the button.
        for (auto [event, name] : {std::pair{ControlEvent::TouchDown, "down"}, std::pair{ControlEvent::TouchUpInside, "up"}})
            talk->addAction(event, [this, name = std::string(name)](Control&) { events.push_back(name); });
        lamp->setAccessibilityIdentifier("lamp");
        lamp->setImage(Image::animated({solidImage(2, 2, 0xffff0000, "lamp0"), solidImage(2, 2, 0xff00ff00, "lamp1")}, 0.4));
        window->addSubview(talk);
        window->addSubview(lamp);
    }

    // Bypasses the socket: the request is serialized and the answer parsed, so both still pass
    // through their text form. An answer that is not JSON throws here and fails the test.
    static json perform(const json& request) { return json::parse(AutomationServer::perform(request.dump())); }

    // The process id keeps test runs going on at the same time from meeting on one socket file.
    static std::string socketPath() {
        return (std::filesystem::temp_directory_path() / ("wt-ui-" + std::to_string(getpid()) + ".sock")).string();
    }
    // A client of the control socket, as a script would be: a plain Unix stream socket.
    static int connectTo(const std::string& path) {
        // The caller owns the returned descriptor and must close it, even when the connect
        // expectation below fails, since that does not stop the function.
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The address is zeroed and one byte is held back from the copy, so the path stays
        // NUL-terminated even if it fills the field.
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        // Connecting to a Unix stream socket succeeds once the connection is queued at the
        // listener, so this works before the run loop has turned. A test that needs the server to
        // have taken the client in must turn the loop afterwards.
        EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        return fd;
    }
    static void sendAll(int fd, const std::string& text) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of a SIGPIPE
        // that would end the whole test process. A failed assertion leaves only this helper, not
        // the test that called it.
        ASSERT_EQ(send(fd, text.data(), text.size(), MSG_NOSIGNAL), ssize_t(text.size()));
    }
    // What is waiting on the socket now, without blocking; `ended` tells whether the server closed it.
    static std::string readAvailable(int fd, bool* ended = nullptr) {
        std::string text;
        char buffer[65536];
        for (;;) {
            const ssize_t n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n > 0) {
                text.append(buffer, size_t(n));
                continue;
            }
            // Zero bytes means an orderly close, and EAGAIN or EWOULDBLOCK means the connection is
            // open with nothing waiting. Any other error, such as a reset, counts as closed too.
            // Bytes that arrived before the close are still returned, because the loop drains them
            // first.
            if (ended) *ended = n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
            return text;
        }
    }
    // Runs the main run loop until `count` answer lines have arrived on the socket.
    static std::vector<json> answers(int fd, size_t count) {
        std::string received;
        // The condition does the reading as well as the counting, so text gathers on each turn of
        // the loop. The outcome of runUntil is not looked at: on a timeout fewer than `count`
        // answers come back, and callers notice by checking the size or by calling at(0), which
        // throws.
        platform::RunLoop::main()->runUntil(
            [&] {
                received += readAvailable(fd);
                return size_t(std::count(received.begin(), received.end(), '\n')) >= count;
            },
            60);
        std::vector<json> parsed;
        // Only text up to a line break is parsed. An unfinished tail is discarded with `received`,
        // so a later call does not see its beginning.
        for (size_t start = 0, end; (end = received.find('\n', start)) != std::string::npos; start = end + 1)
            parsed.push_back(json::parse(received.substr(start, end - start)));
        return parsed;
    }
    // Dumping without indentation writes no raw line break, and one inside a string is escaped, so
    // the break added here is the only one and ends exactly one request.
    static std::string line(const json& request) { return request.dump() + "\n"; }
};

TEST_F(AutomationTest, PressHoldTapAndTheVirtualClock) {
    EXPECT_TRUE(perform({{"command", "press"}, {"target", "talkButton"}})["ok"]);
    EXPECT_TRUE(talk->isHighlighted());
    EXPECT_TRUE(perform({{"command", "release"}, {"target", "talkButton"}})["ok"]);
    EXPECT_EQ(events, (std::vector<std::string>{"down", "up"}));

    events.clear();
    // The hold request answers at once and leaves the release to the clock. At 2.9 s only "down"
    // has been recorded; the next 0.2 s brings the total to 3.1 s, past the 3 s asked for, and
    // "up" follows.
    EXPECT_TRUE(perform({{"command", "hold"}, {"target", "talkButton"}, {"seconds", 3}})["ok"]);
    EXPECT_TRUE(perform({{"command", "advance"}, {"seconds", 2.9}})["ok"]);
    EXPECT_EQ(events, std::vector<std::string>{"down"});
    EXPECT_TRUE(perform({{"command", "advance"}, {"seconds", 0.2}})["ok"]);
    EXPECT_EQ(events, (std::vector<std::string>{"down", "up"}));

    events.clear();
    // The point (30, 110) lies inside the button's frame, which spans x 20 to 120 and y 100 to
    // 140, so a tap by position must reach the same control as the tap by identifier after it.
    EXPECT_TRUE(perform({{"command", "tapAt"}, {"x", 30}, {"y", 110}})["ok"]);
    EXPECT_TRUE(perform({{"command", "tap"}, {"target", "talkButton"}})["ok"]);
    EXPECT_EQ(events, (std::vector<std::string>{"down", "up", "down", "up"}));
}

TEST_F(AutomationTest, TreeScreenshotAndLifecycle) {
    // The tree is copied out of the answer, which is a temporary that dies at the end of this
    // statement. The references taken below point into this copy.
    const json tree = perform({{"command", "tree"}})["tree"];
    const json& root = tree["windows"][0];
    EXPECT_EQ(root["class"], "Window");
    EXPECT_EQ(root["key"], true);
    const json& button = root["subviews"][0];
    EXPECT_EQ(button["id"], "talkButton");
    // JSON numbers compare by value here, so these integers match whether the server writes 20 or
    // 20.0.
    EXPECT_EQ(button["frame"], json::array({20, 100, 100, 40}));
    EXPECT_EQ(button["text"], "Talk");
    const json& image = root["subviews"][1];
    // Just the first frame is named, as the clock has not moved since the animation was set. The
    // animation itself is listed separately, acting on "contents".
    EXPECT_EQ(image["images"], json::array({"lamp0"}));
    EXPECT_EQ(image["animations"][0]["key"], ImageView::kAnimationKey);
    EXPECT_EQ(image["animations"][0]["keyPath"], "contents");

    const auto path = std::filesystem::temp_directory_path() / "wt-ui-automation-shot.png";
    EXPECT_TRUE(perform({{"command", "screenshot"}, {"path", path.string()}, {"scale", 1}})["ok"]);
    // The picture has to be loaded before the file is removed on the next line; the null check
    // comes after the removal, so a failed load leaves no file behind either.
    auto shot = Image::fromFile(path.string());
    std::filesystem::remove(path);
    ASSERT_TRUE(shot);
    EXPECT_EQ(shot->size(), (Size{320, 568}));

    std::vector<std::string> posted;
    auto& center = platform::NotificationCenter::defaultCenter();
    // The observer writes to the local `posted` by reference, so it must be removed before the
    // test returns, or a later notification would write to a dead vector.
    auto token = center.addObserver(Application::kDidEnterBackgroundNotification, nullptr,
                                    [&](const platform::Notification&) { posted.push_back("background"); });
    EXPECT_TRUE(perform({{"command", "lifecycle"}, {"event", "background"}})["ok"]);
    // No run loop turn stands between the request and this check: the notification must have been
    // posted by the time the request is answered.
    EXPECT_EQ(posted, std::vector<std::string>{"background"});
    EXPECT_EQ(Application::shared().state(), ApplicationState::Background);
    center.removeObserver(token);
}

TEST_F(AutomationTest, TreeTellsWhichViewsTakeTouchesAndTheirRecognizers) {
    // What one needs to see why a touch goes nowhere: a view that takes no
    // touches, and the gestures a view waits for.
    auto swipe = std::make_shared<SwipeGestureRecognizer>();
    // Directions are bits combined into one mask; the tree is expected to spell them out as a
    // list, here "up" and "down".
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
    // Each entry gives the class and the enabled flag, then the settings of its own kind. The
    // order is the one in which the recognizers were added, and a disabled recognizer or a view
    // that takes no touches does not shorten the list.
    EXPECT_EQ(image["gestures"],
              json::parse(R"([{"class": "SwipeGestureRecognizer", "enabled": true, "directions": ["up", "down"]},
                              {"class": "TapGestureRecognizer", "enabled": false, "taps": 2},
                              {"class": "LongPressGestureRecognizer", "enabled": true, "minimumPressDuration": 3.0}])"));
}

TEST_F(AutomationTest, BadRequestsAreRefusedWithAReason) {
    // Numbers such as 1e999 and -1e400 are beyond the range of a double, so the parser rejects the
    // whole line, even where the number is a field that a tap by target would not need. A field of
    // the wrong type passes the parser and is refused later, with the JSON library's own message
    // inside the answer.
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
        {R"({"command": "advance", "seconds": 1e999})", "the request is not JSON"},
        {R"({"command": "tap", "target": "talkButton", "x": -1e400})", "the request is not JSON"},
        {R"({"command": "screenshot", "path": "/nonexistent-dir/x.png", "window": "yes"})",
         "unreadable request ([json.exception.type_error.302] type must be boolean, but is string)"},
    };
    for (const auto& c : cases) {
        const json answer = json::parse(AutomationServer::perform(c.line));
        EXPECT_EQ(answer["ok"], false) << c.line;
        EXPECT_EQ(answer["error"], c.error) << c.line;
    }
}

// A name quoted in a refusal is quoted whole, a NUL inside it included (the
// answer's JSON escapes it), not cut where the NUL is.
TEST_F(AutomationTest, ARefusalQuotesANameWithANulWhole) {
    using namespace std::string_literals;
    const struct {
        std::string line;
        std::string error;
    } cases[] = {
        {R"({"command": "tree\u0000"})", "unknown command \"tree\0\""s},
        {R"({"command": "tree\u0000x"})", "unknown command \"tree\0x\""s},
        {R"({"command": "tap", "target": "talk\u0000Button"})", "no view named \"talk\0Button\""s},
    };
    for (const auto& c : cases) {
        const std::string line = AutomationServer::perform(c.line);
        // The raw answer is checked before parsing, because only there can the escaped form be
        // told from a bare NUL byte.
        EXPECT_NE(line.find("\\u0000"), std::string::npos) << line;
        const json answer = json::parse(line);
        EXPECT_EQ(answer["ok"], false) << c.line;
        EXPECT_EQ(answer["error"], c.error) << c.line;
    }
}

TEST_F(AutomationTest, TypingAnswersOkOnlyWhenTheTextWentIn) {
    struct RefusingDelegate : TextFieldDelegate {
        bool shouldChangeCharacters(TextField&, size_t, size_t, const std::string&) override { return false; }
    };
    auto refusing = std::make_shared<RefusingDelegate>();
    auto field = View::make<TextField>(Rect(20, 200, 200, 30));
    window->addSubview(field);
    // Two bytes short of the bound: with the 4096 bytes named in the refusal, this is 4094
    // letters. Typing "bc" fills the field exactly, and "bcd" would make 4097 and must leave the
    // text untouched rather than be cut to fit.
    const std::string nearlyFull(TextField::kMaximumLength - 2, 'a');
    const struct {
        const char* name;
        bool focused;
        std::string before;
        bool refuses;
        std::string typed;
        std::string error; // empty: accepted
        std::string after;
    } cases[] = {
        {"no focused field", false, "", false, "hello", "no field is focused to type into", ""},
        {"a focused field", true, "", false, "hello", "", "hello"},
        {"exactly up to the bound", true, nearlyFull, false, "bc", "", nearlyFull + "bc"},
        {"one byte past the bound", true, nearlyFull, false, "bcd",
         "the text would make the field longer than its 4096 bytes", nearlyFull},
        {"a delegate that refuses", true, "kept", true, "x", "the focused field refused the text", "kept"},
    };
    for (const auto& c : cases) {
        field->setText(c.before);
        // The field gets the delegate as a weak pointer, so `refusing` must stay alive in this
        // test. The empty pointer in the other rows clears what an earlier row may have set, since
        // all rows share one field.
        field->setDelegate(c.refuses ? std::weak_ptr<TextFieldDelegate>(refusing) : std::weak_ptr<TextFieldDelegate>());
        if (c.focused) field->becomeFirstResponder();
        else field->resignFirstResponder();
        const json answer = perform({{"command", "type"}, {"text", c.typed}});
        EXPECT_EQ(answer["ok"], c.error.empty()) << c.name;
        // An accepted answer need not carry an "error" field; the default turns its absence into
        // the empty string that marks acceptance in the table.
        EXPECT_EQ(answer.value("error", ""), c.error) << c.name;
        EXPECT_EQ(field->text(), c.after) << c.name;
    }
}

TEST_F(AutomationTest, AClientThatGoesAwayIsDroppedAndTheOthersAreStillAnswered) {
    const std::string path = socketPath();
    auto server = AutomationServer::start(path);
    ASSERT_TRUE(server);
    // The gate: tapping "leave" closes the client that asked for it, so the
    // answers to it and to its next requests meet a closed socket.
    const int leaving = connectTo(path);
    bool left = false;
    auto leave = View::make<Button>(Rect(20, 300, 100, 40));
    leave->setAccessibilityIdentifier("leave");
    leave->addAction(ControlEvent::TouchUpInside, [&](Control&) {
        close(leaving);
        left = true;
    });
    window->addSubview(leave);
    // All three requests go out in one send, so the last two are already on their way when the
    // first one closes the connection. Had the third been carried out, it would have left "down"
    // and "up" in the event list checked at the end.
    sendAll(leaving, line({{"command", "tap"}, {"target", "leave"}}) + line({{"command", "tree"}}) +
                         line({{"command", "tap"}, {"target", "talkButton"}}));
    ASSERT_TRUE(platform::RunLoop::main()->runUntil([&] { return left; }, 60));

    const int staying = connectTo(path);
    // The second request is written out as text because no double holds 1e999, and the JSON
    // library would dump an infinity as null. Its refusal also shows that a bad line does not cost
    // the client its connection or the answer before it.
    sendAll(staying, line({{"command", "tree"}}) + "{\"command\": \"advance\", \"seconds\": 1e999}\n");
    const auto received = answers(staying, 2);
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[0]["ok"], true);
    EXPECT_EQ(received[1]["error"], "the request is not JSON");
    EXPECT_EQ(events, std::vector<std::string>{}) << "the requests after the client left are not carried out";
    close(staying);
    server.reset();
}

TEST_F(AutomationTest, AClientThatNeverReadsIsDroppedWithALogLineAndHoldsNothingUp) {
    const std::string path = socketPath();
    auto server = AutomationServer::start(path);
    ASSERT_TRUE(server);
    // Each answer to "tree" carries this label's 64 KiB text, so a few dozen
    // unread answers pass the bound.
    auto big = View::make<Label>(Rect(0, 0, 10, 10));
    big->setText(std::string(64 * 1024, 'w'));
    window->addSubview(big);
    std::vector<std::string> logged;
    // The sink refers to the local `logged`, so it is replaced by an empty one below, before the
    // vector goes away.
    platform::Log::setSink([&](const std::string& text) { logged.push_back(text); });
    auto droppedLogged = [&] {
        return std::any_of(logged.begin(), logged.end(),
                           [](const std::string& text) { return text.find("dropping a client") != std::string::npos; });
    };

    // With at least 64 KiB in each answer, 200 answers come to over 13 million bytes, while the
    // requests themselves are 19 bytes each, 3800 in all.
    constexpr size_t kRequests = 200;
    const int silent = connectTo(path);
    std::string requests;
    for (size_t i = 0; i < kRequests; ++i) requests += line({{"command", "tree"}});
    sendAll(silent, requests);
    const int other = connectTo(path);
    sendAll(other, line({{"command", "tap"}, {"target", "talkButton"}}));
    const auto received = answers(other, 1);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0]["ok"], true) << "another client is answered while one does not read";
    EXPECT_TRUE(platform::RunLoop::main()->runUntil(droppedLogged, 60));
    platform::Log::setSink({});

    bool ended = false;
    // What the server wrote before closing can still be read from the socket, followed by the end.
    // Some answers must therefore be there, but fewer than the 200 asked for, which shows that the
    // client was dropped midway.
    const std::string unread = readAvailable(silent, &ended);
    EXPECT_TRUE(ended) << "the server closed the silent client";
    const auto delivered = size_t(std::count(unread.begin(), unread.end(), '\n'));
    EXPECT_LT(delivered, kRequests);
    EXPECT_GT(delivered, 0u);
    close(silent);
    close(other);
    server.reset();
}

// Places are limited: the client one over the cap is told so and closed.
// A client silent for a minute is dropped with a log line, so silent clients
// never keep automation out for good; one that talks, or whose request is
// still running, keeps its place. Time is the virtual clock, moved by hand.
TEST_F(AutomationTest, ClientsOverTheCapAreRefusedAndSilentOnesDroppedAfterAMinute) {
    const std::string path = socketPath();
    auto server = AutomationServer::start(path);
    ASSERT_TRUE(server);
    std::vector<std::string> logged;
    platform::Log::setSink([&](const std::string& text) { logged.push_back(text); });
    // Moving the clock alone delivers nothing; this turn of the run loop lets timers that have
    // come due and waiting socket traffic be handled.
    const auto settle = [] { platform::RunLoop::main()->runUntil(platform::deadlineAfter(0)); };
    const auto wait = [&](int64_t nanos) {
        platform::Clock::advance(nanos);
        settle();
    };
    constexpr int64_t kSecond = 1'000'000'000;
    // Widened before multiplying, since 60 seconds is 60,000,000,000 nanoseconds, more than 32
    // bits hold.
    constexpr auto kIdle = int64_t(AutomationServer::kIdleSeconds) * kSecond;
    // A client's first answer, and whether the server closed it after that.
    const auto firstAnswer = [](int fd) {
        std::string received;
        bool ended = false;
        platform::RunLoop::main()->runUntil(
            [&] {
                received += readAvailable(fd, &ended);
                return received.find('\n') != std::string::npos || ended;
            },
            60);
        const size_t end = received.find('\n');
        return std::pair{end == std::string::npos ? json() : json::parse(received.substr(0, end)), ended};
    };
    // Throws away whatever was waiting on the socket, so an answer that a test still wants must be
    // read before this is called.
    const auto closedByServer = [](int fd) {
        bool ended = false;
        readAvailable(fd, &ended);
        return ended;
    };
    const size_t cap = AutomationServer::kMaximumClients;

    std::vector<int> clients;
    for (size_t number = 1; number <= cap + 1; ++number) {
        SCOPED_TRACE(number);
        const int fd = connectTo(path);
        sendAll(fd, line({{"command", "tree"}}));
        // Not const: a field the answer lacks reads as null and fails the check.
        auto [answer, ended] = firstAnswer(fd);
        if (number <= cap) {
            EXPECT_EQ(answer["ok"], true) << "client " << number << " of " << cap << " is served";
            EXPECT_FALSE(ended);
            clients.push_back(fd);
        } else {
            EXPECT_EQ(answer["error"], "too many clients");
            EXPECT_TRUE(ended);
            close(fd);
        }
    }

    // The first client talks half a minute in; the others stay silent.
    wait(30 * kSecond);
    sendAll(clients[0], line({{"command", "tree"}}));
    EXPECT_EQ(answers(clients[0], 1).at(0)["ok"], true);
    // Brings the clock to one nanosecond under 60 s since the silent clients' requests. The first
    // client spoke at 30 s, so its own minute runs until 90 s.
    wait(kIdle - 30 * kSecond - 1);
    for (int fd : clients) EXPECT_FALSE(closedByServer(fd)) << "silent for just under a minute";
    const int refused = connectTo(path);
    EXPECT_EQ(firstAnswer(refused).first["error"], "too many clients") << "every place still held";
    close(refused);

    // Exactly 60 s now, which already counts as a full minute. The log must hold one line for each
    // client but the first, hence cap - 1.
    wait(1);
    EXPECT_FALSE(closedByServer(clients[0])) << "it talked half a minute ago";
    for (size_t i = 1; i < clients.size(); ++i) EXPECT_TRUE(closedByServer(clients[i])) << "silent for a minute";
    EXPECT_EQ(std::count_if(logged.begin(), logged.end(),
                            [](const std::string& text) { return text.find("no whole request for 60 seconds") != std::string::npos; }),
              std::ptrdiff_t(cap - 1));

    // A request that runs for two minutes of virtual time keeps its client's place.
    const int newcomer = connectTo(path);
    // Sent at 60 s, this request carries the clock to 180 s. The first client's minute ends at 90
    // s, within that span, while the newcomer's starts only with its answer at 180 s and ends at
    // 240 s.
    sendAll(newcomer, line({{"command", "advance"}, {"seconds", 120}}));
    auto [advanced, endedAfterAdvance] = firstAnswer(newcomer);
    EXPECT_EQ(advanced["ok"], true) << "a freed place is taken";
    EXPECT_FALSE(endedAfterAdvance);
    EXPECT_TRUE(closedByServer(clients[0])) << "silent through those two minutes";
    wait(kIdle - 1);
    EXPECT_FALSE(closedByServer(newcomer)) << "its silence counts from its answer";
    wait(1);
    EXPECT_TRUE(closedByServer(newcomer));

    platform::Log::setSink({});
    // The server closed its ends of these connections; the descriptors on this side still belong
    // to the test.
    for (int fd : clients) close(fd);
    close(newcomer);
    server.reset();
}

// Any byte used to restart the count, so clients sending one byte every 20
// seconds and never ending a line held every place for good. The minute now
// runs to a whole request line: the dribblers go at 60 s (not a nanosecond
// before), the client that finishes its line stays, and a newcomer gets in.
TEST_F(AutomationTest, ClientsThatDribbleBytesWithoutEndingALineAreDroppedAtTheMinute) {
    const std::string path = socketPath();
    auto server = AutomationServer::start(path);
    ASSERT_TRUE(server);
    std::vector<std::string> logged;
    platform::Log::setSink([&](const std::string& text) { logged.push_back(text); });
    const auto wait = [](int64_t nanos) {
        platform::Clock::advance(nanos);
        platform::RunLoop::main()->runUntil(platform::deadlineAfter(0));
    };
    const auto closedByServer = [](int fd) {
        bool ended = false;
        readAvailable(fd, &ended);
        return ended;
    };
    constexpr int64_t kSecond = 1'000'000'000;
    constexpr auto kIdle = int64_t(AutomationServer::kIdleSeconds) * kSecond;
    const std::string request = line({{"command", "tree"}});
    // The finisher's request in three parts, the last with the line break.
    const std::vector<std::string> parts = {request.substr(0, 4), request.substr(4, 4), request.substr(8)};

    std::vector<int> clients;
    for (size_t i = 0; i < AutomationServer::kMaximumClients; ++i) clients.push_back(connectTo(path));
    // Lets the server take in all the clients while the clock still stands at its start, so every
    // client's minute begins at the same instant.
    wait(0);
    // The steps fall at 0, 20 and 40 s. Each dribbler has then sent three opening braces and no
    // line break, and the latest of them must not push its deadline past 60 s.
    for (size_t step = 0; step < parts.size(); ++step) {
        if (step > 0) wait(20 * kSecond);
        sendAll(clients[0], parts[step]);
        for (size_t i = 1; i < clients.size(); ++i) sendAll(clients[i], "{");
        wait(0);
    }
    EXPECT_EQ(answers(clients[0], 1).at(0)["ok"], true) << "the finished line is answered at 40 s";

    // From 40 s to one nanosecond under 60 s, with 60 - 40 = 20 s left to go.
    wait(kIdle - 40 * kSecond - 1);
    for (int fd : clients) EXPECT_FALSE(closedByServer(fd)) << "one nanosecond under the minute";
    const int early = connectTo(path);
    std::string refusal;
    platform::RunLoop::main()->runUntil(
        [&] {
            refusal += readAvailable(early);
            return refusal.find('\n') != std::string::npos;
        },
        60);
    EXPECT_NE(refusal.find("too many clients"), std::string::npos) << "every place still held";
    close(early);

    wait(1);
    EXPECT_FALSE(closedByServer(clients[0])) << "its count restarted with its answer at 40 s";
    for (size_t i = 1; i < clients.size(); ++i) EXPECT_TRUE(closedByServer(clients[i])) << "dribbler " << i << " at the minute";
    EXPECT_EQ(std::count_if(logged.begin(), logged.end(),
                            [](const std::string& text) { return text.find("no whole request for 60 seconds") != std::string::npos; }),
              std::ptrdiff_t(clients.size() - 1));

    const int newcomer = connectTo(path);
    sendAll(newcomer, request);
    EXPECT_EQ(answers(newcomer, 1).at(0)["ok"], true) << "a freed place is taken";

    // The clock stands at 60 s here, and the finisher was answered at 40 s, so its minute ends at
    // 100 s: 40 s from now, less the one nanosecond that the next wait adds.
    wait(40 * kSecond - 1);
    EXPECT_FALSE(closedByServer(clients[0])) << "one nanosecond under a minute after its answer";
    wait(1);
    EXPECT_TRUE(closedByServer(clients[0])) << "a minute after its answer";

    platform::Log::setSink({});
    for (int fd : clients) close(fd);
    close(newcomer);
    server.reset();
}

TEST_F(AutomationTest, WalkieCtlDrivesTheSocket) {
    const auto path = std::filesystem::temp_directory_path() / ("wt-ui-" + std::to_string(getpid()) + ".sock");
    auto server = AutomationServer::start(path.string());
    ASSERT_TRUE(server);
    // The mask leaves just the nine read, write and execute bits, which must come to read and
    // write for the owner and nothing for group or others.
    EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write)
        << "only this user may connect";
    // The tool is run against the real clock. The virtual one is put back at the end of the test,
    // so the switch does not reach the tests that follow.
    platform::Clock::useReal();
    EXPECT_EQ(uitest::runWalkieCtl({"--socket", path.string(), "tap", "talkButton"}), 0);
    EXPECT_EQ(events, (std::vector<std::string>{"down", "up"}));
    std::string tree;
    EXPECT_EQ(uitest::runWalkieCtl({"--socket", path.string(), "tree"}, &tree), 0);
    // The tool prints the tree itself, without the "ok" and "tree" wrapper that the server's
    // answer has, so "windows" sits at the top level.
    EXPECT_EQ(json::parse(tree)["windows"][0]["subviews"][0]["id"], "talkButton");
    // The exit status tells failures apart: 1 when the server refuses the request, as for an
    // unknown view, and 2 when the command cannot be sent, as for a duration that is not a number
    // or a socket that is not there.
    EXPECT_EQ(uitest::runWalkieCtl({"--socket", path.string(), "tap", "nobody"}), 1);
    EXPECT_EQ(uitest::runWalkieCtl({"--socket", path.string(), "hold", "talkButton", "soon"}), 2);
    EXPECT_EQ(uitest::runWalkieCtl({"--socket", path.string() + ".missing", "tree"}), 2);
    EXPECT_EQ(uitest::runWalkieCtl({"--socket", path.string(), "quit"}), 0);
    EXPECT_TRUE(Application::shared().terminationRequested());
    // Destroying the server also removes its socket file, which frees the name for the plain file
    // written next.
    server.reset();
    EXPECT_FALSE(std::filesystem::exists(path));

    // A file that is not a socket is never replaced.
    std::ofstream(path) << "notes";
    EXPECT_FALSE(AutomationServer::start(path.string()));
    EXPECT_TRUE(std::filesystem::exists(path));
    std::filesystem::remove(path);
    platform::Clock::useVirtual();
}

// The socket is made under its name plus "~" and renamed once it listens, so
// the longest name is one under what an address holds, less that one mark.
TEST_F(AutomationTest, SocketNamesUpToTheAddressLessOneAreTakenAndAStaleStagingSocketIsReplaced) {
    // Where the address field has 108 bytes, as on Linux, this is 106: the name, the "~" and the
    // closing NUL fill it exactly. The rows then try 105, 106 and 107, and only the last is
    // refused.
    constexpr size_t kLongest = sizeof(sockaddr_un::sun_path) - 2;
    const auto dir = std::filesystem::temp_directory_path() / ("wt-len-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::string prefix = dir.string() + "/";
    const struct {
        size_t length;
        bool taken;
    } rows[] = {{kLongest - 1, true}, {kLongest, true}, {kLongest + 1, false}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.length);
        // The subtraction below is unsigned, so a temporary directory with too long a name would
        // wrap to a huge count; the test stops here instead.
        ASSERT_LT(prefix.size(), row.length);
        const std::string path = prefix + std::string(row.length - prefix.size(), 's');
        auto server = AutomationServer::start(path);
        EXPECT_EQ(bool(server), row.taken);
        EXPECT_EQ(std::filesystem::exists(path), row.taken);
        EXPECT_FALSE(std::filesystem::exists(path + "~")) << "the staging name never stays";
    }
    // A staging socket a crashed run left behind does not stop the next start.
    const std::string path = prefix + "control.sock";
    {
        // Binding creates the socket file and closing the descriptor does not remove it, which
        // leaves the same leftover as a process that died before renaming.
        const int stale = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, (path + "~").c_str(), sizeof address.sun_path - 1);
        ASSERT_EQ(bind(stale, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        close(stale);
    }
    auto server = AutomationServer::start(path);
    EXPECT_TRUE(server);
    EXPECT_FALSE(std::filesystem::exists(path + "~"));
    server.reset();
    std::filesystem::remove_all(dir);
}

} // namespace
