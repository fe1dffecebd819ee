#pragma once
// The object model of the tag manager's hit queue: the entity "TAGHit"
// (dispatchURL, timestamp, dispatchTime, retryCount, lastDispatchTime) and its
// previous version without lastDispatchTime, the fetch requests the queue
// uses, and opening the store file.
//
// A file of the previous version is upgraded in place, in one transaction,
// when the store opens (the hits stay, lastDispatchTime is empty on each). A
// file that is damaged, no database, or a store of a model that cannot be
// upgraded is deleted and made anew; a file that is only busy, on a full disk
// or unreadable for the moment is left alone and the open fails.

#include "platform/foundation/Date.h"
#include "platform/foundation/Value.h"
#include "platform/store/ObjectModel.h"
#include "platform/store/Predicate.h"

#include <cstdint>
#include <memory>
#include <string>

namespace platform {
class ObjectContext;
}

class TAGModel {
public:
    static platform::Value modelDescription();
    static platform::Value previousModelDescription();
    static platform::ObjectModelPtr model();
    static platform::ObjectModelPtr previousModel();
    // A context over the store at the path, or null (logged) when it cannot be opened. A store
    // another process owns is left to it: the context is over a store in memory (said once).
    static std::shared_ptr<platform::ObjectContext> contextWithPath(const std::string& path);

    // Every hit, oldest stored first, at most `limit` (0: all).
    static platform::FetchRequest requestHitsWithLimit(uint32_t limit);
    // Hits never attempted, or last attempted at or before the date.
    static platform::FetchRequest requestHitsWithLimit(uint32_t limit, platform::Date lastDispatchedBefore);
};
