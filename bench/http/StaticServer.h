#pragma once
// The HTTP benchmarks' server: nginx from the distribution serving files from
// a directory, in a process of its own so that its work is on neither side's
// bill, on an ephemeral loopback port. It stops when this object goes, or
// when the benchmark dies (parent-death signal).

#include <string>
#include <sys/types.h>

namespace bench {

class StaticServer {
public:
    // Serves root/<name> as /<name>; scratch holds its configuration and logs.
    StaticServer(const std::string& root, const std::string& scratch);
    ~StaticServer();
    StaticServer(const StaticServer&) = delete;
    StaticServer& operator=(const StaticServer&) = delete;

    bool running() const { return port_ != 0; }
    // Why it is not running, when it is not.
    const std::string& failure() const { return failure_; }
    std::string url(const std::string& path) const;

private:
    pid_t process_ = 0;
    int port_ = 0;
    std::string failure_;
};

} // namespace bench
