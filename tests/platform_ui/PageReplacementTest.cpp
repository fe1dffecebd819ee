// A page shown whose page process fails again and again, stands still, or
// cannot be had: replaced within its bounds, then kept as drawn with the rest
// of it stated. Pages are handed in as strings (no server); the checks of a
// process standing still run on the virtual clock, moved by the test alone.

#include "PageProcessFixture.h"

#include "platform/foundation/Clock.h"
#include "platform/ui/Renderer.h"
#include "platform/ui/WebView.h"
#include "platform/ui/detail/PageProcess.h"
#include "support/LogCapture.h"

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

using namespace platform::ui;

namespace {

constexpr const char* kBase = "http://127.0.0.1/";
constexpr const char* kFreshOne = "laid out again in a fresh one";
constexpr const char* kKept = "the page stays as drawn";
constexpr const char* kRestNotice = "The rest of this page could not be shown";

// Sections of 200 points, each headed by a blue link block 40 points tall:
// whatever part of the page is drawn can be told, and tapped.
std::string linkedSections(size_t count) {
    std::string page = "<body style='margin: 0'>";
    for (size_t i = 0; i < count; ++i)
        page += "<a href='/s" + std::to_string(i) +
                "' style='display: block; height: 40px; background: #0000ff'>s</a><div style='height: 160px'>"
                "Two friends talk over the garden fence.</div>";
    return page + "</body>";
}

struct LinkDelegate : WebViewDelegate {
    std::vector<std::string> links;
    bool shouldStartLoad(WebView&, const platform::URLRequest& request, WebNavigationType type) override {
        if (type == WebNavigationType::LinkClicked) links.push_back(request.url().substr(request.url().rfind('/')));
        return false; // heard, not loaded
    }
};

bool isBlue(const Color& c) { return c.blue > 0.9 && c.red < 0.1 && c.green < 0.1; }
bool isWhite(const Color& c) { return c.red > 0.99 && c.green > 0.99 && c.blue > 0.99; }

// The page's first link block is drawn, 20 points down from the view's top.
bool showsItsTop(WebView& page) { return isBlue(Renderer::pixel(Renderer::renderView(page, 1), 160, 20)); }

// The page stays as drawn: no process is left to it, and no failure is stated over it.
void expectKeptAsDrawn(WebView& page) {
    EXPECT_EQ(detail::pageProcessIdOf(page), 0);
    EXPECT_FALSE(page.failure());
    EXPECT_TRUE(showsItsTop(page));
}

// The kernel holds the process stopped.
bool stopped(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'T';
}

// The process sleeps in its planted hang: only there does it block its own
// deadline's signal. Blocking it comes a step before the sleep, and on a busy
// machine the process may be preempted between the two, runnable and its
// processor clock still moving: it is asleep once it is both.
bool hungAsleep(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    bool sleeping = false;
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("State:")) sleeping = line.find("S (sleeping)") != std::string::npos;
        if (line.starts_with("SigBlk:"))
            return sleeping && ((std::stoull(line.substr(7), nullptr, 16) >> (SIGALRM - 1)) & 1);
    }
    return false;
}

// Descriptors this program holds open, and processes it started that are not reaped.
size_t openDescriptors() {
    return size_t(std::distance(std::filesystem::directory_iterator("/proc/self/fd"), {}));
}
size_t children() {
    size_t count = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream list(task.path() / "children");
        for (pid_t pid; list >> pid;) ++count;
    }
    return count;
}

class PageReplacementTest : public uitest::PageProcessFixture {
protected:
    void TearDown() override {
        platform::Clock::useReal();
        PageProcessFixture::TearDown();
        WebView::setStringLookup(nullptr);
        Application::shared().reset();
    }

    // A view on screen, handed a page of linked sections.
    std::shared_ptr<WebView> showPage(const std::string& fault = {}) {
        detail::pageProcessSettings().program = WT_PAGE_FAULTS_PROGRAM;
        detail::pageProcessSettings().fault = fault;
        auto page = View::make<WebView>(Rect(0, 0, 320, 400));
        window->addSubview(page);
        page->setDelegate(delegate);
        page->loadHTMLString(linkedSections(100), kBase);
        return page;
    }
    // Runs the loop until the page is drawn at the offset (a blue link block 20 points down).
    static bool drawnAt(WebView& page, double y) {
        page.setContentOffset({0, y});
        return platform::RunLoop::main()->runUntil(
            [&] { return showsItsTop(page); }, 120);
    }
    // Moves virtual time by one check of a process standing still, and lets the loop fire what is due.
    static void oneCheck() {
        platform::Clock::advance(platform::secondsToNanos(detail::PageProcess::kStandstillCheckSeconds));
        runFor(0);
    }

    std::shared_ptr<Window> window = makeWindow();
    std::shared_ptr<LinkDelegate> delegate = std::make_shared<LinkDelegate>();
};

// Every process crashes at its Nth band. One that crashes before anything is
// drawn leaves the page unshown; otherwise the page is handed to fresh
// processes up to the bound, however much each painted, then kept as drawn:
// below it the reader is told, in the program's language, that the rest
// could not be shown; nothing loads on, no process is left, and no tap is
// followed where nothing of the page is drawn.
TEST_F(PageReplacementTest, ACrashEveryFewBandsEndsInABoundedNumberOfReplacementsAndKeepsWhatWasDrawn) {
    std::vector<std::string> asked;
    WebView::setStringLookup([&](const std::string&, const std::string& english, const std::string&) {
        asked.push_back(english);
        return english == kRestNotice ? std::string("Der Rest der Seite kann nicht gezeigt werden") : english;
    });
    for (unsigned band : {1u, 2u, 5u}) {
        SCOPED_TRACE("abort-band=" + std::to_string(band));
        testsupport::LogCapture log;
        delegate->links.clear();
        auto page = showPage("abort-band=" + std::to_string(band));
        ASSERT_TRUE(settle(*page));
        if (band == 1) {
            ASSERT_TRUE(page->failure());
            EXPECT_EQ(page->failure()->code(), int(WebViewRefusal::Unreadable));
            EXPECT_EQ(log.count(kFreshOne), 0) << log.text();
            page->removeFromSuperview();
            continue;
        }
        ASSERT_FALSE(page->failure()) << page->failure()->localizedDescription();
        EXPECT_EQ(log.count(kFreshOne), int(WebView::kMaximumReplacements)) << log.text();
        EXPECT_EQ(log.count(kKept), 1) << log.text();
        EXPECT_TRUE(log.contains("crashed or sent what could not be read")) << log.text();
        EXPECT_FALSE(log.contains("met a limit")) << "a crash is no limit\n" << log.text();
        EXPECT_EQ(detail::pageProcessIdOf(*page), 0) << "no process is left to the page";

        // The top of the page, as drawn, then the notice right below what is drawn, then the end.
        const double end = page->contentSize().height;
        EXPECT_LT(end, 2 * 400) << "no more than the bands drawn of the first screen and the notice";
        EXPECT_TRUE(showsItsTop(*page));
        page->setContentOffset({0, 100000});
        EXPECT_EQ(page->contentOffset().y, std::max(0.0, end - 400)) << "scrolled no farther than what is kept";
        const auto bottom = Renderer::renderView(*page, 1);
        // Rows of the notice's ground with its words on them, and nothing but white below.
        int writtenRows = 0;
        for (int y = 0; y < 400; ++y) {
            bool ground = false, ink = false;
            for (int x = 0; x < 320; ++x) {
                const Color c = Renderer::pixel(bottom, x, y);
                ground |= std::abs(c.red - 0xf4 / 255.0) < 0.02 && std::abs(c.blue - 0xea / 255.0) < 0.02;
                ink |= c.red < 0.5 && c.blue < 0.5;
            }
            writtenRows += ground && ink ? 1 : 0;
        }
        EXPECT_GT(writtenRows, 5) << "the notice is written below what is drawn";
        if (end < 400) {
            EXPECT_TRUE(isWhite(Renderer::pixel(bottom, 160, 399)));
        }
        EXPECT_EQ(std::count(asked.begin(), asked.end(), kRestNotice), band == 2 ? 1 : 2)
            << "in the program's language";

        // A tap on a drawn link follows it; one on a link of the page not drawn follows nothing.
        page->setContentOffset({0, 0});
        EXPECT_TRUE(page->tapAt({160, 20}));
        const double undrawnLink = 200 * std::ceil(end / 200) + 20;
        EXPECT_FALSE(page->tapAt({160, undrawnLink - page->contentOffset().y}));
        EXPECT_EQ(delegate->links, std::vector<std::string>{"/s0"});

        // Nothing more happens to the page: no process, no load.
        EXPECT_FALSE(page->isLoading());
        EXPECT_EQ(detail::pageProcessIdOf(*page), 0);
        page->removeFromSuperview();
    }
}

// The bound on replacements, met by ending the page's process from outside:
// one under it and at it, the page goes on being drawn wherever it is
// scrolled; one over it, it is kept as drawn.
TEST_F(PageReplacementTest, ThePageIsReplacedUpToItsBoundThenKept) {
    for (size_t ends : {WebView::kMaximumReplacements - 1, WebView::kMaximumReplacements,
                        WebView::kMaximumReplacements + 1}) {
        SCOPED_TRACE(std::to_string(ends) + " processes ended");
        testsupport::LogCapture log;
        auto page = showPage();
        ASSERT_TRUE(settle(*page));
        ASSERT_TRUE(drawnAt(*page, 0));
        for (size_t i = 0; i < ends; ++i) {
            const pid_t pid = detail::pageProcessIdOf(*page);
            ASSERT_GT(pid, 0);
            kill(pid, SIGKILL);
            ASSERT_TRUE(platform::RunLoop::main()->runUntil(
                [&] { return detail::pageProcessIdOf(*page) != pid; }, 60));
        }
        if (ends <= WebView::kMaximumReplacements) {
            EXPECT_TRUE(drawnAt(*page, 12000)) << "drawn by the fresh process\n" << log.text();
            EXPECT_EQ(log.count(kFreshOne), int(ends));
            EXPECT_FALSE(log.contains(kKept)) << log.text();
        } else {
            EXPECT_EQ(detail::pageProcessIdOf(*page), 0);
            EXPECT_EQ(log.count(kFreshOne), int(WebView::kMaximumReplacements));
            EXPECT_EQ(log.count(kKept), 1) << log.text();
            EXPECT_TRUE(log.contains("was ended from outside")) << log.text();
            page->setContentOffset({0, 12000});
            EXPECT_LT(page->contentOffset().y, 2000) << "kept to what was drawn";
        }
        EXPECT_FALSE(page->failure());
        page->removeFromSuperview();
    }
}

// A process held stopped while it owes an answer is noticed by its checks,
// on the virtual clock: one check short of the bound it is waited for, and
// paints once continued; at the bound and past it, it is replaced once and
// the fresh process paints, long before any deadline.
TEST_F(PageReplacementTest, AProcessHeldStoppedWithAnAnswerOwedIsReplacedAfterItsChecks) {
    const unsigned bound = detail::PageProcess::kStandstillChecks;
    for (unsigned checks : {bound - 1, bound, bound + 1}) {
        SCOPED_TRACE(std::to_string(checks) + " checks");
        testsupport::LogCapture log;
        auto page = showPage();
        ASSERT_TRUE(settle(*page));
        const pid_t pid = detail::pageProcessIdOf(*page);
        ASSERT_GT(pid, 0);
        kill(pid, SIGSTOP);
        ASSERT_TRUE(platform::RunLoop::main()->runUntil([&] { return stopped(pid); }, 60));
        platform::Clock::useVirtual(platform::Clock::unixNow());
        page->setContentOffset({0, 12000}); // bands are owed from here on
        for (unsigned i = 0; i < checks; ++i) oneCheck();
        if (checks < bound) {
            EXPECT_EQ(detail::pageProcessIdOf(*page), pid);
            kill(pid, SIGCONT);
        } else {
            EXPECT_NE(detail::pageProcessIdOf(*page), pid);
            EXPECT_TRUE(log.contains("stood still while it owed an answer")) << log.text();
        }
        platform::Clock::useReal();
        EXPECT_TRUE(drawnAt(*page, 12000)) << log.text();
        EXPECT_EQ(log.count(kFreshOne), checks < bound ? 0 : 1) << log.text();
        EXPECT_FALSE(page->failure());
        page->removeFromSuperview();
    }
}

// A process asleep (not stopped: blocked, waiting for what never comes) with
// an answer owed does no work either: its checks notice it as they notice a
// stopped one, and the page is painted by a fresh process long before the
// deadline. One check short of the bound it is still waited for.
TEST_F(PageReplacementTest, AProcessAsleepWithAnAnswerOwedIsReplacedAfterItsChecks) {
    const unsigned bound = detail::PageProcess::kStandstillChecks;
    for (unsigned checks : {bound - 1, bound, bound + 1}) {
        SCOPED_TRACE(std::to_string(checks) + " checks");
        testsupport::LogCapture log;
        // The first screen and the bands kept around it are painted; the next one asked hangs.
        auto page = showPage("hang-band=13");
        ASSERT_TRUE(settle(*page));
        const pid_t pid = detail::pageProcessIdOf(*page);
        ASSERT_GT(pid, 0);
        ASSERT_FALSE(hungAsleep(pid));
        platform::Clock::useVirtual(platform::Clock::unixNow());
        page->setContentOffset({0, 12000}); // bands are owed from here on
        ASSERT_TRUE(platform::RunLoop::main()->runUntil([&] { return hungAsleep(pid); }, 60));
        oneCheck(); // sees the processor time it took to read the question and fall asleep
        for (unsigned i = 0; i < checks; ++i) oneCheck();
        if (checks < bound) {
            EXPECT_EQ(detail::pageProcessIdOf(*page), pid) << log.text();
            EXPECT_FALSE(log.contains(kFreshOne)) << log.text();
        } else {
            EXPECT_NE(detail::pageProcessIdOf(*page), pid);
            EXPECT_TRUE(log.contains("stood still while it owed an answer")) << log.text();
            platform::Clock::useReal();
            EXPECT_TRUE(drawnAt(*page, 12000)) << log.text();
            EXPECT_EQ(log.count(kFreshOne), 1) << log.text();
        }
        platform::Clock::useReal();
        EXPECT_FALSE(page->failure());
        page->removeFromSuperview();
    }
}

// A process that retires at its backstop having neither once answered all
// the page asked of it nor drawn any of the page anew did not end healthy: a
// page whose every process spends its life painting again the same first
// bands is replaced within the bound, then kept as drawn, instead of being
// handed from process to process for ever. (One that retires while the
// reader scrolls on draws what was not drawn: WebViewTest's lifetime row.)
TEST_F(PageReplacementTest, ProcessesThatRetireHavingDrawnNothingNewAreCountedAgainstTheBound) {
    testsupport::LogCapture log;
    auto& settings = detail::pageProcessSettings();
    // Each process paints a few of the twelve bands kept around the view (a
    // sanitizer's start takes about a second of its life). A band's painting
    // beside its spin must fit in what is left of an answer's budget however
    // loaded the machine: under load, painting one took more than 0.3 s.
    settings.cpuSeconds = 2;
    settings.lifetimeCpuSeconds = 10;
    auto page = showPage("spin-band=1400");
    ASSERT_TRUE(platform::RunLoop::main()->runUntil([&] { return log.contains(kKept); }, 480)) << log.text(); // a hang limit: four processes spend 40 s of processor time
    EXPECT_EQ(log.count("having drawn nothing new; the page is " + std::string(kFreshOne)),
              int(WebView::kMaximumReplacements))
        << log.text();
    EXPECT_TRUE(log.contains("having drawn nothing new, once more than")) << log.text();
    EXPECT_FALSE(page->isLoading());
    expectKeptAsDrawn(*page);
}

// A process that nears its backstop while the view asks for bands, when no
// fresh one can be had: the page stays as drawn, and the view asks the
// process it let go of nothing more.
TEST_F(PageReplacementTest, ARetirementWithNoFreshProcessToBeHadKeepsThePageAsDrawn) {
    testsupport::LogCapture log;
    auto& settings = detail::pageProcessSettings();
    // Room for a sanitizer's start and the first layout on a loaded machine:
    // the spin, the budget and the lifetime grow together, so as many bands
    // are painted before the backstop nears.
    settings.cpuSeconds = 2;
    settings.lifetimeCpuSeconds = 6;
    auto page = showPage("spin-band=600");
    ASSERT_TRUE(platform::RunLoop::main()->runUntil(
        [&] { return showsItsTop(*page); }, 120));
    settings.program = "/nonexistent/walkie-page-process";
    ASSERT_TRUE(platform::RunLoop::main()->runUntil([&] { return log.contains(kKept); }, 120)) << log.text();
    EXPECT_TRUE(log.contains("neared its processor backstop")) << log.text();
    EXPECT_TRUE(log.contains("the page program is missing")) << log.text();
    expectKeptAsDrawn(*page);
}

// A process nearing its backstop is let go of before the question that
// would take it past it; its owner hears that on the loop's next turn, never
// inside the call that asked (the owner may be in the middle of asking for
// more, and hearing it there let a view ask a process it had let go of).
TEST_F(PageReplacementTest, ARetirementIsHeardOnTheNextTurnNeverInsideTheAsking) {
    auto& settings = detail::pageProcessSettings();
    settings.program = WT_PAGE_FAULTS_PROGRAM;
    settings.fault = "spin-band=900";
    // Room for a sanitizer's start and the page's first layout, each within an answer's budget.
    settings.cpuSeconds = 2;
    settings.lifetimeCpuSeconds = 4;
    bool retired = false, ended = false;
    size_t bands = 0;
    auto process = detail::PageProcess::start({{},
                                               [&](uint32_t, const detail::SurfacePtr&) { ++bands; },
                                               [&](WebViewRefusal, bool) { ended = true; },
                                               [&](bool) { retired = true; }});
    ASSERT_TRUE(process);
    process->sendPage(kBase, linkedSections(20));
    process->requestLayout({320, 400}, 2);
    EXPECT_FALSE(retired) << "heard inside the asking";
    // Each band spends nearly half the process's life short of its backstop: the asking ends it soon.
    for (uint32_t index = 0; index < 8 && !retired && !ended; ++index) {
        ASSERT_TRUE(platform::RunLoop::main()->runUntil([&] { return !process->busy() || retired || ended; }, 120));
        if (retired || ended) break;
        process->requestBand(index);
        EXPECT_FALSE(retired) << "heard inside the asking of band " << index;
        platform::RunLoop::main()->runUntil([&] { return retired; }, 0);
    }
    ASSERT_TRUE(platform::RunLoop::main()->runUntil([&] { return retired || ended; }, 120));
    EXPECT_TRUE(retired);
    EXPECT_FALSE(ended);
    EXPECT_TRUE(process->ended());
}

// The view is widened once the page is shown, and every process from then
// on fails before it paints a band at the new width: what is kept is what
// was drawn at the old one (its links, laid out for another width, are not
// followed), with the notice below it; the view is not left with the
// notice alone.
TEST_F(PageReplacementTest, APageFailingOnceWidenedKeepsWhatWasDrawnBeforeIt) {
    testsupport::LogCapture log;
    auto page = showPage("abort-band=13"); // paints the first screen and the bands kept around it
    ASSERT_TRUE(settle(*page));
    ASSERT_TRUE(drawnAt(*page, 0));
    detail::pageProcessSettings().fault = "abort-band=1";
    page->setFrame(Rect(0, 0, 480, 400));
    ASSERT_TRUE(platform::RunLoop::main()->runUntil(
        [&] {
            Renderer::renderView(*page, 1); // the view follows its width as it is drawn
            return log.contains(kKept);
        },
        120))
        << log.text();
    EXPECT_EQ(log.count(kFreshOne), int(WebView::kMaximumReplacements)) << log.text();
    const auto top = Renderer::renderView(*page, 1);
    EXPECT_TRUE(isBlue(Renderer::pixel(top, 160, 20))) << "what was drawn at the old width is kept";
    EXPECT_GT(page->contentSize().height, 400) << "down to the end of what was drawn, then the notice";
    EXPECT_FALSE(page->tapAt({160, 20}));
    EXPECT_TRUE(delegate->links.empty());
    EXPECT_FALSE(page->failure());
}

// The process started ahead, held stopped before the page is handed to it:
// the page's first layout is owed by a process that does nothing, and a
// fresh one shows the page, without waiting for the deadline.
TEST_F(PageReplacementTest, APageHandedToAStoppedProcessIsShownByAFreshOne) {
    testsupport::LogCapture log;
    // Processes of the views of earlier tests go as the loop reaps them.
    platform::RunLoop::main()->runUntil([] { return detail::livePageProcesses() == 0; }, 60);
    const std::set<pid_t> others = detail::livePageProcessIds();
    detail::pageProcessSettings().program = WT_PAGE_FAULTS_PROGRAM;
    auto page = View::make<WebView>(Rect(0, 0, 320, 400));
    window->addSubview(page); // the process for its first page is started now
    std::set<pid_t> ahead = detail::livePageProcessIds();
    for (pid_t other : others) ahead.erase(other);
    ASSERT_EQ(ahead.size(), 1u);
    for (pid_t pid : ahead) kill(pid, SIGSTOP);
    for (pid_t pid : ahead) ASSERT_TRUE(platform::RunLoop::main()->runUntil([&] { return stopped(pid); }, 60));
    platform::Clock::useVirtual(platform::Clock::unixNow());
    page->loadHTMLString(linkedSections(3), kBase);
    ASSERT_TRUE(platform::RunLoop::main()->runUntil([&] { return detail::pageProcessIdOf(*page) != 0; }, 60));
    ASSERT_EQ(ahead.count(detail::pageProcessIdOf(*page)), 1u);
    for (unsigned i = 0; i < detail::PageProcess::kStandstillChecks; ++i) oneCheck();
    EXPECT_EQ(ahead.count(detail::pageProcessIdOf(*page)), 0u);
    platform::Clock::useReal();
    ASSERT_TRUE(settle(*page));
    EXPECT_FALSE(page->failure()) << page->failure()->localizedDescription();
    EXPECT_TRUE(showsItsTop(*page));
    EXPECT_TRUE(log.contains("stood still")) << log.text();
}

// Without its page program a view says so, not that the page could not be
// read; a page shown whose process ends when no fresh one can be had is
// kept as drawn, never replaced by the failure message.
TEST_F(PageReplacementTest, AMissingPageProgramIsSaidAndLeavesAPageShownAsDrawn) {
    const std::string missing = "/nonexistent/walkie-page-process";
    detail::pageProcessSettings().program = missing;
    auto refused = View::make<WebView>(Rect(0, 0, 320, 400));
    refused->loadHTMLString("<p>never</p>", kBase);
    ASSERT_TRUE(settle(*refused));
    ASSERT_TRUE(refused->failure());
    EXPECT_EQ(refused->failure()->code(), int(WebViewRefusal::ProgramMissing));
    EXPECT_EQ(refused->shownText(), "This page cannot be shown\nThe web view's page program is missing\nTry again");

    testsupport::LogCapture log;
    auto page = showPage();
    ASSERT_TRUE(settle(*page));
    ASSERT_TRUE(drawnAt(*page, 0));
    detail::pageProcessSettings().program = missing;
    const pid_t pid = detail::pageProcessIdOf(*page);
    kill(pid, SIGKILL);
    ASSERT_TRUE(platform::RunLoop::main()->runUntil([&] { return log.contains(kKept); }, 60)) << log.text();
    EXPECT_TRUE(log.contains("the page program is missing")) << log.text();
    EXPECT_FALSE(page->failure()) << "a page shown stays shown";
    EXPECT_TRUE(showsItsTop(*page));
}

// A layout's deadline is the view's for as long as the answer is owed, no
// longer: with the page shown and nothing asked, virtual time far past the
// deadline and its grace ends nothing.
TEST_F(PageReplacementTest, AnAnswerGivenLeavesNoDeadlineBehind) {
    testsupport::LogCapture log;
    auto& settings = detail::pageProcessSettings();
    settings.deadlineSeconds = 30; // the process's own, in real time: a loaded machine stays within it
    settings.graceSeconds = 0.25;
    platform::Clock::useVirtual(platform::Clock::unixNow());
    auto page = showPage();
    ASSERT_TRUE(settle(*page));
    ASSERT_TRUE(platform::RunLoop::main()->runUntil(
        [&] { return showsItsTop(*page); }, 120));
    const pid_t pid = detail::pageProcessIdOf(*page);
    for (int i = 0; i < 4; ++i) {
        platform::Clock::advance(platform::secondsToNanos(settings.deadlineSeconds));
        runFor(0);
    }
    EXPECT_EQ(detail::pageProcessIdOf(*page), pid);
    EXPECT_FALSE(log.contains("ended")) << log.text();
    EXPECT_FALSE(page->failure());
}

} // namespace

namespace {

// Every road on which the view gives a page up, shown or not, leaves nothing
// open once the view is gone: no descriptor and no process, not even the one
// started ahead or those ended on the way.
TEST_F(PageReplacementTest, EveryGiveUpLeavesNoDescriptorOrProcessOnceTheViewIsGone) {
    const struct Road {
        const char* name;
        const char* fault;
        bool killedThenMissing; // the page's process is ended once shown, and no fresh one can be had
    } roads[] = {
        {"shown whole (opens what the others do)", "", false},
        {"refused before anything is drawn", "abort-band=1", false},
        {"kept once its processes failed past the bound", "abort-band=2", false},
        {"never shown, every process asleep", "hang", false},
        {"kept, its program missing", "", true},
    };
    for (const Road& road : roads) {
        SCOPED_TRACE(road.name);
        platform::RunLoop::main()->runUntil([] { return detail::livePageProcesses() == 0; }, 60);
        ASSERT_EQ(detail::livePageProcesses(), 0u);
        const size_t descriptors = openDescriptors();
        testsupport::LogCapture log;
        auto page = showPage(road.fault);
        ASSERT_TRUE(settle(*page));
        if (road.killedThenMissing) {
            ASSERT_TRUE(drawnAt(*page, 0));
            detail::pageProcessSettings().program = "/nonexistent/walkie-page-process";
            kill(detail::pageProcessIdOf(*page), SIGKILL);
            ASSERT_TRUE(platform::RunLoop::main()->runUntil([&] { return log.contains(kKept); }, 60)) << log.text();
        }
        page->removeFromSuperview();
        page.reset();
        EXPECT_TRUE(platform::RunLoop::main()->runUntil([] { return detail::livePageProcesses() == 0; }, 60));
        EXPECT_EQ(children(), 0u);
        if (road.fault[0] || road.killedThenMissing) {
            EXPECT_EQ(openDescriptors(), descriptors);
        }
    }
}

} // namespace
