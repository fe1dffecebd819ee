// The showcase as a process: one real window under a virtual X server,
// driven through its control socket with a screenshot of what the window
// shows; lifecycle events from signals; taps counted in words; and the first
// frame of a start-up.

#include "UiTestSupport.h"
#include "WalkieCtl.h"

#include "platform/ui/Renderer.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <set>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>

using namespace platform::ui;

namespace {

// A child process that lives no longer than the test that made it. The destructor also runs when
// an ASSERT leaves the test early, so it ends the child with SIGTERM and blocks until it is
// collected. Once wait() has collected the child, its pid may belong to another process, so
// reaped_ keeps the destructor from signalling it.
class Process {
public:
    Process(std::vector<std::string> arguments, std::vector<std::string> environment, int extraPipeWrite = -1) {
        std::vector<char*> argv;
        for (auto& argument : arguments) argv.push_back(argument.data());
        argv.push_back(nullptr);
        // The test's own variables go before the inherited ones. A name given twice stays in the
        // list twice, and a lookup that takes the first match, as getenv does in glibc, finds the
        // test's value.
        std::vector<std::string> variables = std::move(environment);
        for (char** e = environ; *e; ++e) variables.emplace_back(*e);
        // Pointers are gathered only once `variables` is complete. Growing the vector moves its
        // strings, and a short string keeps its characters inside the object, so pointers taken
        // earlier could dangle.
        std::vector<char*> envp;
        for (auto& variable : variables) envp.push_back(variable.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The child finds the pipe's write end at descriptor 3, whatever its number is here. That
        // is the number the X server is given after -displayfd.
        if (extraPipeWrite >= 0) posix_spawn_file_actions_adddup2(&actions, extraPipeWrite, 3);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        // A name without a slash, such as "Xvfb", is looked up in PATH; a path such as the
        // showcase's is used as it stands. The call returns an error number rather than -1, so
        // only zero means that pid_ is valid.
        started_ = posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) == 0;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Process() {
        if (started_ && !reaped_) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    bool started() const { return started_; }
    pid_t pid() const { return pid_; }
    // The exit status, waiting at most `seconds`; -1 when it did not end.
    int wait(double seconds) {
        int status = 0;
        // Looks every 10 ms, so wait(30) makes up to 3000 tries. WNOHANG makes each look return at
        // once while the child is still running.
        for (int i = 0; i < int(seconds * 100); ++i) {
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                reaped_ = true;
                // A child killed by a signal gives -1 too, though it has been collected. An
                // expected status of 0 therefore proves that the process ended by itself.
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            usleep(10000);
        }
        // reaped_ stays false here, so the destructor still ends a child that outlasted the wait.
        return -1;
    }

private:
    pid_t pid_ = 0;
    bool started_ = false;
    bool reaped_ = false;
};

// Returns true as soon as anything exists at the path. The tests use it for the control socket,
// whose file appears when the application binds it, and so as the sign that the start-up has got
// that far.
bool waitForFile(const std::filesystem::path& path, double seconds) {
    for (int i = 0; i < int(seconds * 100); ++i) {
        if (std::filesystem::exists(path)) return true;
        usleep(10000);
    }
    return false;
}

TEST(HostProcessTest, ShowcaseWindowUnderXvfbAnswersTheControlSocket) {
    if (access("/usr/bin/Xvfb", X_OK) != 0) GTEST_SKIP() << "Xvfb is not installed (scripts/install-deps.sh installs it)";
    const char* binaries = std::getenv("WT_BINARY_DIR");
    // Fatal, because building a std::string from a null pointer is undefined.
    ASSERT_TRUE(binaries);
    const std::string showcase = std::string(binaries) + "/tools/ui-showcase/ui-showcase";

    // The X server picks a free display and writes its number on descriptor 3.
    int displayPipe[2];
    ASSERT_EQ(pipe(displayPipe), 0);
    Process xvfb({"Xvfb", "-displayfd", "3", "-screen", "0", "640x800x24", "-nolisten", "tcp"}, {}, displayPipe[1]);
    // With the parent's copy closed, only the child holds the write end. If the X server dies
    // without writing, the pipe hangs up and the poll below ends at once instead of lasting its
    // full 20 seconds.
    close(displayPipe[1]);
    ASSERT_TRUE(xvfb.started());
    pollfd ready{displayPipe[0], POLLIN, 0};
    const bool announced = poll(&ready, 1, 20000) == 1;
    // The stream takes over the descriptor, so the fclose below closes the pipe's read end as
    // well.
    FILE* displayOutput = fdopen(displayPipe[0], "r");
    int display = -1;
    // poll also reports a hang-up as ready, so a number must really be parsed. After a timeout the
    // && skips fscanf, which would block on the silent pipe.
    const bool read = announced && std::fscanf(displayOutput, "%d", &display) == 1;
    std::fclose(displayOutput);
    ASSERT_TRUE(read) << "Xvfb did not announce its display within 20 s";

    // The process id keeps test processes running at the same time apart, and each test has its
    // own prefix.
    const auto dir = std::filesystem::temp_directory_path() / ("wt-window-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::string socket = (dir / "control.sock").string();
    // Declared after the X server, so destroyed before it: on an early exit the application goes
    // first and its display outlives it.
    Process app({showcase, "--device", "phone-568", "--window-scale", "1", "--control-socket", socket},
                // The X, desktop-bus and drawing-driver libraries keep memory to the
                // end and share it with threads of their own; the checks of this
                // suite cover the layer's own code.
                {"DISPLAY=:" + std::to_string(display), "SDL_AUDIODRIVER=dummy", "ASAN_OPTIONS=detect_leaks=0",
                 "TSAN_OPTIONS=report_bugs=0"});
    ASSERT_TRUE(app.started());
    ASSERT_TRUE(waitForFile(socket, 30)) << "the showcase did not open its control socket";

    // The application writes the picture and the test reads it back from disk. A failed request is
    // only recorded here, so callers must check the returned image before using it.
    auto shot = [&](const std::string& name) {
        const std::string path = (dir / name).string();
        EXPECT_EQ(uitest::runWalkieCtl({"--socket", socket, "screenshot", path, "--window"}), 0);
        return Image::fromFile(path);
    };
    auto toggleColor = [](const ImagePtr& image) {
        return Renderer::pixel(*image->pixels(), 240 - 50, 98); // inside the toggle button, off its title
    };
    const auto before = shot("before.png");
    ASSERT_TRUE(before);
    EXPECT_EQ(before->pixels()->width, 320);
    EXPECT_EQ(before->pixels()->height, 568);
    // Channels are compared with each other rather than with exact values, so the check depends on
    // which colour dominates and not on the shade.
    EXPECT_GT(toggleColor(before).green, toggleColor(before).blue) << "the toggle starts green";

    EXPECT_EQ(uitest::runWalkieCtl({"--socket", socket, "tap", "toggleButton"}), 0);
    const auto after = shot("after.png");
    ASSERT_TRUE(after);
    EXPECT_GT(toggleColor(after).blue, toggleColor(after).green) << "selected, the toggle turns blue";

    // Cairo draws every frame: the window shows them without a graphics library (a software one,
    // with its compiler, where there is no GPU), whose loading and memory dwarf the drawing's.
    std::ifstream maps("/proc/" + std::to_string(app.pid()) + "/maps");
    // A library is usually mapped in several pieces, one line each. The set keeps its path once,
    // taken as the text after the line's last space.
    std::set<std::string> graphics;
    for (std::string line; std::getline(maps, line);)
        for (const char* library : {"libGL", "libEGL", "libGLX", "_dri.so", "libLLVM", "libvulkan"})
            if (line.find(library) != std::string::npos) graphics.insert(line.substr(line.rfind(' ') + 1));
    // gtest evaluates the streamed message only when the check fails, which is when the set has a
    // first element to dereference.
    EXPECT_TRUE(graphics.empty()) << "mapped: " << *graphics.begin();

    EXPECT_EQ(uitest::runWalkieCtl({"--socket", socket, "lifecycle", "terminate"}), 0);
    EXPECT_EQ(app.wait(30), 0);
    std::filesystem::remove_all(dir);
}

std::string applicationState(const std::string& socket) {
    std::string tree;
    if (uitest::runWalkieCtl({"--socket", socket, "tree"}, &tree) != 0) return "unreachable";
    // A plain text search instead of a JSON parse. The pattern is 10 characters long, so at + 10
    // is the first character of the value, which runs to the next quote. The fallbacks
    // "unreachable" and "?" match no expected state, so a caller can simply ask again.
    const auto at = tree.find("\"state\": \"");
    return at == std::string::npos ? "?" : tree.substr(at + 10, tree.find('"', at + 10) - at - 10);
}

int connectTo(const std::string& path) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The structure starts zeroed and its last byte is never written, so the path stays
    // terminated.
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    // On failure the comma expression closes the socket and yields -1. On success the caller owns
    // the descriptor.
    return connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 ? fd : (close(fd), -1);
}

TEST(HostProcessTest, ClientsThatStopReadingOrLeaveEarlyLeaveTheApplicationAnswering) {
    const char* binaries = std::getenv("WT_BINARY_DIR");
    ASSERT_TRUE(binaries);
    const auto dir = std::filesystem::temp_directory_path() / ("wt-clients-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::string socket = (dir / "control.sock").string();
    Process app({std::string(binaries) + "/tools/ui-showcase/ui-showcase", "--headless", "--control-socket", socket}, {});
    ASSERT_TRUE(app.started());
    ASSERT_TRUE(waitForFile(socket, 30));
    // The newline comes from a second, ordinary literal, because a raw string would keep the
    // backslash and the n as two characters.
    const std::string tree = R"({"command": "tree"})" "\n";

    // Thousands of requests whose answers are never read.
    const int silent = connectTo(socket);
    ASSERT_GE(silent, 0);
    std::string flood;
    // Each request is 20 bytes with its newline, so the flood comes to 40000 bytes.
    for (int i = 0; i < 2000; ++i) flood += tree;
    // MSG_NOSIGNAL turns a connection closed by the other side into a failed check; otherwise
    // SIGPIPE would kill the whole test program.
    ASSERT_EQ(send(silent, flood.data(), flood.size(), MSG_NOSIGNAL), ssize_t(flood.size()));
    EXPECT_EQ(applicationState(socket), "active") << "another client is answered meanwhile";
    close(silent);

    // Three requests in one write, one answer read, then gone.
    const int hasty = connectTo(socket);
    ASSERT_GE(hasty, 0);
    const std::string three = tree + tree + tree;
    ASSERT_EQ(send(hasty, three.data(), three.size(), MSG_NOSIGNAL), ssize_t(three.size()));
    pollfd answered{hasty, POLLIN, 0};
    EXPECT_EQ(poll(&answered, 1, 30000), 1);
    char first[64];
    // At most 64 bytes are taken before the close, so the application may still be writing answers
    // to a client that has gone.
    EXPECT_GT(read(hasty, first, sizeof first), 0);
    close(hasty);

    EXPECT_EQ(applicationState(socket), "active") << "the application outlives both clients";
    kill(app.pid(), SIGTERM);
    EXPECT_EQ(app.wait(30), 0);
    std::filesystem::remove_all(dir);
}

TEST(HostProcessTest, SignalsSendTheApplicationToTheBackgroundAndBack) {
    const char* binaries = std::getenv("WT_BINARY_DIR");
    ASSERT_TRUE(binaries);
    const auto dir = std::filesystem::temp_directory_path() / ("wt-signals-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::string socket = (dir / "control.sock").string();
    Process app({std::string(binaries) + "/tools/ui-showcase/ui-showcase", "--headless", "--control-socket", socket}, {});
    ASSERT_TRUE(app.started());
    ASSERT_TRUE(waitForFile(socket, 30));
    EXPECT_EQ(applicationState(socket), "active");
    // The repeated SIGUSR1 reaches an application already in the background, which must stay
    // there. SIGUSR2 then brings it back.
    const struct {
        int signal;
        const char* state;
    } steps[] = {{SIGUSR1, "background"}, {SIGUSR1, "background"}, {SIGUSR2, "active"}};
    for (const auto& step : steps) {
        kill(app.pid(), step.signal);
        std::string state;
        // The signal is handled on the application's main loop, whenever the machine lets it run.
        for (int i = 0; i < 3000 && (state = applicationState(socket)) != step.state; ++i) usleep(10000);
        // `state` holds the last answer, so a timeout reports what the application said instead.
        EXPECT_EQ(state, step.state);
    }
    kill(app.pid(), SIGTERM);
    EXPECT_EQ(app.wait(30), 0) << "a terminate signal ends the application cleanly";
    // Checked before the directory is removed, since it is the application that must delete its
    // socket.
    EXPECT_FALSE(std::filesystem::exists(socket));
    std::filesystem::remove_all(dir);
}

// The words under the showcase's tap area, as the tree reads them.
std::string dialWords(const std::string& socket) {
    std::string tree;
    if (uitest::runWalkieCtl({"--socket", socket, "tree"}, &tree) != 0) return "unreachable";
    // "Tapped 1 times" is expected by no test. It is listed so that a wrong singular is reported
    // by its words and not as "no count". The quotes around the words make the search match a
    // whole string.
    for (const char* words : {"Tapped once", "Tapped 2 times", "Tapped 3 times", "Tapped 1 times"})
        if (tree.find(std::string("\"") + words + "\"") != std::string::npos) return words;
    return "no count";
}

TEST(HostProcessTest, TheShowcaseCountsTapsInWords) {
    const char* binaries = std::getenv("WT_BINARY_DIR");
    ASSERT_TRUE(binaries);
    const auto dir = std::filesystem::temp_directory_path() / ("wt-taps-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::string socket = (dir / "control.sock").string();
    Process app({std::string(binaries) + "/tools/ui-showcase/ui-showcase", "--headless", "--virtual-clock",
                 "--control-socket", socket},
                {});
    ASSERT_TRUE(app.started());
    ASSERT_TRUE(waitForFile(socket, 30));
    for (const char* expected : {"Tapped once", "Tapped 2 times", "Tapped 3 times"}) {
        EXPECT_EQ(uitest::runWalkieCtl({"--socket", socket, "tap", "dial"}), 0);
        EXPECT_EQ(uitest::runWalkieCtl({"--socket", socket, "advance", "0.5"}), 0);
        EXPECT_EQ(dialWords(socket), expected);
    }
    EXPECT_EQ(uitest::runWalkieCtl({"--socket", socket, "lifecycle", "terminate"}), 0);
    EXPECT_EQ(app.wait(30), 0);
    std::filesystem::remove_all(dir);
}

TEST(HostProcessTest, AStartUpMeasuredToItsFirstFrameDrawsItLogsItAndEnds) {
    const char* binaries = std::getenv("WT_BINARY_DIR");
    ASSERT_TRUE(binaries);
    // Standard error is folded into the pipe, so the logged line is found whichever stream carries
    // it.
    const std::string command =
        std::string(binaries) + "/tools/ui-showcase/ui-showcase --headless --exit-after-first-frame 2>&1";
    FILE* output = popen(command.c_str(), "r");
    ASSERT_TRUE(output);
    std::string text;
    char buffer[4096];
    while (const size_t n = std::fread(buffer, 1, sizeof buffer, output)) text.append(buffer, n);
    // Called after reading to the end, so the child never writes into a closed pipe. The result is
    // in waitpid's format, hence the macros.
    const int status = pclose(output);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << text;
    EXPECT_NE(text.find("First frame drawn (640x1136 pixels)"), std::string::npos)
        << "the phone-568 screen at its scale of 2: " << text;
}

} // namespace
