// What a page costs the web view between receiving it and having it laid out:
// the main thread's CPU time and the peak resident memory added, for pages at
// each of the web view's bounds (shown) and for the pages that cost far more
// than their size (tables nested in tables, floated blocks, one long word,
// many style rules, character references, table grids far larger than the
// page), now refused. Each page is loaded as a string in a process of its
// own, which reports the time and its resident peak before and after; the
// yardstick is an ordinary article measured the same way in the same run.
// Wall time is printed beside: on a loaded machine it says more of the
// machine than of the page.
// Goal: no page keeps the main thread over about a second, or adds over
// 64 MiB, whether it is shown or refused.

#include "platform/ui/Application.h"
#include "platform/ui/Device.h"
#include "platform/ui/WebView.h"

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
};

double threadCpuMs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

// In the child: loads one page and prints "<CPU ms> <added KiB> <shown> <wall ms>".
int layOutOne(const std::string& kind, size_t count) {
    Device::use(*DeviceProfile::named("phone-568"));
    const std::string page = kPages.at(kind)(count);
    auto web = View::make<WebView>(Rect(0, 0, 320, 480));
    web->loadHTMLString("<p>warm</p>", "http://127.0.0.1/");
    web->contentSize();
    const long before = bench::peakResidentKiB();
    const auto start = std::chrono::steady_clock::now();
    const double cpuStart = threadCpuMs();
    web->loadHTMLString(page, "http://127.0.0.1/");
    web->contentSize();
    const double cpu = threadCpuMs() - cpuStart;
    const double wall = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    std::printf("%.1f %ld %d %.1f\n", cpu, bench::peakResidentKiB() - before, web->failure() ? 0 : 1, wall);
    std::fflush(stdout);
    Application::shared().reset();
    return 0;
}

struct Cost {
    double ms = 0; // the main thread's CPU
    double wallMs = 0;
    long addedKiB = 0;
    bool shown = false;
    bool finished = false; // false: stopped at the time limit
};

// Runs one page in a child of its own, stopping it after `limitSeconds`.
Cost measure(const char* self, const std::string& kind, size_t count, int limitSeconds) {
    Cost cost;
    const std::string text = bench::runForOutput({self, "--page", kind, std::to_string(count)}, limitSeconds).text;
    int shown = 0;
    if (std::sscanf(text.c_str(), "%lf %ld %d %lf", &cost.ms, &cost.addedKiB, &shown, &cost.wallMs) == 4) {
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
        std::printf("%-44s %s%8.1f ms CPU %8.1f ms wall %8ld KiB added, %s\n", c.what, cost.finished ? " " : ">",
                    cost.ms, cost.wallMs, cost.addedKiB, !cost.finished ? "stopped" : cost.shown ? "shown" : "refused");
        bench::printRow({std::string("web view: ") + c.what + ", main-thread CPU and peak added",
                         bench::formatted("%s%.0f ms, %ld MiB", cost.finished ? "" : ">", cost.ms, cost.addedKiB / 1024),
                         bench::formatted("article of 200 sections %.0f ms, %ld MiB", yardstick.ms,
                                          yardstick.addedKiB / 1024),
                         bench::ratioText(cost.ms / std::max(yardstick.ms, 0.1)), "<= 1 s and <= 64 MiB",
                         bench::Compared::WholeProcesses});
    }
    return 0;
}
