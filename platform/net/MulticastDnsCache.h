#pragma once
// The records a multicast DNS responder has heard from other hosts, indexed
// so that what the responder does for each record it hears costs a few tree
// steps instead of a pass over the whole cache (which made filling a cache of
// a few thousand records quadratic): by the record itself (name, type, class
// and data), by name and type (in the order the records came in), by expiry
// time, by refresh time, and in eviction order. A record's rank changes one
// record at a time, so that what changes when a browse or resolve starts or
// stops costs the records it concerns, never the cache.
//
// Eviction goes by host: the records are grouped by the address that
// brought them, and room is made from the host holding the most records
// (ties: the one whose oldest record came first), its records nothing asks
// for first, then those asked for least, each rank oldest first. A host
// never pushes out a record of one holding as many records as itself or
// fewer: it gives up its own, or stays out. So a host announcing thousands
// of records fills the cache with its own, and the few records of each other
// host stay (a friend's pointer, service and address, ready when it is
// resolved).
//
// The indexes are ordered trees keyed by the records' own bytes, not hash
// tables: a host choosing names and data cannot make a lookup slow by making
// them collide.
//
// The cache holds and orders; what to keep, when to make room and what to
// tell browses is the responder's to decide.

#include "platform/net/DnsMessage.h"

#include <array>
#include <climits>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace platform::mdns {

class RecordCache {
public:
    using Id = uint64_t; // grows in the order records came in

    // Refresh queries go out at 80, 85, 90 and 95% of a record's TTL.
    static constexpr int kRefreshSteps = 4;

    struct Entry {
        dns::ResourceRecord rr; // its TTL as kept
        int64_t receivedAt = 0;
        int64_t expiresAt = 0;
        int refreshStep = 0; // refresh points already passed
        int rank = 0;        // how much something in progress asks for it: the lowest go first
        // The source address of the packet that first brought it (heard
        // again from elsewhere, it keeps this one).
        std::array<uint8_t, 4> announcer{};
        int64_t refreshAt() const;
    };

    // A name's key: equal for names that compare equal (letters in any case).
    static std::string nameKey(const dns::Name& name);

    size_t size() const { return entries_.size(); }
    const Entry& at(Id id) const { return entries_.at(id).entry; }
    // The entry holding the same record (name, type, class and data; TTL and cache-flush aside).
    std::optional<Id> find(const dns::ResourceRecord& rr) const;
    // The records of this name, type and class, in the order they came in.
    const std::set<Id>& named(const dns::Name& name, uint16_t type, uint16_t klass = dns::kClassIN) const;

    // Adds a record the cache does not hold yet, heard from `announcer`; its TTL is kept as given.
    Id insert(dns::ResourceRecord rr, int64_t now, int rank, std::array<uint8_t, 4> announcer);
    dns::ResourceRecord erase(Id id);
    // The record was heard again: its TTL, lifetime and refresh points start over.
    void heardAgain(Id id, uint32_t ttl, int64_t now);
    // The record lives until `deadline` at the latest.
    void expireBy(Id id, int64_t deadline);
    // The cache-flush rule: the records of `rr`'s name, type and class heard
    // before `heardBefore`, but for `except`, live until `deadline` at the
    // latest. Each record is visited once however many flushes follow, as long
    // as `heardBefore` does not go back in time.
    void flush(const dns::ResourceRecord& rr, std::optional<Id> except, int64_t heardBefore,
               int64_t deadline);
    // Removes the records whose time is up; returns them in the order they came in.
    std::vector<dns::ResourceRecord> removeExpired(int64_t now);
    // The records with a refresh point due at `now`, in the order they came in.
    std::vector<Id> refreshDue(int64_t now) const;
    // Steps past every refresh point due at `now`.
    void passRefreshPoints(Id id, int64_t now);
    // The earliest expiry or refresh point.
    std::optional<int64_t> nextDeadline() const;

    // The record to forget to make room for one of rank `rank` heard from
    // `announcer` (see above); nullopt when it must stay out.
    std::optional<Id> evictionFor(int rank, std::array<uint8_t, 4> announcer) const;
    // How many records the cache holds that `announcer` brought.
    size_t heldBy(std::array<uint8_t, 4> announcer) const;
    // Gives a record a new rank.
    void rank(Id id, int rank);
    // How many times a record was given a rank since the cache was made: the
    // cost of following what browses and resolves ask for.
    uint64_t rankings() const { return rankings_; }

private:
    using TimeKey = std::pair<int64_t, Id>;
    struct Slot {
        Entry entry;
        std::string recordKey;
        std::string bucketKey; // name, type and class
    };
    // The records of one name, type and class.
    struct Bucket {
        std::set<Id> ids;
        std::set<TimeKey> byReceived;
        // Every record heard before this has had the cache-flush rule applied.
        int64_t flushedBefore = INT64_MIN;
    };
    using Announcer = uint32_t;
    // The records one host brought, by rank and within it by arrival.
    struct Holding {
        size_t count = 0;
        std::map<int, std::set<TimeKey>> byRank;
    };
    // A host among those holding records of one rank: most records first,
    // then the one whose oldest record of that rank came first.
    using HolderKey = std::tuple<int64_t, int64_t, Announcer>; // -count, oldest received, host

    static Announcer announcerKey(const std::array<uint8_t, 4>& a);
    static HolderKey holderKey(Announcer announcer, const Holding& holding, const std::set<TimeKey>& ofRank);
    // Runs `change` on the entry with its time keys taken out of the indexes, and puts them back.
    void rekey(Id id, const std::function<void(Entry&)>& change);
    // Runs `change` on a host's records with the host taken out of holders_, and files it again.
    void changeHolding(Announcer announcer, const std::function<void(Holding&)>& change);
    void hold(Id id, const Entry& entry);
    void release(Id id, const Entry& entry);

    Id nextId_ = 1;
    std::map<Id, Slot> entries_;
    std::map<std::string, Id> byRecord_;
    std::map<std::string, Bucket> byName_;
    std::set<TimeKey> byExpiry_;
    std::set<TimeKey> byRefresh_; // only records with refresh points left
    std::map<Announcer, Holding> holdings_;
    std::map<int, std::set<HolderKey>> holders_; // by rank: the hosts holding records of it
    uint64_t rankings_ = 0;
};

} // namespace platform::mdns
