// The web view against pages served on 127.0.0.1.

#include "UiTestSupport.h"

#include "platform/ui/Renderer.h"
#include "platform/ui/WebView.h"
#include "servers/ServerProcess.h"

using namespace platform::ui;

namespace {

struct RecordingWebDelegate : WebViewDelegate {
    std::vector<std::string> calls;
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
    }
};

class WebViewTest : public uitest::UiTest {
protected:
    // Real time: the page travels over a real socket.
    void SetUp() override { Device::use(*DeviceProfile::named("phone-568")); }
    void TearDown() override { Application::shared().reset(); }

    testing_support::ServerProcess server{"page_server.py", {}};
    std::shared_ptr<WebView> web = View::make<WebView>(Rect(0, 0, 88, 120));
    std::shared_ptr<RecordingWebDelegate> delegate = std::make_shared<RecordingWebDelegate>();

    std::string url(const std::string& path) { return "http://127.0.0.1:" + std::to_string(server.port()) + path; }
    bool load(const std::string& path) {
        web->setDelegate(delegate);
        const size_t before = delegate->calls.size();
        web->loadRequest(platform::URLRequest(url(path)));
        return platform::RunLoop::main()->runUntil(
            [&] {
                return delegate->calls.size() > before &&
                       (delegate->calls.back() == "finish" || delegate->calls.back().starts_with("fail"));
            },
            20);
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
    EXPECT_EQ(web->pageText(), "a<b\nsecond");
}

TEST_F(WebViewTest, TheTextStartsAtTheTopOfThePage) {
    auto page = View::make<WebView>(Rect(0, 0, 200, 400));
    page->loadHTMLString("<p>Dear parents</p>", "http://127.0.0.1/");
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
    ASSERT_TRUE(platform::RunLoop::main()->runUntil([&] { return !web->isLoading(); }, 20));
    EXPECT_EQ(delegate->calls, (std::vector<std::string>{"link /plain", "start", "finish"}));
    EXPECT_EQ(web->pageText(), "Nothing to promote.");
}

} // namespace
