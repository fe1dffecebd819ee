// A device's memory while another sends it audio, on loopback in a private
// network namespace. The device is a process of its own (a network manager
// with its server, as the walkie-talkie runs it, nothing playing the audio);
// a sender connects to its server and, for the same time in each round,
// either talks at the wire rate of the app's walkie-talkie (one one-second
// packet per 50 ms, the rate the issue was measured at) or floods (packets
// as fast as the socket takes them). Measured: the device's peak resident
// memory (VmHWM) in each round, the ratio of the two, and the bytes sent.
// The goal is a flooded device under 64 MB.
//
// The sender greets as a device of its own dialing the device (the mesh
// keeps no connection that does not greet first), then sends only audio.
//
// Re-executes itself inside `unshare -rn` when not in a namespace yet; prints
// a note and exits 0 where that is not allowed. Bounded: each round lasts
// `--seconds=N` (default 10) of sending, and a device that does not start
// within 30 s ends the run.
#include "app/networking/LocalPeer.h"
#include "app/networking/MeshGreeting.h"
#include "app/networking/NetworkManager.h"
#include "app/networking/PacketHeader.h"
#include "app/networking/Server.h"
#include "common/ChildProcess.h"
#include "common/SummaryTable.h"
#include "platform/foundation/Log.h"
#include "platform/runloop/RunLoop.h"

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

double roundSeconds = 10.0;
constexpr int kDeviceStartTimeoutMs = 30000;
constexpr size_t kAudioBytes = 8000; // one second at 4,000 Hz, 16-bit: one talk packet
constexpr double kPacedInterval = 0.05;

std::atomic<bool> deviceStop{false};

// The device: serves until SIGTERM, after writing to `portPipe` its server's
// port and the name it greets as (once it has one), or a port of 0.
[[noreturn]] void runDevice(int portPipe) {
    std::signal(SIGTERM, [](int) { deviceStop = true; });
    platform::Log::setSink([](const std::string&) {});
    auto manager = NetworkManager::create();
    manager->startServer();
    const auto local = manager->local();
    const auto named = [&] { return local && local->ownName().has_value(); };
    platform::RunLoop::current()->runUntil(named, kDeviceStartTimeoutMs / 1000.0);
    const auto server = local ? local->server() : nullptr;
    const uint16_t port = server && named() ? server->port() : 0;
    std::string message(reinterpret_cast<const char*>(&port), sizeof port);
    if (port != 0) message += *local->ownName();
    [[maybe_unused]] const ssize_t written = ::write(portPipe, message.data(), message.size());
    ::close(portPipe);
    while (!deviceStop) platform::RunLoop::current()->runUntil([] { return deviceStop.load(); }, 0.2);
    manager->stopAll();
    std::_Exit(0);
}

// The greeting of a device named "flood-sender" that dialed `deviceName`, framed.
std::string framedGreeting(const std::string& deviceName) {
    const auto payload = networking::greetingPacket({"flood-sender", deviceName});
    if (!payload) return {};
    const auto header = PacketHeader{uint32_t(payload->size()), PacketHeader::kCommand}.encode();
    std::string framed(header.begin(), header.end());
    framed.append(payload->begin(), payload->end());
    return framed;
}

std::string framedAudio(size_t packets) {
    const auto header = PacketHeader{uint32_t(kAudioBytes), PacketHeader::kAudio}.encode();
    std::string one(header.begin(), header.end());
    one += std::string(kAudioBytes, '\x11');
    std::string all;
    for (size_t i = 0; i < packets; ++i) all += one;
    return all;
}

struct Round {
    size_t peakBytes = 0;
    size_t sentBytes = 0;
    bool ok = false;
};

// One device, one sender, for roundSeconds.
Round runRound(bool flood) {
    Round round;
    int portPipe[2];
    if (::pipe(portPipe) != 0) return round;
    const pid_t device = ::fork();
    if (device == 0) {
        ::close(portPipe[0]);
        runDevice(portPipe[1]);
    }
    ::close(portPipe[1]);
    uint16_t port = 0;
    std::string deviceName;
    pollfd waiting{portPipe[0], POLLIN, 0};
    if (::poll(&waiting, 1, kDeviceStartTimeoutMs) == 1) {
        char message[512];
        const ssize_t got = ::read(portPipe[0], message, sizeof message);
        if (got > ssize_t(sizeof port)) {
            std::memcpy(&port, message, sizeof port);
            deviceName.assign(message + sizeof port, size_t(got) - sizeof port);
        }
    }
    ::close(portPipe[0]);
    const std::string greeting = framedGreeting(deviceName);
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (port != 0 && !greeting.empty() && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::send(fd, greeting.data(), greeting.size(), MSG_NOSIGNAL) == ssize_t(greeting.size())) {
        const std::string burst = framedAudio(flood ? 64 : 1);
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(roundSeconds);
        auto next = std::chrono::steady_clock::now();
        round.ok = true;
        while (std::chrono::steady_clock::now() < end) {
            const ssize_t n = ::send(fd, burst.data(), burst.size(), MSG_NOSIGNAL);
            if (n <= 0) {
                round.ok = false;
                break;
            }
            round.sentBytes += size_t(n);
            if (size_t(n) < burst.size()) {
                // Keep the framing whole: send the rest before the next packet.
                size_t done = size_t(n);
                while (done < burst.size()) {
                    const ssize_t more = ::send(fd, burst.data() + done, burst.size() - done, MSG_NOSIGNAL);
                    if (more <= 0) break;
                    done += size_t(more);
                    round.sentBytes += size_t(more);
                }
            }
            if (!flood) {
                next += std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                    std::chrono::duration<double>(kPacedInterval));
                std::this_thread::sleep_until(next);
            }
        }
    }
    round.peakBytes = size_t(bench::peakResidentKiB(device)) * 1024;
    ::close(fd);
    ::kill(device, SIGTERM);
    ::waitpid(device, nullptr, 0);
    return round;
}

double megabytes(size_t bytes) { return double(bytes) / 1e6; }

} // namespace

int main(int argc, char** argv) {
    if (!std::getenv("WT_IN_NETNS")) {
        if (std::system("unshare -rn true 2>/dev/null") != 0) {
            std::puts("bench_mesh_flood: private network namespaces are not available here; nothing measured");
            return 0;
        }
        std::vector<char*> args{const_cast<char*>("unshare"), const_cast<char*>("-rn"), const_cast<char*>("sh"),
                                const_cast<char*>("-c"),
                                const_cast<char*>("ip link set lo up && ip link set lo multicast on && "
                                                  "WT_IN_NETNS=1 WT_MDNS_INTERFACES=lo exec \"$0\" \"$@\"")};
        for (int i = 0; i < argc; ++i) args.push_back(argv[i]);
        args.push_back(nullptr);
        ::execvp("unshare", args.data());
        std::perror("bench_mesh_flood: unshare");
        return 1;
    }
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "--seconds=", 10) == 0) roundSeconds = std::atof(argv[i] + 10);
    std::printf("bench_mesh_flood: %.0f s per round, %s\n", roundSeconds, bench::machineLoad().c_str());
    const Round paced = runRound(false);
    const Round flood = runRound(true);
    std::printf("%-34s %14s %14s\n", "device receiving audio", "peak RSS MB", "MB sent");
    std::printf("%-34s %14.1f %14.1f\n", "paced (one packet per 50 ms)", megabytes(paced.peakBytes),
                megabytes(paced.sentBytes));
    std::printf("%-34s %14.1f %14.1f\n", "flood (as fast as the socket takes)", megabytes(flood.peakBytes),
                megabytes(flood.sentBytes));
    const double ratio = paced.peakBytes ? double(flood.peakBytes) / double(paced.peakBytes) : 0;
    std::printf("flood / paced peak: %.2fx; flooded device %s 64 MB; %s\n", ratio,
                flood.peakBytes < 64'000'000 ? "under" : "OVER", bench::machineLoad().c_str());
    bench::printRow({"audio flood: peak memory of a receiving device",
                     bench::formatted("%.1f MB (flood, %.0f MB sent)", megabytes(flood.peakBytes), megabytes(flood.sentBytes)),
                     bench::formatted("paced, one packet per 50 ms %.1f MB", megabytes(paced.peakBytes)),
                     bench::ratioText(ratio), "under 64 MB", bench::Compared::WholeProcesses});
    return paced.ok && flood.ok ? 0 : 1;
}
