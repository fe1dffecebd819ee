#pragma once
// The control socket: a Unix stream socket on which each line is one JSON
// request and each answer one JSON line, so that tests, scripts and people
// (tools/walkie-ctl) can drive a running application as a child would.
//
// Requests ({"command": ..., ...}):
//   press / release / tap {"target": name}       a view found by its accessibility name (outlet)
//   hold {"target": name, "seconds": s}           press now, release s seconds later
//   tapAt {"x", "y"}                              a tap at a point of the screen
//   swipe {"x1", "y1", "x2", "y2"}                a straight drag
//   type {"text": ...} / key {"key": "return"|"backspace"|"escape"|"tab"}
//   lifecycle {"event": "resign"|"active"|"background"|"foreground"|"terminate"|"memory"}
//   screenshot {"path": file, "scale": s}        a PNG of the screen (of the window itself when one is shown)
//   tree                                          the application's state and view tree as JSON
//   advance {"seconds": s}                        moves the virtual clock (when it is used)
//   quit
// Answers: {"ok": true, ...} or {"ok": false, "error": "..."}. Lines longer
// than 64 KiB and more than kMaximumClients clients at once are refused.
// Answers wait for their client to read them, 4 MiB at most: a client that
// leaves more unread is dropped (with a log line), as is one that goes away,
// and one that completes no request line for kIdleSeconds (on the platform
// clock) while none of its requests runs, so that neither silent clients nor
// ones dribbling a byte at a time can hold every place.

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace platform {
class FileDescriptorSource;
}

namespace platform::ui {

class AutomationServer {
public:
    static constexpr size_t kMaximumClients = 8;
    static constexpr double kIdleSeconds = 60;

    // Reads the window's own picture, when there is a window (set by the window host).
    using WindowCapture = std::function<bool(const std::string& path)>;

    // Listens at `path` on the main run loop; nullptr when the socket cannot be
    // made or a file other than a socket is already there.
    static std::unique_ptr<AutomationServer> start(const std::string& path);
    ~AutomationServer();
    AutomationServer(const AutomationServer&) = delete;
    AutomationServer& operator=(const AutomationServer&) = delete;

    const std::string& path() const { return path_; }
    void setWindowCapture(WindowCapture capture) { windowCapture_ = std::move(capture); }

    // Carries out one request line and returns the answer line (without its
    // line break); what a client's line gets, for in-process use.
    static std::string perform(const std::string& requestLine, const WindowCapture& capture = {});

private:
    struct Client;
    AutomationServer(std::string path, int fd);
    void acceptClients();
    void serveClient(const std::shared_ptr<Client>& client, unsigned events);
    void readClient(const std::shared_ptr<Client>& client);
    // Carries out the client's first complete request line, if any.
    void performNextRequest(const std::shared_ptr<Client>& client);
    static bool hasRequestLine(const Client& client);
    // False when the client was dropped meanwhile.
    bool queueAnswer(const std::shared_ptr<Client>& client, const std::string& answer);
    bool flush(const std::shared_ptr<Client>& client);
    void dropClient(const std::shared_ptr<Client>& client);
    // (Re)starts the count to the client's next whole request line (at its
    // arrival and after each answer); stopSilenceWatch pauses it while a request runs.
    void watchSilence(const std::shared_ptr<Client>& client);
    static void stopSilenceWatch(Client& client);
    static void closeClient(Client& client);
    static void sendOnce(int fd, const std::string& text);

    std::string path_;
    int fd_ = -1;
    std::shared_ptr<FileDescriptorSource> source_;
    std::vector<std::shared_ptr<Client>> clients_;
    WindowCapture windowCapture_;
};

} // namespace platform::ui
