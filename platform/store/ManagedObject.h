#pragma once
// Objects of a store, and their identifiers.
//
// A ManagedObject belongs to one ObjectContext and holds the values of one
// row. Its values are read and written by key: attributes give and take
// Values of their type (see validateValue); a to-one relationship gives and
// takes the destination object (nil for none); a to-many relationship gives
// and takes an array of objects. Setting a relationship also updates its
// inverse on the other objects. Unknown keys and values of the wrong kind
// are misuse (platform::Exception); validate first when the value comes from
// elsewhere.
//
// An object's identifier is permanent from its insertion on: it names the
// same row after saves and in later processes.

#include "platform/foundation/Error.h"
#include "platform/foundation/Object.h"
#include "platform/foundation/Value.h"
#include "platform/store/ObjectModel.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {

class ObjectContext;

class ObjectID : public Object {
public:
    ObjectID(std::string storeIdentifier, std::string entityName, int64_t primaryKey)
        : storeIdentifier_(std::move(storeIdentifier)), entityName_(std::move(entityName)),
          primaryKey_(primaryKey) {}

    const std::string& storeIdentifier() const { return storeIdentifier_; }
    const std::string& entityName() const { return entityName_; }
    int64_t primaryKey() const { return primaryKey_; }

    // "x-store://<store identifier>/<Entity>/p<primary key>".
    std::string description() const override;
    bool isEqual(const Object& other) const override;

private:
    std::string storeIdentifier_;
    std::string entityName_;
    int64_t primaryKey_;
};

using ObjectIDPtr = std::shared_ptr<ObjectID>;

class ManagedObject : public Object {
public:
    const EntityDescription& entity() const { return *entity_; }
    const ObjectIDPtr& objectID() const { return id_; }
    // Null once the object was deleted and saved, rolled back out of
    // existence, or its context is gone.
    std::shared_ptr<ObjectContext> context() const;

    Value valueForKey(const std::string& key) const;
    void setValueForKey(const Value& value, const std::string& key);

    // Whether the value fits the key: attributes take nil or a value of their
    // type (integers: booleans, integers and whole reals within the width;
    // doubles: numbers; booleans: numbers; strings, dates, data: their kind;
    // transformable: anything its transformer encodes); relationships take
    // nil, objects of their destination in the same context, or (to-many)
    // arrays of those. The value may be normalised (null becomes nil, numbers
    // take the attribute's kind).
    bool validateValue(Value& value, const std::string& key, ErrorPtr* error = nullptr) const;
    // Every mandatory attribute and to-one relationship has a value.
    bool validateForInsert(ErrorPtr* error = nullptr) const;

    // Changes since the last save.
    bool isUpdated() const { return updated_ && !inserted_ && !deleted_; }
    bool isDeleted() const { return deleted_ || detached_; }
    bool hasChanges() const { return inserted_ || updated_ || deleted_; }

    // "<Entity: 0x...> (x-store://...) { key = value; ... }".
    std::string description() const override;

    // Made by ObjectContext only.
    ManagedObject(std::shared_ptr<ObjectContext> context, const EntityDescription& entity, ObjectIDPtr id);

private:
    friend class ObjectContext;

    std::weak_ptr<ObjectContext> context_;
    const EntityDescription* entity_;
    ObjectIDPtr id_;
    std::vector<Value> attributes_;
    // Per relationship: the destination's primary key (0 for none) of a
    // to-one; the members' keys of a to-many once loaded.
    std::vector<int64_t> toOne_;
    std::vector<std::optional<std::vector<int64_t>>> toMany_;
    std::vector<bool> toManyDirty_;

    bool inserted_ = false;
    bool updated_ = false;
    bool deleted_ = false;
    bool detached_ = false;
    bool changed_ = false;      // held in the context's list of changed objects
    bool pending_ = false;      // has changes not yet written into the open transaction
    bool rowExists_ = false;    // a row exists in the open transaction
    bool committedRow_ = false; // a row exists in the last committed state
};

using ManagedObjectPtr = std::shared_ptr<ManagedObject>;

} // namespace platform
