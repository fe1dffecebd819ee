#include "platform/ui/detail/PageProcess.h"

#include "platform/runloop/FileDescriptorSource.h"
#include "platform/runloop/RunLoop.h"
#include "platform/runloop/SequenceAffinity.h"
#include "platform/runloop/Timer.h"
#include "platform/ui/detail/PagePainter.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <ctime>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <set>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

// A program built against the installed package is handed the page process's
// path by it (cmake/WalkieTalkieConfig.cmake.in): named here, defined there.
extern "C" __attribute__((weak)) const char* walkie_talkie_page_process();

namespace platform::ui::detail {

namespace {

constexpr const char* kProgramName = "walkie-page-process";
constexpr int kPageSocket = 3; // where the process finds its end

bool runnable(const std::filesystem::path& path) { return !path.empty() && access(path.c_str(), X_OK) == 0; }

std::filesystem::path directoryOf(const std::filesystem::path& file) {
    std::error_code error;
    const auto resolved = std::filesystem::canonical(file, error);
    return error ? std::filesystem::path() : resolved.parent_path();
}

// Processes ended and not yet reaped, each watched until the kernel lets it go.
struct Reaper {
    std::set<pid_t> live;
    std::vector<std::shared_ptr<FileDescriptorSource>> watching;
};
Reaper& reaper() {
    static Reaper* instance = new Reaper; // reaps for the whole life of the program
    return *instance;
}

// Hands an ended process to the reaper: collected now when it is gone, else when its pidfd says so.
void reapLater(pid_t pid, int pidfd) {
    if (waitpid(pid, nullptr, WNOHANG) != 0 || pidfd < 0) {
        reaper().live.erase(pid);
        if (pidfd >= 0) close(pidfd);
        return;
    }
    auto source = FileDescriptorSource::create(pidfd, FileDescriptorSource::Readable);
    std::weak_ptr<FileDescriptorSource> weak = source;
    source->onEvent = [pid, pidfd, weak](unsigned) {
        if (waitpid(pid, nullptr, WNOHANG) == 0) return;
        auto self = weak.lock();
        if (self) self->invalidate();
        auto& watching = reaper().watching;
        watching.erase(std::remove(watching.begin(), watching.end(), self), watching.end());
        reaper().live.erase(pid);
        close(pidfd);
    };
    reaper().watching.push_back(source);
    RunLoop::main()->addSource(source, RunLoop::kCommonModes);
}

// A layout's answer holds its link areas, picture and style sheet addresses at their bounds.
constexpr size_t kMaximumLayoutFrame = 64 + kMaximumTitleBytes +
                                       kMaximumLinkAreas * (36 + kMaximumLinkBytes) +
                                       (WebView::kMaximumPictures + WebView::kMaximumStyleSheets) *
                                           (4 + kMaximumAddressBytes);

// The page's read at its bounds: its text no longer than the page, its links and attributes.
constexpr size_t kMaximumReadFrame = 64 + WebView::kMaximumPageBytes + WebView::kMaximumLinks * (4 + kMaximumLinkBytes) +
                                     kMaximumReadAttributes * (16 + 2 * kMaximumNameBytes) + kMaximumAttributeBytes;

// Past its processor time (SIGXCPU: an answer's budget or its lifetime's)
// or its deadline (SIGALRM), or ended by its syscall filter (SIGSYS): its own
// limits. SIGKILL it never sends itself (its processor limit ends it with
// SIGXCPU first): something outside ended it, the kernel short of memory or
// a person. Any other signal is a crash.
WebViewRefusal refusalOfSignal(int signal) {
    switch (signal) {
    case SIGXCPU:
    case SIGALRM: return WebViewRefusal::TooSlow;
    case SIGSYS: return WebViewRefusal::Forbidden;
    case SIGKILL: return WebViewRefusal::Stopped;
    default: return WebViewRefusal::Unreadable;
    }
}

// The process does no work, whatever the machine's load: the kernel holds it
// stopped (a stop signal, or a tracer's stop), or it sleeps waiting for
// something. A process that owes an answer and has been handed all of its
// question has nothing to wait for: asleep, it is hung. One runnable but not
// run on a busy machine, or waiting on the disk, is not standing still.
bool notWorking(pid_t pid) {
    char path[32];
    std::snprintf(path, sizeof path, "/proc/%d/stat", int(pid));
    FILE* file = std::fopen(path, "re");
    if (!file) return false;
    char line[512];
    const bool read = std::fgets(line, sizeof line, file) != nullptr;
    std::fclose(file);
    // The state follows the command's name, which is in parentheses and may hold any character.
    const char* close = read ? std::strrchr(line, ')') : nullptr;
    return close && close[1] == ' ' && (close[2] == 'T' || close[2] == 't' || close[2] == 'S');
}

void closeQuietly(int fd) {
    if (fd >= 0) close(fd);
}

// The refusal a Refused frame names, if it holds one code alone and the code is
// one the request may be refused with (from `first` to `last`).
std::optional<WebViewRefusal> refusalIn(const PageFrame& frame, WebViewRefusal first, WebViewRefusal last) {
    PageReader in(frame.payload);
    const uint32_t code = in.number();
    if (!in.finished() || code < uint32_t(first) || code > uint32_t(last)) return std::nullopt;
    return WebViewRefusal(code);
}

} // namespace

PageProcessSettings& pageProcessSettings() {
    static PageProcessSettings settings;
    return settings;
}

namespace {
PageProcessCounts& counts() {
    static PageProcessCounts instance;
    return instance;
}
} // namespace

PageProcessCounts pageProcessCounts() { return counts(); }

size_t livePageProcesses() { return reaper().live.size(); }
std::set<pid_t> livePageProcessIds() { return reaper().live; }

std::string pageProcessProgram() {
    if (const char* configured = std::getenv("WT_PAGE_PROCESS"); configured && *configured)
        return runnable(configured) ? configured : std::string();
    std::vector<std::filesystem::path> candidates{directoryOf("/proc/self/exe") / kProgramName};
    if (walkie_talkie_page_process) candidates.emplace_back(walkie_talkie_page_process());
    // A shared library of an installed package finds the program beside its own folder.
    Dl_info library{};
    if (dladdr(reinterpret_cast<void*>(&pageProcessProgram), &library) && library.dli_fname)
        candidates.push_back(directoryOf(library.dli_fname) / ".." / "libexec" / "walkie-talkie" / kProgramName);
    candidates.emplace_back(WT_PAGE_PROCESS_BUILT);
    candidates.emplace_back(WT_PAGE_PROCESS_INSTALLED);
    for (const auto& candidate : candidates)
        if (runnable(candidate)) return candidate.string();
    return {};
}

namespace {

// Ours, with the page's heap in huge pages where the system offers them: laying out a page
// builds tens of megabytes of small objects, and a fault for every fresh 4 KiB of them cost more
// than the layout itself (a table of 1,000 rows: 5,100 faults and about 500 ms of processor time,
// against 300 faults and 250 ms).
class PageEnvironment {
public:
    PageEnvironment() {
        constexpr std::string_view kTunables = "GLIBC_TUNABLES=";
        constexpr std::string_view kHugePages = "glibc.malloc.hugetlb=1";
        bool tuned = false;
        for (char** variable = environ; *variable; ++variable) {
            variables_.emplace_back(*variable);
            if (variables_.back().starts_with(kTunables)) {
                if (variables_.back().size() > kTunables.size()) variables_.back() += ':';
                variables_.back() += kHugePages;
                tuned = true;
            }
        }
        if (!tuned) variables_.push_back(std::string(kTunables).append(kHugePages));
        for (auto& variable : variables_) pointers_.push_back(variable.data());
        pointers_.push_back(nullptr);
    }
    char* const* get() const { return pointers_.data(); }

private:
    std::vector<std::string> variables_;
    std::vector<char*> pointers_;
};

} // namespace

std::unique_ptr<PageProcess> PageProcess::start(Events events) {
    WT_ASSERT_ON_MAIN_THREAD("PageProcess");
    const PageProcessSettings& settings = pageProcessSettings();
    const std::string program = settings.program.empty() ? pageProcessProgram() : settings.program;
    if (program.empty()) return nullptr;
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return nullptr;

    const auto milliseconds = [](double seconds) { return std::to_string(std::max<long>(1, std::lround(seconds * 1000))); };
    std::vector<std::string> arguments{
        program,
        "--socket",
        std::to_string(kPageSocket),
        "--parent",
        std::to_string(getpid()),
        "--answer-cpu-ms",
        milliseconds(settings.cpuSeconds),
        "--lifetime-cpu-seconds",
        std::to_string(std::max<long>(1, std::lround(std::ceil(settings.lifetimeBackstopSeconds())))),
        "--address-space-mb",
        std::to_string(std::max<size_t>(1, settings.addressSpaceMiB)),
        "--deadline-ms",
        milliseconds(settings.deadlineSeconds),
        "--layout-passes",
        std::to_string(settings.layoutPasses)};
    if (!settings.fault.empty()) arguments.insert(arguments.end(), {"--fault", settings.fault});
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);

    // Its end of the socket as descriptor 3, nothing to read or to say on 0
    // and 1, the program's own diagnostics on 2, and nothing else of ours.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, ends[1], kPageSocket);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclosefrom_np(&actions, kPageSocket + 1);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), PageEnvironment().get());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    close(ends[1]);
    if (spawned != 0) {
        close(ends[0]);
        return nullptr;
    }
    reaper().live.insert(pid);
    const int pidfd = int(syscall(SYS_pidfd_open, pid, 0));
    fcntl(ends[0], F_SETFL, fcntl(ends[0], F_GETFL) | O_NONBLOCK);
    return std::unique_ptr<PageProcess>(new PageProcess(pid, ends[0], pidfd, std::move(events), settings));
}

PageProcess::PageProcess(pid_t pid, int socket, int pidfd, Events events, PageProcessSettings settings)
    : pid_(pid), socket_(socket), pidfd_(pidfd), events_(std::move(events)), settings_(std::move(settings)),
      incoming_(std::make_unique<PageFrameReader>(kMaximumLayoutFrame)) {
    socketSource_ = FileDescriptorSource::create(socket_, FileDescriptorSource::Readable,
                                                 [this](unsigned events) { onSocket(events); });
    RunLoop::main()->addSource(socketSource_, RunLoop::kCommonModes);
    if (pidfd_ >= 0) {
        exitSource_ = FileDescriptorSource::create(pidfd_, FileDescriptorSource::Readable, [this](unsigned) { onExit(); });
        RunLoop::main()->addSource(exitSource_, RunLoop::kCommonModes);
    }
}

PageProcess::~PageProcess() {
    WT_ASSERT_ON_MAIN_THREAD("PageProcess");
    *alive_ = false;
    kill();
}

void PageProcess::kill() {
    if (deadline_) deadline_->invalidate();
    if (standstill_) standstill_->invalidate();
    if (socketSource_) socketSource_->invalidate();
    if (exitSource_) exitSource_->invalidate();
    closeQuietly(socket_);
    socket_ = -1;
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        reapLater(pid_, pidfd_);
    } else {
        closeQuietly(pidfd_);
    }
    pid_ = -1;
    pidfd_ = -1;
}

void PageProcess::end(WebViewRefusal why) {
    if (ended_) return;
    ended_ = true;
    const bool layingOut = layoutPending();
    requests_.clear();
    kill();
    if (events_.ended) events_.ended(why, layingOut);
}

void PageProcess::stoodStill() {
    ended_ = true;
    const bool layingOut = layoutPending();
    requests_.clear();
    kill();
    if (events_.stoodStill) events_.stoodStill();
    else if (events_.ended) events_.ended(WebViewRefusal::Stopped, layingOut);
}

// A process that owes an answer, has been handed all of its question, and
// does no work (held stopped or asleep), its processor clock standing still,
// is checked on every kStandstillCheckSeconds; kStandstillChecks checks in a
// row end it. A process merely slow on a busy machine is runnable, one still
// being handed its question (or what came before it) may wait for it, and
// one that moved counts afresh. Frames queued after the question, a picture
// the process has not room for yet, do not shield it.
void PageProcess::watchForStandstill(double usedBeforeAsking) {
    standstillChecks_ = 0;
    cpuAtCheck_ = usedBeforeAsking;
    std::weak_ptr<bool> alive = alive_;
    standstill_ = Timer::create(kStandstillCheckSeconds, true, [this, alive](Timer&) {
        if (alive.expired() || ended_) return;
        const double used = processorSeconds();
        const bool handedWhole = framesSent_ >= questionFrame_;
        const bool still = used == cpuAtCheck_ && handedWhole && notWorking(pid_);
        cpuAtCheck_ = used;
        standstillChecks_ = still ? standstillChecks_ + 1 : 0;
        if (standstillChecks_ >= kStandstillChecks) stoodStill();
    });
    RunLoop::main()->addTimer(standstill_, RunLoop::kCommonModes);
}

// Met while a question is being asked, inside the owner's own call: the
// owner hears it on the loop's next turn, not in the middle of asking.
void PageProcess::retire() {
    ended_ = true;
    requests_.clear();
    kill();
    std::weak_ptr<bool> alive = alive_;
    RunLoop::main()->perform([this, alive, caughtUp = caughtUp_] {
        if (alive.expired()) return;
        if (events_.retired) events_.retired(caughtUp);
        else if (events_.ended) events_.ended(WebViewRefusal::TooSlow, false);
    });
}

double PageProcess::processorSeconds() const {
    clockid_t clock;
    timespec used{};
    if (pid_ <= 0 || clock_getcpuclockid(pid_, &clock) != 0 || clock_gettime(clock, &used) != 0) return 0;
    return double(used.tv_sec) + double(used.tv_nsec) / 1e9;
}

void PageProcess::sendPage(const std::string& baseURL, const std::string& html) {
    write(PageWriter().text(baseURL.substr(0, kMaximumAddressBytes)).text(html).frame(PageMessage::Page));
}

// The picture's bytes go out as they are, let go of as the process takes
// them: the view holds no other copy.
bool PageProcess::sendPicture(const std::string& url, Data bytes) {
    if (ended_) return false;
    std::string head = PageWriter().text(url).frameBefore(PageMessage::Picture, bytes.size());
    ++counts().picturesHandedOn;
    write(std::move(head), std::move(bytes));
    return true;
}

void PageProcess::sendStyleSheet(const std::string& url, const std::string& text) {
    write(PageWriter().text(url).text(text).frame(PageMessage::StyleSheet));
}

void PageProcess::requestRead(bool withText) {
    queue({Request::Kind::Read, PageWriter().number(withText ? 1 : 0).frame(PageMessage::Read)});
}

void PageProcess::requestLayout(Size viewport, double scale) {
    Request request{Request::Kind::Layout, {}};
    request.widthPoints = uint32_t(std::clamp(std::floor(viewport.width), 1.0, double(kMaximumViewPoints)));
    const auto height = uint32_t(std::clamp(std::round(viewport.height), 0.0, double(kMaximumViewPoints)));
    request.scale = std::clamp(scale, kSmallestScale, kLargestScale);
    request.frame = PageWriter().number(request.widthPoints).number(height).real(request.scale).frame(PageMessage::Layout);
    if (!ended_) ++counts().layoutsAsked;
    queue(std::move(request));
}

void PageProcess::requestBand(uint32_t index) {
    Request request{Request::Kind::Band, PageWriter().number(index).frame(PageMessage::Band)};
    request.band = index;
    queue(std::move(request));
}

bool PageProcess::layoutPending() const {
    return std::any_of(requests_.begin(), requests_.end(),
                       [](const Request& request) { return request.kind == Request::Kind::Layout; });
}

void PageProcess::queue(Request request) {
    if (ended_) return;
    requests_.push_back(std::move(request));
    sendNext();
}

// One question out at a time, with its deadline: its answer is read against what it asked.
void PageProcess::sendNext() {
    if (sent_ || requests_.empty() || ended_) return;
    // Read before the question goes: a process that takes it up moves its clock past this.
    const double used = processorSeconds();
    if (used + settings_.cpuSeconds >= settings_.lifetimeBackstopSeconds()) return retire();
    sent_ = true;
    const Request& next = requests_.front();
    if (next.kind == Request::Kind::Band)
        incoming_->setMaximumPayload(12 + size_t(widthPixels_) * 4 * kBandRows);
    else if (next.kind == Request::Kind::Read)
        incoming_->setMaximumPayload(kMaximumReadFrame);
    else
        incoming_->setMaximumPayload(kMaximumLayoutFrame);
    write(next.frame);
    questionFrame_ = framesQueued_;
    std::weak_ptr<bool> alive = alive_;
    deadline_ = Timer::create(settings_.deadlineSeconds + settings_.graceSeconds, false, [this, alive](Timer&) {
        if (alive.expired()) return;
        end(WebViewRefusal::TooSlow);
    });
    RunLoop::main()->addTimer(deadline_, RunLoop::kCommonModes);
    watchForStandstill(used);
}

// An answer was handed on and its owner has asked what it wanted next:
// nothing left to ask, and not ended by the asking, is the process caught up.
void PageProcess::answered() {
    caughtUp_ = caughtUp_ || (!ended_ && requests_.empty());
    sendNext();
}

// Frames wait in a queue of their own: adding one never moves those not yet sent.
void PageProcess::write(std::string frame, Data picture) {
    if (ended_) return;
    outgoing_.push_back({std::move(frame), std::move(picture)});
    ++framesQueued_;
    flush();
}

void PageProcess::flush() {
    std::vector<size_t> picturesTaken;
    while (!outgoing_.empty()) {
        const Outgoing& next = outgoing_.front();
        const size_t head = next.frame.size(), whole = head + next.picture.size();
        const char* from = outgoingAt_ < head ? next.frame.data() + outgoingAt_
                                              : reinterpret_cast<const char*>(next.picture.data()) + (outgoingAt_ - head);
        const size_t part = outgoingAt_ < head ? head - outgoingAt_ : whole - outgoingAt_;
        const ssize_t n = send(socket_, from, part, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        if (n <= 0) {
            // The process is gone or going: its exit says why.
            outgoing_.clear();
            outgoingAt_ = 0;
            break;
        }
        outgoingAt_ += size_t(n);
        if (outgoingAt_ == whole) {
            if (!next.picture.empty()) picturesTaken.push_back(next.picture.size());
            outgoing_.pop_front();
            ++framesSent_;
            outgoingAt_ = 0;
        }
    }
    if (socketSource_)
        socketSource_->setEvents(FileDescriptorSource::Readable |
                                 (outgoing_.empty() ? 0u : FileDescriptorSource::Writable));
    // Told last: the view may hand on more, or let go of this process.
    std::weak_ptr<bool> alive = alive_;
    for (size_t bytes : picturesTaken) {
        if (alive.expired() || !events_.pictureTaken) break;
        events_.pictureTaken(bytes);
    }
}

void PageProcess::onSocket(unsigned events) {
    if (events & FileDescriptorSource::Writable) flush();
    if (!(events & (FileDescriptorSource::Readable | FileDescriptorSource::HangUp | FileDescriptorSource::Error)))
        return;
    std::weak_ptr<bool> alive = alive_;
    // Up to a band's worth each turn of the loop: the screen keeps drawing while a large answer arrives.
    char chunk[65536];
    for (size_t taken = 0; taken < (size_t(1) << 22) && socket_ >= 0;) {
        const ssize_t n = recv(socket_, chunk, sizeof chunk, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        if (n <= 0) {
            // Closed: the process ended (its status tells why) or closed its end to hide.
            socketSource_->invalidate();
            if (pidfd_ < 0) end(WebViewRefusal::Unreadable);
            return;
        }
        taken += size_t(n);
        incoming_->append(chunk, size_t(n));
        while (auto frame = incoming_->next()) {
            if (!handle(*frame)) return end(WebViewRefusal::Unreadable);
            if (alive.expired() || ended_) return;
        }
        if (incoming_->malformed()) return end(WebViewRefusal::Unreadable);
    }
}

bool PageProcess::handle(const PageFrame& frame) {
    if (!sent_ || requests_.empty()) return false; // nothing was asked
    const Request request = std::move(requests_.front());
    requests_.pop_front();
    sent_ = false;
    deadline_->invalidate();
    deadline_.reset();
    standstill_->invalidate();
    standstill_.reset();
    std::weak_ptr<bool> alive = alive_;
    if (request.kind == Request::Kind::Read) {
        if (!handleRead(frame)) return false;
        if (!alive.expired() && !ended_) sendNext();
        return true;
    }
    if (frame.kind == PageMessage::Refused && request.kind == Request::Kind::Layout) {
        const auto refusal = refusalIn(frame, WebViewRefusal::TablesNestedTooDeeply, WebViewRefusal::TooMuchLayout);
        if (!refusal) return false;
        end(*refusal);
        return true;
    }
    if (frame.kind == PageMessage::Shown && request.kind == Request::Kind::Layout) {
        PageReader in(frame.payload);
        PageLayout layout;
        layout.scale = request.scale;
        layout.content.width = in.real();
        layout.content.height = in.real();
        layout.widthPixels = in.number();
        layout.heightPixels = in.number();
        layout.title = in.text(kMaximumTitleBytes);
        const uint32_t links = in.number();
        if (!in.ok() || links > kMaximumLinkAreas) return false;
        for (uint32_t i = 0; i < links && in.ok(); ++i) {
            const double x = in.real(), y = in.real(), w = in.real(), h = in.real();
            layout.links.push_back({{x, y, w, h}, in.text(kMaximumLinkBytes)});
        }
        for (auto [addresses, most] : {std::pair{&layout.pictures, WebView::kMaximumPictures},
                                       std::pair{&layout.sheets, WebView::kMaximumStyleSheets}}) {
            const uint32_t count = in.number();
            if (!in.ok() || count > most) return false;
            for (uint32_t i = 0; i < count && in.ok(); ++i) addresses->push_back(in.text(kMaximumAddressBytes));
        }
        // The painted page is the view's width at the scale asked, no longer than the page.
        const double paintedPoints = std::min(layout.content.height, double(kMaximumPaintedPoints));
        if (!in.finished() || layout.content.width < 0 || layout.content.height < 0 ||
            layout.widthPixels != uint32_t(std::ceil(request.widthPoints * request.scale)) ||
            layout.heightPixels != uint32_t(std::ceil(paintedPoints * request.scale)))
            return false;
        widthPixels_ = layout.widthPixels;
        heightPixels_ = layout.heightPixels;
        ++counts().layoutsAnswered;
        if (events_.laidOut) events_.laidOut(layout);
        if (!alive.expired()) answered();
        return true;
    }
    if (frame.kind == PageMessage::BandPixels && request.kind == Request::Kind::Band) {
        PageReader in(frame.payload);
        const uint32_t index = in.number(), rows = in.number();
        const uint64_t top = uint64_t(request.band) * kBandRows;
        const uint32_t expectedRows = top < heightPixels_ ? uint32_t(std::min<uint64_t>(kBandRows, heightPixels_ - top)) : 0;
        const size_t rowBytes = size_t(widthPixels_) * 4;
        if (!in.ok() || index != request.band || rows != expectedRows || rows == 0) return false;
        const std::string_view pixels = in.bytes(rowBytes * rows);
        if (!in.finished() || pixels.size() != rowBytes * rows) return false;
        cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, int(widthPixels_), int(rows));
        if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
            cairo_surface_destroy(surface);
            return false;
        }
        cairo_surface_flush(surface);
        unsigned char* data = cairo_image_surface_get_data(surface);
        const int stride = cairo_image_surface_get_stride(surface);
        for (uint32_t row = 0; row < rows; ++row)
            std::memcpy(data + size_t(row) * size_t(stride), pixels.data() + row * rowBytes, rowBytes);
        cairo_surface_mark_dirty(surface);
        const SurfacePtr band(surface, cairo_surface_destroy);
        if (events_.band) events_.band(index, band);
        if (!alive.expired()) answered();
        return true;
    }
    return false;
}

// The page refused by the bounds of its text or its styled tree (any of
// them, counted as the page was read), or what it read, within bounds:
// the text no longer than a page, the links and attributes at theirs.
bool PageProcess::handleRead(const PageFrame& frame) {
    if (frame.kind == PageMessage::Refused) {
        const auto refusal = refusalIn(frame, WebViewRefusal::NestedTooDeeply, WebViewRefusal::TableTooLarge);
        if (!refusal) return false;
        end(*refusal);
        return true;
    }
    if (frame.kind != PageMessage::PageRead) return false;
    PageReader in(frame.payload);
    PageRead read;
    read.text = in.text(WebView::kMaximumPageBytes);
    const uint32_t links = in.number();
    if (!in.ok() || links > WebView::kMaximumLinks) return false;
    for (uint32_t i = 0; i < links && in.ok(); ++i) read.links.push_back(in.text(kMaximumLinkBytes));
    const uint32_t attributes = in.number();
    if (!in.ok() || attributes > kMaximumReadAttributes) return false;
    size_t valueBytes = 0;
    for (uint32_t i = 0; i < attributes && in.ok(); ++i) {
        ElementAttribute attribute;
        attribute.tag = in.text(kMaximumNameBytes);
        attribute.index = in.number();
        attribute.name = in.text(kMaximumNameBytes);
        attribute.value = in.text(kMaximumLinkBytes);
        valueBytes += attribute.value.size();
        read.attributes.push_back(std::move(attribute));
    }
    if (!in.finished() || valueBytes > kMaximumAttributeBytes) return false;
    if (events_.read) events_.read(read);
    return true;
}

// The process ended on its own: how it ended says why.
void PageProcess::onExit() {
    if (ended_ || pid_ <= 0) return;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) != pid_) return;
    reaper().live.erase(pid_);
    pid_ = -1;
    WebViewRefusal why = WebViewRefusal::Unreadable;
    if (WIFEXITED(status) && WEXITSTATUS(status) == kPageExitTooLarge) why = WebViewRefusal::TooMuchMemory;
    else if (WIFSIGNALED(status)) why = refusalOfSignal(WTERMSIG(status));
    end(why);
}

} // namespace platform::ui::detail
