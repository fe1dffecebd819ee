/*
 * Collects log messages in memory as prefixed lines, in a list guarded by a mutex so that worker
 * threads may log while a test reads. LogRecording owns such a recorder and swaps it in as the
 * global logger for its own lifetime. Nested recordings must therefore end in reverse order, as
 * scopes do.
 */
#pragma once
// Records the tag manager's log lines ("error: text", "warning: text", ...)
// while it is installed, and puts the previous logger back afterwards.

#include "TagManager/Util/TAGLog.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class RecordingLogger : public TAGLogger {
public:
    void error(const std::string& message) override { add("error: " + message); }
    void warning(const std::string& message) override { add("warning: " + message); }
    void info(const std::string& message) override { add("info: " + message); }
    void debug(const std::string& message) override { add("debug: " + message); }
    void verbose(const std::string& message) override { add("verbose: " + message); }
    // The level is stored and reported but filters nothing: at level 4 a warning is still
    // recorded.
    void setLogLevel(int level) override { level_ = level; }
    int logLevel() const override { return level_; }

    // Returns a copy made under the lock, so the caller can walk it while others log.
    std::vector<std::string> lines() const {
        std::lock_guard guard(lock_);
        return lines_;
    }
    // Matches a whole line, prefix included, not part of one.
    bool contains(const std::string& line) const {
        auto all = lines();
        return std::find(all.begin(), all.end(), line) != all.end();
    }
    void clear() {
        std::lock_guard guard(lock_);
        lines_.clear();
    }

private:
    void add(std::string line) {
        std::lock_guard guard(lock_);
        lines_.push_back(std::move(line));
    }
    mutable std::mutex lock_;
    std::vector<std::string> lines_;
    int level_ = kTAGLogLevelVerbose;
};

class LogRecording {
public:
    LogRecording() : previous_(TAGLog::logger()) { TAGLog::setLogger(logger_); }
    ~LogRecording() { TAGLog::setLogger(previous_); }
    LogRecording(const LogRecording&) = delete;
    LogRecording& operator=(const LogRecording&) = delete;

    RecordingLogger& operator*() const { return *logger_; }
    RecordingLogger* operator->() const { return logger_.get(); }

private:
    std::shared_ptr<RecordingLogger> logger_ = std::make_shared<RecordingLogger>();
    // Read before the constructor body installs the recorder.
    std::shared_ptr<TAGLogger> previous_;
};
