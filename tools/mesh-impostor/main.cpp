// mesh-impostor: plays a hostile host's mesh side in a namespace scenario.
//   mesh-impostor --answer PORT --seconds S
// listens on PORT and greets every connection back as the device it dialed,
// then says nothing and holds it (fakes that answer the greeting as asked);
//   mesh-impostor --impostor A.B.C.D:PORT --as NAME --to NAME --every S --seconds S
// opens a connection to the device at A.B.C.D:PORT every S seconds, greets as
// NAME (a live friend's) dialing NAME (the device's), and sends a command
// signed as NAME; it counts the bytes the device sends back (none is right).
// Either ends after S seconds or at SIGTERM, whichever comes first, and then
// prints its counts, so that a scenario can stop it on an event of its own.
// It runs only inside a private network namespace (WT_IN_NETNS set).

#include "app/networking/CommandArchive.h"
#include "app/networking/MeshGreeting.h"
#include "app/networking/PacketHeader.h"

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr size_t kMaxHeld = 1024;

std::atomic<bool> stopRequested{false};

struct Options {
    int answerPort = 0;
    std::string target; // A.B.C.D:PORT
    std::string as, to;
    double every = 1, seconds = 30;
};

bool parse(int argc, char** argv, Options& o) {
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string arg = argv[i], value = argv[i + 1];
        if (arg == "--answer") o.answerPort = std::atoi(value.c_str());
        else if (arg == "--impostor") o.target = value;
        else if (arg == "--as") o.as = value;
        else if (arg == "--to") o.to = value;
        else if (arg == "--every") o.every = std::atof(value.c_str());
        else if (arg == "--seconds") o.seconds = std::atof(value.c_str());
        else return false;
    }
    const bool answer = o.answerPort > 0 && o.target.empty();
    const bool impostor = o.answerPort == 0 && !o.target.empty() && !o.as.empty() && !o.to.empty() && o.every >= 0.05;
    return argc % 2 == 1 && (answer || impostor) && o.seconds > 0 && o.seconds <= 3600;
}

bool sendPacket(int fd, const platform::Data& payload) {
    const auto header = PacketHeader{uint32_t(payload.size()), PacketHeader::kCommand}.encode();
    return ::send(fd, header.data(), header.size(), MSG_NOSIGNAL) == ssize_t(header.size()) &&
           ::send(fd, payload.data(), payload.size(), MSG_NOSIGNAL) == ssize_t(payload.size());
}

int answer(const Options& o) {
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(uint16_t(o.answerPort));
    const int on = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (::bind(listener, reinterpret_cast<const sockaddr*>(&at), sizeof at) != 0 || ::listen(listener, 256) != 0) {
        std::perror("mesh-impostor: listen");
        return 1;
    }
    struct Held {
        int fd;
        platform::Data pending;
        bool answered = false;
    };
    std::vector<Held> held;
    size_t greeted = 0;
    const auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(o.seconds));
    while (Clock::now() < end && !stopRequested) {
        std::vector<pollfd> fds{{listener, POLLIN, 0}};
        for (const auto& h : held) fds.push_back({h.fd, short(h.answered ? 0 : POLLIN), 0});
        if (::poll(fds.data(), fds.size(), 100) <= 0) continue;
        if ((fds[0].revents & POLLIN) && held.size() < kMaxHeld) {
            const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) held.push_back({fd, {}});
        }
        for (size_t i = 1; i < fds.size(); ++i) {
            if (!(fds[i].revents & POLLIN)) continue;
            Held& h = held[i - 1];
            uint8_t chunk[4096];
            const ssize_t n = ::recv(h.fd, chunk, sizeof chunk, MSG_DONTWAIT);
            if (n <= 0) {
                h.answered = true; // gone: held closed until the end
                continue;
            }
            h.pending.insert(h.pending.end(), chunk, chunk + n);
            if (h.pending.size() < PacketHeader::kWireSize) continue;
            const auto header = PacketHeader::decode(h.pending.data());
            if (header.length > 65536) h.answered = true;
            if (h.answered || h.pending.size() < PacketHeader::kWireSize + header.length) continue;
            const platform::Data payload(h.pending.begin() + long(PacketHeader::kWireSize),
                                         h.pending.begin() + long(PacketHeader::kWireSize + header.length));
            h.answered = true;
            const auto greeting = networking::readGreeting(payload, header);
            const auto reply = greeting ? networking::greetingPacket({greeting->to, greeting->from}) : std::nullopt;
            if (reply && sendPacket(h.fd, *reply) && ++greeted == 1) {
                // A scenario waits for this line: from here on a device holds a fake's connection.
                std::printf("mesh-impostor: a first connection greeted back\n");
                std::fflush(stdout);
            }
        }
    }
    for (const auto& h : held) ::close(h.fd);
    ::close(listener);
    std::printf("mesh-impostor: %zu connections, %zu greeted back as the device dialed\n", held.size(), greeted);
    return 0;
}

int impostor(const Options& o) {
    const auto colon = o.target.rfind(':');
    sockaddr_in to{};
    to.sin_family = AF_INET;
    if (colon == std::string::npos || inet_pton(AF_INET, o.target.substr(0, colon).c_str(), &to.sin_addr) != 1) return 2;
    to.sin_port = htons(uint16_t(std::atoi(o.target.c_str() + colon + 1)));
    const auto greeting = networking::greetingPacket({o.as, o.to});
    const auto command = networking::archiveCommand(platform::Value::makeDictionary(
        {{networking::kCommandKey, "CMD_PEER_WILL_START_AUDIO"}, {networking::kFromKey, o.as}}));
    const auto every = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(o.every));
    const auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(o.seconds));
    size_t rounds = 0, refused = 0, closed = 0, bytes = 0;
    for (auto round = Clock::now(); round < end && !stopRequested; round += every) {
        ++rounds;
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0 || !sendPacket(fd, *greeting) ||
            !sendPacket(fd, *command)) {
            ++refused;
        } else {
            // Until the device closes it, or the next round is due.
            for (;;) {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(round + every - Clock::now());
                pollfd p{fd, POLLIN, 0};
                if (left.count() <= 0 || ::poll(&p, 1, int(left.count())) <= 0) break;
                uint8_t chunk[4096];
                const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
                if (n <= 0) {
                    ++closed;
                    break;
                }
                bytes += size_t(n);
            }
        }
        ::close(fd);
        const auto wait = round + every - Clock::now();
        if (wait > Clock::duration::zero()) {
            pollfd none{-1, 0, 0};
            ::poll(&none, 0, int(std::chrono::duration_cast<std::chrono::milliseconds>(wait).count()));
        }
    }
    std::printf("mesh-impostor: %zu rounds as %s, %zu refused at once, %zu closed by the device, %zu bytes received\n",
                rounds, o.as.c_str(), refused, closed, bytes);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    Options options;
    if (!parse(argc, argv, options)) {
        std::fprintf(stderr, "usage: mesh-impostor --answer PORT --seconds S\n"
                             "       mesh-impostor --impostor A.B.C.D:PORT --as NAME --to NAME --every S --seconds S\n");
        return 2;
    }
    if (!std::getenv("WT_IN_NETNS")) {
        std::fprintf(stderr, "mesh-impostor: runs only inside a private network namespace\n");
        return 2;
    }
    std::signal(SIGTERM, [](int) { stopRequested = true; });
    return options.answerPort > 0 ? answer(options) : impostor(options);
}
