#pragma once
// What the storage benchmarks share: the local storage server over TLS for
// the whole run, a body file of a given size, process CPU time, and the curl
// tool uploading a file with its own request signing (a plain signed PUT; curl
// reads and hashes the body itself) as the peer every figure is a ratio to.

#include "CLDCore/Service/CLDEndpoint.h"
#include "platform/foundation/FileManager.h"
#include "servers/SignedCurl.h"
#include "servers/StorageServer.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

extern char** environ;

namespace storage_bench {

using testing_support::StorageServer;

inline constexpr double kMiB = 1024.0 * 1024.0;

inline StorageServer& server() {
    static StorageServer* instance = [] {
        CLDEndpoint::setServiceDomain(StorageServer::kDomain);
        return new StorageServer();
    }();
    return *instance;
}

// A file of `size` bytes of `content(size)`, written once per process under /tmp.
template <class Content> std::string bodyFile(size_t size, Content content) {
    const std::string file =
        "/tmp/wt-bench-storage-" + std::to_string(::getpid()) + "-" + std::to_string(size) + ".bin";
    if (!platform::FileManager::fileExists(file))
        platform::FileManager::writeAtomically(file, content(size));
    return file;
}

inline double seconds(const timeval& time) {
    return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) / 1e6;
}

inline double processCPU() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// curl uploads the file to the key as a child process: its wall time and CPU
// time, or nothing when it failed.
inline std::optional<std::pair<double, double>> runCurlPut(const std::string& file, const std::string& key) {
    const std::string root = testing_support::TestPKI::shared().path("root.pem");
    const std::string connect = "storage.cloud.test:443:127.0.0.1:" + std::to_string(server().port());
    const std::string data = "@" + file;
    const std::string url = "https://storage.cloud.test/zeblo/" + key;
    // Signed (and the body hashed) before the clock starts, as curl's own
    // signing would hash the body before sending it too.
    const auto headers = testing_support::signedCurlHeaders("PUT", url, StorageServer::kAccessKey, StorageServer::kSecretKey, file);
    if (headers.empty())
        return std::nullopt;
    std::vector<std::string> arguments = {"curl",
                                          "-sS",
                                          "-f",
                                          "-o",
                                          "/dev/null",
                                          "--cacert",
                                          root,
                                          "--connect-to",
                                          connect,
                                          "-X",
                                          "PUT",
                                          "-H",
                                          "Content-Type: binary/octet-stream",
                                          "--data-binary",
                                          data,
                                          url};
    arguments.insert(arguments.end() - 1, headers.begin(), headers.end());
    std::vector<char*> argv;
    for (auto& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    if (posix_spawnp(&pid, "curl", nullptr, nullptr, argv.data(), environ) != 0)
        return std::nullopt;
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return std::nullopt;
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return std::make_pair(wall, seconds(usage.ru_utime) + seconds(usage.ru_stime));
}

} // namespace storage_bench
