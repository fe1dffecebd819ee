#pragma once
// The objects a context has made of one entity's rows, by primary key, so
// that a row is one object however often it is fetched. Entries hold their
// objects weakly: an object nobody holds any more goes, and its entry stays
// until the row is saved again, deleted, or a sweep after a save finds it.
// Internal to platform/store.

#include <absl/container/flat_hash_map.h>

#include <cstddef>
#include <cstdint>
#include <memory>

namespace platform {

template <class Object> class ObjectRegistry {
public:
    std::shared_ptr<Object> find(int64_t primaryKey) const {
        const auto found = objects_.find(primaryKey);
        return found == objects_.end() ? nullptr : found->second.lock();
    }
    // The entry for the key, made empty when there is none: the caller reads
    // it (a lock) and fills it in when its object is gone.
    std::weak_ptr<Object>& entry(int64_t primaryKey) { return objects_[primaryKey]; }
    void erase(int64_t primaryKey) { objects_.erase(primaryKey); }

    // After a save: the entries of objects gone elsewhere go once they may
    // have become as many as the rest (the table has grown to twice the
    // entries the last sweep kept, and by kSweepSlack more), and the room of
    // a table left mostly empty (less than an eighth used, of more than
    // kKeptRoom places) goes with them.
    void settle() {
        if (objects_.size() >= 2 * keptAtSweep_ + kSweepSlack) {
            absl::erase_if(objects_, [](const auto& entry) { return entry.second.expired(); });
            keptAtSweep_ = objects_.size();
        }
        if (objects_.capacity() > kKeptRoom && objects_.size() * 8 < objects_.capacity())
            objects_.rehash(0);
    }

    size_t size() const { return objects_.size(); }
    size_t capacity() const { return objects_.capacity(); }

    static constexpr size_t kSweepSlack = 16;
    static constexpr size_t kKeptRoom = 64;

private:
    absl::flat_hash_map<int64_t, std::weak_ptr<Object>> objects_;
    size_t keptAtSweep_ = 0;
};

} // namespace platform
