#pragma once
// A listener on 127.0.0.1 that never accepts, its backlog filled: a new
// connection to it stays unanswered (waiting for the peer's first answer)
// for as long as it lives.

#include <arpa/inet.h>
#include <chrono>
#include <fstream>
#include <netinet/in.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace testing_support {

// Connections of this process to the port still waiting for the peer's
// answer to their first packet (SYN_SENT).
inline int connectingTo(int port) {
    std::ifstream table("/proc/self/net/tcp");
    std::string line;
    std::getline(table, line); // the column names
    int count = 0;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state;
        fields >> slot >> local >> remote >> state;
        const auto colon = remote.find(':');
        if (colon != std::string::npos && std::stoi(remote.substr(colon + 1), nullptr, 16) == port && state == "02") ++count;
    }
    return count;
}

class UnansweringListener {
public:
    UnansweringListener() {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(listener_, 0) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
            return;
        }
        port_ = ntohs(address.sin_port);
        // Fillers until one of them is left waiting: the backlog is full then.
        while (connectingTo(port_) == 0 && fillers_.size() < 64) {
            const int filler = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            ::connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof address);
            fillers_.push_back(filler);
        }
        waitingFillers_ = connectingTo(port_);
    }
    ~UnansweringListener() {
        for (const int filler : fillers_) ::close(filler);
        ::close(listener_);
    }
    bool ready() const { return waitingFillers_ > 0; }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }
    // Waits until a connection besides the fillers' is waiting on the listener.
    bool waitForConnect() const {
        // The limit only ends a test whose request never connects.
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (connectingTo(port_) <= waitingFillers_) {
            if (std::chrono::steady_clock::now() > limit) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }

private:
    const int listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int port_ = 0;
    std::vector<int> fillers_;
    int waitingFillers_ = 0;
};

} // namespace testing_support
