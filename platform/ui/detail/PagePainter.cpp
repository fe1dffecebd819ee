#include "platform/ui/detail/PagePainter.h"

#include "platform/ui/WebView.h"
#include "platform/ui/detail/HtmlDocument.h"
#include "platform/ui/detail/PageWire.h"
#include "platform/ui/detail/SyscallFilter.h"

#include <cairo.h>
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/common_interface_defs.h>
#endif

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <memory>
#include <new>
#include <set>
#include <string>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <unistd.h>

namespace platform::ui::detail {

namespace {

struct Options {
    int socket = -1;
    pid_t parent = 0;
    rlim_t cpuSeconds = 0;
    rlim_t addressSpaceMiB = 0;
    unsigned deadlineMs = 0;
    std::string fault;
};

template <typename Number>
bool parseNumber(const char* text, Number& out) {
    const char* end = text + std::strlen(text);
    auto [at, error] = std::from_chars(text, end, out);
    return error == std::errc() && at == end;
}

std::optional<Options> parseOptions(int argc, char** argv) {
    Options options;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string_view name = argv[i];
        const char* value = argv[i + 1];
        bool ok = true;
        if (name == "--socket") ok = parseNumber(value, options.socket);
        else if (name == "--parent") ok = parseNumber(value, options.parent);
        else if (name == "--cpu-seconds") ok = parseNumber(value, options.cpuSeconds);
        else if (name == "--address-space-mb") ok = parseNumber(value, options.addressSpaceMiB);
        else if (name == "--deadline-ms") ok = parseNumber(value, options.deadlineMs);
        else if (name == "--fault") options.fault = value;
        else ok = false;
        if (!ok) return std::nullopt;
    }
    if (argc % 2 == 0 || options.socket < 0 || options.parent <= 0 || options.cpuSeconds == 0 ||
        options.addressSpaceMiB == 0 || options.deadlineMs == 0)
        return std::nullopt;
    return options;
}

// The address space already taken (the program, its libraries and, under a
// sanitizer, its shadow reserve): the page's budget is on top of it.
rlim_t addressSpaceInUse() {
    FILE* statm = std::fopen("/proc/self/statm", "r");
    if (!statm) return 0;
    unsigned long pages = 0;
    const bool read = std::fscanf(statm, "%lu", &pages) == 1;
    std::fclose(statm);
    return read ? rlim_t(pages) * rlim_t(sysconf(_SC_PAGESIZE)) : 0;
}

bool limit(int resource, rlim_t soft, rlim_t hard) {
    const rlimit value{soft, hard};
    return setrlimit(resource, &value) == 0;
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// A sanitizer's report lists the program's modules the first time it needs
// them, in memory of its own: past the address-space limit, its report of
// memory refused would fail inside itself and wait on its own lock for ever.
// Listed once while memory can be had, the list is kept for the report.
// Asking which module holds this function lists them all and reads no
// debugging information: printing a stack here did the same, but read and
// decompressed the line tables of every module on it, a third of a page
// process's start in a sanitizer build.
void listModulesForReports() {
#if defined(__SANITIZE_ADDRESS__)
    char module[512];
    void* offset = nullptr;
    __sanitizer_get_module_and_offset_for_pc(reinterpret_cast<void*>(&listModulesForReports), module, sizeof module,
                                             &offset);
#endif
}

// Past these, the page is at the kernel's mercy: processor time ends it with
// SIGXCPU (then SIGKILL a second later), memory refused ends it through the
// new handler, no descriptor, process, file byte or core can be had, and the
// syscall filter ends it for asking for any (detail/SyscallFilter.h).
bool lockDown(const Options& options) {
    const rlim_t inUse = addressSpaceInUse();
    // A sanitizer tells readable memory by writing it to a pipe of its own:
    // its builds leave room for that pipe.
    const int highest = std::max(options.socket, 2) + (kSanitized ? 2 : 0);
    const rlim_t addressSpace = inUse + options.addressSpaceMiB * 1024 * 1024;
    return inUse > 0 && limit(RLIMIT_AS, addressSpace, addressSpace) &&
           limit(RLIMIT_CPU, options.cpuSeconds, options.cpuSeconds + 1) &&
           limit(RLIMIT_NOFILE, rlim_t(highest) + 1, rlim_t(highest) + 1) && limit(RLIMIT_FSIZE, 0, 0) &&
           limit(RLIMIT_NPROC, 0, 0) && limit(RLIMIT_CORE, 0, 0) && prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           confineSyscalls();
}

// Each question has until the deadline to be answered, or SIGALRM ends the
// process: the web view waits a little longer before it ends it itself.
class AnswerDeadline {
public:
    explicit AnswerDeadline(unsigned milliseconds) { arm(milliseconds); }
    ~AnswerDeadline() { arm(0); }
    AnswerDeadline(const AnswerDeadline&) = delete;
    AnswerDeadline& operator=(const AnswerDeadline&) = delete;

private:
    static void arm(unsigned milliseconds) {
        itimerval timer{};
        timer.it_value.tv_sec = time_t(milliseconds / 1000);
        timer.it_value.tv_usec = suseconds_t(milliseconds % 1000) * 1000;
        setitimer(ITIMER_REAL, &timer, nullptr);
    }
};

// The fonts the engine's own styles name, in every weight and slant, and a
// few scripts past Latin, opened while files can still be opened: the page
// itself cannot open any.
constexpr const char* kWarmUpPage = R"(<html><head><style>p { margin: 0 }</style></head><body>
<p>Walkie <b>bold</b> <i>italic</i> <b><i>both</i></b> <code>mono</code> <span style="font-family: serif">serif</span>
<span style="font-family: sans-serif">sans</span> &#x4E00;&#xAC00;&#x3042;&#x0410;&#x03A9;&#x05D0;&#x0627; &#x2022;&#x25E6;</p>
<ul><li>one</li></ul><ol><li>two</li></ol><table><tr><td>cell</td></tr></table></body></html>)";

void warmUp() {
    HtmlDocument document(kWarmUpPage, "http://127.0.0.1/", nullptr);
    document.layOut({320, 480});
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 64, 64);
    cairo_t* cr = cairo_create(surface);
    document.draw(cr, {0, 0, 320, 480});
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
}

[[noreturn]] void outOfMemory() { _exit(kPageExitTooLarge); }

bool writeAll(int fd, std::string_view bytes) {
    size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        written += size_t(n);
    }
    return true;
}

// The first bound the styled tree passes, before it is laid out.
std::optional<WebViewRefusal> refusalOfLayout(const HtmlDocument& document) {
    const LayoutLoad load = document.layoutLoad(WebView::kMaximumLayoutPasses + 1);
    if (load.tableNesting > WebView::kMaximumTableNesting) return WebViewRefusal::TablesNestedTooDeeply;
    if (load.floats > WebView::kMaximumFloats) return WebViewRefusal::TooManyFloats;
    if (load.passes > WebView::kMaximumLayoutPasses) return WebViewRefusal::TooMuchLayout;
    return std::nullopt;
}

// All the pictures of one page together stay below this many pixels once decoded.
constexpr size_t kMaximumPagePixels = 16u << 20;

class Painter {
public:
    Painter(int socket, unsigned deadlineMs) : socket_(socket), deadlineMs_(deadlineMs) {}

    // Answers frames until the socket closes or a frame is malformed.
    int run(const PageFault& fault, std::string_view faultName) {
        PageFrameReader reader(kMaximumPageFrame);
        char chunk[65536];
        for (;;) {
            while (auto frame = reader.next()) {
                const AnswerDeadline deadline(deadlineMs_);
                if (!handle(*frame, fault, faultName)) return 0;
            }
            if (reader.malformed()) return 0;
            const ssize_t n = read(socket_, chunk, sizeof chunk);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return 0;
            reader.append(chunk, size_t(n));
        }
    }

private:
    // A page, a picture or a style sheet at its largest, with room for their addresses.
    static constexpr size_t kMaximumPageFrame =
        std::max({WebView::kMaximumPageBytes, WebView::kMaximumPictureBytes, WebView::kMaximumStyleSheetBytes}) +
        2 * kMaximumAddressBytes + 64;

    bool handle(const PageFrame& frame, const PageFault& fault, std::string_view faultName) {
        PageReader in(frame.payload);
        switch (frame.kind) {
        case PageMessage::Page: {
            std::string base = in.text(kMaximumAddressBytes), html = in.text(WebView::kMaximumPageBytes);
            if (!in.finished() || document_) return false;
            html_ = std::move(html);
            base_ = std::move(base);
            document_ = build();
            if (fault) fault(faultName);
            refused_ = refusalOfLayout(*document_);
            return true;
        }
        case PageMessage::Picture: {
            const std::string url = in.text(kMaximumAddressBytes), bytes = in.text(WebView::kMaximumPictureBytes);
            if (!in.finished() || !document_) return false;
            setPicture(url, bytes);
            return true;
        }
        case PageMessage::StyleSheet: {
            const std::string url = in.text(kMaximumAddressBytes), text = in.text(WebView::kMaximumStyleSheetBytes);
            if (!in.finished() || !document_) return false;
            // Only a sheet the page asked for, once: the page is built again with it before its next layout.
            if (std::find(wantedSheets_.begin(), wantedSheets_.end(), url) != wantedSheets_.end() &&
                sheets_.emplace(url, text).second)
                fresh_.push_back(url);
            return true;
        }
        case PageMessage::Layout: {
            const uint32_t width = in.number(), height = in.number();
            const double scale = in.real();
            if (!in.finished() || !document_ || width == 0 || width > kMaximumViewPoints || height > kMaximumViewPoints ||
                !(scale >= kSmallestScale && scale <= kLargestScale))
                return false;
            if (refused_) return writeAll(socket_, PageWriter().number(uint32_t(*refused_)).frame(PageMessage::Refused));
            if (!fresh_.empty()) rebuild();
            return layOut(width, height, scale);
        }
        case PageMessage::Band: {
            const uint32_t index = in.number();
            if (!in.finished() || !laidOut_) return false;
            return paintBand(index);
        }
        default: return false;
        }
    }

    // The page's document with the style sheets had so far; the pictures and
    // sheets it asks for are added to those wanted (up to their bounds).
    std::unique_ptr<HtmlDocument> build() {
        auto wantOnce = [](std::vector<std::string>& wanted, size_t most, const std::string& url) {
            if (wanted.size() < most && url.size() <= kMaximumAddressBytes &&
                std::find(wanted.begin(), wanted.end(), url) == wanted.end())
                wanted.push_back(url);
        };
        return std::make_unique<HtmlDocument>(
            html_, base_, [this, wantOnce](const std::string& url) { wantOnce(wanted_, WebView::kMaximumPictures, url); },
            [this, wantOnce](const std::string& url) -> std::optional<std::string> {
                if (auto found = sheets_.find(url); found != sheets_.end()) return found->second;
                wantOnce(wantedSheets_, WebView::kMaximumStyleSheets, url);
                return std::nullopt;
            });
    }

    // The page built again with the sheets that arrived since it was last
    // built, and the pictures it has. Sheets that put its styled tree past a
    // bound are left out: the page stays as it was.
    void rebuild() {
        const auto wantedPictures = wanted_.size(), wantedSheets = wantedSheets_.size();
        auto next = build();
        if (refusalOfLayout(*next)) {
            for (const auto& url : fresh_) sheets_[url].clear();
            wanted_.resize(wantedPictures);
            wantedSheets_.resize(wantedSheets);
        } else {
            for (const auto& [url, picture] : pictures_) next->setPicture(url, picture);
            document_ = std::move(next);
        }
        fresh_.clear();
    }

    void setPicture(const std::string& url, const std::string& bytes) {
        if (std::find(wanted_.begin(), wanted_.end(), url) == wanted_.end() || pictures_.contains(url)) return;
        auto picture = Image::fromEncoded(std::vector<uint8_t>(bytes.begin(), bytes.end()));
        if (!picture || !picture->pixels()) return;
        const size_t pixels = size_t(picture->pixels()->width) * size_t(picture->pixels()->height);
        if (pixels > kMaximumPagePixels - pixelsAccepted_) return;
        pixelsAccepted_ += pixels;
        pictures_.emplace(url, picture);
        document_->setPicture(url, picture);
    }

    bool layOut(uint32_t width, uint32_t height, double scale) {
        const Size content = document_->layOut({double(width), double(height)});
        scale_ = scale;
        widthPixels_ = uint32_t(std::ceil(width * scale));
        const double painted = std::clamp(content.height, 0.0, double(kMaximumPaintedPoints));
        heightPixels_ = uint32_t(std::ceil(painted * scale));
        laidOut_ = true;
        PageWriter out;
        out.real(content.width).real(content.height).number(widthPixels_).number(heightPixels_);
        out.text(document_->title().substr(0, kMaximumTitleBytes));
        const auto links = document_->linkAreas(kMaximumLinkAreas);
        out.number(uint32_t(links.size()));
        for (const auto& link : links)
            out.real(link.area.minX()).real(link.area.minY()).real(link.area.width()).real(link.area.height())
                .text(link.href.substr(0, kMaximumLinkBytes));
        for (const auto* wanted : {&wanted_, &wantedSheets_}) {
            out.number(uint32_t(wanted->size()));
            for (const auto& url : *wanted) out.text(url);
        }
        return writeAll(socket_, out.frame(PageMessage::Shown));
    }

    // Each band is painted into one surface kept for the page's width (fresh memory costs a fault a
    // page, more than the painting on a virtual machine) and written out from it as it is.
    bool paintBand(uint32_t index) {
        const uint64_t top = uint64_t(index) * kBandRows;
        if (top >= heightPixels_) return false;
        const uint32_t rows = uint32_t(std::min<uint64_t>(kBandRows, heightPixels_ - top));
        if (!band_ || cairo_image_surface_get_width(band_.get()) != int(widthPixels_)) {
            band_.reset(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, int(widthPixels_), int(kBandRows)));
            if (cairo_surface_status(band_.get()) != CAIRO_STATUS_SUCCESS) outOfMemory();
        }
        cairo_t* cr = cairo_create(band_.get());
        cairo_rectangle(cr, 0, 0, widthPixels_, rows);
        cairo_clip(cr);
        cairo_set_source_rgb(cr, 1, 1, 1);
        cairo_paint(cr);
        cairo_scale(cr, scale_, scale_);
        const double topPoints = double(top) / scale_;
        cairo_translate(cr, 0, -topPoints);
        document_->draw(cr, {0, topPoints, double(widthPixels_) / scale_, double(rows) / scale_});
        const bool failed = cairo_status(cr) == CAIRO_STATUS_NO_MEMORY;
        cairo_destroy(cr);
        if (failed) outOfMemory();
        cairo_surface_flush(band_.get());
        // A band's rows lie one after the other: 32-bit pixels need no padding at the end of a row.
        const size_t rowBytes = size_t(widthPixels_) * 4;
        if (size_t(cairo_image_surface_get_stride(band_.get())) != rowBytes) return false;
        const std::string head = PageWriter().number(index).number(rows).frameBefore(PageMessage::BandPixels, rowBytes * rows);
        return writeAll(socket_, head) &&
               writeAll(socket_, {reinterpret_cast<const char*>(cairo_image_surface_get_data(band_.get())), rowBytes * rows});
    }

    int socket_;
    unsigned deadlineMs_;
    std::string html_, base_;
    std::unique_ptr<HtmlDocument> document_;
    std::optional<WebViewRefusal> refused_;
    std::vector<std::string> wanted_;       // pictures
    std::map<std::string, ImagePtr> pictures_;
    std::vector<std::string> wantedSheets_;
    std::map<std::string, std::string> sheets_; // had, or left out (empty)
    std::vector<std::string> fresh_;            // had since the page was last built
    size_t pixelsAccepted_ = 0;
    bool laidOut_ = false;
    double scale_ = 1;
    uint32_t widthPixels_ = 0, heightPixels_ = 0;
    std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)> band_{nullptr, cairo_surface_destroy};
};

} // namespace

int pageProcessMain(int argc, char** argv, const PageFault& fault) {
    const auto options = parseOptions(argc, argv);
    if (!options || (!options->fault.empty() && !fault)) return kPageExitBadArguments;
    // Dies with the program that started it, even one already gone.
    if (prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0) != 0 || getppid() != options->parent) return kPageExitBadArguments;
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
    std::signal(SIGALRM, SIG_DFL);
    warmUp();
    listModulesForReports();
    if (!lockDown(*options)) return kPageExitLimitsRefused;
    std::set_new_handler(outOfMemory);
    Painter painter(options->socket, options->deadlineMs);
    painter.run(fault, options->fault);
    // Straight out: nothing of the page is worth tearing down.
    _exit(0);
}

} // namespace platform::ui::detail
