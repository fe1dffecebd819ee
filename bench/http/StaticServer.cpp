/*
 * Writes an nginx configuration into the scratch directory, starts nginx as a child process on a
 * free loopback port and holds the constructor until a connection succeeds. The port is published
 * only then, so a non-zero port means the server has answered, while each failed start leaves it
 * zero with a reason beside it. The child's pid is kept as long as there is a process to stop, and
 * the destructor goes by it alone.
 */
#include "StaticServer.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace bench {
namespace {

sockaddr_in loopback(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// A port the kernel just handed out on loopback (free again once closed).
int freePort() {
    const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    // Port 0 lets bind choose an ephemeral port, which getsockname then reads back; a failure on
    // the way leaves the result 0.
    sockaddr_in address = loopback(0);
    socklen_t length = sizeof address;
    int port = 0;
    if (probe >= 0 && ::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    if (probe >= 0)
        ::close(probe);
    return port;
}

bool accepts(int port) {
    const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    const sockaddr_in address = loopback(port);
    const bool connected = probe >= 0 && ::connect(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    if (probe >= 0)
        ::close(probe);
    return connected;
}

} // namespace

StaticServer::StaticServer(const std::string& root, const std::string& scratch) {
    const int port = freePort();
    if (port == 0) {
        failure_ = "no loopback port";
        return;
    }
    std::filesystem::create_directories(scratch + "/temp");
    const std::string config = scratch + "/nginx.conf";
    {
        std::ofstream out(config);
        // With no daemon and no master process, the forked pid is the serving nginx itself, so the
        // waitpid and kill below reach it directly.
        out << "daemon off;\nmaster_process off;\nworker_processes 1;\n"
            << "pid " << scratch << "/nginx.pid;\nerror_log " << scratch << "/error.log;\n"
            << "events { worker_connections 64; }\n"
            << "http {\n  access_log off;\n  sendfile on;\n  tcp_nopush on;\n"
            << "  keepalive_requests 1000000;\n  keepalive_timeout 60s;\n  default_type application/octet-stream;\n";
        for (const char* kind : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"})
            out << "  " << kind << "_temp_path " << scratch << "/temp/" << kind << ";\n";
        out << "  server {\n    listen 127.0.0.1:" << port << ";\n    root " << root << ";\n  }\n}\n";
    }
    const std::string errors = scratch + "/error.log";
    // Taken before the fork: a parent that dies before the child's prctl sends no death signal,
    // and the child notices by its changed parent pid.
    const pid_t parent = ::getpid();
    process_ = ::fork();
    if (process_ == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != parent)
            ::_exit(1);
        ::execlp("nginx", "nginx", "-q", "-p", scratch.c_str(), "-e", errors.c_str(), "-c", config.c_str(),
                 static_cast<char*>(nullptr));
        ::_exit(127);
    }
    if (process_ < 0) {
        // Cleared because kill with -1 in the destructor would signal every process it may.
        process_ = 0;
        failure_ = "fork failed";
        return;
    }
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < until) {
        int status = 0;
        // An nginx that exits early, or an exec that failed with 127, is reaped here; clearing the
        // pid keeps the destructor from signalling a number since reused.
        if (::waitpid(process_, &status, WNOHANG) == process_) {
            process_ = 0;
            failure_ = "nginx did not start (is nginx-light installed?)";
            return;
        }
        if (accepts(port)) {
            port_ = port;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // The pid stays set, so the destructor still stops this child.
    failure_ = "nginx did not listen within 5 s";
}

StaticServer::~StaticServer() {
    if (process_ == 0)
        return;
    ::kill(process_, SIGTERM);
    int status = 0;
    while (::waitpid(process_, &status, 0) < 0 && errno == EINTR) {
    }
}

std::string StaticServer::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

} // namespace bench
