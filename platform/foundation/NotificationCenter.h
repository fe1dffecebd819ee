#pragma once
// Named notifications posted synchronously to observers on the posting
// thread. Observers are chosen by name (empty: every name) and by sender
// (null: any sender, compared by identity). Adding or removing observers,
// from any thread and from inside an observer, is safe: a post calls the
// observers registered when it began, skipping any removed meanwhile.

#include "platform/foundation/Mutex.h"
#include "platform/foundation/Object.h"
#include "platform/foundation/Value.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace platform {

struct Notification {
    std::string name;
    ObjectPtr object; // the sender, may be null
    Value userInfo;   // a dictionary or nil
};

class NotificationCenter {
public:
    using Observer = std::function<void(const Notification&)>;
    // Runs a delivery somewhere else (a queue); the observer runs inside it.
    using Executor = std::function<void(std::function<void()>)>;
    using Token = uint64_t;

    static NotificationCenter& defaultCenter();

    // `owner` tags the registration so that removeObserver(owner) can drop
    // every registration an object made; it may be null.
    Token addObserver(const void* owner, std::string name, ObjectPtr object, Observer observer,
                      Executor executor = nullptr);
    Token addObserver(std::string name, ObjectPtr object, Observer observer, Executor executor = nullptr) {
        return addObserver(nullptr, std::move(name), std::move(object), std::move(observer),
                           std::move(executor));
    }

    void removeObserver(Token token);
    // Every registration of the owner, or only those for the name (and sender) given.
    void removeObserver(const void* owner, const std::string& name = {}, const ObjectPtr& object = nullptr);

    void post(const Notification& notification) WT_EXCLUDES(lock_);
    void post(std::string name, ObjectPtr object = nullptr, Value userInfo = {}) WT_EXCLUDES(lock_);

private:
    struct Registration;
    platform::Mutex lock_;
    std::vector<std::shared_ptr<Registration>> registrations_ WT_GUARDED_BY(lock_);
    Token nextToken_ WT_GUARDED_BY(lock_) = 1;
};

} // namespace platform
