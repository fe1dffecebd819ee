/*
 * Starts an application, turns the main run loop until termination is requested, and takes
 * everything down again. The host's options are first lifted out of argv; the run then sets device
 * and clock, opens the control socket and the window, and only after that launches the delegate.
 * Signals, the script and the first-frame drawing all act through the shared Application, whose
 * termination flag ends the loop. Teardown goes server, window, application, because the server's
 * capture callback refers to the window.
 */
#include "platform/ui/ApplicationHost.h"

#include "platform/foundation/Bundle.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Log.h"
#include "platform/runloop/FileDescriptorSource.h"
#include "platform/runloop/RunLoop.h"
#include "platform/ui/AutomationServer.h"
#include "platform/ui/Device.h"
#include "platform/ui/Renderer.h"
#include "platform/ui/detail/WindowHost.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <csignal>
#include <iostream>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <unistd.h>

namespace platform::ui {

// Compacts argv in place: arguments not recognised here slide down to index "kept", which starts
// at 1 so that the program name stays. With "app --headless foo --device pad", argv becomes "app
// foo" and argc 2. A malformed option returns early and leaves argc as it was.
std::optional<HostOptions> HostOptions::fromArguments(int& argc, char** argv) {
    HostOptions options;
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        // Moves i past the value, so the loop never takes it for an option of its own. The next
        // argument is taken whatever it looks like; null means there was none.
        auto value = [&]() -> const char* {
            if (i + 1 >= argc) return nullptr;
            return argv[++i];
        };
        if (argument == "--headless") {
            options.headless = true;
        } else if (argument == "--virtual-clock") {
            options.virtualClock = true;
        } else if (argument == "--exit-after-first-frame") {
            options.exitAfterFirstFrame = true;
        } else if (argument == "--device") {
            const char* name = value();
            if (!name || !DeviceProfile::named(name)) {
                std::cerr << "--device needs one of phone-568, phone-480, pad\n";
                return std::nullopt;
            }
            options.device = name;
        } else if (argument == "--control-socket") {
            const char* path = value();
            if (!path || !*path) {
                std::cerr << "--control-socket needs a path\n";
                return std::nullopt;
            }
            options.controlSocket = path;
        } else if (argument == "--script") {
            const char* path = value();
            if (!path || !*path) {
                std::cerr << "--script needs a file\n";
                return std::nullopt;
            }
            options.script = path;
        } else if (argument == "--window-scale") {
            const char* text = value();
            char* end = nullptr;
            const double scale = text ? std::strtod(text, &end) : 0;
            // A character left at end refuses text such as "2x"; an empty argument parses as 0 and
            // fails the lower bound.
            if (!text || *end || scale <= 0 || scale > 4) {
                std::cerr << "--window-scale needs a number in (0, 4]\n";
                return std::nullopt;
            }
            options.windowScale = scale;
        } else {
            argv[kept++] = argv[i];
        }
    }
    argc = kept;
    // Keeps argv null-terminated at its new length; kept never exceeds the old argc, so the slot
    // exists.
    argv[argc] = nullptr;
    return options;
}

namespace {

// Lifecycle events from signals, read on the main run loop.
class SignalEvents {
public:
    SignalEvents() {
        sigemptyset(&set_);
        for (int signal : {SIGUSR1, SIGUSR2, SIGINT, SIGTERM}) sigaddset(&set_, signal);
        // Blocked here so that the descriptor, not a handler, receives them.
        pthread_sigmask(SIG_BLOCK, &set_, &previous_);
        // Non-blocking, because read() drains the descriptor until nothing is left and would
        // otherwise stall the run loop.
        fd_ = signalfd(-1, &set_, SFD_CLOEXEC | SFD_NONBLOCK);
        if (fd_ < 0) return;
        source_ = FileDescriptorSource::create(fd_, FileDescriptorSource::Readable, [this](unsigned) { read(); });
        RunLoop::main()->addSource(source_, RunLoop::kCommonModes);
    }
    ~SignalEvents() {
        // The source lets go before its descriptor closes, and the old signal mask returns last,
        // once nothing here reads signals any more.
        if (source_) source_->invalidate();
        if (fd_ >= 0) close(fd_);
        pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
    }

private:
    void read() {
        signalfd_siginfo info;
        auto& application = Application::shared();
        while (::read(fd_, &info, sizeof info) == ssize_t(sizeof info)) {
            switch (info.ssi_signo) {
            case SIGUSR1:
                // A repeated SIGUSR1 changes nothing. An active application resigns first; an
                // inactive one goes straight to the background.
                if (application.state() == ApplicationState::Background) break;
                if (application.state() == ApplicationState::Active)
                    application.sendLifecycleEvent(LifecycleEvent::WillResignActive);
                application.sendLifecycleEvent(LifecycleEvent::DidEnterBackground);
                break;
            case SIGUSR2:
                if (application.state() != ApplicationState::Background) break;
                application.sendLifecycleEvent(LifecycleEvent::WillEnterForeground);
                application.sendLifecycleEvent(LifecycleEvent::DidBecomeActive);
                break;
            default: application.sendLifecycleEvent(LifecycleEvent::WillTerminate); break;
            }
        }
    }

    sigset_t set_{};
    sigset_t previous_{};
    int fd_ = -1;
    std::shared_ptr<FileDescriptorSource> source_;
};

// Into the window when there is one (the frame a person sees), else off-screen.
void drawFirstFrame(detail::WindowHost* window) {
    auto& application = Application::shared();
    // An application already asked to end draws no frame and is sent no further terminate event
    // from here.
    if (application.terminationRequested()) return;
    Size frame;
    if (window) {
        frame = window->showNow();
    } else {
        const PixelBuffer pixels = Renderer::renderScreen(Screen::scale());
        frame = {double(pixels.width), double(pixels.height)};
    }
    // The processor time of every thread so far, which the machine's load hardly changes.
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // User and system time added up, microseconds scaled to seconds: 120000 us of user and 30000
    // us of system time give 0.15, logged as 150.0 ms.
    const double seconds = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
    Log::writeFormat("First frame drawn (%.0fx%.0f pixels) after %.1f ms of processor time", frame.width,
                     frame.height, seconds * 1e3);
    application.sendLifecycleEvent(LifecycleEvent::WillTerminate);
}

// Carries out the requests in order, without a socket, and stops at the first refusal with status
// 1. Blank and comment lines are skipped but still counted, so the reported number matches the
// file.
int runScript(const std::string& path, const AutomationServer::WindowCapture& capture) {
    std::ifstream in(path);
    if (!in) {
        std::cerr << "cannot read " << path << "\n";
        return 1;
    }
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        const auto start = line.find_first_not_of(" \t");
        if (start == std::string::npos || line[start] == '#') continue;
        const std::string answer = AutomationServer::perform(line, capture);
        // A plain text search suffices because perform() writes compact JSON, with no space after
        // the colon, and escapes quotes inside strings, so an error message quoting this text
        // cannot match.
        if (answer.find("\"ok\":true") == std::string::npos) {
            std::cerr << path << ":" << number << ": " << answer << "\n";
            return 1;
        }
    }
    return 0;
}
} // namespace

std::string ApplicationHost::applicationName(const Bundle& bundle, const std::string& programPath) {
    const Value info = bundle.infoDictionary();
    // An empty name counts as absent, so the search moves on to the next key and finally to the
    // program's file name.
    for (const char* key : {"BundleDisplayName", kBundleNameKey})
        if (std::string name = info[key].stringOr(); !name.empty()) return name;
    return std::filesystem::path(programPath).filename().string();
}

int ApplicationHost::run(std::shared_ptr<ApplicationDelegate> delegate, const HostOptions& options,
                         const platform::Value& launchOptions) {
    // The name is dereferenced unchecked: it must be empty or one that DeviceProfile knows, which
    // fromArguments has verified for options it read.
    if (!options.device.empty()) Device::use(*DeviceProfile::named(options.device));
    if (options.virtualClock) Clock::useVirtual(Clock::unixNow());
    auto& application = Application::shared();
    application.setDelegate(std::move(delegate));
    application.setOpensURLsOnDesktop(!options.headless);

    std::unique_ptr<AutomationServer> server;
    if (!options.controlSocket.empty()) {
        server = AutomationServer::start(options.controlSocket);
        // Gives up before the launch, so the delegate hears of no lifecycle event.
        if (!server) {
            std::cerr << "cannot listen at " << options.controlSocket << "\n";
            return 1;
        }
    }
    std::unique_ptr<detail::WindowHost> window;
    if (!options.headless) {
        window = detail::WindowHost::open(options.windowScale,
                                          applicationName(Bundle::main(), program_invocation_short_name));
        // Captures the local pointer by reference, so the server must be gone before the window is
        // reset. The window can be null even when not headless.
        if (window && server) server->setWindowCapture([&window](const std::string& path) { return window->capture(path); });
    }
    // Set up before the launch: signals arriving meanwhile wait for the run loop, and threads
    // started from here on inherit the blocked mask.
    SignalEvents signals;
    application.launch(launchOptions);
    // The first pass of the run loop after the launch: what a window's first frame would show.
    if (options.exitAfterFirstFrame) RunLoop::main()->perform([&window] { drawFirstFrame(window.get()); });
    int status = 0;
    if (!options.script.empty()) {
        // Runs to its end before the loop below starts. Without a window the capture is empty, and
        // perform() renders screenshots off-screen instead.
        status = runScript(options.script, window ? [&window](const std::string& path) { return window->capture(path); }
                                                  : AutomationServer::WindowCapture());
        // Asked for after a failed script too, so the loop below does not start and the status is
        // still returned after the teardown.
        application.requestTermination();
    }
    while (!application.terminationRequested()) RunLoop::main()->run();
    server.reset();
    window.reset();
    // The windows and their views go while the platform they stand on is still there.
    application.reset();
    return status;
}

} // namespace platform::ui
