#pragma once
// The path of a database pool's or queue's file, read and replaced from any
// thread: each reader gets the whole path of one moment.

#include "platform/foundation/Mutex.h"
#include <mutex>
#include <optional>
#include <string>

class CLDDatabasePath {
public:
    explicit CLDDatabasePath(std::optional<std::string> path) : path_(std::move(path)) {}

    std::optional<std::string> get() const {
        platform::MutexLock guard(lock_);
        return path_;
    }
    void set(std::optional<std::string> path) {
        platform::MutexLock guard(lock_);
        path_ = std::move(path);
    }
    // The path as the log lines show it ("(null)" for none).
    static std::string text(const std::optional<std::string>& path) { return path.value_or("(null)"); }

private:
    mutable platform::Mutex lock_;
    std::optional<std::string> path_ WT_GUARDED_BY(lock_);
};
