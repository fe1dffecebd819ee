/*
 * Keeps a map behind a private serial queue. Each operation submits its map access with sync and
 * waits for it, so reads can fill a local variable by reference and return it once the block has
 * run.
 */
#include "CLDCore/Utility/CLDSynchronizedMutableDictionary.h"

#include "platform/runloop/DispatchQueue.h"

using platform::Value;

CLDSynchronizedMutableDictionary::CLDSynchronizedMutableDictionary()
    : dispatchQueue_(
          platform::DispatchQueue::createSerial("com.walkietalkie.cloud.CLDSynchronizedMutableDictionary")) {}

Value CLDSynchronizedMutableDictionary::objectForKey(const Value& key) const {
    Value object;
    dispatchQueue_->sync([&] {
        auto found = dictionary_.find(key);
        if (found != dictionary_.end())
            object = found->second;
    });
    return object;
}

void CLDSynchronizedMutableDictionary::setObjectForKey(const Value& object, const Value& key) {
    // Checked before queueing, so an ignored call never waits. Setting nil does not remove an
    // existing entry; that takes removeObjectForKey.
    if (object.isNil() || key.isNil())
        return;
    dispatchQueue_->sync([&] { dictionary_.insert_or_assign(key, object); });
}

void CLDSynchronizedMutableDictionary::removeObjectForKey(const Value& key) {
    dispatchQueue_->sync([&] { dictionary_.erase(key); });
}

std::vector<Value> CLDSynchronizedMutableDictionary::allKeys() const {
    std::vector<Value> keys;
    // The keys are copied out, so a caller can loop over them and call back into this object while
    // other threads change the map.
    dispatchQueue_->sync([&] {
        keys.reserve(dictionary_.size());
        for (const auto& entry : dictionary_)
            keys.push_back(entry.first);
    });
    return keys;
}
