/*
 * Gives access by key to an object whose attributes and relationships are described at run time by
 * an EntityDescription. The values lie in one block of memory sized by storageSize, which the
 * constructor fills and the destructor clears. Attribute reads come straight from that block,
 * while relationship reads and all writes by key go through the owning ObjectContext, which is
 * held weakly and may be gone. A write is validated before the context sees it; required values
 * are checked separately, by validateForInsert.
 */
#include "platform/store/ManagedObject.h"

#include "platform/foundation/Exception.h"
#include "platform/store/ObjectContext.h"
#include "platform/store/StoreError.h"
#include "platform/store/StoreValues.h"

#include <cstdio>
#include <memory>

namespace platform {

namespace {

// Has to throw, never return: callers go on to use the index they looked up, and a -1 cast to
// size_t would be far out of range.
[[noreturn]] void unknownKey(const EntityDescription& entity, const std::string& key) {
    Exception::raise(kInvalidArgumentException, "the entity " + entity.name +
                                                    " is not key value coding-compliant for the key \"" +
                                                    key + "\"");
}

// The reason completes a sentence, as in "The value of Note.folder is not a list of objects". The
// result is always false, so that a validator can return the call directly; error may be null when
// the caller wants no details.
bool refuseRelationship(ErrorPtr* error, const EntityDescription& entity,
                        const RelationshipDescription& relationship, const std::string& why) {
    if (error) {
        *error = Error::make(
            kObjectStoreErrorDomain, kObjectStoreValidationValueError,
            Value::makeDictionary({{kLocalizedDescriptionKey,
                                    "The value of " + entity.name + "." + relationship.name + " " + why},
                                   {kObjectStoreValidationKeyErrorKey, relationship.name}}));
    }
    return false;
}

using Members = std::optional<std::vector<int64_t>>;

// The room after an object (see ManagedObject::toOne() and the others for
// where each part lies): no padding between the parts.
static_assert(sizeof(Value) % alignof(int64_t) == 0 && alignof(Members) <= alignof(int64_t) &&
              sizeof(Members) % alignof(int64_t) == 0);

} // namespace

std::string ObjectID::description() const {
    return "x-store://" + names_->storeIdentifier + "/" + names_->entityName + "/p" + std::to_string(primaryKey_);
}

// IDs that share one Names object are settled by the pointer comparison; the strings are compared
// only when the names were allocated separately. An object of another class is unequal.
bool ObjectID::isEqual(const Object& other) const {
    const auto* id = dynamic_cast<const ObjectID*>(&other);
    return id && id->primaryKey_ == primaryKey_ &&
           (id->names_ == names_ || (id->names_->entityName == names_->entityName &&
                                     id->names_->storeIdentifier == names_->storeIdentifier));
}

// Each relationship, to-one or to-many, takes a slot in all three relationship arrays, so one
// index works for each of them. With 3 attributes and 2 relationships the room is 3 Values, 2
// keys, 2 Members and 2 flags.
size_t ManagedObject::storageSize(const EntityDescription& entity) {
    return entity.attributes.size() * sizeof(Value) +
           entity.relationships.size() * (sizeof(int64_t) + sizeof(Members) + sizeof(bool));
}

// The room's address is read through a pointer when the constructor runs, so it must have been
// filled in by then. The room must hold storageSize(entity) bytes of raw, suitably aligned memory.
// The entity is kept as a plain pointer and must outlive the object.
ManagedObject::ManagedObject(std::weak_ptr<ObjectContext> context, const EntityDescription& entity,
                             std::shared_ptr<const ObjectID::Names> names, int64_t primaryKey,
                             std::byte* const* storage)
    : context_(std::move(context)), entity_(&entity), names_(std::move(names)), primaryKey_(primaryKey),
      room_(*storage) {
    static_assert(alignof(Value) <= alignof(std::max_align_t) && alignof(Members) <= alignof(std::max_align_t));
    // The memory holds no objects yet, so the elements are constructed in place; assigning to them
    // would treat stray bytes as live values. A to-one key of 0 stands for no object.
    std::uninitialized_value_construct(attributes().begin(), attributes().end());
    std::uninitialized_fill(toOne().begin(), toOne().end(), int64_t{0});
    std::uninitialized_value_construct(toMany().begin(), toMany().end());
    std::uninitialized_fill(toManyDirty().begin(), toManyDirty().end(), false);
}

// Only these two arrays have elements with destructors; the keys and the dirty flags are plain
// numbers and need none.
ManagedObject::~ManagedObject() {
    std::destroy(attributes().begin(), attributes().end());
    std::destroy(toMany().begin(), toMany().end());
}

// The ID is made on first request, and call_once lets concurrent first callers end up with the
// same one.
const ObjectIDPtr& ManagedObject::objectID() const {
    std::call_once(idOnce_, [this] { id_ = std::make_shared<ObjectID>(names_, primaryKey_); });
    return id_;
}

std::shared_ptr<ObjectContext> ManagedObject::context() const {
    return detached_ ? nullptr : context_.lock();
}

Value ManagedObject::valueForKey(const std::string& key) const {
    const int attribute = entity_->attributeIndex(key);
    if (attribute >= 0)
        return attributes()[static_cast<size_t>(attribute)];
    const int relationship = entity_->relationshipIndex(key);
    if (relationship < 0)
        unknownKey(*entity_, key);
    // Without a context a relationship reads as empty, an empty array for to-many and nil for
    // to-one, whereas attributes above stay readable.
    auto owner = context();
    if (!owner)
        return entity_->relationships[static_cast<size_t>(relationship)].toMany ? Value::makeArray()
                                                                                : Value();
    return owner->relationshipValue(*this, static_cast<size_t>(relationship));
}

void ManagedObject::setValueForKey(Value value, const std::string& key) {
    const int attribute = entity_->attributeIndex(key);
    const int relationship = attribute < 0 ? entity_->relationshipIndex(key) : -1;
    if (attribute < 0 && relationship < 0)
        unknownKey(*entity_, key);
    // Validation comes before anything is stored, so a refused value leaves the object as it was.
    // Whichever check refuses must fill in error, since it is dereferenced for the exception's
    // message.
    ErrorPtr error;
    const bool fits = attribute >= 0 ? normalizeAttributeValue(entity_->attributes[static_cast<size_t>(attribute)],
                                                               entity_->name, value, &error)
                                     : validateValue(value, key, &error);
    if (!fits)
        Exception::raise(kInvalidArgumentException, error->localizedDescription());
    auto owner = context();
    if (!owner)
        Exception::raise(kInternalInconsistencyException, "the " + entity_->name + " object " +
                                                              objectID()->description() +
                                                              " has no context any more");
    if (attribute >= 0)
        owner->setAttributeValue(*this, static_cast<size_t>(attribute), std::move(value));
    else
        owner->setRelationshipValue(*this, static_cast<size_t>(relationship), value);
}

bool ManagedObject::validateValue(Value& value, const std::string& key, ErrorPtr* error) const {
    if (const auto* attribute = entity_->attributeNamed(key))
        return normalizeAttributeValue(*attribute, entity_->name, value, error);
    const auto* relationship = entity_->relationshipNamed(key);
    if (!relationship)
        unknownKey(*entity_, key);
    // Null is turned into nil in the caller's variable, so setValueForKey passes nil on to the
    // context for either of them.
    if (value.isNull())
        value = Value();
    const auto owner = context();
    // The entity names must be equal. Comparing contexts keeps objects of two contexts from being
    // linked, and deleted objects are refused as well.
    const auto fits = [&](const Value& element) {
        const auto object = element.as<ManagedObject>();
        return object && object->context() == owner && !object->isDeleted() &&
               object->entity().name == relationship->destinationEntity;
    };
    // Nil passes even for a relationship that is not optional, so it can be cleared for a while;
    // validateForInsert refuses a to-one that is still empty.
    if (value.isNil())
        return true;
    if (!relationship->toMany)
        return fits(value) || refuseRelationship(error, *entity_, *relationship,
                                                 "is not a " + relationship->destinationEntity +
                                                     " object of the same context");
    const auto list = value.asArray();
    if (!list)
        return refuseRelationship(error, *entity_, *relationship, "is not a list of objects");
    // One misfit refuses the whole list, while an empty list passes.
    for (const auto& element : *list) {
        if (!fits(element))
            return refuseRelationship(error, *entity_, *relationship,
                                      "holds something that is not a " + relationship->destinationEntity +
                                          " object of the same context");
    }
    return true;
}

// Reports only the first gap, attributes before relationships, in the entity's order. A to-many
// relationship is never reported, even when it is not optional.
bool ManagedObject::validateForInsert(ErrorPtr* error) const {
    const auto missing = [&](const std::string& name) { return refuseMissingValue(entity_->name, name, error); };
    for (size_t i = 0; i < entity_->attributes.size(); ++i) {
        if (!entity_->attributes[i].optional && attributes()[i].isNil())
            return missing(entity_->attributes[i].name);
    }
    for (size_t i = 0; i < entity_->relationships.size(); ++i) {
        const auto& relationship = entity_->relationships[i];
        if (!relationship.optional && !relationship.toMany && toOne()[i] == 0)
            return missing(relationship.name);
    }
    return true;
}

// Lists attributes only, so it needs no context and also works for a detached object.
std::string ManagedObject::description() const {
    char address[32];
    std::snprintf(address, sizeof address, "%p", static_cast<const void*>(this));
    std::string text = "<" + entity_->name + ": " + address + "> (" + objectID()->description() + ") {";
    for (size_t i = 0; i < entity_->attributes.size(); ++i)
        text += " " + entity_->attributes[i].name + " = " + attributes()[i].description() + ";";
    return text + " }";
}

} // namespace platform
