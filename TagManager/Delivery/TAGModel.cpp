/*
 * Builds the object models for stored hits and opens the file that holds them. Both model versions
 * come from one attribute list, which is cut to a length, described as a Value and then built into
 * a model. Opening a context tries the file with the current model first, then falls back
 * according to the kind of failure: a store in memory, a fresh file, or null. The fetch requests
 * are only filled in here and touch no store.
 */
#include "TagManager/Delivery/TAGModel.h"

#include "TagManager/Util/TAGLog.h"

#include "platform/store/ObjectContext.h"
#include "platform/store/PersistentStore.h"
#include "platform/store/StoreError.h"

using platform::AttributeType;
using platform::Value;

namespace {

// The current version's attributes; the previous version lacks the last.
const std::vector<platform::AttributeDescription>& hitAttributes() {
    // Allocated once and never freed, so references to the list stay valid until the process ends.
    // The order matters: the previous version is taken as a prefix, so a new attribute belongs at
    // the end.
    static const auto* attributes = new std::vector<platform::AttributeDescription>{
        {.name = "dispatchURL", .type = AttributeType::String, .indexed = true, .optional = false},
        {.name = "timestamp", .type = AttributeType::Date, .indexed = true, .optional = false},
        {.name = "dispatchTime", .type = AttributeType::Date, .indexed = true, .optional = true},
        {.name = "retryCount", .type = AttributeType::Integer16, .indexed = false, .optional = true},
        {.name = "lastDispatchTime", .type = AttributeType::Date, .indexed = true, .optional = true},
    };
    return *attributes;
}

// Takes the first attributeCount entries, 5 for the current version and 4 for the previous one.
// The count must not exceed the list's size, or the iterator range would run past its end.
Value describe(size_t attributeCount) {
    const auto& attributes = hitAttributes();
    return platform::ObjectModel::describe({{.name = "TAGHit",
                                             .managedObjectClassName = "TAGHit",
                                             .attributes = {attributes.begin(), attributes.begin() + attributeCount}}});
}

// A failure is logged here and returned as null, so callers need only test the pointer.
platform::ObjectModelPtr build(const Value& description) {
    platform::ErrorPtr error;
    platform::ObjectModelPtr model = platform::ObjectModel::withDescription(description, &error);
    if (!model) TAGLog::error("Cannot build the hit model: " + (error ? error->description() : std::string()));
    return model;
}

} // namespace

Value TAGModel::modelDescription() { return describe(hitAttributes().size()); }

// The length follows the list: adding a sixth attribute would make this the five-attribute
// version, and the four-attribute one would no longer be described.
Value TAGModel::previousModelDescription() { return describe(hitAttributes().size() - 1); }

platform::ObjectModelPtr TAGModel::model() { return build(modelDescription()); }

platform::ObjectModelPtr TAGModel::previousModel() { return build(previousModelDescription()); }

std::shared_ptr<platform::ObjectContext> TAGModel::contextWithPath(const std::string& path) {
    if (path.empty()) return nullptr;
    platform::ObjectModelPtr current = model();
    if (!current) return nullptr;
    platform::ErrorPtr error;
    platform::PersistentStorePtr store = platform::PersistentStore::open(path, current, &error);
    // Only InUse leads to the store in memory. When that open succeeds, store is set and the block
    // below, which may delete the file, is skipped.
    if (!store && platform::storeFailureOf(error) == platform::StoreFailure::InUse) {
        // Another process (the application started twice with one home) owns the file and sends its
        // hits: this process keeps its own in a store in memory, sent from there while it runs.
        TAGLog::warning(error->localizedDescription() + ": this process keeps its hits in memory");
        platform::StoreOptions inMemory;
        inMemory.singleOwner = false;
        // Cleared so that the message below can only report this second attempt.
        error.reset();
        store = platform::PersistentStore::open(":memory:", current, &error, inMemory);
        if (!store) {
            TAGLog::error("Cannot make a hit store in memory: " + (error ? error->description() : std::string()));
            return nullptr;
        }
    }
    if (!store) {
        const platform::StoreFailure failure = platform::storeFailureOf(error);
        // Starting over loses the hits in the file, so it is limited to these two failures. For
        // the others the file stays and the caller gets null.
        const bool startOver =
            failure == platform::StoreFailure::Corrupt || failure == platform::StoreFailure::IncompatibleModel;
        TAGLog::warning("Cannot open the hit store " + path + ": " + (error ? error->description() : std::string()) +
                        (startOver ? "; making a new one" : ""));
        if (!startOver) return nullptr;
        // The old files must go before the second open, which would otherwise meet the same
        // content. There is one retry; if it fails too, the result is null.
        platform::PersistentStore::removeStoreFiles(path);
        error.reset();
        store = platform::PersistentStore::open(path, current, &error);
        if (!store) {
            TAGLog::error("Cannot create the hit store " + path + ": " + (error ? error->description() : std::string()));
            return nullptr;
        }
    }
    return platform::ObjectContext::make(store);
}

platform::FetchRequest TAGModel::requestHitsWithLimit(uint32_t limit) {
    platform::FetchRequest request;
    request.entityName = "TAGHit";
    request.sortDescriptors = {{"timestamp", true}};
    request.fetchLimit = limit;
    return request;
}

// Sorting and limit come from the other overload. With a cutoff of 1000, hits last tried at 940 or
// 1000 match and one tried at 1001 does not; the nil test lets in hits that have no attempt
// recorded.
platform::FetchRequest TAGModel::requestHitsWithLimit(uint32_t limit, platform::Date lastDispatchedBefore) {
    platform::FetchRequest request = requestHitsWithLimit(limit);
    request.predicate = platform::Predicate::any(
        {platform::Predicate::isNil("lastDispatchTime"),
         platform::Predicate::compare("lastDispatchTime", platform::Predicate::Operator::LessOrEqual,
                                      Value(lastDispatchedBefore))});
    return request;
}
