#pragma once
// The web view's side of its page process (detail/PagePainter.h): starts the
// program, hands it the page, its pictures and the view's size, and hears
// the page's layout and its painted bands on the main run loop, never
// waiting for it. One question is out at a time; each has until its
// deadline to be answered, after which the process is ended, and a process
// that does no work while it owes an answer (held stopped, or asleep with
// its question handed over whole) is ended about a second later
// (stoodStill). Whatever the
// process sends is read within bounds: a frame too long, of the wrong kind,
// or unlike what was asked (a painted size other than the view's, a band of
// other rows) ends it as unreadable. However it ends (refused, killed past
// a limit, crashed, malformed), the owner hears it once, and the process is
// ended and reaped; nothing of it outlives its owner. A process may be
// started ahead of its page, with no one to tell, and handed its events when
// the page comes. Main thread only.

#include "platform/foundation/Data.h"
#include "platform/ui/Geometry.h"
#include "platform/ui/WebView.h"
#include "platform/ui/detail/Html.h"
#include "platform/ui/detail/HtmlDocument.h"
#include "platform/ui/detail/PageProcessSettings.h"
#include "platform/ui/detail/PageWire.h"

#include <cairo.h>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

namespace platform {
class FileDescriptorSource;
class Timer;
} // namespace platform

namespace platform::ui::detail {

struct PageLayout {
    Size content;              // the page's size in points
    uint32_t widthPixels = 0;  // of the painted page
    uint32_t heightPixels = 0;
    double scale = 1;
    std::string title;
    std::vector<LinkArea> links;
    std::vector<std::string> pictures; // every address the page asked for
    std::vector<std::string> sheets;   // every style sheet it asked for
};

// What the process read of the page for the view (PageMessage::PageRead).
struct PageRead {
    std::string text; // empty unless asked for
    std::vector<std::string> links; // as written, in page order
    std::vector<ElementAttribute> attributes;
};

using SurfacePtr = std::shared_ptr<cairo_surface_t>;

class PageProcess {
public:
    struct Events {
        std::function<void(const PageLayout&)> laidOut;
        std::function<void(uint32_t index, const SurfacePtr& band)> band;
        // The page was refused, or the process ended: why, and whether a
        // layout was asked for and not answered. Heard once, last.
        std::function<void(WebViewRefusal why, bool layingOut)> ended;
        // Instead of ended: the next question could take the process past
        // its processor backstop, so it was ended before it was asked;
        // whether it had once answered every question asked of it (one that
        // never caught up could not do the page's work in its life). Heard
        // on the loop's next turn, never inside the call that asked.
        std::function<void(bool caughtUp)> retired;
        // Instead of ended: the process owed an answer and stood still
        // (stopped from outside, or hung asleep), so it was ended; a fresh one may do.
        std::function<void()> stoodStill;
        // A picture handed on was taken by the process whole: the view holds its bytes no more.
        std::function<void(size_t bytes)> pictureTaken;
        // What the process read of the page (a page refused by its bounds is heard as ended).
        std::function<void(const PageRead&)> read;
    };

    // A process that owes an answer and does no work (held stopped, or
    // asleep) this many checks in a row (about a second) is ended: the
    // deadline is for a slow machine.
    static constexpr double kStandstillCheckSeconds = 0.25;
    static constexpr unsigned kStandstillChecks = 4;

    // Null when the program cannot be started.
    static std::unique_ptr<PageProcess> start(Events events = {});
    // Who hears the process from now on.
    void setEvents(Events events) { events_ = std::move(events); }
    // Ended already (killed, crashed, refused): it answers nothing more.
    bool ended() const { return ended_; }
    // Started under the settings as they are now.
    bool startedWith(const PageProcessSettings& settings) const { return settings_ == settings; }
    ~PageProcess();
    PageProcess(const PageProcess&) = delete;
    PageProcess& operator=(const PageProcess&) = delete;

    void sendPage(const std::string& baseURL, const std::string& html);
    // False when the process has ended: the bytes were not taken.
    bool sendPicture(const std::string& url, Data bytes);
    // The page is built again with the sheet before its next layout.
    void sendStyleSheet(const std::string& url, const std::string& text);
    // The page's text (when `withText`), links and attributes, as the process reads them.
    void requestRead(bool withText);
    void requestLayout(Size viewport, double scale);
    void requestBand(uint32_t index);
    // A layout asked for and not yet answered.
    bool layoutPending() const;
    // The processor time the process has used so far (0 once it has ended).
    double processorSeconds() const;
    // Questions asked and not answered yet.
    bool busy() const { return !requests_.empty(); }
    pid_t id() const { return pid_ > 0 ? pid_ : 0; }

private:
    struct Request {
        enum class Kind { Read, Layout, Band } kind;
        std::string frame;
        uint32_t widthPoints = 0; // a layout's
        double scale = 1;
        uint32_t band = 0;
    };
    PageProcess(pid_t pid, int socket, int pidfd, Events events, PageProcessSettings settings);
    void queue(Request request);
    void sendNext();
    void answered();
    void write(std::string frame, Data picture = {});
    void flush();
    void onSocket(unsigned events);
    bool handle(const PageFrame& frame);
    bool handleRead(const PageFrame& frame);
    void onExit();
    void end(WebViewRefusal why);
    void retire();
    void watchForStandstill(double usedBeforeAsking);
    void stoodStill();
    void kill();

    pid_t pid_;
    int socket_;
    int pidfd_;
    Events events_;
    PageProcessSettings settings_;
    std::shared_ptr<FileDescriptorSource> socketSource_, exitSource_;
    std::shared_ptr<Timer> deadline_;
    // While an answer is owed: checks of the process standing still.
    std::shared_ptr<Timer> standstill_;
    double cpuAtCheck_ = 0;
    unsigned standstillChecks_ = 0;
    // What is to be sent, frame by frame, each let go of once the process
    // has taken it; the first is sent from outgoingAt_ on. A picture's bytes
    // follow their frame's head as they came: never copied into it.
    struct Outgoing {
        std::string frame;
        Data picture;
    };
    std::deque<Outgoing> outgoing_;
    size_t outgoingAt_ = 0;
    // Frames queued and taken whole by the process since it started, and
    // which of them is the question out now.
    uint64_t framesQueued_ = 0, framesSent_ = 0, questionFrame_ = 0;
    std::unique_ptr<PageFrameReader> incoming_;
    std::deque<Request> requests_; // the first is out while sent_
    bool sent_ = false;
    bool ended_ = false;
    bool caughtUp_ = false; // once answered every question asked of it
    uint32_t widthPixels_ = 0, heightPixels_ = 0;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace platform::ui::detail
