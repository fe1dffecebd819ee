/*
 * Delivers notifications to observers chosen by name and object. Registrations are shared pointers
 * in a list guarded by lock_; posting copies the matching ones under the lock and calls them after
 * releasing it, either directly on the posting thread or through the registration's executor.
 * Removal takes a registration off the list and also sets its removed flag, which is how copies
 * already taken learn of it.
 */
#include "platform/foundation/NotificationCenter.h"

#include <atomic>

namespace platform {

struct NotificationCenter::Registration {
    Token token;
    const void* owner;
    std::string name;
    const Object* object; // compared by identity only; never dereferenced
    Observer observer;
    Executor executor;
    // Atomic because post() and queued deliveries read it without holding lock_.
    std::atomic<bool> removed{false};
};

NotificationCenter& NotificationCenter::defaultCenter() {
    static NotificationCenter* center = new NotificationCenter; // lives for the whole process
    return *center;
}

NotificationCenter::Token NotificationCenter::addObserver(const void* owner, std::string name,
                                                          ObjectPtr object, Observer observer,
                                                          Executor executor) {
    // An empty observer is not registered, and the caller gets 0.
    if (!observer)
        return 0;
    auto registration = std::make_shared<Registration>();
    registration->owner = owner;
    registration->name = std::move(name);
    registration->object = object.get();
    registration->observer = std::move(observer);
    registration->executor = std::move(executor);
    platform::MutexLock guard(lock_);
    registration->token = nextToken_++;
    registrations_.push_back(registration);
    return registration->token;
}

void NotificationCenter::removeObserver(Token token) {
    platform::MutexLock guard(lock_);
    std::erase_if(registrations_, [&](const auto& registration) {
        if (registration->token != token)
            return false;
        registration->removed = true;
        return true;
    });
}

void NotificationCenter::removeObserver(const void* owner, const std::string& name, const ObjectPtr& object) {
    // A null owner matches nothing here, so registrations added without an owner are left in
    // place.
    if (!owner)
        return;
    platform::MutexLock guard(lock_);
    std::erase_if(registrations_, [&](const auto& registration) {
        // An empty name or null object matches anything: an owner with "" and null drops all its
        // registrations.
        const bool matches = registration->owner == owner && (name.empty() || registration->name == name) &&
                             (!object || registration->object == object.get());
        if (matches)
            registration->removed = true;
        return matches;
    });
}

void NotificationCenter::post(const Notification& notification) {
    // Calling from this copy lets an observer add, remove or post without deadlocking on lock_;
    // one added meanwhile misses this notification.
    std::vector<std::shared_ptr<Registration>> targets;
    {
        platform::MutexLock guard(lock_);
        for (const auto& registration : registrations_) {
            // Here the registration holds the wildcards: one tied to an object does not match a
            // post with a null object.
            if ((registration->name.empty() || registration->name == notification.name) &&
                (!registration->object || registration->object == notification.object.get())) {
                targets.push_back(registration);
            }
        }
    }
    for (const auto& registration : targets) {
        if (registration->removed)
            continue;
        if (registration->executor) {
            // The captured copies keep registration and notification alive until the executor runs
            // this, and the flag is checked again because removal may come in between.
            registration->executor([registration, notification] {
                if (!registration->removed)
                    registration->observer(notification);
            });
        } else {
            registration->observer(notification);
        }
    }
}

void NotificationCenter::post(std::string name, ObjectPtr object, Value userInfo) {
    post(Notification{std::move(name), std::move(object), std::move(userInfo)});
}

} // namespace platform
