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
// While each page loads, a timer on the main run loop stands for the
// screen's frames (the longest gap between two is printed), and a thread
// asks the automation socket for the view tree over and over (the longest
// wait for an answer is printed). The machine's load is printed beside: on a
// loaded machine the wall times say more of the machine than of the page.
// The first figure is the cost of starting a page process, from the spawn to
// its answer for a page of one word, which a web view pays ahead of time for
// its spare process.
// Last, a page of 50 pictures (320x240 PNGs of noise, about 400 KB each)
// loaded from a local server as a reader meets it: from the page's request
// until every picture is laid out, with the same frames, socket and memory
// figures.
// Goal: every page shown or refused within 2 s of wall time, no frame later
// than 100 ms after the one before, the automation socket answered within
// 200 ms, the application's memory up by no more than 16 MiB; ordinary pages
// (articles, a help page of headings, a form, a table of 1,000 rows) shown
// within 0.5 s.

#include "platform/runloop/RunLoop.h"
#include "platform/runloop/Timer.h"
#include "platform/ui/Application.h"
#include "platform/ui/AutomationServer.h"
#include "platform/ui/Device.h"
#include "platform/ui/WebView.h"
#include "platform/ui/detail/PageProcess.h"
#include "platform/ui/detail/PageProcessSettings.h"

#include "HeavyPages.h"
#include "common/ChildProcess.h"
#include "common/InstructionCount.h"
#include "common/SummaryTable.h"
#include "servers/ServerProcess.h"

#include <valgrind/callgrind.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <sys/resource.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace platform::ui;

namespace {

const std::map<std::string, std::function<std::string(size_t)>> kPages = {
    {"tables", heavy_pages::nestedTables},   {"floats", heavy_pages::floatedBlocks},
    {"word", heavy_pages::oneWord},          {"pre", heavy_pages::preformatted},
    {"rules", heavy_pages::styleRules},      {"ampersands", heavy_pages::ampersands},
    {"ideographs", heavy_pages::ideographs}, {"article", heavy_pages::article},
    {"words", heavy_pages::words},           {"elements", heavy_pages::elements},
    {"elements-and-a-table",
     [](size_t count) { return heavy_pages::elements(count - 3) + "<table><tr><td>x</td></tr></table>"; }},
    {"help", heavy_pages::helpPage},         {"form", heavy_pages::form},
    {"table-rows", heavy_pages::tableOfRows},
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
    {"sibling-selector-3",
     [](size_t count) {
         return "<style>s ~ b ~ b ~ b { color: red }</style><s></s>" + heavy_pages::repeated("<b>x</b>", count);
     }},
    {"font-colours", [](size_t count) {
         std::string page;
         for (int i = 0; i < 250; ++i) page += "<font color=#" + std::to_string(100000 + i) + ">";
         return page + heavy_pages::repeated("<p>x", count);
     }},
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

// A page of pictures served from 127.0.0.1 for the life of the object: each
// a 320x240 PNG of noise in 16 bits a channel (12 of them random), which no
// compressor shrinks much: about 400 KB, as a photograph of that size is.
constexpr int kPictureWidth = 320, kPictureHeight = 240;
constexpr const char* kPicturePageVariable = "BENCH_WEB_LAYOUT_PICTURE_PAGE";
// A directory where the page processes' callgrind files of the last page counted are kept.
constexpr const char* kKeepCountsVariable = "BENCH_WEB_LAYOUT_KEEP_COUNTS";

std::string pngChunk(const char* kind, const std::string& body) {
    const auto bigEndian = [](uint32_t value) {
        return std::string{char(value >> 24), char(value >> 16), char(value >> 8), char(value)};
    };
    const std::string typed = kind + body;
    const auto crc = uint32_t(crc32(0, reinterpret_cast<const Bytef*>(typed.data()), uInt(typed.size())));
    return bigEndian(uint32_t(body.size())) + typed + bigEndian(crc);
}

std::string noisyPng(std::mt19937& random) {
    std::string rows;
    for (int y = 0; y < kPictureHeight; ++y) {
        rows += '\0'; // no filter
        for (int sample = 0; sample < kPictureWidth * 3; ++sample) {
            const uint32_t value = random() & 0xfff0;
            rows += char(value >> 8);
            rows += char(value);
        }
    }
    std::string compressed(compressBound(uLong(rows.size())), '\0');
    uLongf size = compressed.size();
    compress2(reinterpret_cast<Bytef*>(compressed.data()), &size, reinterpret_cast<const Bytef*>(rows.data()),
              uLong(rows.size()), Z_BEST_COMPRESSION);
    compressed.resize(size);
    const std::string header{0, 0, 1, 64, 0, 0, 0, char(240), 16, 2, 0, 0, 0}; // 320x240, 16-bit RGB
    return "\x89PNG\r\n\x1a\n" + pngChunk("IHDR", header) + pngChunk("IDAT", compressed) + pngChunk("IEND", "");
}

class PicturePage {
public:
    explicit PicturePage(size_t count)
        : directory_(std::filesystem::temp_directory_path() / ("bench-web-pictures-" + std::to_string(getpid()))) {
        std::filesystem::create_directories(directory_);
        std::mt19937 random(7);
        std::string page = "<html><head><style>body { margin: 0 } img { display: block }</style></head><body>";
        for (size_t i = 0; i < count; ++i) {
            const std::string name = "p" + std::to_string(i) + ".png", png = noisyPng(random);
            std::ofstream(directory_ / name, std::ios::binary).write(png.data(), std::streamsize(png.size()));
            pictureBytes_ += png.size();
            page += "<img src=\"" + name + "\">";
        }
        std::ofstream(directory_ / "pictures.html") << page << "</body></html>";
        server_.emplace("page_server.py", std::vector<std::string>{"--pages", directory_.string()});
    }
    ~PicturePage() {
        server_.reset();
        std::filesystem::remove_all(directory_);
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(server_->port()) + "/pages/pictures.html"; }
    size_t pictureBytes() const { return pictureBytes_; }

private:
    std::filesystem::path directory_;
    size_t pictureBytes_ = 0;
    std::optional<testing_support::ServerProcess> server_;
};

double threadCpuMs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

using Clock = std::chrono::steady_clock;
double millisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Asks the automation socket at `path` for the view tree until stopped, and
// keeps the longest wait for an answer. The main thread answers: stopping
// shuts the connection down, so that a question it will not answer any more
// (it is joining the pinger) does not hold the pinger, and with it the main
// thread, for ever.
class AutomationPinger {
public:
    explicit AutomationPinger(const std::string& path) : fd_(connectTo(path)), thread_([this] { run(); }) {}
    ~AutomationPinger() {
        stop_ = true;
        if (fd_ >= 0) shutdown(fd_, SHUT_RDWR);
        thread_.join();
        if (fd_ >= 0) close(fd_);
    }
    AutomationPinger(const AutomationPinger&) = delete;
    AutomationPinger& operator=(const AutomationPinger&) = delete;
    double longestMs() const { return longestMs_; }
    long answers() const { return answers_; }

private:
    static int connectTo(const std::string& path) {
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        path.copy(address.sun_path, sizeof address.sun_path - 1);
        if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return fd;
        if (fd >= 0) close(fd);
        return -1;
    }
    void run() {
        if (fd_ < 0) {
            longestMs_ = -1;
            return;
        }
        const std::string request = "{\"command\": \"tree\"}\n";
        while (!stop_) {
            const auto asked = Clock::now();
            if (send(fd_, request.data(), request.size(), MSG_NOSIGNAL) != ssize_t(request.size())) break;
            char byte = 0;
            ssize_t got = 0;
            while ((got = read(fd_, &byte, 1)) == 1 && byte != '\n') {}
            if (got != 1) break;
            longestMs_ = std::max(longestMs_.load(), millisecondsSince(asked));
            ++answers_;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    const int fd_;
    std::atomic<bool> stop_{false};
    std::atomic<double> longestMs_{0};
    std::atomic<long> answers_{0};
    std::thread thread_;
};

// A frame every 1/60 s on the main run loop; the longest gap between two.
class FrameWatch {
public:
    FrameWatch() {
        timer_ = platform::Timer::create(1.0 / 60, true, [this](platform::Timer&) {
            const auto now = Clock::now();
            longestMs_ = std::max(longestMs_, std::chrono::duration<double, std::milli>(now - last_).count());
            last_ = now;
        });
        platform::RunLoop::main()->addTimer(timer_, platform::RunLoop::kCommonModes);
    }
    ~FrameWatch() { timer_->invalidate(); }
    // Counts the gap up to now too: a loop still busy at the end shows.
    double longestMs() const { return std::max(longestMs_, millisecondsSince(last_)); }

private:
    std::shared_ptr<platform::Timer> timer_;
    Clock::time_point last_ = Clock::now();
    double longestMs_ = 0;
};

// In the child: starts page processes one after the other, each answering a
// page of one word, and prints the median from the spawn to the answer in ms.
int startCost() {
    Device::use(*DeviceProfile::named("phone-568"));
    std::vector<double> costs;
    for (int i = 0; i < 9; ++i) {
        bool answered = false;
        const auto start = Clock::now();
        auto process = platform::ui::detail::PageProcess::start(
            {[&](const platform::ui::detail::PageLayout&) { answered = true; }, {}, [&](WebViewRefusal, bool) { answered = true; }});
        if (!process) return 1;
        process->sendPage("http://127.0.0.1/", "<p>x</p>");
        process->requestLayout({320, 480}, 2);
        platform::RunLoop::main()->runUntil([&] { return answered; }, 20);
        costs.push_back(millisecondsSince(start));
        process.reset();
        platform::RunLoop::main()->runUntil([] { return platform::ui::detail::livePageProcesses() == 0; }, 20);
    }
    std::sort(costs.begin(), costs.end());
    std::printf("%.1f %.1f %.1f\n", costs.front(), costs[costs.size() / 2], costs.back());
    return 0;
}

// How a child loads its page: timed, or with the application's or the page
// process's instructions counted under callgrind.
enum class Mode { Timed, CountApplication, CountPageProcess };

// The counted page process started under callgrind in place of the real
// one: a script in `directory` that runs counted-page-process (built beside
// this program) with the arguments the web view hands the real program, its
// counts written to page-PID.out there.
std::string writeCountedPageProcessScript(const std::string& directory) {
    const auto program = std::filesystem::read_symlink("/proc/self/exe").parent_path() / "counted-page-process";
    const std::string script = directory + "/page-process.sh";
    std::ofstream(script) << "#!/bin/sh\nexec /usr/bin/valgrind -q --tool=callgrind --callgrind-out-file=" << directory
                          << "/page-%p.out --collect-atstart=no --dump-instr=no --compress-strings=no " << program.string()
                          << " \"$@\"\n";
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    return script;
}

// In the child: loads one page and prints "<CPU ms> <added KiB> <shown> <wall
// ms> <page process peak KiB> <longest frame gap ms> <longest automation wait ms>".
// A page of pictures ("pictures", its address in kPicturePageVariable) is
// loaded from its address and measured until all `count` of its pictures are
// laid out; any other page is loaded as a string until shown or refused.
// Counted (the child itself run under callgrind, or its page processes in
// `countDirectory`), no frames or automation questions run beside the load,
// whose own counts grow with the wall time that callgrind stretches; the
// counts cover the load alone, from its start to shown: the child then ends
// at once, closing its page processes' sockets so that counted ones end by
// themselves and write their counts. It prints whether the page was shown,
// and the ids of the counted page processes.
int layOutOne(const std::string& kind, size_t count, Mode mode, const std::string& countDirectory) {
    Device::use(*DeviceProfile::named("phone-568"));
    const bool pictures = kind == "pictures";
    const std::string page = pictures ? std::string() : kPages.at(kind)(count);
    const char* pictureAddress = std::getenv(kPicturePageVariable);
    if (pictures && !pictureAddress) return 1;
    const std::string socketPath = "/tmp/bench-web-layout-" + std::to_string(getpid()) + ".sock";
    auto automation = AutomationServer::start(socketPath);
    auto web = View::make<WebView>(Rect(0, 0, 320, 480));
    web->loadHTMLString("<p>warm</p>", "http://127.0.0.1/");
    platform::RunLoop::main()->runUntil([&] { return !web->isLoading(); }, 60);
    // The spare page process is started as the first page is shown: the
    // next page comes after a while, as a child reads a page before the next.
    platform::RunLoop::main()->runUntil([] { return false; }, 3);
    const auto load = [&] {
        if (pictures) web->loadRequest(platform::URLRequest(pictureAddress));
        else web->loadHTMLString(page, "http://127.0.0.1/");
    };
    const auto loaded = [&] {
        return !web->isLoading() &&
               (!pictures || web->failure() || web->contentSize().height >= double(count * kPictureHeight));
    };
    if (mode != Mode::Timed) {
        constexpr double kCountedSeconds = 600; // callgrind's pace, many times slower
        if (mode == Mode::CountPageProcess) {
            // Settings of their own: the spare, started with the others, is not used.
            auto& settings = platform::ui::detail::pageProcessSettings();
            settings.program = writeCountedPageProcessScript(countDirectory);
            settings.cpuSeconds = settings.deadlineSeconds = kCountedSeconds;
            settings.lifetimeCpuSeconds = 2 * kCountedSeconds;
        }
        CALLGRIND_ZERO_STATS;
        load();
        platform::RunLoop::main()->runUntil(loaded, kCountedSeconds);
        std::printf("%d", web->failure() ? 0 : 1);
        if (mode == Mode::CountPageProcess)
            for (const pid_t pid : platform::ui::detail::livePageProcessIds()) std::printf(" %d", int(pid));
        std::printf("\n");
        std::fflush(stdout);
        _exit(0);
    }
    const long before = bench::peakResidentKiB();
    double cpu = 0, wall = 0, frameGap = 0, automationWait = -1;
    {
        const AutomationPinger pinger(socketPath);
        const FrameWatch frames;
        platform::RunLoop::main()->runUntil([&] { return pinger.answers() > 0; }, 10);
        const auto start = Clock::now();
        const double cpuStart = threadCpuMs();
        load();
        platform::RunLoop::main()->runUntil(loaded, 60);
        cpu = threadCpuMs() - cpuStart;
        wall = millisecondsSince(start);
        frameGap = frames.longestMs();
        automationWait = pinger.longestMs();
        // The pinger's last question is answered before it is stopped.
        platform::RunLoop::main()->runUntil([] { return false; }, 0.1);
    }
    const bool shown = !web->failure();
    web.reset();
    automation.reset();
    platform::RunLoop::main()->runUntil([] { return platform::ui::detail::livePageProcesses() == 0; }, 60);
    rusage children{};
    getrusage(RUSAGE_CHILDREN, &children);
    std::printf("%.1f %ld %d %.1f %ld %.1f %.1f\n", cpu, bench::peakResidentKiB() - before, shown ? 1 : 0, wall,
                long(children.ru_maxrss), frameGap, automationWait);
    std::fflush(stdout);
    Application::shared().reset();
    return 0;
}

struct Cost {
    double ms = 0; // the main thread's CPU
    double wallMs = 0;
    long addedKiB = 0;
    long processKiB = 0; // the page process's peak
    double frameGapMs = 0, automationMs = 0; // the longest of each
    bool shown = false;
    bool finished = false; // false: stopped at the time limit
};

// Runs one page in a child of its own, stopping it after `limitSeconds`.
Cost measure(const char* self, const std::string& kind, size_t count, int limitSeconds) {
    Cost cost;
    const std::string text = bench::runForOutput({self, "--page", kind, std::to_string(count)}, limitSeconds).text;
    int shown = 0;
    if (std::sscanf(text.c_str(), "%lf %ld %d %lf %ld %lf %lf", &cost.ms, &cost.addedKiB, &shown, &cost.wallMs,
                    &cost.processKiB, &cost.frameGapMs, &cost.automationMs) == 7) {
        cost.shown = shown != 0;
        cost.finished = true;
    } else {
        cost.ms = cost.wallMs = limitSeconds * 1000.0;
    }
    return cost;
}

// Whether the process `pid` has ended (gone, or a zombie not yet reaped).
bool ended(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return true;
    const size_t name = line.rfind(')');
    return name == std::string::npos || line.find(" Z ", name) == name + 1;
}

struct Instructions {
    std::optional<double> application, pageProcess; // nothing: not counted
    bool shown = false;
};

// The instructions one page's load costs, from its start to shown: the
// application's (all its threads; a child run under callgrind, its page
// processes as they are) and the page process's (a child as it is, the page
// processes it starts for the page under callgrind, summed: the process the
// page is handed to and the spare started after it, which reads nothing).
Instructions count(const char* self, const std::string& kind, size_t count) {
    constexpr int kLimitSeconds = 900;
    Instructions counted;
    counted.application = bench::instructionsOf({self, "--count-application", kind, std::to_string(count)});
    char pattern[] = "/tmp/bench-web-count-XXXXXX";
    if (!::mkdtemp(pattern)) return counted;
    const std::string directory = pattern;
    const std::string text =
        bench::runForOutput({self, "--count-page-process", kind, std::to_string(count), directory}, kLimitSeconds).text;
    std::istringstream answer(text);
    int shown = 0;
    answer >> shown;
    counted.shown = shown != 0;
    // The counted processes end once the child's sockets are closed, and write their counts as they end.
    std::vector<pid_t> processes;
    for (int pid = 0; answer >> pid;) processes.push_back(pid);
    const auto deadline = Clock::now() + std::chrono::seconds(kLimitSeconds);
    while (!std::all_of(processes.begin(), processes.end(), ended) && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    double total = 0;
    bool any = false;
    for (const auto& entry : std::filesystem::directory_iterator(directory)) {
        if (entry.path().extension() != ".out") continue;
        if (const auto instructions = bench::instructionsInFile(entry.path().string())) {
            total += *instructions;
            any = true;
        }
    }
    if (any && !text.empty()) counted.pageProcess = total;
    // Kept for callgrind_annotate when asked (the last page's files stay).
    if (const char* keep = std::getenv(kKeepCountsVariable)) {
        std::filesystem::remove_all(keep);
        std::filesystem::rename(directory, keep);
    }
    std::filesystem::remove_all(directory);
    return counted;
}

std::string millions(const std::optional<double>& instructions) {
    return instructions ? bench::formatted("%.1f M", *instructions / 1e6) : std::string("not counted");
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--page") == 0) return layOutOne(argv[2], std::stoul(argv[3]), Mode::Timed, {});
    if (argc == 4 && std::strcmp(argv[1], "--count-application") == 0)
        return layOutOne(argv[2], std::stoul(argv[3]), Mode::CountApplication, {});
    if (argc == 5 && std::strcmp(argv[1], "--count-page-process") == 0)
        return layOutOne(argv[2], std::stoul(argv[3]), Mode::CountPageProcess, argv[4]);
    if (argc == 2 && std::strcmp(argv[1], "--start-cost") == 0) return startCost();
    constexpr int kLimitSeconds = 60;
    constexpr double kOrdinaryGoalMs = 500;
    const struct {
        const char* kind;
        size_t count;
        const char* what;
        bool ordinary = false; // shown within 0.5 s
        bool counted = false;  // instructions counted too
    } cases[] = {
        {"one-word", 1, "one word (with the spare page process)"},
        // Ordinary pages: each shown within 0.5 s.
        {"article", 10, "an article of 10 sections", true, true},
        {"article", 50, "an article of 50 sections", true, true},
        {"help", 30, "a help page of 120 headings", true, true},
        {"form", 40, "a form of 40 fields", true, true},
        {"table-rows", 1000, "a table of 1,000 rows", true, true},
        // Inside every bound, costly to the engine: shown or refused by the page process.
        {"descendant-selector", 8, "one 8-compound selector over 40 nested divs"},
        {"descendant-selector", 12, "one 12-compound selector over 60 nested divs"},
        {"sibling-selector", 1000, "s ~ b ~ b over 1,000 <b>"},
        {"sibling-selector", 19000, "s ~ b ~ b over 19,000 <b>"},
        {"sibling-selector-3", 2000, "s ~ b ~ b ~ b over 2,000 <b>"},
        {"nth-child", 19000, "50 :nth-child rules over 19,000 siblings"},
        {"reopened-formatting", 2000, "40 formatting tags reopened in 2,000 paragraphs"},
        {"font-colours", 19000, "250 <font color> tags over 19,000 paragraphs"},
        {"roman-list", 1, "a list numbered from 2,000,000,000 in roman"},
        {"tiny-background", 1, "a 480 px box with a 1 px background size"},
        // At the bounds: shown.
        {"nesting", WebView::kMaximumNesting, "blocks nested 256 deep"},
        {"words", WebView::kMaximumParts, "2,000,000 words and spaces"},
        {"elements", WebView::kMaximumElements, "400,000 elements"},
        {"elements-and-a-table", WebView::kMaximumElements, "400,000 elements, three of them a table"},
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
        // As a reader meets it: the page and its pictures from a local server.
        {"pictures", 50, "a page of 50 pictures, 320x240 PNG (about 400 KB each)", false, true},
    };
    // Kinds named on the command line are measured alone, without the start cost.
    const std::vector<std::string> named(argv + 1, argv + argc);
    const auto wanted = [&](const std::string& kind) {
        return named.empty() || std::find(named.begin(), named.end(), kind) != named.end();
    };
    if (named.empty()) {
        const auto started = bench::runForOutput({argv[0], "--start-cost"}, 300).text;
        double fastest = 0, median = 0, slowest = 0;
        if (std::sscanf(started.c_str(), "%lf %lf %lf", &fastest, &median, &slowest) == 3)
            std::printf(
                "starting a page process, spawn to its answer for one word: median %.1f ms (%.1f to %.1f) (%s)\n",
                median, fastest, slowest, bench::machineLoad().c_str());
    }
    std::optional<PicturePage> picturePage;
    if (wanted("pictures")) {
        picturePage.emplace(50);
        setenv(kPicturePageVariable, picturePage->url().c_str(), 1);
        std::printf("pictures: 50 of %zu bytes on average\n", picturePage->pictureBytes() / 50);
    }
    const Cost yardstick = measure(argv[0], "article", 200, kLimitSeconds);
    std::printf("yardstick: an article of 200 sections: %.1f ms CPU (%.1f ms wall), %ld KiB added (%s)\n",
                yardstick.ms, yardstick.wallMs, yardstick.addedKiB, bench::machineLoad().c_str());
    // Instructions are counted for the ordinary pages and the pictures, against the same article's.
    const bool counting = bench::instructionCountAvailable() &&
                          std::any_of(std::begin(cases), std::end(cases), [&](const auto& c) { return c.counted && wanted(c.kind); });
    const Instructions yardstickInstructions = counting ? count(argv[0], "article", 200) : Instructions{};
    if (counting)
        std::printf("yardstick: an article of 200 sections: instructions to shown, application %s, page process %s\n",
                    millions(yardstickInstructions.application).c_str(), millions(yardstickInstructions.pageProcess).c_str());
    std::printf("%-48s  %8s %8s %8s %8s %8s %8s  %s\n", "page", "wall ms", "CPU ms", "frame ms", "socket ms",
                "app KiB", "proc KiB", "result");
    for (const auto& c : cases) {
        if (!wanted(c.kind)) continue;
        const Cost cost = measure(argv[0], c.kind, c.count, kLimitSeconds);
        std::printf("%-48s %s%8.1f %8.1f %8.1f %8.1f %8ld %8ld  %s (%s)\n", c.what, cost.finished ? " " : ">",
                    cost.wallMs, cost.ms, cost.frameGapMs, cost.automationMs, cost.addedKiB, cost.processKiB,
                    !cost.finished ? "stopped" : cost.shown ? "shown" : "refused", bench::shortLoad().c_str());
        bench::printRow({std::string("web view: ") + c.what + ", wall, main-thread CPU and peak added",
                         bench::formatted("%s%.0f ms wall, %.0f ms, %ld MiB", cost.finished ? "" : ">", cost.wallMs,
                                          cost.ms, cost.addedKiB / 1024),
                         bench::formatted("article of 200 sections %.0f ms, %ld MiB", yardstick.ms,
                                          yardstick.addedKiB / 1024),
                         bench::ratioText(cost.ms / std::max(yardstick.ms, 0.1)),
                         c.ordinary ? (cost.finished && cost.shown && cost.wallMs <= kOrdinaryGoalMs ? "shown <= 0.5 s wall (met)"
                                                                                                      : "shown <= 0.5 s wall")
                                    : "<= 2 s wall, frames <= 100 ms apart, socket <= 200 ms, <= 16 MiB added",
                         bench::Compared::WholeProcesses});
        if (!c.counted || !counting) continue;
        const Instructions instructions = count(argv[0], c.kind, c.count);
        std::printf("  instructions from the load to %s: application %s, page process %s (callgrind, all threads; %s)\n",
                    instructions.shown ? "shown" : "refused", millions(instructions.application).c_str(),
                    millions(instructions.pageProcess).c_str(), bench::shortLoad().c_str());
        const auto sum = [](const Instructions& side) {
            return side.application && side.pageProcess ? std::optional(*side.application + *side.pageProcess)
                                                         : std::nullopt;
        };
        const auto both = sum(instructions), yardstickBoth = sum(yardstickInstructions);
        bench::printRow({std::string("web view: ") + c.what + ", instructions to shown, application + page process",
                         millions(instructions.application) + " + " + millions(instructions.pageProcess),
                         "article of 200 sections " + millions(yardstickInstructions.application) + " + " +
                             millions(yardstickInstructions.pageProcess),
                         both && yardstickBoth ? bench::ratioText(*both / std::max(*yardstickBoth, 1.0)) : "-",
                         "none (the wall time's work, unmoved by the load)", bench::Compared::WholeProcesses});
    }
    return 0;
}
