// The web view against pages served on 127.0.0.1.

#include "UiTestSupport.h"

#include "HeavyPages.h"
#include "PageProcessFixture.h"

#include "platform/foundation/Bundle.h"
#include "platform/http/URLError.h"
#include "platform/runloop/Timer.h"
#include "platform/ui/Renderer.h"
#include "platform/ui/WebView.h"
#include "platform/ui/detail/HtmlDocument.h"
#include "platform/ui/detail/PageProcess.h"
#include "platform/ui/detail/PageResources.h"
#include "servers/PlainGet.h"
#include "servers/ServerProcess.h"
#include "support/LogCapture.h"
#include "support/ScopedEnvironment.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <iterator>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <optional>

using namespace platform::ui;

namespace {

// Runs the main loop until `done`, for up to five minutes of real time: a
// page process answers in its own time, seconds of processor time for a
// heavy page under the sanitizers, which a loaded machine stretches several
// times over. On the virtual clock one wait of the loop gives up after a
// minute of real time, so the wait is taken in turns until its own limit.
bool waitForPage(const std::function<bool()>& done) {
    const int64_t limit = platform::Clock::realMonotonicNanos() + platform::secondsToNanos(300);
    for (int64_t now = platform::Clock::realMonotonicNanos(); now < limit;
         now = platform::Clock::realMonotonicNanos())
        if (platform::RunLoop::main()->runUntil(done, double(limit - now) / platform::Clock::kNanosPerSecond))
            return true;
    return done();
}

// Runs the main loop until the page is shown or refused.
void settle(WebView& page) {
    ASSERT_TRUE(waitForPage([&] { return !page.isLoading(); }));
}

struct RecordingWebDelegate : WebViewDelegate {
    std::vector<std::string> calls;
    platform::ErrorPtr failure; // the last one heard
    bool allow = true;
    bool shouldStartLoad(WebView&, const platform::URLRequest& request, WebNavigationType type) override {
        calls.push_back(std::string(type == WebNavigationType::LinkClicked ? "link " : "should ") +
                        request.url().substr(request.url().rfind('/')));
        return allow;
    }
    void didStartLoad(WebView&) override { calls.push_back("start"); }
    void didFinishLoad(WebView&) override { calls.push_back("finish"); }
    void didFailLoad(WebView&, const platform::ErrorPtr& error) override {
        calls.push_back("fail " + std::to_string(error->code()));
        failure = error;
    }
};

class WebViewTest : public uitest::UiTest {
protected:
    // Real time: the page travels over a real socket.
    void SetUp() override {
        Device::use(*DeviceProfile::named("phone-568"));
        detail::pageProcessSettings() = uitest::roomyPageLimits();
    }
    void TearDown() override {
        platform::Clock::useReal();
        detail::pageProcessSettings() = {};
        detail::pageResourceSettings() = {};
        WebView::setStringLookup(nullptr);
        Application::shared().reset();
        std::filesystem::remove_all(pages);
    }

    static std::filesystem::path scratchDirectory() {
        char pattern[] = "/tmp/webview-pages-XXXXXX";
        if (!mkdtemp(pattern)) throw std::runtime_error("mkdtemp");
        return pattern;
    }
    // Pages written here are served as /pages/<name>.
    const std::filesystem::path pages = scratchDirectory();
    testing_support::ServerProcess server{"page_server.py", {"--pages", pages.string()}};
    std::shared_ptr<WebView> web = View::make<WebView>(Rect(0, 0, 88, 120));
    std::shared_ptr<RecordingWebDelegate> delegate = std::make_shared<RecordingWebDelegate>();

    std::string url(const std::string& path) { return "http://127.0.0.1:" + std::to_string(server.port()) + path; }
    // A file served as /pages/<name>, or as /held/<gate>/<name> once the gate is opened.
    void write(const std::string& name, const std::string& text) {
        std::ofstream(pages / name, std::ios::binary) << text;
    }
    int asked(const std::string& name) { return std::stoi("0" + testing_support::plainGet(server.port(), "/asked/" + name)); }
    void open(const std::string& gate) { testing_support::plainGet(server.port(), "/open/" + gate); }
    // Every layout the page processes were asked for since `before` is answered.
    static bool caughtUp(const detail::PageProcessCounts& before) {
        const auto now = detail::pageProcessCounts();
        return now.layoutsAnswered - before.layoutsAnswered == now.layoutsAsked - before.layoutsAsked;
    }
    // Opens the gates of the page's pictures one by one, each `gap` of the
    // virtual clock after its process has the last and has answered every
    // layout asked so far (the page is not loading again for it), then lets
    // the longest wait pass and waits until the layouts asked meanwhile are
    // answered: `layouts` is how many. Only the virtual clock decides when a
    // layout is asked: were the next picture let through while a layout is
    // still owed, how many the page costs would follow how long the process
    // takes in real time, and a heavy page on a loaded machine would gather
    // every picture behind one slow layout, whether the view gathers them
    // or not. More than `most` layouts asked stop the pictures there: a view
    // that gathered nothing would lay a heavy page out once a picture.
    void letPicturesArrive(WebView& page, const std::vector<std::string>& gates, int64_t gap, size_t most,
                           size_t& layouts) {
        const auto before = detail::pageProcessCounts();
        for (size_t i = 0; i < gates.size(); ++i) {
            open(gates[i]);
            const auto handedOn = [&] {
                return detail::pageProcessCounts().picturesHandedOn == before.picturesHandedOn + i + 1;
            };
            ASSERT_TRUE(waitForPage([&] { return handedOn() && caughtUp(before); })) << "picture " << i;
            platform::Clock::advance(gap);
            runFor(0);
            EXPECT_FALSE(page.isLoading()) << "after picture " << i;
            ASSERT_LE(detail::pageProcessCounts().layoutsAsked - before.layoutsAsked, most)
                << "after picture " << i;
        }
        platform::Clock::advance(platform::secondsToNanos(WebView::kPictureWaitSeconds));
        runFor(0);
        ASSERT_TRUE(waitForPage([&] { return caughtUp(before); }));
        layouts = detail::pageProcessCounts().layoutsAsked - before.layoutsAsked;
    }
    bool load(const std::string& path) {
        web->setDelegate(delegate);
        const size_t before = delegate->calls.size();
        web->loadRequest(platform::URLRequest(url(path)));
        return waitForPage([&] {
            return delegate->calls.size() > before &&
                   (delegate->calls.back() == "finish" || delegate->calls.back().starts_with("fail"));
        });
    }
};

TEST_F(WebViewTest, LoadsAPageShowsItsTextAndAnswersTheApplinkScript) {
    ASSERT_TRUE(load("/promo"));
    EXPECT_EQ(delegate->calls, (std::vector<std::string>{"should /promo", "start", "finish"}));
    EXPECT_EQ(web->pageText(), "More apps\nTwo friends & a walkie-talkie.");
    EXPECT_EQ(web->stringByEvaluatingJavaScript("document.getElementsByTagName('applink')[0].getAttribute('href');"),
              "/big-page?from=promo&size=2")
        << "the first element outside scripts and comments, whatever its case";
    EXPECT_EQ(web->stringByEvaluatingJavaScript("document.getElementsByTagName('applink')[1].getAttribute('href')"),
              "/second");
    EXPECT_EQ(web->stringByEvaluatingJavaScript("document.getElementsByTagName('applink')[2].getAttribute('href');"), "");
    EXPECT_EQ(web->stringByEvaluatingJavaScript("alert(1)"), "");

    ASSERT_TRUE(load("/plain"));
    EXPECT_EQ(web->stringByEvaluatingJavaScript("document.getElementsByTagName('applink')[0].getAttribute('href');"), "");
    ASSERT_TRUE(load("/notes.txt"));
    EXPECT_EQ(web->pageText(), "plain notes\nline two");
}

TEST_F(WebViewTest, RefusedMissingAndOversizedPages) {
    delegate->allow = false;
    web->setDelegate(delegate);
    web->loadRequest(platform::URLRequest(url("/promo")));
    EXPECT_FALSE(web->isLoading());
    EXPECT_EQ(delegate->calls, std::vector<std::string>{"should /promo"});

    delegate->allow = true;
    delegate->calls.clear();
    ASSERT_TRUE(load("/missing"));
    EXPECT_EQ(delegate->calls.back(), "fail 404");
    ASSERT_TRUE(load("/big"));
    EXPECT_EQ(delegate->calls.back(), "fail 1");
    EXPECT_TRUE(web->pageText().empty());
    ASSERT_TRUE(load("/promo"));
    EXPECT_FALSE(web->pageText().empty());
}

TEST_F(WebViewTest, LoadedHtmlStringIsShownWithoutTheNetwork) {
    web->loadHTMLString("<p>a&lt;b</p><br><p>second</p>", "http://127.0.0.1/");
    settle(*web);
    EXPECT_EQ(web->pageText(), "a<b\nsecond");
}

TEST_F(WebViewTest, TheTextStartsAtTheTopOfThePage) {
    auto page = View::make<WebView>(Rect(0, 0, 200, 400));
    page->loadHTMLString("<p>Dear parents</p>", "http://127.0.0.1/");
    settle(*page);
    const auto pixels = Renderer::renderView(*page, 1);
    int firstInk = -1;
    for (int y = 0; y < pixels.height && firstInk < 0; ++y)
        for (int x = 0; x < pixels.width; ++x)
            if (Renderer::pixel(pixels, x, y).red < 0.5) {
                firstInk = y;
                break;
            }
    EXPECT_GE(firstInk, 8);
    EXPECT_LT(firstInk, 30) << "not centred in the view's height";
}

TEST_F(WebViewTest, LinksAreListedResolvedAndFollowedAsClicks) {
    web->setDelegate(delegate);
    web->loadHTMLString("<p><a href=\"/plain\">plain</a> <A HREF='notes.txt'>notes</A> <a name=x>no href</a>"
                        "<a href=\"https://store.example/app?id=1&amp;x=2\">store</a><a href=\"http://bad host/\">x</a></p>",
                        url("/pages/index.html"));
    settle(*web);
    EXPECT_EQ(web->links(), (std::vector<std::string>{url("/plain"), url("/pages/notes.txt"),
                                                      "https://store.example/app?id=1&x=2"}))
        << "relative links resolve against the page; what is no URL is left out";

    delegate->allow = false;
    EXPECT_FALSE(web->followLink("https://store.example/app?id=1"));
    EXPECT_EQ(delegate->calls, std::vector<std::string>{"link /app?id=1"});
    EXPECT_FALSE(web->isLoading());
    EXPECT_FALSE(web->followLink("http://bad host/"));
    EXPECT_EQ(delegate->calls.size(), 1u) << "a link that is no URL never reaches the delegate";

    delegate->allow = true;
    delegate->calls.clear();
    ASSERT_TRUE(web->followLink("/plain"));
    ASSERT_TRUE(platform::RunLoop::main()->runUntil([&] { return !web->isLoading(); }, 300));
    EXPECT_EQ(delegate->calls, (std::vector<std::string>{"link /plain", "start", "finish"}));
    EXPECT_EQ(web->pageText(), "Nothing to promote.");
}

// Styled pages, pictures, taps, scrolling and the failure message.

void expectColor(const PixelBuffer& pixels, double scale, Point at, Color expected, const std::string& where) {
    const Color c = Renderer::pixel(pixels, int(at.x * scale), int(at.y * scale));
    EXPECT_NEAR(c.red, expected.red, 0.05) << where << " at scale " << scale;
    EXPECT_NEAR(c.green, expected.green, 0.05) << where << " at scale " << scale;
    EXPECT_NEAR(c.blue, expected.blue, 0.05) << where << " at scale " << scale;
}

void drag(Point from, Point to) {
    auto& application = Application::shared();
    application.sendTouch(7, TouchPhase::Began, from);
    application.sendTouch(7, TouchPhase::Moved, {(from.x + to.x) / 2, (from.y + to.y) / 2});
    application.sendTouch(7, TouchPhase::Moved, to);
    application.sendTouch(7, TouchPhase::Ended, to);
}

const Color kRed = Color::rgba(1, 0, 0), kGreen = Color::rgba(0, 1, 0), kBlue = Color::rgba(0, 0, 1),
            kYellow = Color::rgba(1, 1, 0), kBlack = Color::rgba(0, 0, 0), kWhite = Color::rgba(1, 1, 1);

TEST_F(WebViewTest, APageIsDrawnWithItsStyles) {
    auto page = View::make<WebView>(Rect(0, 0, 200, 300));
    page->loadHTMLString(R"(<html><head><style>
        body { margin: 0; background: #ffff00 }
        .bar { height: 40px; background: #ff0000 }
        .box { margin: 10px 20px; width: 100px; height: 50px; background: #0000ff; border: 5px solid #00ff00 }
        p { color: white; background: black; margin: 0; font-size: 20px; text-align: right }
        </style></head><body><div class="bar"></div><div class="box"></div><p>Hi</p></body></html>)",
                         "http://127.0.0.1/");
    settle(*page);
    struct Probe {
        Point at;
        Color color;
        const char* where;
    };
    // The box's border runs from (20, 50) to (130, 110); the paragraph starts at 120.
    const Probe probes[] = {
        {{100, 20}, kRed, "the bar"},          {{22, 80}, kGreen, "the box's left border"},
        {{70, 52}, kGreen, "its top border"},   {{70, 80}, kBlue, "inside the box"},
        {{160, 80}, kYellow, "beside the box"}, {{70, 115}, kYellow, "the box's bottom margin"},
        {{20, 130}, kBlack, "the paragraph's background, left of its right-aligned text"},
    };
    for (double scale : {1.0, 2.0}) {
        const auto pixels = Renderer::renderView(*page, scale);
        for (const Probe& probe : probes) expectColor(pixels, scale, probe.at, probe.color, probe.where);
        int white = 0; // the text, drawn white at the paragraph's right end
        for (int y = int(122 * scale); y < int(140 * scale); ++y)
            for (int x = int(150 * scale); x < int(200 * scale); ++x) white += Renderer::pixel(pixels, x, y).green > 0.8;
        EXPECT_GT(white, 10 * scale * scale) << "white text on the right at scale " << scale;
    }
}

// The picture bytes held for the page process are bounded in bytes: a
// fetch under way counts as the largest picture, one heard as its own size
// until the view lets go of it. A picture held of one byte under, at and one
// over what leaves room for two more fetches: the third starts, or waits
// until one is let go of. Nothing asked for is lost, and what is held
// returns to nothing.
TEST_F(WebViewTest, PictureBytesHeldAreBoundedInBytes) {
    constexpr size_t kLargest = 1000, kHeldAtMost = 2500;
    detail::pageResourceSettings().pictureBytes = kLargest;
    detail::pageResourceSettings().pictureBytesHeld = kHeldAtMost;
    const size_t room = kHeldAtMost - 2 * kLargest;
    for (size_t first : {room - 1, room, room + 1}) {
        SCOPED_TRACE(first);
        const std::string set = "held" + std::to_string(first) + "-";
        std::map<std::string, size_t> heard;
        detail::PageResources resources([&](detail::PageResource, const std::string& address, platform::Data bytes) {
            heard[address.substr(address.rfind('/') + 1)] = bytes.size();
        });
        write(set + "a.png", std::string(first, 'a'));
        write(set + "b.png", std::string(10, 'b'));
        write(set + "c.png", std::string(kLargest, 'c'));
        ASSERT_TRUE(resources.fetch(detail::PageResource::Picture, url("/pages/" + set + "a.png")));
        EXPECT_EQ(resources.pictureBytesHeld(), kLargest) << "under way, as the largest it may become";
        ASSERT_TRUE(platform::RunLoop::main()->runUntil([&] { return heard.size() == 1; }, 60));
        EXPECT_EQ(resources.pictureBytesHeld(), first) << "heard, as itself";
        // b is held at the server: under way until its gate opens.
        ASSERT_TRUE(resources.fetch(detail::PageResource::Picture, url("/held/" + set + "b/" + set + "b.png")));
        ASSERT_TRUE(resources.fetch(detail::PageResource::Picture, url("/pages/" + set + "c.png")));
        const bool fits = first <= room;
        EXPECT_EQ(resources.pictureBytesHeld(), first + (fits ? 2 : 1) * kLargest);
        EXPECT_LE(resources.pictureBytesHeld(), kHeldAtMost);
        if (!fits) {
            EXPECT_EQ(resources.pending(detail::PageResource::Picture), 2u);
            resources.pictureLetGo(first); // a taken: c now fits
            EXPECT_EQ(resources.pictureBytesHeld(), 2 * kLargest);
        }
        ASSERT_TRUE(platform::RunLoop::main()->runUntil([&] { return heard.count(set + "c.png") > 0; }, 60));
        open(set + "b");
        ASSERT_TRUE(platform::RunLoop::main()->runUntil([&] { return heard.size() == 3; }, 60));
        EXPECT_EQ(heard, (std::map<std::string, size_t>{{set + "a.png", first}, {set + "b.png", 10}, {set + "c.png", kLargest}}));
        EXPECT_EQ(resources.pictureBytesHeld(), (fits ? first : 0) + 10 + kLargest);
        EXPECT_EQ(resources.pending(detail::PageResource::Picture), 0u);
        for (const char* name : {"a.png", "c.png"}) EXPECT_EQ(asked(set + name), 1) << name;
        resources.pictureLetGo(10);
        resources.pictureLetGo(kLargest);
        if (fits) resources.pictureLetGo(first);
        EXPECT_EQ(resources.pictureBytesHeld(), 0u);
    }
}

// A picture past the largest is heard as nothing and holds nothing; one
// asked for again is not fetched again; a fetcher whose bound is set below
// the largest picture still fetches it, one at a time.
TEST_F(WebViewTest, PictureBytesHeldAtTheEdges) {
    constexpr size_t kLargest = 1000;
    detail::pageResourceSettings().pictureBytes = kLargest;
    detail::pageResourceSettings().pictureBytesHeld = kLargest - 1;
    std::map<std::string, size_t> heard;
    detail::PageResources resources([&](detail::PageResource, const std::string& address, platform::Data bytes) {
        heard[address.substr(address.rfind('/') + 1)] = bytes.size();
    });
    write("edge-largest.png", std::string(kLargest, 'l'));
    write("edge-past.png", std::string(kLargest + 1, 'p'));
    ASSERT_TRUE(resources.fetch(detail::PageResource::Picture, url("/pages/edge-largest.png")));
    EXPECT_FALSE(resources.fetch(detail::PageResource::Picture, url("/pages/edge-largest.png"))) << "asked again";
    ASSERT_TRUE(resources.fetch(detail::PageResource::Picture, url("/pages/edge-past.png")));
    EXPECT_EQ(resources.pictureBytesHeld(), kLargest) << "one at a time";
    ASSERT_TRUE(platform::RunLoop::main()->runUntil([&] { return heard.size() == 1; }, 60));
    EXPECT_EQ(heard["edge-largest.png"], kLargest);
    EXPECT_EQ(resources.pending(detail::PageResource::Picture), 1u) << "the next waits until the first is let go of";
    resources.pictureLetGo(kLargest);
    ASSERT_TRUE(platform::RunLoop::main()->runUntil([&] { return heard.size() == 2; }, 60));
    EXPECT_EQ(heard["edge-past.png"], 0u);
    EXPECT_EQ(resources.pictureBytesHeld(), 0u) << "a picture heard as nothing holds nothing";
    EXPECT_EQ(asked("edge-largest.png"), 1);
}

// Pictures held one at a time (the bound at the largest picture): every one
// is still shown, those heard before the page process is killed and those
// under way or waiting as it is replaced, and the fresh process has them all.
TEST_F(WebViewTest, PicturesHeldOneAtATimeAreAllShownAcrossAReplacedProcess) {
    const std::string green = testing_support::plainGet(server.port(), "/green.png"); // 40 x 20
    detail::pageResourceSettings().pictureBytes = green.size();
    detail::pageResourceSettings().pictureBytesHeld = green.size();
    constexpr size_t kCount = 6, kBeforeKill = 3;
    std::string html = "<body style='margin: 0'><div style='height: 10px; background: blue'></div>"; // shown at once
    for (size_t i = 0; i < kCount; ++i) {
        const std::string name = "one" + std::to_string(i);
        write(name + ".png", green);
        html += "<img style='display: block' src='/held/" + name + "/" + name + ".png'>";
    }
    write("one.html", html);
    auto page = View::make<WebView>(Rect(0, 0, 200, 100));
    web = page;
    ASSERT_TRUE(load("/pages/one.html"));
    const auto before = detail::pageProcessCounts();
    for (size_t i = 0; i < kBeforeKill; ++i) open("one" + std::to_string(i));
    ASSERT_TRUE(platform::RunLoop::main()->runUntil(
        [&] { return detail::pageProcessCounts().picturesHandedOn == before.picturesHandedOn + kBeforeKill; }, 60));
    const int pid = detail::pageProcessIdOf(*page);
    kill(pid, SIGKILL);
    for (size_t i = kBeforeKill; i < kCount; ++i) open("one" + std::to_string(i));
    EXPECT_TRUE(platform::RunLoop::main()->runUntil(
        [&] { return detail::pageProcessIdOf(*page) != pid && page->contentSize().height == 10 + 20.0 * kCount; }, 120))
        << "every picture laid out by the fresh process";
    EXPECT_FALSE(page->failure());
    for (size_t i = 0; i < kBeforeKill; ++i) EXPECT_EQ(asked("one" + std::to_string(i) + ".png"), 2) << i;
}

TEST_F(WebViewTest, APictureArrivesAfterThePageAndTakesItsPlace) {
    auto page = View::make<WebView>(Rect(0, 0, 200, 100));
    web = page;
    ASSERT_TRUE(load("/pictured"));
    EXPECT_EQ(delegate->calls.back(), "finish");
    // The page is 20 points high without its picture (the padding), 40 with it. A
    // page heard finished is not loading again while its pictures are laid out.
    ASSERT_TRUE(platform::RunLoop::main()->runUntil(
        [&] {
            EXPECT_FALSE(page->isLoading());
            const Color drawn = Renderer::pixel(Renderer::renderView(*page, 2), 60, 40);
            return page->contentSize().height >= 40 && drawn.green > 0.7 && drawn.red < 0.1;
        },
        60));
    EXPECT_EQ(page->contentSize().height, 40);
    const auto pixels = Renderer::renderView(*page, 2);
    expectColor(pixels, 2, {30, 20}, Color::rgba(0, 200 / 255.0, 0), "the picture");
    expectColor(pixels, 2, {5, 5}, kBlue, "the frame's padding");
    expectColor(pixels, 2, {70, 20}, kBlue, "beside the picture");
}

// A picture of a page shown that cannot be had again when a fresh process
// takes the page over is still the page's: the next fresh process has it
// fetched again, and the page is laid out with it.
TEST_F(WebViewTest, APictureNotHadAgainByOneFreshProcessIsFetchedForTheNext) {
    write("pictured.html", "<body style='margin: 0'><img src='/pages/kept.png'></body>");
    write("kept.png", testing_support::plainGet(server.port(), "/green.png"));
    auto page = View::make<WebView>(Rect(0, 0, 200, 100));
    web = page;
    ASSERT_TRUE(load("/pages/pictured.html"));
    const auto laidOutWithThePicture = [&] {
        return platform::RunLoop::main()->runUntil(
            [&] {
                const Color drawn = Renderer::pixel(Renderer::renderView(*page, 1), 10, 10);
                return page->contentSize().height >= 20 && drawn.green > 0.7 && drawn.red < 0.1;
            },
            60);
    };
    ASSERT_TRUE(laidOutWithThePicture());
    const auto replaced = [&] {
        const int pid = detail::pageProcessIdOf(*page);
        const auto before = detail::pageProcessCounts();
        kill(pid, SIGKILL);
        // The fresh process has laid the page out, with what could be fetched again.
        return platform::RunLoop::main()->runUntil(
            [&] {
                const auto now = detail::pageProcessCounts();
                return detail::pageProcessIdOf(*page) != pid && now.layoutsAnswered > before.layoutsAnswered;
            },
            60);
    };
    std::filesystem::remove(pages / "kept.png"); // the first fresh process cannot have it
    ASSERT_TRUE(replaced());
    write("kept.png", testing_support::plainGet(server.port(), "/green.png"));
    ASSERT_TRUE(replaced());
    EXPECT_TRUE(laidOutWithThePicture()) << "the next one has it fetched again";
    EXPECT_FALSE(page->failure());
}

// A process ended from outside while it lays the page out again (here for
// a new width, held stopped so that the layout is owed when it is killed)
// says nothing of the layout: the fresh process is handed the picture that
// arrives afterwards and lays the page out with it, instead of the page
// being laid out for the last time.
TEST_F(WebViewTest, AnOutsideKillDuringALayoutMadeAgainLeavesThePageOpenToItsPictures) {
    testsupport::LogCapture log;
    write("late.png", testing_support::plainGet(server.port(), "/green.png"));
    auto page = View::make<WebView>(Rect(0, 0, 200, 100));
    page->loadHTMLString("<body style='margin: 0'><img src='/held/late/late.png'><p>Walkie news</p></body>",
                         url("/pages/index.html"));
    settle(*page);
    ASSERT_FALSE(page->failure()); // shown, its picture still on its way
    const pid_t pid = detail::pageProcessIdOf(*page);
    ASSERT_GT(pid, 0);
    kill(pid, SIGSTOP);
    page->setFrame(Rect(0, 0, 240, 100));
    page->contentSize(); // the view follows its new width: a layout is owed
    kill(pid, SIGKILL);
    ASSERT_TRUE(platform::RunLoop::main()->runUntil(
        [&] { return detail::pageProcessIdOf(*page) != pid && detail::pageProcessIdOf(*page) != 0; }, 60))
        << log.text();
    open("late");
    EXPECT_TRUE(platform::RunLoop::main()->runUntil(
        [&] {
            const Color drawn = Renderer::pixel(Renderer::renderView(*page, 1), 10, 10);
            return page->contentSize().height >= 20 && drawn.green > 0.7 && drawn.red < 0.1;
        },
        60))
        << log.text();
    EXPECT_FALSE(page->failure());
}

// Pictures that arrive close together are laid out together, on the virtual
// clock: two a moment short of the quiet window apart make one layout; at
// it and past it, one each. A page shown is not loading again for them.
TEST_F(WebViewTest, PicturesArrivingCloseTogetherAreLaidOutTogether) {
    const std::string green = testing_support::plainGet(server.port(), "/green.png");
    const double quiet = WebView::kPictureQuietSeconds;
    const struct Row {
        double gap;
        size_t layouts;
    } rows[] = {{quiet - 0.01, 1}, {quiet, 2}, {quiet + 0.01, 2}};
    int gates = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.gap);
        const std::string first = "close" + std::to_string(gates++), second = "close" + std::to_string(gates++);
        write(first + ".png", green);
        write(second + ".png", green);
        platform::Clock::useVirtual(platform::Clock::unixNow());
        auto page = View::make<WebView>(Rect(0, 0, 200, 100));
        page->loadHTMLString("<img src='/held/" + first + "/" + first + ".png'><img src='/held/" + second + "/" +
                                 second + ".png'>",
                             url("/pages/index.html"));
        settle(*page);
        size_t layouts = 0;
        ASSERT_NO_FATAL_FAILURE(letPicturesArrive(*page, {first, second}, platform::secondsToNanos(row.gap),
                                                  row.layouts, layouts));
        EXPECT_FALSE(page->isLoading()) << "a page shown is not loading again for its pictures";
        EXPECT_EQ(layouts, row.layouts);
        platform::Clock::useReal();
    }
}

// Pictures that keep arriving, each within the quiet window of the last,
// are laid out once the first has waited its longest: not a moment before,
// at it, and not again a moment after.
TEST_F(WebViewTest, PicturesThatKeepArrivingAreLaidOutAtTheLongestWait) {
    const std::string green = testing_support::plainGet(server.port(), "/green.png");
    const int step = 50; // milliseconds, within the quiet window
    const int most = int(WebView::kPictureWaitSeconds * 1000);
    ASSERT_LT(step, int(WebView::kPictureQuietSeconds * 1000));
    std::string html;
    for (int i = 0; i * step <= most + step; ++i) {
        const std::string name = "steady" + std::to_string(i);
        write(name + ".png", green);
        html += "<img src='/held/" + name + "/" + name + ".png'>";
    }
    platform::Clock::useVirtual(platform::Clock::unixNow());
    auto page = View::make<WebView>(Rect(0, 0, 200, 100));
    page->loadHTMLString(html, url("/pages/index.html"));
    settle(*page);
    const auto before = detail::pageProcessCounts();
    std::map<int, size_t> layoutsAt; // by milliseconds since the first picture
    for (int i = 0; i * step <= most + step; ++i) {
        open("steady" + std::to_string(i));
        ASSERT_TRUE(platform::RunLoop::main()->runUntil(
            [&] { return detail::pageProcessCounts().picturesHandedOn == before.picturesHandedOn + size_t(i) + 1; },
            60));
        layoutsAt[i * step] = detail::pageProcessCounts().layoutsAsked - before.layoutsAsked;
        platform::Clock::advance(step * platform::Clock::kNanosPerMillisecond);
        runFor(0);
    }
    EXPECT_EQ(layoutsAt[most - step], 0u);
    EXPECT_EQ(layoutsAt[most], 1u);
    EXPECT_EQ(layoutsAt[most + step], 1u);
    platform::Clock::useReal();
}

// Pictures that keep arriving just past the quiet window of the last (and
// just short of it, and at it), by the virtual clock: each would otherwise
// be laid out on its own, the whole page each time. Gatherings are laid out
// at most once every longest wait, the first pictures are shown before the
// last arrive, and a page shown is not loading again for them.
TEST_F(WebViewTest, PicturesSpacedAtTheQuietWindowAreLaidOutAtMostOnceALongestWait) {
    const std::string green = testing_support::plainGet(server.port(), "/green.png");
    const double quiet = WebView::kPictureQuietSeconds, wait = WebView::kPictureWaitSeconds;
    const size_t count = 21;
    int gates = 0;
    for (double gap : {quiet - 0.01, quiet, quiet + 0.01}) {
        SCOPED_TRACE(gap);
        std::vector<std::string> names;
        std::string html;
        for (size_t i = 0; i < count; ++i) {
            names.push_back("spaced" + std::to_string(gates++));
            write(names.back() + ".png", green);
            html += "<img src='/held/" + names.back() + "/" + names.back() + ".png'>";
        }
        platform::Clock::useVirtual(platform::Clock::unixNow());
        auto page = View::make<WebView>(Rect(0, 0, 200, 100));
        page->loadHTMLString(html, url("/pages/index.html"));
        settle(*page);
        const size_t most = size_t(std::ceil((count - 1) * gap / wait - 1e-9)) + 1;
        size_t layouts = 0;
        ASSERT_NO_FATAL_FAILURE(
            letPicturesArrive(*page, names, platform::secondsToNanos(gap), most, layouts));
        EXPECT_GE(layouts, 2u) << "the first pictures are shown before the last arrive";
        EXPECT_LE(layouts, most);
        EXPECT_FALSE(page->isLoading());
        platform::Clock::useReal();
    }
}

// 64 small pictures in tables nested 8 deep, arriving 60 ms apart by the
// virtual clock: the page is laid out again a handful of times, not once a
// picture, and the delegate hears it finish once, with nothing loading after.
TEST_F(WebViewTest, ManyPicturesArrivingOneByOneCostAHandfulOfLayouts) {
    const std::string green = testing_support::plainGet(server.port(), "/green.png");
    std::string page = heavy_pages::nestedTables(WebView::kMaximumTableNesting);
    std::vector<std::string> gates;
    for (size_t i = 0; i < WebView::kMaximumPictures; ++i) {
        gates.push_back("many" + std::to_string(i));
        write(gates.back() + ".png", green);
        page += "<img src='/held/" + gates.back() + "/" + gates.back() + ".png'>";
    }
    write("many.html", page);
    platform::Clock::useVirtual(platform::Clock::unixNow());
    ASSERT_TRUE(load("/pages/many.html"));
    ASSERT_EQ(delegate->calls.back(), "finish");
    constexpr size_t kMost = 5;
    size_t layouts = 0;
    ASSERT_NO_FATAL_FAILURE(
        letPicturesArrive(*web, gates, 60 * platform::Clock::kNanosPerMillisecond, kMost, layouts));
    EXPECT_GE(layouts, 2u) << "the first pictures are shown before the last arrive";
    EXPECT_LE(layouts, kMost);
    EXPECT_FALSE(web->isLoading());
    EXPECT_EQ(delegate->calls, (std::vector<std::string>{"should /many.html", "start", "finish"}));
    platform::Clock::useReal();
}

// The page process paints its bands a stripe of several at a time and
// answers the next ones from it: a band asked for again once a picture has
// arrived shows the picture, however few questions came between, and a
// band asked for again after a layout is painted for it.
TEST_F(WebViewTest, ABandAskedForAgainShowsWhatArrivedSinceItWasPainted) {
    std::optional<detail::PageLayout> layout;
    std::vector<detail::SurfacePtr> bands;
    bool ended = false;
    auto process = detail::PageProcess::start({[&](const detail::PageLayout& laidOut) { layout = laidOut; },
                                               [&](uint32_t, const detail::SurfacePtr& band) { bands.push_back(band); },
                                               [&](WebViewRefusal, bool) { ended = true; }});
    ASSERT_TRUE(process);
    const auto band = [&](uint32_t index) -> detail::SurfacePtr {
        const size_t before = bands.size();
        process->requestBand(index);
        EXPECT_TRUE(platform::RunLoop::main()->runUntil([&] { return bands.size() > before || ended; }, 120));
        return bands.size() > before ? bands.back() : nullptr;
    };
    const auto pixel = [](const detail::SurfacePtr& surface, int x, int y) {
        cairo_surface_flush(surface.get());
        uint32_t value = 0;
        std::memcpy(&value,
                    cairo_image_surface_get_data(surface.get()) + y * cairo_image_surface_get_stride(surface.get()) + x * 4,
                    4);
        return value;
    };
    constexpr uint32_t kWhite = 0xffffffff, kPictureBlue = 0xff0000ff;
    // A box of the picture at the top of a page of five bands and a bit.
    process->sendPage("http://127.0.0.1/", "<body style='margin: 0'><div style='height: 100px; background: url(blue.png)'>"
                                           "</div><div style='height: 1300px'></div></body>");
    process->requestLayout({100, 100}, 1);
    ASSERT_TRUE(platform::RunLoop::main()->runUntil([&] { return layout || ended; }, 120));
    ASSERT_FALSE(ended);
    ASSERT_EQ(layout->pictures, std::vector<std::string>{"http://127.0.0.1/blue.png"});
    ASSERT_EQ(layout->heightPixels, 1400u);
    auto first = band(0);
    ASSERT_TRUE(first);
    EXPECT_EQ(pixel(first, 50, 50), kWhite) << "no picture yet";
    auto last = band(5);
    ASSERT_TRUE(last);
    EXPECT_EQ(cairo_image_surface_get_height(last.get()), 1400 - 5 * int(detail::kBandRows));

    process->sendPicture("http://127.0.0.1/blue.png", Renderer::encodePNG(*solidImage(1, 1, kPictureBlue)->pixels()));
    first = band(0);
    ASSERT_TRUE(first);
    EXPECT_EQ(pixel(first, 50, 50), kPictureBlue) << "the picture, not the band painted before it came";
    EXPECT_EQ(pixel(first, 50, 150), kWhite) << "below its box";

    layout.reset();
    process->requestLayout({50, 100}, 2);
    ASSERT_TRUE(platform::RunLoop::main()->runUntil([&] { return layout || ended; }, 120));
    ASSERT_FALSE(ended);
    first = band(0);
    ASSERT_TRUE(first);
    EXPECT_EQ(cairo_image_surface_get_width(first.get()), 100) << "painted for the layout asked for last";
    EXPECT_EQ(pixel(first, 99, 199), kPictureBlue);
    EXPECT_EQ(pixel(first, 50, 201), kWhite);
    EXPECT_FALSE(ended);
}

TEST_F(WebViewTest, ATapOnALinkFollowsItWhereverThePageIsScrolled) {
    auto window = makeWindow();
    auto page = View::make<WebView>(Rect(0, 0, 320, 400));
    window->addSubview(page);
    page->setDelegate(delegate);
    delegate->allow = false; // the delegate hears the link; nothing loads
    page->loadHTMLString(R"(<body style="margin: 0">
        <a href="/plain" style="display: block; margin-top: 100px; height: 40px">plain</a>
        <div style="height: 1000px"></div></body>)",
                         url("/pages/index.html"));
    settle(*page);
    tapAt({50, 20});
    EXPECT_TRUE(delegate->calls.empty()) << "above the link";
    tapAt({50, 120});
    EXPECT_EQ(delegate->calls, std::vector<std::string>{"link /plain"});

    drag({50, 300}, {50, 200});
    EXPECT_EQ(page->contentOffset().y, 100);
    EXPECT_EQ(delegate->calls.size(), 1u) << "a drag is no tap";
    tapAt({50, 120});
    EXPECT_EQ(delegate->calls.size(), 1u) << "the link moved up with the page";
    tapAt({50, 20});
    EXPECT_EQ(delegate->calls, (std::vector<std::string>{"link /plain", "link /plain"}));
}

TEST_F(WebViewTest, ADragScrollsThePageWithinItsEnds) {
    auto window = makeWindow();
    auto page = View::make<WebView>(Rect(0, 0, 200, 300));
    window->addSubview(page);
    page->loadHTMLString(R"(<body style="margin: 0"><div style="height: 500px; background: red"></div>
        <div style="height: 500px; background: blue"></div></body>)",
                         "http://127.0.0.1/");
    settle(*page);
    EXPECT_EQ(page->contentSize(), (Size{200, 1000}));
    expectColor(Renderer::renderView(*page, 1), 1, {100, 290}, kRed, "the top of the page");

    drag({100, 280}, {100, 30});
    EXPECT_EQ(page->contentOffset(), (Point{0, 250}));
    auto pixels = Renderer::renderView(*page, 1);
    expectColor(pixels, 1, {100, 240}, kRed, "the page's 490th point");
    expectColor(pixels, 1, {100, 260}, kBlue, "the page's 510th point");

    drag({100, 280}, {60, 10}); // sideways too: the page is no wider than the view
    drag({100, 280}, {100, 10});
    EXPECT_EQ(page->contentOffset(), (Point{0, 700})) << "the page's end stops at the view's bottom";
    expectColor(Renderer::renderView(*page, 1), 1, {100, 5}, kBlue, "the end of the page");
    drag({100, 10}, {100, 290});
    drag({100, 10}, {100, 290});
    drag({100, 10}, {100, 290});
    EXPECT_EQ(page->contentOffset(), (Point{0, 0}));
    page->setContentOffset({0, 5000});
    EXPECT_EQ(page->contentOffset(), (Point{0, 700}));
    page->loadHTMLString("<p>short</p>", "http://127.0.0.1/");
    settle(*page);
    EXPECT_EQ(page->contentOffset(), (Point{0, 0})) << "a new page starts at its top";
}

TEST_F(WebViewTest, APageThatCannotLoadSaysSoAndTriesAgainOnATap) {
    auto window = makeWindow();
    auto page = View::make<WebView>(Rect(0, 0, 320, 400));
    window->addSubview(page);
    web = page;
    ASSERT_TRUE(load("/flaky"));
    EXPECT_EQ(delegate->calls.back(), "fail 503");
    ASSERT_TRUE(page->failure());
    EXPECT_TRUE(page->pageText().empty());
    EXPECT_TRUE(page->links().empty()) << "the message is no page of the site";

    // The message: dark words on a light ground, and the retry button's blue.
    const auto pixels = Renderer::renderView(*page, 1);
    double sumX = 0, sumY = 0;
    int blue = 0, ink = 0;
    for (int y = 0; y < pixels.height; ++y)
        for (int x = 0; x < pixels.width; ++x) {
            const Color c = Renderer::pixel(pixels, x, y);
            if (std::abs(c.red - 0x2f / 255.0) < 0.03 && std::abs(c.green - 0x6f / 255.0) < 0.03 &&
                std::abs(c.blue - 0xba / 255.0) < 0.03)
                ++blue, sumX += x, sumY += y;
            ink += c.red < 0.4 && c.green < 0.4 && c.blue < 0.4;
        }
    EXPECT_GT(ink, 200) << "the message's words";
    ASSERT_GT(blue, 500) << "the retry button";
    tapAt({20, 390});
    EXPECT_FALSE(page->isLoading()) << "a tap beside the button tries nothing";

    delegate->calls.clear();
    tapAt({sumX / blue, sumY / blue});
    EXPECT_TRUE(page->isLoading());
    ASSERT_TRUE(platform::RunLoop::main()->runUntil([&] { return !page->isLoading(); }, 300));
    EXPECT_EQ(delegate->calls, (std::vector<std::string>{"should /flaky", "start", "finish"}));
    EXPECT_EQ(page->pageText(), "Back again.");
    EXPECT_FALSE(page->failure());
}

std::string nested(size_t depth, const std::string& open, const std::string& close = {}) {
    std::string html;
    for (size_t i = 0; i < depth; ++i) html += open;
    html += "x";
    for (size_t i = 0; i < depth; ++i) html += close;
    return html;
}

TEST_F(WebViewTest, PagesNestedShallowlyHoweverLongAreShown) {
    const std::string pages[] = {
        nested(WebView::kMaximumNesting - 2, "<div style='padding-left: 1px'>", "</div>"),
        // Closed as they go, or closed by the next of their kind: shallow however long.
        nested(5000, "<div></div>"),
        nested(5000, "<p>a"),
        nested(5000, "<li>a"),
        nested(5000, "<div><span></div>"),
        nested(5000, "<br><img src=x><hr>"),
        nested(5000, "<!-- <div> -->"),
    };
    for (const auto& html : pages) {
        SCOPED_TRACE(html.substr(0, 60));
        auto page = View::make<WebView>(Rect(0, 0, 200, 200));
        page->loadHTMLString(html, "http://127.0.0.1/");
        settle(*page);
        EXPECT_FALSE(page->failure()) << page->failure()->localizedDescription();
        EXPECT_EQ(Renderer::renderView(*page, 1).width, 200);
    }
}

// A page of exactly `bytes` bytes that is a word and a comment.
std::string ofSize(size_t bytes) {
    const std::string head = "<p>x</p><!--", tail = "-->";
    return head + std::string(bytes - head.size() - tail.size(), 'c') + tail;
}

std::string sheet(size_t rules) {
    std::string text;
    for (size_t i = 0; i < rules; ++i) text += ".r" + std::to_string(i) + "{color:red}\n";
    return "<style>" + text + "</style>";
}
std::string styleRules(size_t count) { return sheet(count) + "<p class=r1>styled</p>"; }
// The most rules a page may have, tried on `count` elements (its <style> one of them).
std::string styleMatches(size_t count) {
    return sheet(WebView::kMaximumStyleRules) + heavy_pages::elements(count - 1);
}

// `plain` parts laid out once and `fitted` parts inside five inline blocks
// (each of which lays out what it holds twice).
std::string layered(size_t plain, size_t fitted) {
    return "<p>" + heavy_pages::words(plain) + "</p>" + heavy_pages::repeated("<div style='display:inline-block'>", 5) +
           heavy_pages::words(fitted);
}

size_t layoutPasses(const std::string& html) {
    platform::ui::detail::HtmlDocument document(html, "http://127.0.0.1/", nullptr);
    return document.layoutLoad(SIZE_MAX).passes;
}

// A page of exactly `passes` layout passes, most of them in the inline
// blocks, so that its parts stay well within their own bound.
std::string withPasses(size_t passes) {
    const size_t base = layoutPasses(layered(0, 0));
    const size_t fitted = passes / 40;
    return layered(passes - base - 32 * fitted, fitted);
}

std::string nestedInlineTables(size_t depth) {
    return heavy_pages::repeated("<span style='display: inline-table'>", depth) + "x";
}
// Tables `depth` deep, inline ones made by a style sheet and tables in turn.
std::string tablesAndInlineTables(size_t depth) {
    std::string page = "<style>.t { display: inline-table }</style>";
    for (size_t i = 0; i < depth; ++i) page += i % 2 ? "<table><tr><td>" : "<span class=t>";
    return page + "x";
}

struct Bound {
    const char* name;
    size_t limit;
    std::function<std::string(size_t)> page; // a page at that much of the bound
    WebViewRefusal refusal;
    // Lowers a bound the page process counts by laying the page out, where
    // the view's own would cost a sanitizer build minutes; null for the rest.
    void (*lowerTo)(size_t limit) = nullptr;
};

const Bound kBounds[] = {
    {"size", WebView::kMaximumPageBytes, ofSize, WebViewRefusal::TooLarge},
    {"nesting", WebView::kMaximumNesting, [](size_t n) { return nested(n, "<span>"); },
     WebViewRefusal::NestedTooDeeply},
    {"parts", WebView::kMaximumParts, heavy_pages::words, WebViewRefusal::TooManyParts},
    {"elements", WebView::kMaximumElements, heavy_pages::elements, WebViewRefusal::TooManyParts},
    {"word", WebView::kMaximumWordBytes, heavy_pages::oneWord, WebViewRefusal::WordTooLong},
    {"style rules", WebView::kMaximumStyleRules, styleRules, WebViewRefusal::TooManyStyleRules},
    {"style rules times elements", WebView::kMaximumStyleMatches / WebView::kMaximumStyleRules, styleMatches,
     WebViewRefusal::TooManyStyleRules},
    {"table nesting", WebView::kMaximumTableNesting, heavy_pages::nestedTables, WebViewRefusal::TablesNestedTooDeeply},
    {"floats", WebView::kMaximumFloats, heavy_pages::floatedBlocks, WebViewRefusal::TooManyFloats},
    {"table cells", WebView::kMaximumTableCells, heavy_pages::spannedCell, WebViewRefusal::TableTooLarge},
    {"table cells of rows spanning down", WebView::kMaximumTableCells, heavy_pages::rowSpannedCells,
     WebViewRefusal::TableTooLarge},
    {"inline table nesting", WebView::kMaximumTableNesting, nestedInlineTables,
     WebViewRefusal::TablesNestedTooDeeply},
    {"inline tables among tables", WebView::kMaximumTableNesting, tablesAndInlineTables,
     WebViewRefusal::TablesNestedTooDeeply},
    {"layout passes", 40000, withPasses, WebViewRefusal::TooMuchLayout,
     [](size_t limit) { detail::pageProcessSettings().layoutPasses = limit; }},
};

TEST(WebViewLayoutPasses, APartInFiveInlineBlocksCostsThirtyTwoPassesAndAPlainPartOne) {
    ASSERT_EQ(layoutPasses(layered(1, 1)), layoutPasses(layered(0, 0)) + 1 + 32) << "what withPasses() counts on";
    EXPECT_EQ(detail::PageProcessSettings().layoutPasses, WebView::kMaximumLayoutPasses)
        << "a page process is started with the view's bound";
}

// One test for each bound: each lays out six pages near its bound under the
// sanitizers, which is a test's worth of time, not fourteen.
class WebViewBoundTest : public WebViewTest, public testing::WithParamInterface<Bound> {};

TEST_P(WebViewBoundTest, RefusesThePageJustPastItAsAStringAndByAddress) {
    const Bound& bound = GetParam();
    // Within the counted bounds a page goes on to its process, whose budget
    // here leaves a sanitizer build several times what it takes to count the
    // bounds the process counts; a page at the view's counted bounds may
    // end there as too slow, which is the process's own limit at work. The
    // budget is processor time: the machine's load does not spend it.
    detail::pageProcessSettings().cpuSeconds = 5;
    detail::pageProcessSettings().addressSpaceMiB = 1024;
    if (bound.lowerTo) bound.lowerTo(bound.limit);
    // One view for each path: each load after the first goes to the process
    // its view started ahead, and a view goes on after a page it refused.
    auto page = View::make<WebView>(Rect(0, 0, 200, 200));
    web = View::make<WebView>(Rect(0, 0, 200, 200));
    for (const size_t amount : {bound.limit - 1, bound.limit, bound.limit + 1}) {
        const bool shown = amount <= bound.limit;
        SCOPED_TRACE(std::string(bound.name) + " at " + std::to_string(amount) + " of " + std::to_string(bound.limit));
        const std::string html = bound.page(amount);

        page->loadHTMLString(html, "http://127.0.0.1/");
        settle(*page);
        // Within the counted bounds the page goes on to its process, whose own limits may still end it.
        const auto endedByProcess = [](const platform::ErrorPtr& failure) {
            return failure && failure->domain() == WebView::kErrorDomain &&
                   failure->code() >= int(WebViewRefusal::TooSlow);
        };
        ASSERT_EQ(page->failure() == nullptr || endedByProcess(page->failure()), shown)
            << (page->failure() ? page->failure()->localizedDescription() : "shown");
        if (!shown) {
            EXPECT_EQ(page->failure()->domain(), WebView::kErrorDomain);
            EXPECT_EQ(page->failure()->code(), int(bound.refusal)) << page->failure()->localizedDescription();
            EXPECT_TRUE(page->pageText().empty());
            EXPECT_EQ(page->shownText().substr(0, 25), "This page cannot be shown");
        }

        std::string name = bound.name;
        std::replace(name.begin(), name.end(), ' ', '-');
        std::ofstream(pages / name, std::ios::binary) << html;
        ASSERT_TRUE(load("/pages/" + name));
        const std::string heard = delegate->calls.back();
        const bool heardProcessEnd = heard == "fail 10" || heard == "fail 11" || heard == "fail 12";
        EXPECT_EQ(heard, shown ? (heardProcessEnd ? heard : "finish") : "fail " + std::to_string(int(bound.refusal)));
    }
}

INSTANTIATE_TEST_SUITE_P(EveryBound, WebViewBoundTest, testing::ValuesIn(kBounds),
                         [](const testing::TestParamInfo<Bound>& info) {
                             std::string name = info.param.name;
                             std::replace(name.begin(), name.end(), ' ', '_');
                             return name;
                         });

// A page far taller than a band's worth of bands is painted down to its
// end, and its links are followed there, where they are drawn.
TEST_F(WebViewTest, AVeryTallPageIsDrawnAndFollowedDownToItsEnd) {
    auto window = makeWindow();
    auto page = View::make<WebView>(Rect(0, 0, 320, 400));
    window->addSubview(page);
    page->setDelegate(delegate);
    delegate->allow = false; // the delegate hears the link; nothing loads
    page->loadHTMLString("<body style='margin: 0'><div style='height: 50000px'></div>"
                         "<div style='height: 200px; background: #0000ff'></div>"
                         "<a href='/deep' style='display: block; height: 100px'>deep</a>"
                         "<div style='height: 49700px'></div><div style='height: 400px; background: #0000ff'></div>",
                         url("/pages/index.html"));
    settle(*page);
    EXPECT_EQ(page->contentSize().height, 100400);
    for (const double y : {49900.0, 100000.0}) {
        page->setContentOffset({0, y});
        EXPECT_EQ(page->contentOffset().y, y);
        ASSERT_TRUE(platform::RunLoop::main()->runUntil(
            [&] {
                const auto pixel = Renderer::pixel(Renderer::renderView(*page, 1), 160, 200);
                return pixel.blue > 0.9 && pixel.red < 0.1;
            },
            120))
            << "drawn at " << y;
        expectColor(Renderer::renderView(*page, 1), 1, {160, 200}, kBlue, "the page far down");
    }
    page->setContentOffset({0, 49900});
    tapAt({50, 350}); // the link, 50,250 points down, not painted again yet
    EXPECT_TRUE(delegate->calls.empty()) << "a link is followed only where it is drawn";
    // Followed once the band under it is painted again.
    ASSERT_TRUE(platform::RunLoop::main()->runUntil([&] { return page->tapAt({50, 350}); }, 120));
    EXPECT_EQ(delegate->calls, std::vector<std::string>{"link /deep"});
}

// What a program handed in is what "Try again" shows again, not what its
// base address would fetch; data of a kind that is no page says what it is.
TEST_F(WebViewTest, APageHandedInIsTriedAgainAsItWasAndDataOfAnotherKindSaysWhatItIs) {
    write("handed.html", "<p>fetched from the base</p>");
    detail::pageProcessSettings().program = WT_PAGE_FAULTS_PROGRAM;
    detail::pageProcessSettings().fault = "abort";
    web->loadHTMLString("<p>handed in</p>", url("/pages/handed.html"));
    settle(*web);
    ASSERT_TRUE(web->failure());
    detail::pageProcessSettings() = uitest::roomyPageLimits();
    ASSERT_TRUE(web->reload());
    settle(*web);
    EXPECT_FALSE(web->failure());
    EXPECT_EQ(web->pageText(), "handed in");
    EXPECT_EQ(asked("handed.html"), 0);

    const std::string bytes = "\x7f" "ELF not a page";
    web->loadData(platform::Data(bytes.begin(), bytes.end()), "application/octet-stream", "", url("/pages/x.bin"));
    settle(*web);
    ASSERT_TRUE(web->failure());
    EXPECT_EQ(web->failure()->code(), int(WebViewRefusal::NotAPage));
    EXPECT_EQ(web->shownText(), "This page cannot be shown\nThis is a file of type application/octet-stream, not a "
                                "page\nTry again");
}

// A long article, as a reader meets one, is no page too large: the counted
// bounds leave it to its process, which shows it.
TEST_F(WebViewTest, AnOrdinaryLongArticleIsShown) {
    size_t paragraphs = 1000;
    while (heavy_pages::article(paragraphs).size() < 711 * 1024) paragraphs += 100;
    const std::string article = heavy_pages::article(paragraphs);
    write("article.html", article);
    ASSERT_TRUE(load("/pages/article.html"));
    EXPECT_EQ(delegate->calls.back(), "finish");
    ASSERT_FALSE(web->failure()) << web->failure()->localizedDescription();
    EXPECT_EQ(web->pageText().substr(0, 11), "Walkie news");
    EXPECT_GT(web->contentSize().height, 100000) << "the whole article, down to its end";
}

TEST(WebViewLanguageTest, AGermanRunShowsTheFailureMessageInGerman) {
    // The main bundle is chosen once a process, so the German run is a
    // process of its own, with the application's bundle and German first.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const testsupport::ScopedEnvironment bundle("WT_BUNDLE", WT_SOURCE_DIR_DEFAULT "/resources/bundle");
    const testsupport::ScopedEnvironment language("LANGUAGE", "de_DE.UTF-8:en");
    // LANGUAGE counts only beside a locale other than C, as for the C library.
    const testsupport::ScopedEnvironment locale("LC_ALL", "de_DE.UTF-8");
    auto message = [](const std::string& reason, bool connection = true) {
        return "Diese Seite kann nicht angezeigt werden\n" + reason +
               (connection ? "\nPrüfe die Verbindung und versuche es dann noch einmal." : "") +
               "\nNoch einmal versuchen";
    };
    EXPECT_EXIT(
        {
            Device::use(*DeviceProfile::named("phone-568"));
            detail::pageProcessSettings() = uitest::roomyPageLimits();
            // A page refused for its cost, and one whose server does not answer (nothing listens on port 1).
            auto refused = View::make<WebView>(Rect(0, 0, 320, 400));
            refused->loadHTMLString(heavy_pages::nestedTables(WebView::kMaximumTableNesting + 1), "http://127.0.0.1/");
            settle(*refused);
            auto unreachable = View::make<WebView>(Rect(0, 0, 320, 400));
            unreachable->loadRequest(platform::URLRequest("http://127.0.0.1:1/"));
            platform::RunLoop::main()->runUntil([&] { return unreachable->failure() != nullptr; }, 300);
            std::fprintf(stderr, "shown: %s\nshown: %s\n", refused->shownText().c_str(),
                         unreachable->shownText().c_str());
            const bool german =
                refused->shownText() ==
                    message("Die Tabellen der Seite sind zu tief verschachtelt, um angezeigt zu werden", false) &&
                refused->failure()->localizedDescription() ==
                    "Die Tabellen der Seite sind zu tief verschachtelt, um angezeigt zu werden" &&
                unreachable->shownText() == message("Der Server ist nicht erreichbar");
            std::_Exit(german ? 0 : 1);
        },
        testing::ExitedWithCode(0), "shown: Diese Seite kann nicht angezeigt werden");
}

// The program's strings, read through the lookup it hands in (here the
// Japanese table, with texts taken out or left empty): the failure message,
// failure() and the delegate's error all speak them, a text they lack is the
// English one and none is empty. The error keeps its domain, code and user
// information, and what it said as it came is its underlying error.
TEST_F(WebViewTest, TheFailureMessageAndTheDelegatesErrorSpeakTheStringsTheProgramHandsIn) {
    const platform::Bundle japanese(WT_SOURCE_DIR_DEFAULT "/resources/bundle/ja.lproj");
    const std::string title = "This page cannot be shown", retry = "Try again",
                      status = "The server answered with status %@", unreachable = "The server cannot be reached";
    const struct {
        const char* name;
        std::set<std::string> missing, empty; // keys the table lacks, keys it leaves empty
        std::vector<std::string> texts; // title, refused reason, unreachable reason, status 404, retry
    } rows[] = {
        {"every text",
         {},
         {},
         {"このページは表示できません", "ページの表の入れ子が深すぎて表示できません", "サーバーに接続できません",
          "サーバーからステータス 404 が返されました", "もう一度ためす"}},
        {"texts missing",
         {title, unreachable},
         {},
         {title, "ページの表の入れ子が深すぎて表示できません", unreachable,
          "サーバーからステータス 404 が返されました", "もう一度ためす"}},
        {"texts left empty",
         {},
         {retry, status},
         {"このページは表示できません", "ページの表の入れ子が深すぎて表示できません", "サーバーに接続できません",
          "The server answered with status 404", retry}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        WebView::setStringLookup([&](const std::string& key, const std::string& english, const std::string& table) {
            EXPECT_EQ(table, "WebView");
            if (row.missing.count(key)) return english; // as a bundle answers a key its table lacks
            if (row.empty.count(key)) return std::string();
            return japanese.localizedString(key, english, table);
        });
        const auto& texts = row.texts;
        // The connection is named only where it may be the cause: not in the view's own verdicts on a page.
        const auto message = [&](const std::string& reason, bool connection = true) {
            const std::string hint = japanese.localizedString("Check the connection, then try again.", {}, "WebView");
            return texts[0] + "\n" + reason + "\n" + (connection ? hint + "\n" : "") + texts[4];
        };

        auto refused = View::make<WebView>(Rect(0, 0, 320, 400));
        refused->loadHTMLString(heavy_pages::nestedTables(WebView::kMaximumTableNesting + 1), "http://127.0.0.1/");
        settle(*refused);
        ASSERT_TRUE(refused->failure());
        EXPECT_EQ(refused->shownText(), message(texts[1], false));
        EXPECT_EQ(refused->failure()->localizedDescription(), texts[1]);
        EXPECT_EQ(refused->failure()->domain(), WebView::kErrorDomain);
        EXPECT_EQ(refused->failure()->code(), int(WebViewRefusal::TablesNestedTooDeeply));

        // Nothing listens on port 1: the transfer's own error, worded for the child.
        web = View::make<WebView>(Rect(0, 0, 320, 400));
        web->setDelegate(delegate);
        web->loadRequest(platform::URLRequest("http://127.0.0.1:1/"));
        ASSERT_TRUE(platform::RunLoop::main()->runUntil([&] { return web->failure() != nullptr; }, 300));
        const platform::ErrorPtr heard = delegate->failure;
        ASSERT_TRUE(heard);
        EXPECT_EQ(heard, web->failure()) << "the delegate hears what failure() answers";
        EXPECT_EQ(web->shownText(), message(texts[2]));
        EXPECT_EQ(heard->localizedDescription(), texts[2]);
        EXPECT_EQ(heard->domain(), platform::kURLErrorDomain);
        EXPECT_EQ(heard->code(), platform::kURLErrorCannotConnectToHost);
        EXPECT_EQ(heard->userInfoValue(platform::kURLErrorFailingURLStringErrorKey).stringOr(), "http://127.0.0.1:1/");
        const platform::ErrorPtr original = heard->underlyingError();
        ASSERT_TRUE(original);
        EXPECT_EQ(original->domain(), heard->domain());
        EXPECT_EQ(original->code(), heard->code());
        EXPECT_NE(original->localizedDescription(), texts[2]);

        ASSERT_TRUE(load("/missing"));
        ASSERT_TRUE(delegate->failure);
        EXPECT_EQ(delegate->failure->domain(), WebView::kErrorDomain);
        EXPECT_EQ(delegate->failure->code(), 404);
        EXPECT_EQ(delegate->failure->localizedDescription(), texts[3]);
        EXPECT_EQ(web->shownText(), message(texts[3]));
    }
}

// A reason is text, never markup: one that reads as tags and a reference
// (a translation's, or a server's words in it) is shown as it is written.
TEST_F(WebViewTest, TheFailureMessageShowsItsReasonAsWritten) {
    const std::string reason = "<b>x</b>&amp;";
    WebView::setStringLookup([&](const std::string& key, const std::string& english, const std::string&) {
        return key == "The page nests its tables too deeply to be shown" ? reason : english;
    });
    auto refused = View::make<WebView>(Rect(0, 0, 320, 400));
    refused->loadHTMLString(heavy_pages::nestedTables(WebView::kMaximumTableNesting + 1), "http://127.0.0.1/");
    settle(*refused);
    ASSERT_TRUE(refused->failure());
    EXPECT_EQ(refused->failure()->localizedDescription(), reason);
    EXPECT_EQ(refused->shownText(), "This page cannot be shown\n" + reason + "\nTry again");
}

TEST_F(WebViewTest, HostilePagesAreShownWithoutHarm) {
    const std::string pages[] = {
        "<style>" + std::string(100000, '{') + "</style><p>braces</p>",
        "<table><tr><td colspan=100000 rowspan=100000>x</td></tr></table>",
        "<div style='width: 99999999999px; height: -5px; border: 1e9px solid red; font-size: 1e30px'>big</div>",
        "<img src='http://127.0.0.1:1/none.png' width=100000 height=100000>",
        std::string("<p>\xff\xfe broken \xc3 utf-8</p>"),
    };
    for (const auto& html : pages) {
        auto page = View::make<WebView>(Rect(0, 0, 200, 200));
        page->loadHTMLString(html, "http://127.0.0.1/");
        settle(*page);
        const auto pixels = Renderer::renderView(*page, 1);
        EXPECT_EQ(pixels.width, 200);
        page->setContentOffset({1e9, 1e9});
        page->tapAt({10, 10});
    }
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// The page process's hard limits, each with a page or a planted fault past
// it, and one just inside: the page ends as "cannot be shown" with its
// reason, the process is ended and reaped, and the view carries on. A fault
// the process may not have ends it through its syscall filter; one it may
// try is refused and the page is shown.
TEST_F(WebViewTest, APagePastAHardLimitOfItsProcessEndsWithItsReasonAndLeavesNothingBehind) {
    const std::string faults = WT_PAGE_FAULTS_PROGRAM;
    const std::string ordinary = heavy_pages::article(3);
    const std::filesystem::path written = pages / "written-by-the-page";
    const struct Row {
        const char* name;
        std::string program; // empty: the page process the view finds
        std::string fault;
        std::string page;
        double cpuSeconds, deadlineSeconds, graceSeconds;
        size_t addressSpaceMiB;
        std::optional<WebViewRefusal> refusal; // none: shown
    } rows[] = {
        {"the deadline, a process that never answers and its own clock ends", faults, "hang", ordinary, 300, 0.5, 300,
         8192, WebViewRefusal::TooSlow},
        {"the deadline, a process that stopped its own clock", faults, "hang-unalarmed", ordinary, 300, 0.5, 0.5, 8192,
         WebViewRefusal::TooSlow},
        {"processor time, selectors the engine tries over and over", {}, {},
         "<style>s ~ b ~ b ~ b { color: red }</style><s></s>" + heavy_pages::repeated("<b>x</b>", 19000), 0.05, 300,
         0, 8192, WebViewRefusal::TooSlow},
        {"address space, a page far past it", {}, {}, heavy_pages::elements(WebView::kMaximumElements), 300, 300, 0, 4,
         WebViewRefusal::TooMuchMemory},
        {"processor time, one answer past its budget", faults, "spin-layout=1", ordinary, 1, 300, 0, 8192,
         WebViewRefusal::TooSlow},
        {"address space, an ordinary page with a budget on top of what the process uses", faults, {}, ordinary, 300,
         300, 0, 64, std::nullopt},
        {"a crash in the engine", faults, "abort", ordinary, 300, 300, 0, 8192, WebViewRefusal::Unreadable},
        {"a file opened to read is refused", faults, "read-file", ordinary, 300, 300, 0, 8192, std::nullopt},
        {"a file made", faults, "write-file=" + written.string(), ordinary, 300, 300, 0, 8192,
         WebViewRefusal::Forbidden},
        {"a socket", faults, "socket", ordinary, 300, 300, 0, 8192, WebViewRefusal::Forbidden},
        {"a process", faults, "process", ordinary, 300, 300, 0, 8192, WebViewRefusal::Forbidden},
        {"a signal to the program that started it", faults, "signal-parent", ordinary, 300, 300, 0, 8192,
         WebViewRefusal::Forbidden},
        {"within every limit", faults, {}, ordinary, 300, 300, 0, 8192, std::nullopt},
    };
    // Processes of the views of earlier tests go as the loop reaps them.
    platform::RunLoop::main()->runUntil([] { return detail::livePageProcesses() == 0; }, 60);
    const std::set<pid_t> others = detail::livePageProcessIds();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto& settings = detail::pageProcessSettings();
        settings.program = row.program;
        settings.fault = row.fault;
        settings.cpuSeconds = row.cpuSeconds;
        settings.deadlineSeconds = row.deadlineSeconds;
        settings.graceSeconds = row.graceSeconds;
        settings.addressSpaceMiB = row.addressSpaceMiB;
        auto window = makeWindow();
        auto page = View::make<WebView>(Rect(0, 0, 320, 400));
        window->addSubview(page);
        page->setDelegate(delegate);
        page->loadHTMLString(row.page, "http://127.0.0.1/");
        // The process is taken once a worker has read the page's text.
        std::set<pid_t> started;
        ASSERT_TRUE(platform::RunLoop::main()->runUntil(
            [&] {
                started = detail::livePageProcessIds();
                for (pid_t other : others) started.erase(other);
                return !started.empty();
            },
            60));
        ASSERT_EQ(started.size(), 1u);
        const pid_t pid = *started.begin();
        settle(*page);
        if (row.refusal) {
            ASSERT_TRUE(page->failure());
            EXPECT_EQ(page->failure()->domain(), WebView::kErrorDomain);
            // Under a sanitizer, its own bookkeeping may be what meets the memory limit.
            const bool sanitizerSpoke = kSanitized && *row.refusal == WebViewRefusal::TooMuchMemory &&
                                        page->failure()->code() == int(WebViewRefusal::Unreadable);
            if (!sanitizerSpoke) {
                EXPECT_EQ(page->failure()->code(), int(*row.refusal)) << page->failure()->localizedDescription();
            }
            EXPECT_EQ(page->shownText().substr(0, 25), "This page cannot be shown");
            EXPECT_TRUE(page->pageText().empty());
        } else {
            EXPECT_FALSE(page->failure()) << page->failure()->localizedDescription();
            EXPECT_EQ(page->pageText().substr(0, 11), "Walkie news");
            EXPECT_EQ(detail::livePageProcessIds().count(pid), 1u) << "kept for the page's pictures and bands";
        }
        EXPECT_FALSE(std::filesystem::exists(written));
        EXPECT_TRUE(delegate->calls.empty()) << "a page handed in as a string is not the delegate's";
        page->removeFromSuperview();
        page.reset();
        window.reset();
        ASSERT_TRUE(platform::RunLoop::main()->runUntil([&] { return detail::livePageProcessIds() == others; }, 60))
            << "the process is ended and reaped";
        errno = 0;
        EXPECT_EQ(kill(pid, 0), -1) << "a process not reaped still answers";
        EXPECT_EQ(errno, ESRCH);
        // The application carries on: the next page is shown.
        detail::pageProcessSettings() = uitest::roomyPageLimits();
        auto next = View::make<WebView>(Rect(0, 0, 200, 200));
        next->loadHTMLString("<p>next</p>", "http://127.0.0.1/");
        settle(*next);
        EXPECT_EQ(next->pageText(), "next");
        next.reset();
        ASSERT_TRUE(platform::RunLoop::main()->runUntil([&] { return detail::livePageProcessIds() == others; }, 60));
    }
}

// A plain article of 745 KB (12,000 paragraphs) is shown within the budget
// each answer has by default, by address and handed in: the budget is
// processor time, met here in the build people run (a sanitizer's
// bookkeeping multiplies what the layout costs).
TEST_F(WebViewTest, AnOrdinaryLongArticleOf745KBIsShownWithinTheDefaultBudget) {
    if (kSanitized) GTEST_SKIP() << "measured in the build without sanitizers";
    detail::pageProcessSettings() = {};
    std::string article = "<html><body><h1>Walkie news</h1>\n";
    for (int i = 0; i < 12000; ++i)
        article += "<p>Part " + std::to_string(i) + ": two friends talk over the garden fence today.</p>\n";
    article += "</body></html>";
    ASSERT_GE(article.size(), 745u * 1000);
    web = View::make<WebView>(Rect(0, 0, 320, 480));
    write("plain-article.html", article);
    ASSERT_TRUE(load("/pages/plain-article.html"));
    ASSERT_FALSE(web->failure()) << web->failure()->localizedDescription();
    EXPECT_EQ(delegate->calls.back(), "finish");
    EXPECT_GT(web->contentSize().height, 12000 * 18) << "the whole article, down to its end";
    web->loadHTMLString(article, "http://127.0.0.1/");
    settle(*web);
    ASSERT_FALSE(web->failure()) << web->failure()->localizedDescription();
}

// A view keeps one page process started ahead: its next page is handed to
// it, and another is started once that page is shown; one started under
// other settings is let go, and none outlives the view.
TEST_F(WebViewTest, TheNextPageGoesToTheProcessStartedAheadOfIt) {
    platform::RunLoop::main()->runUntil([] { return detail::livePageProcesses() == 0; }, 60);
    const std::set<pid_t> others = detail::livePageProcessIds();
    const auto ours = [&] {
        std::set<pid_t> ids = detail::livePageProcessIds();
        for (pid_t other : others) ids.erase(other);
        return ids;
    };
    const auto show = [&](const std::string& text) {
        web->loadHTMLString("<p>" + text + "</p>", "http://127.0.0.1/");
        settle(*web);
        EXPECT_EQ(web->pageText(), text);
        // The processes let go are reaped as the loop runs: the page's and the spare remain.
        EXPECT_TRUE(platform::RunLoop::main()->runUntil([&] { return ours().size() == 2; }, 60));
        return ours();
    };
    const std::set<pid_t> first = show("first");
    const std::set<pid_t> second = show("second");
    std::vector<pid_t> kept;
    std::set_intersection(first.begin(), first.end(), second.begin(), second.end(), std::back_inserter(kept));
    EXPECT_EQ(kept.size(), 1u) << "the spare of the first page shows the second";

    detail::pageProcessSettings().cpuSeconds = 301;
    const std::set<pid_t> third = show("third");
    kept.clear();
    std::set_intersection(second.begin(), second.end(), third.begin(), third.end(), std::back_inserter(kept));
    EXPECT_TRUE(kept.empty()) << "a spare started under other limits is let go";

    web.reset();
    EXPECT_TRUE(platform::RunLoop::main()->runUntil([&] { return ours().empty(); }, 60));
}

// A page loaded by address that its process cannot show is the delegate's failure, as any other.
TEST_F(WebViewTest, APageByAddressWhoseProcessCrashesIsTheDelegatesFailure) {
    detail::pageProcessSettings().program = WT_PAGE_FAULTS_PROGRAM;
    detail::pageProcessSettings().fault = "abort";
    ASSERT_TRUE(load("/promo"));
    EXPECT_EQ(delegate->calls, (std::vector<std::string>{"should /promo", "start", "fail 12"}));
    EXPECT_EQ(delegate->failure, web->failure());
    EXPECT_EQ(web->shownText(), "This page cannot be shown\nThe page could not be read\nTry again");
    EXPECT_FALSE(web->isLoading());
}

// The page processes of this test, started since `others` were about.
std::set<pid_t> startedSince(const std::set<pid_t>& others) {
    std::set<pid_t> ids = detail::livePageProcessIds();
    for (pid_t other : others) ids.erase(other);
    return ids;
}

// A page shown stays shown, whatever its process goes through afterwards:
// each answer has a processor budget of its own (however many it gives), a
// process nearing its backstop or ended while the page is shown is replaced
// by a fresh one that lays the page out again and paints on, and a layout
// made again past its budget leaves the page as it was. The limits are set
// low and the faults spend processor time, not wall-clock time: the machine's
// speed decides none of it.
TEST_F(WebViewTest, APageShownStaysShownWhateverItsProcessGoesThroughAfterwards) {
    const std::string tall = "<body style='margin: 0'><div style='height: 2000px; background: #0000ff'></div></body>";
    const struct Row {
        const char* name;
        std::string fault;
        double cpuSeconds, lifetimeCpuSeconds;
        bool killedOnceShown; // the test ends the process from outside once the page is shown
        bool faultInFirstOnly; // the processes started once the page is shown have no fault
        bool replaced;        // a fresh process takes the page over at least once
        const char* logged;
    } rows[] = {
        {"bands each within the budget, together far past it", "spin-band=100", 1, 300, false, false, false, nullptr},
        {"the lifetime backstop reached while scrolling", "spin-band=150", 1, 4, false, false, true,
         "neared its processor backstop"},
        {"a crash painting a band once the page is shown", "abort-band=6", 300, 300, false, true, true, "process ended"},
        {"ended from outside once the page is shown", {}, 300, 300, true, false, true, "process ended"},
    };
    platform::RunLoop::main()->runUntil([] { return detail::livePageProcesses() == 0; }, 60);
    const std::set<pid_t> others = detail::livePageProcessIds();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        testsupport::LogCapture log;
        auto& settings = detail::pageProcessSettings();
        settings.program = WT_PAGE_FAULTS_PROGRAM;
        settings.fault = row.fault;
        settings.cpuSeconds = row.cpuSeconds;
        settings.lifetimeCpuSeconds = row.lifetimeCpuSeconds;
        auto window = makeWindow();
        // Wide, so that the view keeps few bands (kKeptBandBytes) and asks few for its first screen.
        auto page = View::make<WebView>(Rect(0, 0, 1000, 400));
        window->addSubview(page);
        page->setDelegate(delegate);
        write("tall.html", tall);
        delegate->calls.clear();
        web = page;
        ASSERT_TRUE(load("/pages/tall.html"));
        ASSERT_EQ(delegate->calls.back(), "finish");
        std::set<pid_t> seen = startedSince(others);
        if (row.faultInFirstOnly) settings.fault.clear(); // the one started ahead is let go for a fresh one
        if (row.killedOnceShown) {
            for (pid_t pid : seen) kill(pid, SIGKILL); // the page's and the one started ahead
        }
        // Down the page and back up, a band or two at a time: every part of it is painted.
        const double end = page->contentSize().height - 400;
        ASSERT_EQ(end, 1600);
        for (int pass = 0; pass < 2; ++pass) {
            for (double y = 0; y <= end; y += 200) {
                page->setContentOffset({0, pass ? end - y : y});
                ASSERT_TRUE(platform::RunLoop::main()->runUntil(
                    [&] {
                        for (pid_t pid : startedSince(others)) seen.insert(pid);
                        const auto pixels = Renderer::renderView(*page, 1);
                        return Renderer::pixel(pixels, 500, 200).blue > 0.9 && Renderer::pixel(pixels, 500, 200).red < 0.1;
                    },
                    120))
                    << "painted at " << page->contentOffset().y << "\n" << log.text();
                ASSERT_FALSE(page->failure()) << page->failure()->localizedDescription();
            }
        }
        EXPECT_EQ(delegate->calls, (std::vector<std::string>{"should /tall.html", "start", "finish"}))
            << "a page shown is never the delegate's failure";
        // The page's process, the one started ahead, and any fresh ones that took the page over.
        if (row.replaced) {
            EXPECT_GT(seen.size(), 2u);
        } else {
            EXPECT_EQ(seen.size(), 2u) << "one process painted the whole page";
        }
        if (row.logged) {
            EXPECT_TRUE(log.contains(row.logged)) << log.text();
        }
        page->removeFromSuperview();
        page.reset();
        web.reset();
        window.reset();
        detail::pageProcessSettings() = uitest::roomyPageLimits();
        ASSERT_TRUE(platform::RunLoop::main()->runUntil([&] { return detail::livePageProcessIds() == others; }, 60));
    }
}

// A layout made again once the page is shown (here as its picture arrives)
// that passes its processor budget leaves the page as it was shown, laid out
// no more, and says so in the log; the delegate heard the page finish and
// hears nothing after.
TEST_F(WebViewTest, ALayoutMadeAgainPastItsBudgetKeepsThePageAsShown) {
    testsupport::LogCapture log;
    auto& settings = detail::pageProcessSettings();
    settings.program = WT_PAGE_FAULTS_PROGRAM;
    settings.fault = "spin-layout=2";
    settings.cpuSeconds = 1;
    auto page = View::make<WebView>(Rect(0, 0, 200, 100));
    web = page;
    ASSERT_TRUE(load("/pictured"));
    EXPECT_EQ(delegate->calls, (std::vector<std::string>{"should /pictured", "start", "finish"}));
    ASSERT_TRUE(platform::RunLoop::main()->runUntil([&] { return log.contains("met a limit"); }, 120)) << log.text();
    ASSERT_TRUE(platform::RunLoop::main()->runUntil([&] { return !page->isLoading(); }, 120));
    EXPECT_FALSE(page->failure());
    EXPECT_EQ(page->contentSize().height, 20) << "as shown, without its picture";
    expectColor(Renderer::renderView(*page, 1), 1, {5, 5}, kBlue, "the page's frame");
    EXPECT_EQ(delegate->calls, (std::vector<std::string>{"should /pictured", "start", "finish"}));
}

// Before it is shown, a page ended by its own limits is refused as too slow;
// one whose process was ended by something else (the kernel short of memory,
// a person) could not be shown. Neither blames the connection.
TEST_F(WebViewTest, APageEndedBeforeItIsShownSaysWhatEndedIt) {
    platform::RunLoop::main()->runUntil([] { return detail::livePageProcesses() == 0; }, 60);
    const std::set<pid_t> others = detail::livePageProcessIds();
    auto& settings = detail::pageProcessSettings();
    settings.program = WT_PAGE_FAULTS_PROGRAM;
    settings.fault = "hang-unalarmed";
    web->setDelegate(delegate);
    web->loadRequest(platform::URLRequest(url("/promo")));
    // Fetched, the page is handed to its process, which hangs reading it.
    ASSERT_TRUE(platform::RunLoop::main()->runUntil([&] { return detail::pageProcessIdOf(*web) != 0; }, 60));
    ASSERT_EQ(startedSince(others).size(), 1u);
    kill(*startedSince(others).begin(), SIGKILL);
    ASSERT_TRUE(platform::RunLoop::main()->runUntil([&] { return !web->isLoading(); }, 60));
    EXPECT_EQ(delegate->calls.back(), "fail " + std::to_string(int(WebViewRefusal::Stopped)));
    EXPECT_EQ(web->shownText(), "This page cannot be shown\nThe page could not be shown\nTry again");
}

// The view ends a process that stopped answering only once its grace past
// the deadline is over: the process's own deadline comes first. Timers fire
// in the order they are due, so the check below runs after the view's
// deadline would have, however busy the machine is.
TEST_F(WebViewTest, TheViewWaitsItsGracePastTheDeadlineBeforeEndingAProcess) {
    platform::RunLoop::main()->runUntil([] { return detail::livePageProcesses() == 0; }, 60);
    const std::set<pid_t> others = detail::livePageProcessIds();
    auto& settings = detail::pageProcessSettings();
    settings.program = WT_PAGE_FAULTS_PROGRAM;
    settings.fault = "hang-unalarmed"; // its own deadline never ends it
    settings.deadlineSeconds = 0.2;
    settings.graceSeconds = 2;
    web->loadHTMLString("<p>hangs</p>", "http://127.0.0.1/");
    // The page's read is asked for, and its deadline set, as the page is handed to its process.
    ASSERT_EQ(web->pageText(), "") << "the view never reads the page itself";
    ASSERT_NE(detail::pageProcessIdOf(*web), 0);
    bool checked = false;
    auto check = platform::Timer::create(settings.deadlineSeconds + 0.5, false, [&](platform::Timer&) {
        checked = true;
        EXPECT_TRUE(web->isLoading()) << "ended before its grace was over";
        EXPECT_FALSE(web->failure());
    });
    platform::RunLoop::main()->addTimer(check, platform::RunLoop::kCommonModes);
    ASSERT_TRUE(platform::RunLoop::main()->runUntil([&] { return checked; }, 60));
    settle(*web);
    ASSERT_TRUE(web->failure());
    EXPECT_EQ(web->failure()->code(), int(WebViewRefusal::TooSlow));
}

// Style sheets a page names: fetched once each after the page, the page
// laid out again with them; isLoading() holds until they are had or left out.

const Color kSheetRed = Color::rgba(1, 0, 0);

TEST_F(WebViewTest, TheStyleSheetsAPageNamesAreFetchedOnceAndItIsLaidOutWithThemHoweverItCame) {
    // Each sheet imports the other, and the first names the page itself: each is fetched once.
    write("linked.css", "@import url(imported.css);\nbody { margin: 0 } p { margin: 0; background: #ff0000 }");
    write("imported.css", "@import url(linked.css); @import url(/pages/linked.html); .box { height: 50px; background: #0000ff }");
    const std::string page = "<html><head><link rel=\"stylesheet\" href=\"/held/g/linked.css\"></head>"
                             "<body><div class=box></div><p>styled</p></body></html>";
    write("linked.html", page);
    web = View::make<WebView>(Rect(0, 0, 200, 200));
    web->setDelegate(delegate);
    web->loadRequest(platform::URLRequest(url("/pages/linked.html")));
    // Laid out without it, the page asks for its sheet and waits.
    ASSERT_TRUE(platform::RunLoop::main()->runUntil([&] { return asked("linked.css") == 1; }, 300));
    EXPECT_TRUE(web->isLoading());
    EXPECT_EQ(delegate->calls.back(), "start");
    open("g");
    ASSERT_TRUE(platform::RunLoop::main()->runUntil([&] { return delegate->calls.back() == "finish"; }, 300));
    EXPECT_FALSE(web->isLoading());
    EXPECT_EQ(asked("linked.css"), 1);
    EXPECT_EQ(asked("imported.css"), 1);
    EXPECT_EQ(asked("linked.html"), 2) << "once as the page, once as a sheet";
    const auto check = [&](WebView& view, const std::string& way) {
        const auto pixels = Renderer::renderView(view, 1);
        expectColor(pixels, 1, {100, 25}, kBlue, "the box the imported sheet styles, " + way);
        expectColor(pixels, 1, {150, 60}, kSheetRed, "the paragraph the linked sheet styles, " + way);
        EXPECT_EQ(view.pageText(), "styled");
    };
    check(*web, "by address");
    // The same page as a string and as data goes the same way.
    auto asString = View::make<WebView>(Rect(0, 0, 200, 200));
    asString->loadHTMLString(page, url("/pages/linked.html"));
    settle(*asString);
    check(*asString, "as a string");
    auto asData = View::make<WebView>(Rect(0, 0, 200, 200));
    asData->loadData(platform::Data(page.begin(), page.end()), "text/html", "utf-8", url("/pages/linked.html"));
    settle(*asData);
    check(*asData, "as data");
    EXPECT_EQ(asked("linked.css"), 3);
}

// A sheet of exactly `bytes` bytes that makes paragraphs red.
std::string redSheetOfSize(size_t bytes) {
    const std::string rule = "p{background:#ff0000}/*", end = "*/";
    return rule + std::string(bytes - rule.size() - end.size(), 'c') + end;
}

// `rules` rules: one making paragraphs red, the rest of their own class.
std::string redSheetWithRules(size_t rules) {
    std::string sheet = "p{background:#ff0000}\n";
    for (size_t i = 1; i < rules; ++i) sheet += ".s" + std::to_string(i) + "{color:blue}\n";
    return sheet;
}

TEST_F(WebViewTest, AStyleSheetThatCannotBeHadWholeInTimeOrWithinTheBoundsIsLeftOut) {
    const size_t most = WebView::kMaximumStyleSheetBytes;
    const std::string pageRules = sheet(WebView::kMaximumStyleRules - 10);
    const struct Row {
        const char* name;
        std::string href;  // of the sheet, served from the sheet text when it is a name
        std::string text;  // written as the file `href`
        std::string page;  // what the page holds beside the link
        bool applied;
    } rows[] = {
        {"one under its size", "a.css", redSheetOfSize(most - 1), "", true},
        {"at its size", "b.css", redSheetOfSize(most), "", true},
        {"one over its size", "c.css", redSheetOfSize(most + 1), "", false},
        {"missing", "/pages/none.css", "", "", false},
        {"no server", "http://127.0.0.1:1/x.css", "", "", false},
        {"not on the web", "file:///etc/hostname", "", "", false},
        {"held past its time", "/held/shut/d.css", "", "", false},
        {"style rules one under the bound with the page's", "e.css", redSheetWithRules(9), pageRules, true},
        {"style rules at the bound with the page's", "f.css", redSheetWithRules(10), pageRules, true},
        {"style rules one over the bound with the page's", "g.css", redSheetWithRules(11), pageRules, false},
        {"floats at the bound once styled", "h.css", "div { float: left } p { background: #ff0000 }",
         heavy_pages::repeated("<div></div>", WebView::kMaximumFloats), true},
        {"floats past the bound once styled", "i.css", "div { float: left } p { background: #ff0000 }",
         heavy_pages::repeated("<div></div>", WebView::kMaximumFloats + 1), false},
    };
    write("d.css", redSheetOfSize(100));
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (!row.text.empty()) write(row.href, row.text);
        const std::string href = row.text.empty() ? row.href : "/pages/" + row.href;
        // Only the sheet the server holds for ever needs a short deadline; a
        // sheet of 1 MiB fetched under a loaded sanitizer build may take more
        // than a second, and must still be applied.
        const bool held = row.href.starts_with("/held/");
        detail::pageResourceSettings().timeoutSeconds = held ? 1 : WebView::kMaximumResourceSeconds;
        auto page = View::make<WebView>(Rect(0, 0, 200, 200));
        page->loadHTMLString("<link rel=stylesheet href='" + href + "'>" + row.page + "<p>shown</p>",
                             url("/pages/index.html"));
        settle(*page);
        ASSERT_FALSE(page->failure()) << page->failure()->localizedDescription();
        EXPECT_EQ(page->pageText().substr(0, 5), "shown");
        expectColor(Renderer::renderView(*page, 1), 1, {150, 25}, row.applied ? kSheetRed : kWhite,
                    row.applied ? "the paragraph the sheet styles" : "the paragraph without the sheet");
    }
    open("shut");
}

TEST_F(WebViewTest, APageHasAtMostItsBoundOfStyleSheets) {
    for (const size_t count : {WebView::kMaximumStyleSheets - 1, WebView::kMaximumStyleSheets,
                               WebView::kMaximumStyleSheets + 1}) {
        SCOPED_TRACE(count);
        std::string page;
        const auto name = [&](size_t i) { return std::to_string(count) + "-" + std::to_string(i) + ".css"; };
        for (size_t i = 0; i < count; ++i) {
            write(name(i), "p { margin: " + std::to_string(i) + "px }");
            page += "<link rel=stylesheet href='" + name(i) + "'>";
        }
        auto view = View::make<WebView>(Rect(0, 0, 200, 200));
        view->loadHTMLString(page + "<p>linked</p>", url("/pages/index.html"));
        settle(*view);
        EXPECT_EQ(view->pageText(), "linked");
        int fetched = 0;
        for (size_t i = 0; i < count; ++i) fetched += asked(name(i));
        EXPECT_EQ(size_t(fetched), std::min(count, WebView::kMaximumStyleSheets));
    }
}

// Every page, by address, as data or as a string, goes through the same
// checks to the same process; the last load asked for is the one shown.
TEST_F(WebViewTest, EveryWayOfHandingInAPageIsHeldToTheSameChecks) {
    // Text shown as such is escaped: past the page's size once escaped, it is too large however it came.
    const std::string ampersands((WebView::kMaximumPageBytes / 5) + 1, '&');
    write("amps.txt", ampersands);
    ASSERT_TRUE(load("/pages/amps.txt"));
    EXPECT_EQ(delegate->calls.back(), "fail " + std::to_string(int(WebViewRefusal::TooLarge)));
    auto asData = View::make<WebView>(Rect(0, 0, 200, 200));
    asData->loadData(platform::Data(ampersands.begin(), ampersands.end()), "text/plain", "utf-8", url("/"));
    settle(*asData);
    ASSERT_TRUE(asData->failure());
    EXPECT_EQ(asData->failure()->code(), int(WebViewRefusal::TooLarge));

    // Text shown as such is painted, not only read.
    ASSERT_TRUE(load("/notes.txt"));
    const auto pixels = Renderer::renderView(*web, 1);
    int ink = 0;
    for (int y = 0; y < pixels.height; ++y)
        for (int x = 0; x < pixels.width; ++x) ink += Renderer::pixel(pixels, x, y).red < 0.5;
    EXPECT_GT(ink, 20) << "the text's letters";

    // A page handed in while one is on its way replaces it: the one on its way is stopped.
    write("late.html", "<p>late</p>");
    web->setDelegate(delegate);
    web->loadRequest(platform::URLRequest(url("/held/late/late.html")));
    ASSERT_TRUE(web->isLoading());
    web->loadHTMLString("<p>handed in</p>", url("/"));
    settle(*web);
    EXPECT_EQ(web->pageText(), "handed in");
    open("late");
}

} // namespace
