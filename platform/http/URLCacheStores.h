#pragma once
// The two stores of a URL cache: entries in memory, and entry files in a
// directory, each with its own capacity and least-recently-used order. Not
// thread-safe: the URL cache serialises calls. Internal to platform/http.

#include "platform/http/URLCacheEntry.h"

#include <cstdint>
#include <list>
#include <optional>
#include <string>
#include <unordered_map>

namespace platform::http_detail {

// Entry costs and usage, in a least-recently-used order (front: most recent).
class LRUIndex {
public:
    // Marks the name used; adds it with the size when new, else updates the size.
    void use(const std::string& name, int64_t size);
    bool contains(const std::string& name) const { return slots_.count(name) != 0; }
    void remove(const std::string& name);
    void clear();
    // The least recently used name; empty when there is none.
    std::string oldest() const { return order_.empty() ? std::string() : order_.back(); }
    int64_t usage() const { return usage_; }

private:
    struct Slot {
        int64_t size;
        std::list<std::string>::iterator position;
    };
    std::unordered_map<std::string, Slot> slots_;
    std::list<std::string> order_;
    int64_t usage_ = 0;
};

class URLCacheMemoryStore {
public:
    explicit URLCacheMemoryStore(int64_t capacity) : capacity_(capacity) {}

    // Whether an entry of that cost may be kept here at all (a tenth of the capacity at most).
    bool accepts(int64_t cost) const { return cost > 0 && cost <= capacity_ / 10; }
    const URLCacheEntry* find(const std::string& key);
    void put(URLCacheEntry entry);
    void remove(const std::string& key);
    void clear();
    int64_t capacity() const { return capacity_; }
    void setCapacity(int64_t capacity);
    int64_t usage() const { return index_.usage(); }

private:
    void shrink();

    int64_t capacity_;
    std::unordered_map<std::string, URLCacheEntry> entries_;
    LRUIndex index_;
};

class URLCacheDiskStore {
public:
    URLCacheDiskStore(std::string directory, int64_t capacity) : directory_(std::move(directory)), capacity_(capacity) {}
    ~URLCacheDiskStore();
    URLCacheDiskStore(const URLCacheDiskStore&) = delete;
    URLCacheDiskStore& operator=(const URLCacheDiskStore&) = delete;

    // Whether an entry file of that size may be kept here (a twentieth of the capacity at most).
    bool accepts(int64_t bytes) const { return bytes > 0 && bytes <= capacity_ / 20; }
    // The entry kept for the key; a file that is damaged, too large or for
    // another key is removed and reads as nothing.
    std::optional<URLCacheEntry> read(const std::string& key);
    void write(const URLCacheEntry& entry);
    void remove(const std::string& key);
    void clear();
    int64_t capacity() const { return capacity_; }
    void setCapacity(int64_t capacity);
    int64_t usage();

private:
    enum class State { Closed, Open, Unusable };
    uint64_t maxFileBytes() const { return kCacheFileHeaderBytes + kMaxCacheMetaBytes + static_cast<uint64_t>(capacity_ / 20); }
    bool open();
    void scan();
    void shrink();
    void unlinkEntry(const std::string& name);

    const std::string directory_;
    int64_t capacity_;
    State state_ = State::Closed;
    int directoryFd_ = -1;
    LRUIndex index_; // by file name
    uint64_t writes_ = 0;
};

} // namespace platform::http_detail
