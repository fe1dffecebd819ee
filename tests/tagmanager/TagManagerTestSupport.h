#pragma once
// Helpers shared by the tag manager's delivery tests: bounded real-time waits
// for work on other threads (virtual time stands still meanwhile), scratch
// directories, the pixel endpoint and the request records it writes.

#include "servers/ServerProcess.h"

#include "platform/foundation/JSON.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace tagtest {

// Polls until the condition holds, at most `seconds` of real time: a limit
// that only ends a test whose condition never comes, however loaded the machine.
inline bool waitUntil(const std::function<bool()>& condition, double seconds = 60.0) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

inline std::string scratchDirectory(const std::string& name) {
    const std::string path = std::filesystem::temp_directory_path().string() + "/tagmanager-" + name + "-" +
                             std::to_string(::getpid());
    std::filesystem::remove_all(path);
    std::filesystem::create_directories(path);
    return path;
}

inline std::string shell(const std::string& command) {
    std::string out;
    if (FILE* pipe = popen((command + " 2>&1").c_str(), "r")) {
        char buffer[512];
        while (size_t n = fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
        pclose(pipe);
    }
    return out;
}

inline std::string sqlite(const std::string& path, const std::string& sql) {
    return shell("sqlite3 '" + path + "' \"" + sql + "\"");
}

// The pixel endpoint, recording into its own directory.
class PixelServer {
public:
    PixelServer() : directory_(scratchDirectory("pixel")), process_("tagmanager/pixel_server.py", {directory_}) {}
    ~PixelServer() {
        std::error_code ignored;
        std::filesystem::remove_all(directory_, ignored);
    }

    std::string url(const std::string& pathAndQuery) const {
        return "http://127.0.0.1:" + std::to_string(process_.port()) + pathAndQuery;
    }
    // Answers for the next requests, one line each ("404", "302 location=/x", "200 delay=0.05").
    void script(const std::vector<std::string>& lines) const {
        std::ofstream out(directory_ + "/script");
        for (const auto& line : lines) out << line << "\n";
    }
    std::vector<platform::Value> requests() const {
        std::vector<platform::Value> out;
        std::ifstream in(directory_ + "/requests.jsonl");
        for (std::string line; std::getline(in, line);) out.push_back(platform::JSON::read(std::string_view(line)));
        return out;
    }
    std::vector<std::string> paths() const {
        std::vector<std::string> out;
        for (const auto& request : requests()) {
            const platform::Value pathValue = request.get(platform::Value("path"));
            const platform::Value queryValue = request.get(platform::Value("query"));
            const std::string path = *pathValue.asString();
            const std::string query = *queryValue.asString();
            out.push_back(query.empty() ? path : path + "?" + query);
        }
        return out;
    }
    bool sawOverlap() const { return std::filesystem::exists(directory_ + "/overlap"); }

private:
    std::string directory_;
    testing_support::ServerProcess process_;
};

} // namespace tagtest
