#include "platform/ui/AutomationServer.h"

#include "platform/foundation/Clock.h"
#include "platform/foundation/Log.h"
#include "platform/runloop/FileDescriptorSource.h"
#include "platform/runloop/RunLoop.h"
#include "platform/runloop/Timer.h"
#include "platform/ui/Application.h"
#include "platform/ui/Device.h"
#include "platform/ui/Renderer.h"
#include "platform/ui/TextField.h"
#include "platform/ui/Window.h"
#include "platform/ui/detail/ViewTreeDump.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace platform::ui {

using nlohmann::json;

namespace {
constexpr size_t kMaximumLine = 64 * 1024;
// Answers a client has not read yet are held up to this many bytes (one more
// answer may go beyond it); a client past it is dropped.
constexpr size_t kMaximumUnreadAnswers = 4 << 20;
// Touches of automation, apart from a mouse's or a finger's: a tap or swipe
// uses one, and a press on a named view its own, so that several views can be
// held at once.
constexpr int kAutomationTouch = 9000;
int pressTouch(const std::string& target) { return kAutomationTouch + 1 + int(std::hash<std::string>{}(target) % 997); }

// A refusal and its reason. The reason is kept whole: it may quote a name
// from the request, NUL and all, which what() would cut at the NUL.
struct Failure : std::runtime_error {
    explicit Failure(const std::string& reason) : std::runtime_error(reason), message(reason) {}
    std::string message;
};

double number(const json& request, const char* key) {
    auto found = request.find(key);
    if (found == request.end() || !found->is_number()) throw Failure(std::string("needs a number \"") + key + "\"");
    return found->get<double>();
}

std::string text(const json& request, const char* key) {
    auto found = request.find(key);
    if (found == request.end() || !found->is_string()) throw Failure(std::string("needs a string \"") + key + "\"");
    return found->get<std::string>();
}

// The centre of the named view in screen coordinates; front windows first.
Point targetPoint(const std::string& name) {
    auto windows = Application::shared().windows();
    for (auto it = windows.rbegin(); it != windows.rend(); ++it) {
        View* view = (*it)->viewWithIdentifier(name);
        if (!view) continue;
        const Point inWindow = view->convertPointTo(view->bounds().center(), nullptr);
        const Rect frame = (*it)->frame();
        return {inWindow.x + frame.minX(), inWindow.y + frame.minY()};
    }
    throw Failure("no view named \"" + name + "\"");
}

void touch(TouchPhase phase, Point point, int identifier = kAutomationTouch) {
    Application::shared().sendTouch(identifier, phase, point);
}

void advance(double seconds) {
    if (!Clock::isVirtual()) throw Failure("the clock is not virtual");
    const bool was = Clock::autoAdvances();
    Clock::setAutoAdvance(true);
    RunLoop::main()->runUntil(deadlineAfter(seconds));
    Clock::setAutoAdvance(was);
}

const std::map<std::string, Key>& keys() {
    static const std::map<std::string, Key> table = {{"return", Key::Return}, {"backspace", Key::Backspace},
                                                     {"escape", Key::Escape}, {"tab", Key::Tab},
                                                     {"left", Key::Left},     {"right", Key::Right},
                                                     {"up", Key::Up},         {"down", Key::Down},
                                                     {"home", Key::Home},     {"end", Key::End}};
    return table;
}
} // namespace

struct AutomationServer::Client {
    int fd = -1;
    std::shared_ptr<FileDescriptorSource> source;
    std::shared_ptr<Timer> silence; // drops the client when it fires
    std::string pending;  // request bytes up to the next line break
    std::string outgoing; // answers the client has not read yet
    bool inputEnded = false; // it sent its last request: it goes once its answers have left
    bool dropped = false;    // set once; the descriptor is closed then
};

std::unique_ptr<AutomationServer> AutomationServer::start(const std::string& path) {
    sockaddr_un address{};
    // The socket is made under a name of its own and takes its public name
    // only once it listens and only this user may use it: a client that sees
    // the file can connect at once, and no other user ever could.
    const std::string staging = path + "~";
    if (path.empty() || staging.size() >= sizeof(address.sun_path)) return nullptr;
    // A stale socket of an earlier run is replaced; any other file is left alone.
    for (const std::string& name : {path, staging}) {
        struct stat existing{};
        if (lstat(name.c_str(), &existing) == 0) {
            if (!S_ISSOCK(existing.st_mode)) return nullptr;
            unlink(name.c_str());
        }
    }
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return nullptr;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, staging.c_str(), staging.size() + 1);
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || chmod(staging.c_str(), 0600) != 0 ||
        listen(fd, 8) != 0 || rename(staging.c_str(), path.c_str()) != 0) {
        close(fd);
        unlink(staging.c_str());
        return nullptr;
    }
    std::unique_ptr<AutomationServer> server(new AutomationServer(path, fd));
    return server;
}

AutomationServer::AutomationServer(std::string path, int fd) : path_(std::move(path)), fd_(fd) {
    source_ = FileDescriptorSource::create(fd_, FileDescriptorSource::Readable, [this](unsigned) { acceptClients(); });
    RunLoop::main()->addSource(source_, RunLoop::kCommonModes);
}

AutomationServer::~AutomationServer() {
    for (const auto& client : clients_) closeClient(*client);
    source_->invalidate();
    close(fd_);
    unlink(path_.c_str());
}

void AutomationServer::acceptClients() {
    for (;;) {
        const int fd = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) return;
        if (clients_.size() >= kMaximumClients) {
            sendOnce(fd, R"({"ok":false,"error":"too many clients"})" "\n");
            close(fd);
            continue;
        }
        auto client = std::make_shared<Client>();
        client->fd = fd;
        std::weak_ptr<Client> weak = client;
        client->source = FileDescriptorSource::create(fd, FileDescriptorSource::Readable, [this, weak](unsigned events) {
            if (auto held = weak.lock()) serveClient(held, events);
        });
        RunLoop::main()->addSource(client->source, RunLoop::kCommonModes);
        watchSilence(client);
        clients_.push_back(std::move(client));
    }
}

// Best effort, for a last word before closing: never blocks, never raises SIGPIPE.
void AutomationServer::sendOnce(int fd, const std::string& text) {
    [[maybe_unused]] const ssize_t sent = send(fd, text.data(), text.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
}

void AutomationServer::watchSilence(const std::shared_ptr<Client>& client) {
    if (client->dropped) return;
    if (client->silence && client->silence->isValid()) {
        client->silence->setFireDate(deadlineAfter(kIdleSeconds));
        return;
    }
    std::weak_ptr<Client> weak = client;
    client->silence = Timer::create(kIdleSeconds, false, [this, weak](Timer&) {
        auto silent = weak.lock();
        if (!silent || silent->dropped) return;
        Log::write("control socket: dropping a client that sent no whole request for " +
                   std::to_string(int(kIdleSeconds)) + " seconds");
        dropClient(silent);
    });
    RunLoop::main()->addTimer(client->silence, RunLoop::kCommonModes);
}

void AutomationServer::stopSilenceWatch(Client& client) {
    if (client.silence) client.silence->invalidate();
    client.silence.reset();
}

void AutomationServer::closeClient(Client& client) {
    if (client.dropped) return;
    client.dropped = true;
    stopSilenceWatch(client);
    client.source->invalidate();
    close(client.fd);
    client.fd = -1;
    client.pending.clear();
    client.outgoing.clear();
}

void AutomationServer::dropClient(const std::shared_ptr<Client>& client) {
    closeClient(*client);
    std::erase(clients_, client);
}

void AutomationServer::serveClient(const std::shared_ptr<Client>& client, unsigned events) {
    constexpr unsigned kReadEvents = FileDescriptorSource::Readable | FileDescriptorSource::HangUp | FileDescriptorSource::Error;
    if (client->inputEnded || (events & FileDescriptorSource::Writable)) {
        if (!flush(client)) return;
    }
    if (!client->inputEnded && !hasRequestLine(*client) && (events & kReadEvents)) readClient(client);
}

bool AutomationServer::hasRequestLine(const Client& client) { return client.pending.find('\n') != std::string::npos; }

void AutomationServer::readClient(const std::shared_ptr<Client>& client) {
    // One slice per event, read only once the requests before it were
    // carried out: a client that writes without pause holds at most a line
    // and a slice.
    char buffer[16384];
    const ssize_t count = read(client->fd, buffer, sizeof buffer);
    if (count == 0) {
        // Its answers still leave (a client may close its side and then read).
        client->inputEnded = true;
        flush(client);
        return;
    }
    if (count < 0 && errno != EAGAIN && errno != EINTR) return dropClient(client);
    if (count < 0) return;
    // Bytes that leave the line unfinished do not restart the count: a
    // client dribbling a byte now and then must still finish a request
    // within the minute, or it holds a place it never uses.
    client->pending.append(buffer, size_t(count));
    const size_t newline = client->pending.find('\n');
    if ((newline == std::string::npos ? client->pending.size() : newline) > kMaximumLine) {
        sendOnce(client->fd, R"({"ok":false,"error":"request line too long"})" "\n");
        dropClient(client);
        return;
    }
    performNextRequest(client);
}

void AutomationServer::performNextRequest(const std::shared_ptr<Client>& client) {
    const size_t newline = client->pending.find('\n');
    if (client->dropped || newline == std::string::npos) return;
    const std::string line = client->pending.substr(0, newline);
    client->pending.erase(0, newline + 1);
    // A request may run for a long while ("advance"): its client is not silent meanwhile.
    stopSilenceWatch(*client);
    const std::string answer = perform(line, windowCapture_) + "\n";
    // The request ran the application, which may have ended this client
    // (or the whole server, whose clients it marks): nothing more then.
    if (client->dropped) return;
    watchSilence(client);
    if (!queueAnswer(client, answer) || !hasRequestLine(*client)) return;
    // One request per turn of the run loop: the next one waits for the turn
    // after, so that many requests sent at once never keep the others waiting.
    std::weak_ptr<Client> weak = client;
    RunLoop::main()->perform([this, weak] {
        if (auto held = weak.lock()) performNextRequest(held);
    });
}

bool AutomationServer::queueAnswer(const std::shared_ptr<Client>& client, const std::string& answer) {
    if (client->outgoing.size() > kMaximumUnreadAnswers) {
        Log::write("control socket: dropping a client that leaves " + std::to_string(client->outgoing.size()) +
                   " bytes of answers unread");
        dropClient(client);
        return false;
    }
    client->outgoing += answer;
    return flush(client);
}

bool AutomationServer::flush(const std::shared_ptr<Client>& client) {
    while (!client->outgoing.empty()) {
        const ssize_t sent =
            send(client->fd, client->outgoing.data(), client->outgoing.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent > 0) {
            client->outgoing.erase(0, size_t(sent));
        } else if (sent < 0 && errno == EINTR) {
            continue;
        } else if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            break;
        } else {
            // The client went away (EPIPE, ECONNRESET): it is simply forgotten.
            dropClient(client);
            return false;
        }
    }
    const bool requestsLeft = hasRequestLine(*client);
    if (client->inputEnded && client->outgoing.empty() && !requestsLeft) {
        dropClient(client);
        return false;
    }
    // The rest leaves when the socket can take it; the run loop says when.
    // More is read once the requests already here were carried out.
    const unsigned reading = client->inputEnded || requestsLeft ? 0u : unsigned(FileDescriptorSource::Readable);
    client->source->setEvents(reading | (client->outgoing.empty() ? 0u : unsigned(FileDescriptorSource::Writable)));
    return true;
}

std::string AutomationServer::perform(const std::string& requestLine, const WindowCapture& capture) {
    json answer = {{"ok", true}};
    try {
        json request;
        try {
            request = json::parse(requestLine);
        } catch (const json::exception&) {
            // Syntax errors and numbers beyond a double (1e999) alike.
            throw Failure("the request is not JSON");
        }
        if (!request.is_object()) throw Failure("the request must be an object");
        const std::string command = text(request, "command");
        auto& application = Application::shared();
        if (command == "press") {
            const std::string target = text(request, "target");
            touch(TouchPhase::Began, targetPoint(target), pressTouch(target));
        } else if (command == "release") {
            const std::string target = text(request, "target");
            touch(TouchPhase::Ended, targetPoint(target), pressTouch(target));
        } else if (command == "tap") {
            const Point p = targetPoint(text(request, "target"));
            touch(TouchPhase::Began, p);
            touch(TouchPhase::Ended, p);
        } else if (command == "hold") {
            const std::string target = text(request, "target");
            const Point p = targetPoint(target);
            const double seconds = number(request, "seconds");
            if (seconds < 0 || seconds > 3600) throw Failure("seconds must lie between 0 and 3600");
            const int identifier = pressTouch(target);
            touch(TouchPhase::Began, p, identifier);
            auto release = Timer::create(seconds, false, [p, identifier](Timer&) { touch(TouchPhase::Ended, p, identifier); });
            RunLoop::main()->addTimer(release, RunLoop::kCommonModes);
        } else if (command == "tapAt") {
            const Point p{number(request, "x"), number(request, "y")};
            touch(TouchPhase::Began, p);
            touch(TouchPhase::Ended, p);
        } else if (command == "swipe") {
            const Point from{number(request, "x1"), number(request, "y1")}, to{number(request, "x2"), number(request, "y2")};
            touch(TouchPhase::Began, from);
            for (int step = 1; step <= 8; ++step)
                touch(TouchPhase::Moved, {from.x + (to.x - from.x) * step / 8, from.y + (to.y - from.y) * step / 8});
            touch(TouchPhase::Ended, to);
        } else if (command == "type") {
            switch (application.typeText(text(request, "text"))) {
            case TextInsertion::Inserted: break;
            case TextInsertion::NoField: throw Failure("no field is focused to type into");
            case TextInsertion::Refused: throw Failure("the focused field refused the text");
            case TextInsertion::TooLong:
                throw Failure("the text would make the field longer than its " +
                              std::to_string(TextField::kMaximumLength) + " bytes");
            }
        } else if (command == "key") {
            auto found = keys().find(text(request, "key"));
            if (found == keys().end()) throw Failure("unknown key");
            application.pressKey(found->second);
        } else if (command == "lifecycle") {
            auto event = Application::lifecycleEventNamed(text(request, "event"));
            if (!event) throw Failure("unknown lifecycle event");
            application.sendLifecycleEvent(*event);
        } else if (command == "screenshot") {
            const std::string path = text(request, "path");
            const double scale = request.contains("scale") ? number(request, "scale") : Screen::scale();
            if (scale <= 0 || scale > 4) throw Failure("scale must lie in (0, 4]");
            const bool fromWindow = request.value("window", false);
            const bool written = fromWindow && capture ? capture(path)
                                                              : Renderer::writePNG(Renderer::renderScreen(scale), path);
            if (!written) throw Failure("cannot write " + path);
        } else if (command == "tree") {
            answer["tree"] = detail::dumpWindows();
        } else if (command == "advance") {
            const double seconds = number(request, "seconds");
            if (seconds < 0 || seconds > 86400) throw Failure("seconds must lie between 0 and 86400");
            advance(seconds);
        } else if (command == "quit") {
            application.requestTermination();
        } else {
            throw Failure("unknown command \"" + command + "\"");
        }
    } catch (const Failure& failure) {
        answer = {{"ok", false}, {"error", failure.message}};
    } catch (const json::exception& error) {
        // A field of an unexpected kind that a command read without checking.
        answer = {{"ok", false}, {"error", std::string("unreadable request (") + error.what() + ")"}};
    }
    return answer.dump(-1, ' ', false, json::error_handler_t::replace);
}

} // namespace platform::ui
