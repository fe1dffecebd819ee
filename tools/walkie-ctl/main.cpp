// walkie-ctl: drives a running application through its control socket.
//
//   walkie-ctl [--socket PATH] COMMAND [ARGUMENTS]
//
// The socket is $WT_CONTROL_SOCKET unless --socket names one. Commands:
//   press NAME | release NAME | tap NAME | hold NAME SECONDS
//   tap-at X Y | swipe X1 Y1 X2 Y2
//   type TEXT | key return|backspace|escape|tab
//   lifecycle resign|active|background|foreground|terminate|memory
//   screenshot FILE [--scale S] [--window]
//   tree | advance SECONDS | quit
// Prints the answer's details (the tree as indented JSON) and exits 0 when
// the application did what was asked, 1 when it refused, 2 on bad usage or
// when the socket cannot be reached.

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <optional>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

using nlohmann::json;

namespace {

// Applies to each wait for more bytes, not to the answer as a whole.
constexpr int kAnswerTimeoutMs = 30000;
constexpr size_t kMaximumAnswer = 16 << 20;

// Returns the exit status, so that main can report and leave in one statement.
int usage(const std::string& problem) {
    std::cerr << "walkie-ctl: " << problem << "\n"
              << "usage: walkie-ctl [--socket PATH] press|release|tap NAME | hold NAME SECONDS | tap-at X Y |\n"
                 "       swipe X1 Y1 X2 Y2 | type TEXT | key KEY | lifecycle EVENT |\n"
                 "       screenshot FILE [--scale S] [--window] | tree | advance SECONDS | quit\n";
    return 2;
}

// Accepts the text only if strtod consumes all of it: "1.5" passes, while "1.5s" leaves *end at
// 's' and is refused. Empty text needs its own test, since nothing is left over there either, and
// errno catches values out of range such as "1e999".
std::optional<double> number(const std::string& text) {
    char* end = nullptr;
    errno = 0;
    const double value = std::strtod(text.c_str(), &end);
    if (text.empty() || *end || errno) return std::nullopt;
    return value;
}

// Builds the request from the command line; nullopt with a message for bad usage.
std::optional<json> request(const std::vector<std::string>& words, std::string& problem) {
    // The comma operator sets the message first and then yields nullopt as the result; the other
    // failures below do the same.
    if (words.empty()) return problem = "no command", std::nullopt;
    const std::string& command = words[0];
    struct Shape {
        // The command's name in the request, which can differ from the word typed: "tap-at" is
        // sent as "tapAt".
        const char* wire;
        std::vector<const char*> names; // arguments in order; a leading '#' marks a number
    };
    static const std::map<std::string, Shape> shapes = {
        {"press", {"press", {"target"}}},
        {"release", {"release", {"target"}}},
        {"tap", {"tap", {"target"}}},
        {"hold", {"hold", {"target", "#seconds"}}},
        {"tap-at", {"tapAt", {"#x", "#y"}}},
        {"swipe", {"swipe", {"#x1", "#y1", "#x2", "#y2"}}},
        {"type", {"type", {"text"}}},
        {"key", {"key", {"key"}}},
        {"lifecycle", {"lifecycle", {"event"}}},
        {"screenshot", {"screenshot", {"path"}}},
        {"tree", {"tree", {}}},
        {"advance", {"advance", {"#seconds"}}},
        {"quit", {"quit", {}}},
    };
    auto found = shapes.find(command);
    if (found == shapes.end()) return problem = "unknown command " + command, std::nullopt;
    const Shape& shape = found->second;
    // As an example, "hold talk 2" becomes command "hold", target "talk" and seconds 2.0, the last
    // as a JSON number.
    json out = {{"command", shape.wire}};
    size_t at = 1;
    for (const char* name : shape.names) {
        // Adding the comparison's 0 or 1 steps over the '#', so "#x" is reported as "x".
        if (at >= words.size()) return problem = command + " needs " + std::string(name + (name[0] == '#')), std::nullopt;
        if (name[0] == '#') {
            auto value = number(words[at]);
            if (!value) return problem = std::string(name + 1) + " must be a number", std::nullopt;
            out[name + 1] = *value;
        } else {
            out[name] = words[at];
        }
        ++at;
    }
    // Goes on from the first word after the required arguments. Only screenshot takes more; for
    // the other commands a leftover word is an error. A --scale without a valid number also falls
    // through to that error.
    for (; at < words.size(); ++at) {
        if (command == "screenshot" && words[at] == "--window") {
            out["window"] = true;
        } else if (command == "screenshot" && words[at] == "--scale" && at + 1 < words.size() && number(words[at + 1])) {
            // The increment uses up the scale's value, so the loop does not meet it as a word of
            // its own.
            out["scale"] = *number(words[++at]);
        } else {
            return problem = "unexpected argument " + words[at], std::nullopt;
        }
    }
    return out;
}

// Sends one line over a new connection and returns the first line of the answer without its
// newline. On nullopt, problem says why. The descriptor is closed on each way out once it is open.
std::optional<std::string> exchange(const std::string& path, const std::string& line, std::string& problem) {
    sockaddr_un address{};
    // A path that exactly fills sun_path is refused too, because the copy below includes the
    // terminating zero.
    if (path.size() >= sizeof(address.sun_path)) return problem = "socket path too long", std::nullopt;
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return problem = std::strerror(errno), std::nullopt;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        problem = "cannot reach " + path + ": " + std::strerror(errno);
        close(fd);
        return std::nullopt;
    }
    // The newline marks the end of the request. The JSON text holds no raw one, since dump()
    // without indentation writes a single line and escapes those inside strings.
    const std::string out = line + "\n";
    // send may take only part of the data, so the loop goes on from what was accepted; an
    // interrupted call is tried again from the same place.
    for (size_t sent = 0; sent < out.size();) {
        // An application that goes away meanwhile is reported, not a SIGPIPE.
        const ssize_t n = send(fd, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
        if (n <= 0 && errno != EINTR) {
            problem = std::strerror(errno);
            close(fd);
            return std::nullopt;
        }
        if (n > 0) sent += size_t(n);
    }
    std::string answer;
    char buffer[65536];
    while (answer.find('\n') == std::string::npos) {
        pollfd waiting{fd, POLLIN, 0};
        // Zero is a timeout and a negative result a failure; both end the wait.
        if (poll(&waiting, 1, kAnswerTimeoutMs) <= 0) {
            problem = "no answer";
            break;
        }
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0) {
            problem = "the application closed the connection";
            break;
        }
        answer.append(buffer, size_t(n));
        // Checked after appending, so the text can pass the limit by up to one buffer before the
        // loop stops.
        if (answer.size() > kMaximumAnswer) {
            problem = "answer too long";
            break;
        }
    }
    close(fd);
    // The newline decides success, not how the loop ended: a last piece that passes the limit but
    // completes the line still counts. Anything after the newline is dropped.
    const auto newline = answer.find('\n');
    if (newline == std::string::npos) return std::nullopt;
    return answer.substr(0, newline);
}

} // namespace

int main(int argc, char** argv) {
    std::string socketPath = std::getenv("WT_CONTROL_SOCKET") ? std::getenv("WT_CONTROL_SOCKET") : "";
    std::vector<std::string> words;
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        // Recognised only before the command, so that "type --socket" sends that word as text. The
        // help options are taken at any position.
        if (word == "--socket" && words.empty()) {
            if (i + 1 >= argc) return usage("--socket needs a path");
            socketPath = argv[++i];
        } else if (word == "--help" || word == "-h") {
            return usage("help");
        } else {
            words.push_back(word);
        }
    }
    if (socketPath.empty()) return usage("no socket: give --socket or set WT_CONTROL_SOCKET");
    std::string problem;
    auto line = request(words, problem);
    if (!line) return usage(problem);
    std::string requestText;
    try {
        requestText = line->dump();
    } catch (const json::exception&) {
        // dump() throws on strings that are not valid UTF-8, which command line arguments may
        // hold.
        return usage("the arguments are not UTF-8 text");
    }
    auto answer = exchange(socketPath, requestText, problem);
    if (!answer) {
        std::cerr << "walkie-ctl: " << problem << "\n";
        return 2;
    }
    // Whatever the answer holds, it is read without an exception escaping.
    try {
        const json parsed = json::parse(*answer);
        if (!parsed.is_object()) throw std::invalid_argument("not an object");
        // A missing "ok" counts as a refusal and exits 1. An "ok" that is not a boolean throws
        // instead, and ends below as an unreadable answer with 2.
        if (!parsed.value("ok", false)) {
            std::cerr << "walkie-ctl: " << parsed.value("error", std::string("refused")) << "\n";
            return 1;
        }
        // Answers without a tree print nothing, and the exit status alone tells of success.
        if (parsed.contains("tree")) std::cout << parsed["tree"].dump(2) << "\n";
        return 0;
    } catch (const std::exception&) {
        std::cerr << "walkie-ctl: unreadable answer\n";
        return 2;
    }
}
