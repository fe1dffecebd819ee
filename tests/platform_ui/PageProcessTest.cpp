// The page process is the one reader of a page's HTML: the view counts
// nothing of it and knows of it only what its process says, within bounds.
// And the process's own alarm, armed for each answer, is disarmed once the
// answer is sent: a process that then keeps busy a while is not ended by it.

#include "PageProcessFixture.h"

#include "platform/ui/WebView.h"
#include "platform/ui/detail/PageProcess.h"
#include "platform/ui/detail/PageWire.h"
#include "support/LogCapture.h"

#include <string>
#include <vector>

using namespace platform::ui;

namespace {

constexpr const char* kReadBase = "http://127.0.0.1/";
constexpr const char* kNoPageProgram = "/nonexistent/walkie-page-process";

class PageProcessTest : public uitest::PageProcessFixture {};

std::string pageNestedPastItsBound() {
    std::string page;
    for (size_t i = 0; i <= WebView::kMaximumNesting; ++i) page += "<div>";
    return page + "deep";
}

// A page past the bounds of its text is refused by its process's count: a
// process that crashes as it reads the page, or none at all, leaves nothing
// else to count it, and the view says what befell the process instead.
TEST_F(PageProcessTest, OnlyThePageProcessRefusesAPageByItsText) {
    const struct {
        const char* name;
        std::string program, fault;
        WebViewRefusal refusal;
    } rows[] = {
        {"its process counts it", {}, {}, WebViewRefusal::NestedTooDeeply},
        {"its process crashes reading it", WT_PAGE_FAULTS_PROGRAM, "abort", WebViewRefusal::Unreadable},
        {"no process can be had", kNoPageProgram, {}, WebViewRefusal::ProgramMissing},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        detail::pageProcessSettings().program = row.program;
        detail::pageProcessSettings().fault = row.fault;
        auto page = View::make<WebView>(Rect(0, 0, 320, 400));
        page->loadHTMLString(pageNestedPastItsBound(), kReadBase);
        ASSERT_TRUE(settle(*page));
        ASSERT_TRUE(page->failure());
        EXPECT_EQ(page->failure()->code(), int(row.refusal)) << page->failure()->localizedDescription();
        EXPECT_EQ(page->pageText(), "");
    }
}

// The page's text, links and attributes are the process's answer to the
// page's read, each list, and each link and attribute name, held to its
// bound (one under, at, one over): past one, the answer is unreadable and
// the page is not shown.
TEST_F(PageProcessTest, WhatAProcessSaysOfItsPageIsHeldToItsBounds) {
    const struct {
        const char* fault;
        size_t bound;
    } bounds[] = {
        {"read-links", WebView::kMaximumLinks},
        {"read-attributes", detail::kMaximumReadAttributes},
        {"read-value-bytes", detail::kMaximumAttributeBytes},
        {"read-text", WebView::kMaximumPageBytes},
        {"read-link-bytes", detail::kMaximumLinkBytes},
        {"read-name-bytes", detail::kMaximumNameBytes},
    };
    detail::pageProcessSettings().program = WT_PAGE_FAULTS_PROGRAM;
    for (const auto& bound : bounds)
        for (const size_t count : {bound.bound - 1, bound.bound, bound.bound + 1}) {
            const std::string fault = std::string(bound.fault) + "=" + std::to_string(count);
            SCOPED_TRACE(fault);
            detail::pageProcessSettings().fault = fault;
            auto page = View::make<WebView>(Rect(0, 0, 320, 400));
            page->loadHTMLString("<p>the page says this</p>", kReadBase);
            const bool within = count <= bound.bound;
            const std::string madeUpText = bound.fault == std::string("read-text") ? std::string(count, 't') : "made up";
            // The made-up read is all the process answers: the view goes on waiting for its layout.
            ASSERT_TRUE(platform::RunLoop::main()->runUntil(
                [&] { return page->failure() || page->pageText() == madeUpText; }, 120));
            if (!within) {
                ASSERT_TRUE(page->failure());
                EXPECT_EQ(page->failure()->code(), int(WebViewRefusal::Unreadable));
                EXPECT_TRUE(page->links().empty());
                continue;
            }
            ASSERT_FALSE(page->failure()) << page->failure()->localizedDescription();
            EXPECT_EQ(page->links().size(), bound.fault == std::string("read-links") ? count : 1u);
            if (bound.fault == std::string("read-link-bytes")) {
                ASSERT_EQ(page->links().size(), 1u);
                EXPECT_TRUE(page->links().front().ends_with("/" + std::string(count - 1, 'l'))) << page->links().front();
            }
            if (bound.fault == std::string("read-name-bytes")) {
                EXPECT_EQ(page->stringByEvaluatingJavaScript("document.getElementsByTagName('applink')[0].getAttribute('" +
                                                             std::string(count, 'n') + "')"),
                          "/app");
            }
            if (bound.fault == std::string("read-attributes")) {
                EXPECT_EQ(page->stringByEvaluatingJavaScript(
                              "document.getElementsByTagName('applink')[" + std::to_string(count - 1) +
                              "].getAttribute('href')"),
                          "/app");
            }
        }
}

// The process's wall-clock alarm is armed for each answer and disarmed once
// it is sent. A process that keeps busy past its deadline after its first
// layout, before it reads on (its own doing, in wall-clock time, however
// busy the machine) then answers the bands asked meanwhile: the page is
// shown by that process. An alarm left armed would end it meanwhile as too
// slow. The deadline leaves a tiny page's read and layout room on a loaded
// machine, and the busy spell is half as long again: load only lengthens it.
TEST_F(PageProcessTest, AnAnswersAlarmIsDisarmedOnceItIsSent) {
    testsupport::LogCapture log;
    auto& settings = detail::pageProcessSettings();
    settings.program = WT_PAGE_FAULTS_PROGRAM;
    settings.deadlineSeconds = 5;
    settings.graceSeconds = 30; // the view waits out the busy spell for the bands it asked
    settings.fault = "busy-after-layout=" + std::to_string(int(settings.deadlineSeconds * 1500));
    auto page = View::make<WebView>(Rect(0, 0, 320, 400));
    page->loadHTMLString("<p style='height: 3000px'>idle</p>", kReadBase);
    const int process = detail::pageProcessIdOf(*page);
    ASSERT_NE(process, 0);
    ASSERT_TRUE(settle(*page));
    ASSERT_FALSE(page->failure()) << page->failure()->localizedDescription();
    EXPECT_EQ(page->pageText(), "idle");
    EXPECT_EQ(detail::pageProcessIdOf(*page), process) << log.text();
    EXPECT_FALSE(log.contains("fresh one")) << log.text();
}

} // namespace
