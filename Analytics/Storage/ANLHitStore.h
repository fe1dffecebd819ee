#pragma once
// What the dispatcher needs of a hit store: hits added and saved, the oldest
// fetched, some or all deleted, and counted; plus the installation's
// identity properties. Changes count once saved; hits the disk does not take
// may be held in memory, fetched and deleted like the others.

#include "Analytics/Storage/ANLHitRecord.h"
#include "Analytics/Tracking/ANLIdentityStore.h"

#include "platform/foundation/Error.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

class ANLHitStore : public ANLIdentityStore {
public:
    // Records without a time are stored with the time of the call. The hits of
    // one call are written together (and saved together by the next save).
    virtual void addHits(const ANLHitRecords& hits) = 0;
    void addHit(ANLHitRecord hit) { addHits(ANLHitRecords{std::move(hit)}); }
    virtual bool save(platform::ErrorPtr* error) = 0;
    // The oldest hits first, at most `limit` (0: all); nothing on failure.
    virtual std::optional<ANLHitRecords> fetchHitsWithLimit(size_t limit, platform::ErrorPtr* error) = 0;
    virtual bool deleteHitsWithIds(const std::vector<platform::Value>& ids, platform::ErrorPtr* error) = 0;
    virtual bool deleteAllHits(platform::ErrorPtr* error) = 0;
    // The hits stored and still to be sent; -1 on failure.
    virtual int64_t hitCount(platform::ErrorPtr* error) = 0;
    // The hits still to be sent that the store could not write, held in memory.
    virtual int64_t heldHitCount() = 0;
    // The hits of the request out now (none: no request is out). Held hits
    // among them may have reached the collector: at the end of the process
    // they are not counted with the held hits that are lost.
    virtual void setHitsInFlight(const std::vector<platform::Value>& ids) = 0;
};
