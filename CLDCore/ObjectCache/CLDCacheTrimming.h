#pragma once
// The eviction orders the memory and disk caches share. Each cache keeps the
// last-access date and the weight (cost or bytes) of every key; `total` reads
// the summed weight now and `remove` evicts one key with its callbacks, so a
// trim stops as soon as the cache is within its bound.

#include "platform/foundation/Date.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

// The keys in ascending order of their values (ties keep key order).
template <class Map>
std::vector<std::string> cacheKeysSortedBy(const Map& map) {
    std::vector<std::pair<typename Map::mapped_type, std::string>> entries;
    for (const auto& [key, value] : map)
        entries.emplace_back(value, key);
    std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::string> keys;
    for (auto& entry : entries)
        keys.push_back(std::move(entry.second));
    return keys;
}

// Heaviest first, until the total is within `limit`.
template <class Weights, class Total, class Remove>
void trimCacheHeaviestFirst(const Weights& weights, uint64_t limit, Total total, Remove remove) {
    if (total() <= limit)
        return;
    const auto keys = cacheKeysSortedBy(weights);
    for (auto key = keys.rbegin(); key != keys.rend() && total() > limit; ++key)
        remove(*key);
}

// Least recently used first, until the total is within `limit`.
template <class Total, class Remove>
void trimCacheOldestFirst(const std::map<std::string, platform::Date>& dates, uint64_t limit, Total total, Remove remove) {
    if (total() <= limit)
        return;
    for (const auto& key : cacheKeysSortedBy(dates)) {
        if (total() <= limit)
            break;
        remove(key);
    }
}

// Every key last used before `date`.
template <class Remove>
void trimCacheToDate(const std::map<std::string, platform::Date>& dates, platform::Date date, Remove remove) {
    for (const auto& key : cacheKeysSortedBy(dates)) {
        const auto found = dates.find(key);
        if (found == dates.end())
            continue;
        if (!(found->second < date))
            break;
        remove(key);
    }
}
