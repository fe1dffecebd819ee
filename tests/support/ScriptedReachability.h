#pragma once
// A reachability provider whose flags the test sets: install it with
// platform::Reachability::setProvider, change the flags quietly with set(),
// or announce() them as a network change to every listener.

#include "platform/http/Reachability.h"
#include "platform/runloop/Thread.h"

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

namespace testsupport {

class ScriptedReachability : public platform::ReachabilityProvider {
public:
    explicit ScriptedReachability(std::optional<uint32_t> flags = 0) : flags_(flags) {}

    std::optional<uint32_t> flags(const platform::ReachabilityTarget&) override {
        std::lock_guard lock(mutex_);
        if (platform::isMainThread())
            askedOnMain_ = true;
        return flags_;
    }
    int addChangeListener(std::function<void()> changed) override {
        std::lock_guard lock(mutex_);
        listeners_.emplace(++next_, std::move(changed));
        return next_;
    }
    void removeChangeListener(int token) override {
        std::lock_guard lock(mutex_);
        listeners_.erase(token);
    }

    // Nothing: the flags cannot be read.
    void set(std::optional<uint32_t> flags) {
        std::lock_guard lock(mutex_);
        flags_ = flags;
    }
    void announce(uint32_t flags) {
        std::vector<std::function<void()>> listeners;
        {
            std::lock_guard lock(mutex_);
            flags_ = flags;
            for (auto& [token, listener] : listeners_)
                listeners.push_back(listener);
        }
        for (auto& listener : listeners)
            listener();
    }
    size_t listenerCount() {
        std::lock_guard lock(mutex_);
        return listeners_.size();
    }
    bool askedOnMain() {
        std::lock_guard lock(mutex_);
        return askedOnMain_;
    }

private:
    std::mutex mutex_;
    std::optional<uint32_t> flags_;
    bool askedOnMain_ = false;
    std::map<int, std::function<void()>> listeners_;
    int next_ = 0;
};

} // namespace testsupport
