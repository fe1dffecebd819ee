#include "platform/store/ManagedObject.h"

#include "platform/foundation/Exception.h"
#include "platform/store/ObjectContext.h"
#include "platform/store/StoreError.h"
#include "platform/store/StoreValues.h"

#include <cstdio>

namespace platform {

namespace {

[[noreturn]] void unknownKey(const EntityDescription& entity, const std::string& key) {
    Exception::raise(kInvalidArgumentException, "the entity " + entity.name +
                                                    " is not key value coding-compliant for the key \"" +
                                                    key + "\"");
}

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

} // namespace

std::string ObjectID::description() const {
    return "x-store://" + storeIdentifier_ + "/" + entityName_ + "/p" + std::to_string(primaryKey_);
}

bool ObjectID::isEqual(const Object& other) const {
    const auto* id = dynamic_cast<const ObjectID*>(&other);
    return id && id->primaryKey_ == primaryKey_ && id->entityName_ == entityName_ &&
           id->storeIdentifier_ == storeIdentifier_;
}

ManagedObject::ManagedObject(std::shared_ptr<ObjectContext> context, const EntityDescription& entity,
                             ObjectIDPtr id)
    : context_(std::move(context)), entity_(&entity), id_(std::move(id)),
      attributes_(entity.attributes.size()), toOne_(entity.relationships.size(), 0),
      toMany_(entity.relationships.size()), toManyDirty_(entity.relationships.size(), false) {}

std::shared_ptr<ObjectContext> ManagedObject::context() const {
    return detached_ ? nullptr : context_.lock();
}

Value ManagedObject::valueForKey(const std::string& key) const {
    const int attribute = entity_->attributeIndex(key);
    if (attribute >= 0)
        return attributes_[static_cast<size_t>(attribute)];
    const int relationship = entity_->relationshipIndex(key);
    if (relationship < 0)
        unknownKey(*entity_, key);
    auto owner = context();
    if (!owner)
        return entity_->relationships[static_cast<size_t>(relationship)].toMany ? Value::makeArray()
                                                                                : Value();
    return owner->relationshipValue(*this, static_cast<size_t>(relationship));
}

void ManagedObject::setValueForKey(const Value& value, const std::string& key) {
    if (entity_->propertyKind(key) == EntityDescription::PropertyKind::None)
        unknownKey(*entity_, key);
    Value checked = value;
    ErrorPtr error;
    if (!validateValue(checked, key, &error))
        Exception::raise(kInvalidArgumentException, error->localizedDescription());
    auto owner = context();
    if (!owner)
        Exception::raise(kInternalInconsistencyException, "the " + entity_->name + " object " +
                                                              id_->description() +
                                                              " has no context any more");
    const int attribute = entity_->attributeIndex(key);
    if (attribute >= 0)
        owner->setAttributeValue(*this, static_cast<size_t>(attribute), std::move(checked));
    else
        owner->setRelationshipValue(*this, static_cast<size_t>(entity_->relationshipIndex(key)), checked);
}

bool ManagedObject::validateValue(Value& value, const std::string& key, ErrorPtr* error) const {
    if (const auto* attribute = entity_->attributeNamed(key))
        return normalizeAttributeValue(*attribute, entity_->name, value, error);
    const auto* relationship = entity_->relationshipNamed(key);
    if (!relationship)
        unknownKey(*entity_, key);
    if (value.isNull())
        value = Value();
    const auto owner = context();
    const auto fits = [&](const Value& element) {
        const auto object = element.as<ManagedObject>();
        return object && object->context() == owner && !object->isDeleted() &&
               object->entity().name == relationship->destinationEntity;
    };
    if (value.isNil())
        return true;
    if (!relationship->toMany)
        return fits(value) || refuseRelationship(error, *entity_, *relationship,
                                                 "is not a " + relationship->destinationEntity +
                                                     " object of the same context");
    const auto list = value.asArray();
    if (!list)
        return refuseRelationship(error, *entity_, *relationship, "is not a list of objects");
    for (const auto& element : *list) {
        if (!fits(element))
            return refuseRelationship(error, *entity_, *relationship,
                                      "holds something that is not a " + relationship->destinationEntity +
                                          " object of the same context");
    }
    return true;
}

bool ManagedObject::validateForInsert(ErrorPtr* error) const {
    const auto missing = [&](const std::string& name) { return refuseMissingValue(entity_->name, name, error); };
    for (size_t i = 0; i < entity_->attributes.size(); ++i) {
        if (!entity_->attributes[i].optional && attributes_[i].isNil())
            return missing(entity_->attributes[i].name);
    }
    for (size_t i = 0; i < entity_->relationships.size(); ++i) {
        const auto& relationship = entity_->relationships[i];
        if (!relationship.optional && !relationship.toMany && toOne_[i] == 0)
            return missing(relationship.name);
    }
    return true;
}

std::string ManagedObject::description() const {
    char address[32];
    std::snprintf(address, sizeof address, "%p", static_cast<const void*>(this));
    std::string text = "<" + entity_->name + ": " + address + "> (" + id_->description() + ") {";
    for (size_t i = 0; i < entity_->attributes.size(); ++i)
        text += " " + entity_->attributes[i].name + " = " + attributes_[i].description() + ";";
    return text + " }";
}

} // namespace platform
