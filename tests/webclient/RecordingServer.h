#pragma once
// tests/servers/recording_server.py on 127.0.0.1, recording each request's
// head and body into a temporary directory, and
// tests/servers/parse_multipart.py to read multipart bodies back. Starting
// Python is slow on a busy machine, so the suite shares one server and
// parses its bodies in batches.

#include "platform/foundation/Data.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/JSON.h"
#include "platform/http/HTTPHeaders.h"
#include "servers/ServerProcess.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

namespace testing_support {

// One request as the server received it.
struct RecordedRequest {
    std::string method;
    std::string target; // path and query as sent
    platform::HTTPHeaders headers;
    platform::Data body;  // de-chunked
    size_t wireBodyBytes = 0;

    std::string header(std::string_view name) const { return headers.value(name).value_or("<none>"); }
    std::string bodyText() const { return platform::stringFromData(body); }
};

class RecordingServer {
public:
    // One server for the whole test program (tests run one after another).
    static RecordingServer& shared() {
        static RecordingServer server;
        return server;
    }

    RecordingServer() {
        char pattern[] = "/tmp/wc-recording-XXXXXX";
        if (!mkdtemp(pattern)) throw std::runtime_error("mkdtemp");
        directory_ = pattern;
        process_ = std::make_unique<ServerProcess>("recording_server.py", std::vector<std::string>{directory_});
    }
    ~RecordingServer() {
        process_.reset();
        platform::FileManager::removeItem(directory_);
    }
    RecordingServer(const RecordingServer&) = delete;
    RecordingServer& operator=(const RecordingServer&) = delete;

    std::string base() const { return url("/"); }
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(process_->port()) + path; }

    // How many requests have been recorded so far.
    int count() const {
        int n = 0;
        while (platform::FileManager::fileExists(directory_ + "/" + std::to_string(n + 1) + ".head")) ++n;
        return n;
    }
    // Request n (from 1). The server records before it answers, so a request
    // whose answer has arrived is always there.
    RecordedRequest request(int n) const {
        const std::string base = directory_ + "/" + std::to_string(n);
        RecordedRequest recorded;
        const std::string head = platform::stringFromData(platform::FileManager::contents(base + ".head").value_or(platform::Data()));
        size_t lineEnd = head.find("\r\n");
        const std::string requestLine = head.substr(0, lineEnd);
        const size_t space = requestLine.find(' ');
        recorded.method = requestLine.substr(0, space);
        recorded.target = requestLine.substr(space + 1, requestLine.rfind(' ') - space - 1);
        for (size_t at = lineEnd + 2; at < head.size();) {
            const size_t end = head.find('\n', at);
            std::string line = head.substr(at, end == std::string::npos ? std::string::npos : end - at);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (const size_t colon = line.find(':'); colon != std::string::npos) {
                const size_t value = line.find_first_not_of(' ', colon + 1);
                recorded.headers.add(line.substr(0, colon), value == std::string::npos ? "" : line.substr(value));
            }
            if (end == std::string::npos) break;
            at = end + 1;
        }
        recorded.body = platform::FileManager::contents(base + ".body").value_or(platform::Data());
        recorded.wireBodyBytes = std::stoul(platform::stringFromData(platform::FileManager::contents(base + ".wire").value_or(platform::dataFromString("0"))));
        return recorded;
    }
    RecordedRequest last() const { return request(count()); }

private:
    std::string directory_;
    std::unique_ptr<ServerProcess> process_;
};

// Each body as Python's email parser reads it, given its Content-Type (see
// parse_multipart.py); one entry per body, in order.
inline std::vector<platform::Value> parseMultipart(const std::vector<std::pair<std::string, platform::Data>>& bodies) {
    std::vector<std::string> files;
    std::string command = "python3 '" + sourceDir() + "/tests/servers/parse_multipart.py'";
    for (const auto& [contentType, body] : bodies) {
        char pattern[] = "/tmp/wc-multipart-XXXXXX";
        const int fd = mkstemp(pattern);
        if (fd < 0) break;
        const bool written = ::write(fd, body.data(), body.size()) == static_cast<ssize_t>(body.size());
        close(fd);
        files.push_back(pattern);
        if (!written) break;
        command += " '" + contentType + "' '" + pattern + "'";
    }
    std::string output;
    if (files.size() == bodies.size()) {
        if (FILE* pipe = popen(command.c_str(), "r")) {
            char buffer[4096];
            size_t count;
            while ((count = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0) output.append(buffer, count);
            pclose(pipe);
        }
    }
    for (const auto& file : files) unlink(file.c_str());
    std::vector<platform::Value> parsed;
    if (const auto array = platform::JSON::read(output).asArray()) parsed = *array;
    parsed.resize(bodies.size());
    return parsed;
}

inline platform::Value parseMultipart(const std::string& contentType, const platform::Data& body) {
    return parseMultipart({{contentType, body}}).front();
}

} // namespace testing_support
