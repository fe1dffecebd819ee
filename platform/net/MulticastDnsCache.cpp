/*
 * Holds the records heard from other hosts in entries_ and keeps ordered indexes over them by
 * content, name, expiry, refresh time and announcing host. The indexes store copies of an entry's
 * times and rank, so a change must first take out the old keys: rekey does this for times, and
 * rank does it with release and hold. The caller passes in the current time and drives expiry,
 * refresh and eviction; nothing here runs by itself.
 */
#include "platform/net/MulticastDnsCache.h"

#include "platform/foundation/Clock.h"

#include <algorithm>
#include <type_traits>
#include <variant>

namespace platform::mdns {

using dns::Name;
using dns::ResourceRecord;

namespace {


// Writes the low 32 bits as four bytes, highest first, so 300 becomes 00 00 01 2C. The fixed width
// keeps neighbouring pieces of a key from running together.
void appendNumber(std::string& key, size_t number) {
    for (int shift = 24; shift >= 0; shift -= 8)
        key.push_back(char((number >> shift) & 0xFF));
}

// Every piece with its length in front, so that no two different names (or
// records) share a key; letters lower-cased, as names compare.
void appendName(std::string& key, const Name& name) {
    appendNumber(key, name.labels().size());
    for (const auto& label : name.labels()) {
        appendNumber(key, label.size());
        key += dns::asciiLower(label);
    }
}

std::string bucketKey(const Name& name, uint16_t type, uint16_t klass) {
    std::string key;
    appendName(key, name);
    appendNumber(key, type);
    appendNumber(key, klass);
    return key;
}

// Equal exactly when ResourceRecord::sameRecord holds.
std::string recordKey(const ResourceRecord& rr) {
    std::string key = bucketKey(rr.name, rr.type, rr.klass);
    // The variant index keeps equal bytes held as different kinds of data from matching.
    key.push_back(char(rr.data.index()));
    std::visit(
        [&](const auto& data) {
            using T = std::decay_t<decltype(data)>;
            if constexpr (std::is_same_v<T, dns::AData>) {
                key.append(reinterpret_cast<const char*>(data.address), sizeof data.address);
            } else if constexpr (std::is_same_v<T, dns::PtrData>) {
                appendName(key, data.target);
            } else if constexpr (std::is_same_v<T, dns::SrvData>) {
                appendNumber(key, data.priority);
                appendNumber(key, data.weight);
                appendNumber(key, data.port);
                appendName(key, data.target);
            } else if constexpr (std::is_same_v<T, dns::TxtData>) {
                for (const auto& text : data.strings) {
                    appendNumber(key, text.size());
                    key += text;
                }
            } else {
                key.append(data.bytes.begin(), data.bytes.end());
            }
        },
        rr.data);
    return key;
}

} // namespace

std::string RecordCache::nameKey(const Name& name) {
    std::string key;
    appendName(key, name);
    return key;
}

int64_t RecordCache::Entry::refreshAt() const {
    // A TTL of 120 seconds at step 1 gives 120 * 85 / 100, so 102 seconds after receipt.
    return receivedAt + int64_t(rr.ttl) * Clock::kNanosPerSecond * (80 + 5 * refreshStep) / 100;
}

std::optional<RecordCache::Id> RecordCache::find(const ResourceRecord& rr) const {
    const auto found = byRecord_.find(recordKey(rr));
    if (found == byRecord_.end())
        return std::nullopt;
    return found->second;
}

const std::set<RecordCache::Id>& RecordCache::named(const Name& name, uint16_t type, uint16_t klass) const {
    // The shared empty set stands in for a name without records. Any other result refers into the
    // index and dies with the bucket's last record, so copy the ids before erasing in a loop.
    static const std::set<Id> none;
    const auto found = byName_.find(bucketKey(name, type, klass));
    return found == byName_.end() ? none : found->second.ids;
}

RecordCache::Id RecordCache::insert(ResourceRecord rr, int64_t now, int rank, std::array<uint8_t, 4> announcer) {
    const Id id = nextId_++;
    Slot slot{Entry{std::move(rr), now, 0, 0, rank, announcer}, {}, {}};
    Entry& entry = slot.entry;
    entry.expiresAt = now + int64_t(entry.rr.ttl) * Clock::kNanosPerSecond;
    slot.recordKey = recordKey(entry.rr);
    slot.bucketKey = bucketKey(entry.rr.name, entry.rr.type, entry.rr.klass);
    // emplace leaves an existing key alone, so find must come up empty before a record is
    // inserted; otherwise the new id could not be found by content.
    byRecord_.emplace(slot.recordKey, id);
    Bucket& bucket = byName_[slot.bucketKey];
    bucket.ids.insert(id);
    bucket.byReceived.emplace(now, id);
    byExpiry_.emplace(entry.expiresAt, id);
    byRefresh_.emplace(entry.refreshAt(), id);
    // entry refers into slot, so this must come before slot is moved away.
    hold(id, entry);
    entries_.emplace(id, std::move(slot));
    return id;
}

ResourceRecord RecordCache::erase(Id id) {
    auto found = entries_.find(id);
    Slot& slot = found->second;
    const Entry& entry = slot.entry;
    byRecord_.erase(slot.recordKey);
    auto bucket = byName_.find(slot.bucketKey);
    bucket->second.ids.erase(id);
    bucket->second.byReceived.erase({entry.receivedAt, id});
    // Dropping an empty bucket also drops its flushedBefore, so later records of this name start
    // again from INT64_MIN.
    if (bucket->second.ids.empty())
        byName_.erase(bucket);
    byExpiry_.erase({entry.expiresAt, id});
    if (entry.refreshStep < kRefreshSteps)
        byRefresh_.erase({entry.refreshAt(), id});
    release(id, entry);
    ResourceRecord rr = std::move(slot.entry.rr);
    entries_.erase(found);
    return rr;
}

// The old keys are computed from the entry, so they must be erased before change runs. change may
// alter times, TTL and refresh step, but not the name, type, class, data or rank, whose indexes
// are not all refiled here.
void RecordCache::rekey(Id id, const std::function<void(Entry&)>& change) {
    Slot& slot = entries_.at(id);
    Entry& entry = slot.entry;
    auto& byReceived = byName_.at(slot.bucketKey).byReceived;
    byReceived.erase({entry.receivedAt, id});
    byExpiry_.erase({entry.expiresAt, id});
    if (entry.refreshStep < kRefreshSteps)
        byRefresh_.erase({entry.refreshAt(), id});
    release(id, entry);
    change(entry);
    byReceived.emplace(entry.receivedAt, id);
    byExpiry_.emplace(entry.expiresAt, id);
    if (entry.refreshStep < kRefreshSteps)
        byRefresh_.emplace(entry.refreshAt(), id);
    hold(id, entry);
}

// The id stays, so the record keeps its place in named, but the new receivedAt makes it the
// youngest of its rank for eviction.
void RecordCache::heardAgain(Id id, uint32_t ttl, int64_t now) {
    rekey(id, [&](Entry& entry) {
        entry.rr.ttl = ttl;
        entry.receivedAt = now;
        entry.expiresAt = now + int64_t(ttl) * Clock::kNanosPerSecond;
        entry.refreshStep = 0;
    });
}

// Only ever shortens a lifetime. The refresh points stay put, as they follow from the TTL and
// receivedAt.
void RecordCache::expireBy(Id id, int64_t deadline) {
    if (entries_.at(id).entry.expiresAt <= deadline)
        return;
    rekey(id, [&](Entry& entry) { entry.expiresAt = deadline; });
}

void RecordCache::flush(const ResourceRecord& rr, std::optional<Id> except, int64_t heardBefore,
                        int64_t deadline) {
    const auto found = byName_.find(bucketKey(rr.name, rr.type, rr.klass));
    if (found == byName_.end())
        return;
    Bucket& bucket = found->second;
    // What was heard before the last flush's limit was flushed then (a record
    // heard again since counts as heard then), so the walk starts there.
    std::vector<Id> due;
    // Ids start at 1, so a pair with id 0 sorts ahead of all records received at that instant.
    // With flushedBefore 10 and heardBefore 20 the walk covers times 10 to 19, and the next one
    // starts at 20.
    for (auto it = bucket.byReceived.lower_bound({bucket.flushedBefore, 0});
         it != bucket.byReceived.end() && it->first < heardBefore; ++it) {
        if (it->second != except)
            due.push_back(it->second);
    }
    bucket.flushedBefore = std::max(bucket.flushedBefore, heardBefore);
    // expireBy takes keys out of byReceived and puts them back, so it must wait until the walk
    // over that set is done.
    for (const Id id : due)
        expireBy(id, deadline);
}

std::vector<ResourceRecord> RecordCache::removeExpired(int64_t now) {
    std::vector<Id> due;
    for (auto it = byExpiry_.begin(); it != byExpiry_.end() && it->first <= now; ++it)
        due.push_back(it->second);
    // The walk yields expiry order; sorting by id restores the order of arrival.
    std::sort(due.begin(), due.end());
    std::vector<ResourceRecord> removed;
    removed.reserve(due.size());
    for (const Id id : due)
        removed.push_back(erase(id));
    return removed;
}

std::vector<RecordCache::Id> RecordCache::refreshDue(int64_t now) const {
    std::vector<Id> due;
    for (auto it = byRefresh_.begin(); it != byRefresh_.end() && it->first <= now; ++it)
        due.push_back(it->second);
    std::sort(due.begin(), due.end());
    return due;
}

void RecordCache::passRefreshPoints(Id id, int64_t now) {
    rekey(id, [&](Entry& entry) {
        // A late call may pass several points: with a TTL of 100 seconds, 91 seconds after
        // receipt, step 0 becomes step 3. At kRefreshSteps, rekey leaves the record out of
        // byRefresh_.
        while (entry.refreshStep < kRefreshSteps && entry.refreshAt() <= now)
            ++entry.refreshStep;
    });
}

std::optional<int64_t> RecordCache::nextDeadline() const {
    std::optional<int64_t> next;
    if (!byExpiry_.empty())
        next = byExpiry_.begin()->first;
    // Either can come first, since expireBy may set an expiry ahead of the next refresh point.
    if (!byRefresh_.empty() && (!next || byRefresh_.begin()->first < *next))
        next = byRefresh_.begin()->first;
    return next;
}

RecordCache::Announcer RecordCache::announcerKey(const std::array<uint8_t, 4>& a) {
    return Announcer(a[0]) << 24 | Announcer(a[1]) << 16 | Announcer(a[2]) << 8 | Announcer(a[3]);
}

RecordCache::HolderKey RecordCache::holderKey(Announcer announcer, const Holding& holding, const std::set<TimeKey>& ofRank) {
    // The negated count puts the largest holder first, -5 ahead of -2. ofRank must not be empty.
    return {-int64_t(holding.count), ofRank.begin()->first, announcer};
}

void RecordCache::changeHolding(Announcer announcer, const std::function<void(Holding&)>& change) {
    Holding& holding = holdings_[announcer];
    // The count is part of the host's key under each of its ranks, so one record more or less
    // means refiling all of them.
    for (const auto& [rank, records] : holding.byRank) holders_[rank].erase(holderKey(announcer, holding, records));
    change(holding);
    // Empty ranks must go before holderKey and evictionFor read the first element of each set.
    std::erase_if(holding.byRank, [](const auto& rank) { return rank.second.empty(); });
    if (holding.count == 0) {
        holdings_.erase(announcer);
        return;
    }
    for (const auto& [rank, records] : holding.byRank) holders_[rank].insert(holderKey(announcer, holding, records));
}

void RecordCache::hold(Id id, const Entry& entry) {
    changeHolding(announcerKey(entry.announcer), [&](Holding& holding) {
        ++holding.count;
        holding.byRank[entry.rank].emplace(entry.receivedAt, id);
    });
}

void RecordCache::release(Id id, const Entry& entry) {
    changeHolding(announcerKey(entry.announcer), [&](Holding& holding) {
        --holding.count;
        holding.byRank[entry.rank].erase({entry.receivedAt, id});
    });
}

size_t RecordCache::heldBy(std::array<uint8_t, 4> announcer) const {
    const auto found = holdings_.find(announcerKey(announcer));
    return found == holdings_.end() ? 0 : found->second.count;
}

std::optional<RecordCache::Id> RecordCache::evictionFor(int rank, std::array<uint8_t, 4> announcer) const {
    // The host holding the most records among those holding one of this rank or lower.
    const HolderKey* most = nullptr;
    for (auto it = holders_.begin(); it != holders_.end() && it->first <= rank; ++it) {
        // A rank's set in holders_ can be left empty, hence the check before looking at its first
        // key.
        if (!it->second.empty() && (!most || *it->second.begin() < *most)) most = &*it->second.begin();
    }
    if (!most) return std::nullopt;
    // One holding no more than the newcomer's host keeps its records: that host gives up its own, if it can.
    Announcer giving = std::get<2>(*most);
    // If the largest holder has 5 records, a newcomer's host with 5 must give up its own, while
    // one with 2 takes the place of a record of that holder.
    if (giving != announcerKey(announcer) && size_t(-std::get<0>(*most)) <= heldBy(announcer)) giving = announcerKey(announcer);
    const auto holding = holdings_.find(giving);
    // The first rank is the host's lowest; if even that is above the newcomer's, the newcomer
    // stays out.
    if (holding == holdings_.end() || holding->second.byRank.begin()->first > rank) return std::nullopt;
    return holding->second.byRank.begin()->second.begin()->second;
}

void RecordCache::rank(Id id, int rank) {
    ++rankings_;
    Entry& entry = entries_.at(id).entry;
    if (entry.rank == rank)
        return;
    // release looks the record up under entry.rank, so it must run before the rank changes.
    release(id, entry);
    entry.rank = rank;
    hold(id, entry);
}

} // namespace platform::mdns
