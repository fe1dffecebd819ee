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

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace platform {

class ObjectContext;

class ObjectID : public Object {
public:
    // The store and entity an identifier names, held once and shared by the
    // identifiers and objects a context makes for one entity (with the model:
    // an object's entity description lives as long as the object).
    struct Names {
        std::string storeIdentifier;
        std::string entityName;
    };

    ObjectID(std::string storeIdentifier, std::string entityName, int64_t primaryKey)
        : names_(std::make_shared<const Names>(Names{std::move(storeIdentifier), std::move(entityName)})),
          primaryKey_(primaryKey) {}
    ObjectID(std::shared_ptr<const Names> names, int64_t primaryKey)
        : names_(std::move(names)), primaryKey_(primaryKey) {}

    const std::string& storeIdentifier() const { return names_->storeIdentifier; }
    const std::string& entityName() const { return names_->entityName; }
    int64_t primaryKey() const { return primaryKey_; }

    // "x-store://<store identifier>/<Entity>/p<primary key>".
    std::string description() const override;
    bool isEqual(const Object& other) const override;

private:
    std::shared_ptr<const Names> names_;
    int64_t primaryKey_;
};

using ObjectIDPtr = std::shared_ptr<ObjectID>;

class ManagedObject : public Object {
public:
    const EntityDescription& entity() const { return *entity_; }
    // Made when first asked for: an object whose identifier nobody asks for carries none.
    const ObjectIDPtr& objectID() const;
    // Null once the object was deleted and saved, rolled back out of
    // existence, or its context is gone.
    std::shared_ptr<ObjectContext> context() const;

    Value valueForKey(const std::string& key) const;
    // Keeps the value given (a value moved in is not copied).
    void setValueForKey(Value value, const std::string& key);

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

    // Made by ObjectContext only (ObjectContext::makeObject): the object and
    // its values are one heap block, the values laid out after the object in
    // the room `storage` points at once the block is allocated.
    ManagedObject(std::weak_ptr<ObjectContext> context, const EntityDescription& entity,
                  std::shared_ptr<const ObjectID::Names> names, int64_t primaryKey, std::byte* const* storage);
    ~ManagedObject() override;
    ManagedObject(const ManagedObject&) = delete;
    ManagedObject& operator=(const ManagedObject&) = delete;

    // The bytes of values an object of the entity carries after itself.
    static size_t storageSize(const EntityDescription& entity);

private:
    friend class ObjectContext;

    std::weak_ptr<ObjectContext> context_;
    const EntityDescription* entity_;
    std::shared_ptr<const ObjectID::Names> names_;
    int64_t primaryKey_;
    // Made once, by whichever thread asks first (objects are read on other threads).
    mutable std::once_flag idOnce_;
    mutable ObjectIDPtr id_;
    // Where the object's values lie, in its own block (see storageSize): one
    // value per attribute; then per relationship the destination's primary
    // key (0 for none) of a to-one, the members' keys of a to-many once
    // loaded, and whether those changed.
    using Members = std::optional<std::vector<int64_t>>;
    std::span<Value> attributes() const {
        return {reinterpret_cast<Value*>(room_), entity_->attributes.size()};
    }
    std::span<int64_t> toOne() const {
        return {reinterpret_cast<int64_t*>(room_ + entity_->attributes.size() * sizeof(Value)),
                entity_->relationships.size()};
    }
    std::span<Members> toMany() const {
        return {reinterpret_cast<Members*>(room_ + entity_->attributes.size() * sizeof(Value) +
                                           entity_->relationships.size() * sizeof(int64_t)),
                entity_->relationships.size()};
    }
    std::span<bool> toManyDirty() const {
        return {reinterpret_cast<bool*>(room_ + entity_->attributes.size() * sizeof(Value) +
                                        entity_->relationships.size() * (sizeof(int64_t) + sizeof(Members))),
                entity_->relationships.size()};
    }
    std::byte* room_;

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
