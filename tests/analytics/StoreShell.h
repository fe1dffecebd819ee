#pragma once
// The sqlite3 shell as an independent reader of the SDK's database files, and
// as another connection holding a file locked.

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

// The shell's output for one statement (its lines joined by "\n", without the last line break).
inline std::string sqliteShell(const std::string& file, const std::string& sql) {
    const std::string command = "sqlite3 '" + file + "' \"" + sql + "\" 2>&1";
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
        ::pclose(pipe);
    }
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

// A shell that holds an exclusive lock on the file until destroyed.
class ShellLock {
public:
    explicit ShellLock(const std::string& file) : flag_(file + ".locked") {
        std::filesystem::remove(flag_);
        pipe_ = ::popen(("sqlite3 '" + file + "' > /dev/null 2>&1").c_str(), "w");
        std::fprintf(pipe_, "BEGIN EXCLUSIVE;\n.once '%s'\nSELECT 1;\n",
                     flag_.c_str());
        std::fflush(pipe_);
        // Until the shell holds the lock; the limit only ends a test whose shell never starts.
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!std::filesystem::exists(flag_) && std::chrono::steady_clock::now() < limit)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ~ShellLock() {
        std::fprintf(pipe_, "ROLLBACK;\n.quit\n");
        ::pclose(pipe_);
        std::filesystem::remove(flag_);
    }
    bool held() const { return std::filesystem::exists(flag_); }

private:
    std::string flag_;
    FILE* pipe_ = nullptr;
};
