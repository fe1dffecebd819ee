// What a page costs the web view between receiving it and having it shown or
// refused, now that its page process lays it out and paints it: the wall
// time to shown or refused, the main thread's CPU time, the application's
// peak resident memory added and the page process's peak, for pages at
// each of the web view's bounds (shown) and for the pages that cost far more
// than their size (tables nested in tables, floated blocks, one long word,
// many style rules, character references, table grids far larger than the
// page), now refused. Each page is loaded as a string in a process of its
// own, which reports the time and its resident peak before and after; the
// yardstick is an ordinary article measured the same way in the same run.
// Wall time is printed beside: on a loaded machine it says more of the
// machine than of the page.
// The first row is the cost of starting a page process: a page of one word.
// Goal: every page shown or refused within 2 s of wall time, the main
// thread free, the application's memory up by no more than 16 MiB.

#include "platform/ui/Application.h"
#include "platform/ui/Device.h"
#include "platform/ui/WebView.h"
#include "platform/ui/detail/PageProcessSettings.h"
#include "platform/runloop/RunLoop.h"

#include "HeavyPages.h"
#include "common/ChildProcess.h"
#include "common/SummaryTable.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <map>
#include <sys/resource.h>
#include <string>
#include <vector>

using namespace platform::ui;

namespace {

const std::map<std::string, std::function<std::string(size_t)>> kPages = {
    {"tables", heavy_pages::nestedTables},   {"floats", heavy_pages::floatedBlocks},
    {"word", heavy_pages::oneWord},          {"pre", heavy_pages::preformatted},
    {"rules", heavy_pages::styleRules},      {"ampersands", heavy_pages::ampersands},
    {"ideographs", heavy_pages::ideographs}, {"article", heavy_pages::article},
    {"words", heavy_pages::words},           {"elements", heavy_pages::elements},
    {"nesting", [](size_t depth) { return heavy_pages::repeated("<div>", depth) + "x"; }},
    {"tables-holding", [](size_t count) { return heavy_pages::wordsInTables(WebView::kMaximumTableNesting, count); }},
    {"inline-blocks-holding", [](size_t count) { return heavy_pages::wordsInInlineBlocks(5, count); }},
    {"spanned-cell", heavy_pages::spannedCell},
    {"wide-over-narrow", [](size_t rows) { return heavy_pages::wideOverNarrow(5000, rows); }},
    {"styled-wide-over-narrow", [](size_t rows) { return heavy_pages::styledWideOverNarrow(5000, rows); }},
    {"row-spans", heavy_pages::rowSpans},
    {"rules-over-elements",
     [](size_t count) { return heavy_pages::rulesOverElements(WebView::kMaximumStyleRules, count); }},
    {"one-word", [](size_t) { return std::string("<p>x</p>"); }},
    {"descendant-selector",
     [](size_t compounds) {
         return "<style>s" + heavy_pages::repeated(" div", compounds) + " { color: red }</style><s>" +
                heavy_pages::repeated("<div>", compounds * 5) + "x";
     }},
    {"sibling-selector",
     [](size_t count) { return "<style>s ~ b ~ b { color: red }</style><s></s>" + heavy_pages::repeated("<b>x</b>", count); }},
    {"nth-child", [](size_t count) {
         std::string page = "<style>";
         for (int i = 0; i < 50; ++i) page += "b:nth-child(" + std::to_string(i + 2) + "n+1) { color: red }";
         return page + "</style>" + heavy_pages::repeated("<b>x</b>", count);
     }},
    {"reopened-formatting", [](size_t count) {
         std::string page = "<p>";
         for (int i = 0; i < 40; ++i) page += "<b id=f" + std::to_string(i) + ">";
         return page + heavy_pages::repeated("<p>x", count);
     }},
    {"roman-list",
     [](size_t) { return std::string("<ol start=2000000000 style='list-style-type:upper-roman'><li>x</ol>"); }},
    {"tiny-background", [](size_t) {
         return std::string("<div style='width:480px;height:480px;background:url(http://127.0.0.1:1/p.png);"
                            "background-size:1px 1px'></div>");
     }},
};

double threadCpuMs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

// In the child: loads one page and prints
// "<CPU ms> <added KiB> <shown> <wall ms> <page process peak KiB>".
int layOutOne(const std::string& kind, size_t count) {
    Device::use(*DeviceProfile::named("phone-568"));
    const std::string page = kPages.at(kind)(count);
    auto web = View::make<WebView>(Rect(0, 0, 320, 480));
    web->loadHTMLString("<p>warm</p>", "http://127.0.0.1/");
    platform::RunLoop::main()->runUntil([&] { return !web->isLoading(); }, 60);
    const long before = bench::peakResidentKiB();
    const auto start = std::chrono::steady_clock::now();
    const double cpuStart = threadCpuMs();
    web->loadHTMLString(page, "http://127.0.0.1/");
    platform::RunLoop::main()->runUntil([&] { return !web->isLoading(); }, 60);
    const double cpu = threadCpuMs() - cpuStart;
    const double wall = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    const bool shown = !web->failure();
    web.reset();
    platform::RunLoop::main()->runUntil([] { return platform::ui::detail::livePageProcesses() == 0; }, 60);
    rusage children{};
    getrusage(RUSAGE_CHILDREN, &children);
    std::printf("%.1f %ld %d %.1f %ld\n", cpu, bench::peakResidentKiB() - before, shown ? 1 : 0, wall,
                long(children.ru_maxrss));
    std::fflush(stdout);
    Application::shared().reset();
    return 0;
}

struct Cost {
    double ms = 0; // the main thread's CPU
    double wallMs = 0;
    long addedKiB = 0;
    long processKiB = 0; // the page process's peak
    bool shown = false;
    bool finished = false; // false: stopped at the time limit
};

// Runs one page in a child of its own, stopping it after `limitSeconds`.
Cost measure(const char* self, const std::string& kind, size_t count, int limitSeconds) {
    Cost cost;
    const std::string text = bench::runForOutput({self, "--page", kind, std::to_string(count)}, limitSeconds).text;
    int shown = 0;
    if (std::sscanf(text.c_str(), "%lf %ld %d %lf %ld", &cost.ms, &cost.addedKiB, &shown, &cost.wallMs,
                    &cost.processKiB) == 5) {
        cost.shown = shown != 0;
        cost.finished = true;
    } else {
        cost.ms = cost.wallMs = limitSeconds * 1000.0;
    }
    return cost;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--page") == 0) return layOutOne(argv[2], std::stoul(argv[3]));
    constexpr int kLimitSeconds = 20;
    const struct {
        const char* kind;
        size_t count;
        const char* what;
    } cases[] = {
        {"one-word", 1, "starting a page process (one word)"},
        // Inside every bound, costly to the engine: shown or refused by the page process.
        {"descendant-selector", 8, "one 8-compound selector over 40 nested divs"},
        {"descendant-selector", 12, "one 12-compound selector over 60 nested divs"},
        {"sibling-selector", 1000, "s ~ b ~ b over 1,000 <b>"},
        {"sibling-selector", 19000, "s ~ b ~ b over 19,000 <b>"},
        {"nth-child", 19000, "50 :nth-child rules over 19,000 siblings"},
        {"reopened-formatting", 2000, "40 formatting tags reopened in 2,000 paragraphs"},
        {"roman-list", 1, "a list numbered from 2,000,000,000 in roman"},
        {"tiny-background", 1, "a 480 px box with a 1 px background size"},
        // At the bounds: shown.
        {"nesting", WebView::kMaximumNesting, "blocks nested 256 deep"},
        {"words", WebView::kMaximumParts, "50,000 words and spaces"},
        {"elements", WebView::kMaximumElements, "20,000 elements"},
        {"tables", WebView::kMaximumTableNesting, "tables nested 8 deep"},
        {"tables-holding", 700, "700 words in tables nested 8 deep"},
        {"inline-blocks-holding", 6000, "6,000 words in inline blocks nested 5 deep"},
        {"floats", WebView::kMaximumFloats, "1,000 floated blocks"},
        {"word", WebView::kMaximumWordBytes, "one 16 KiB word"},
        {"pre", WebView::kMaximumWordBytes, "16 KiB inside <pre>"},
        {"rules", WebView::kMaximumStyleRules, "1,000 style rules"},
        {"rules-over-elements", WebView::kMaximumStyleMatches / WebView::kMaximumStyleRules - 2,
         "1,000 style rules over 2,000 elements"},
        {"spanned-cell", WebView::kMaximumTableCells, "one cell spanning 100,000 columns"},
        // The pages that froze the screen: refused.
        {"tables", 16, "tables nested 16 deep (241 bytes)"},
        {"tables", 18, "tables nested 18 deep"},
        {"tables", 20, "tables nested 20 deep (301 bytes)"},
        {"tables", 80, "tables nested 80 deep"},
        {"tables", 6000, "tables nested 6,000 deep (90 KB)"},
        {"floats", 24000, "24,000 floated blocks"},
        {"word", 4 << 20, "one 4 MiB word"},
        {"pre", 4 << 20, "4 MiB inside <pre>"},
        {"rules", 60000, "60,000 style rules (3.75 MB)"},
        {"ampersands", 800000, "800,000 &amp; references (4 MB)"},
        {"ideographs", 500000, "500,000 ideograph references (4 MB)"},
        {"spanned-cell", 1000000000, "one cell spanning 10^9 columns (53 bytes)"},
        {"wide-over-narrow", 4000, "a row of 5,000 cells over 4,000 of one"},
        {"styled-wide-over-narrow", 4000, "the same styled as a table"},
        {"row-spans", 3000, "3,000 rows each spanning down past the last"},
    };
    const Cost yardstick = measure(argv[0], "article", 200, kLimitSeconds);
    std::printf("yardstick: an article of 200 sections: %.1f ms CPU (%.1f ms wall), %ld KiB added (%s)\n",
                yardstick.ms, yardstick.wallMs, yardstick.addedKiB, bench::machineLoad().c_str());
    for (const auto& c : cases) {
        const Cost cost = measure(argv[0], c.kind, c.count, kLimitSeconds);
        std::printf("%-48s %s%8.1f ms CPU %8.1f ms wall %8ld KiB added %8ld KiB page process, %s\n", c.what,
                    cost.finished ? " " : ">", cost.ms, cost.wallMs, cost.addedKiB, cost.processKiB,
                    !cost.finished ? "stopped" : cost.shown ? "shown" : "refused");
        bench::printRow({std::string("web view: ") + c.what + ", wall, main-thread CPU and peak added",
                         bench::formatted("%s%.0f ms wall, %.0f ms, %ld MiB", cost.finished ? "" : ">", cost.wallMs,
                                          cost.ms, cost.addedKiB / 1024),
                         bench::formatted("article of 200 sections %.0f ms, %ld MiB", yardstick.ms,
                                          yardstick.addedKiB / 1024),
                         bench::ratioText(cost.ms / std::max(yardstick.ms, 0.1)), "<= 2 s wall and <= 16 MiB added",
                         bench::Compared::WholeProcesses});
    }
    return 0;
}
