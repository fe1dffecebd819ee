#pragma once
// The object model of a store: entities with typed attributes and
// relationships. A model is built once (in code or from a description
// dictionary), checked, and then shared read-only by every store and context
// that uses it.
//
// Description dictionaries (what ObjectModel::withDescription reads and
// description() writes):
//   model:        {"entities": [entity, ...]}
//   entity:       {"name", "managedObjectClassName" (optional), "properties": [property, ...]}
//   attribute:    {"name", "attributeType" (number, AttributeType), "indexed", "optional",
//                  "attributeValueClassName" (optional, transformable attributes)}
//   relationship: {"name", "destinationEntity", "inverseRelationship" (optional),
//                  "toMany", "ordered", "optional"}
// A property with a "destinationEntity" is a relationship.
//
// Names become table and column names, so they are checked: an entity or
// property name starts with a letter, holds only letters, digits and "_", does
// not start with "sqlite_", and is unique (ignoring case) within its scope.

#include "platform/foundation/Data.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// The platform's attribute type numbers.
enum class AttributeType : int {
    Integer16 = 100,
    Integer32 = 200,
    Integer64 = 300,
    Double = 500,
    String = 700,
    Boolean = 800,
    Date = 900,
    BinaryData = 1000,
    Transformable = 1800,
};

// Turns a transformable attribute's value into stored bytes and back.
struct StoreValueTransformer {
    std::function<std::optional<Data>(const Value&, ErrorPtr*)> encode;
    std::function<Value(const Data&, ErrorPtr*)> decode;

    // The default: a keyed archive of the value.
    static std::shared_ptr<const StoreValueTransformer> keyedArchive();
};

struct AttributeDescription {
    std::string name;
    AttributeType type = AttributeType::String;
    bool indexed = false;
    bool optional = true;
    // Informational, for transformable attributes ("NSDictionary" ...).
    std::string valueClassName;
    // Transformable attributes only; null means keyedArchive().
    std::shared_ptr<const StoreValueTransformer> transformer;
};

struct RelationshipDescription {
    std::string name;
    std::string destinationEntity;
    // Empty when the relationship has no inverse.
    std::string inverseName;
    bool toMany = false;
    // To-many only: members keep the order they were given in.
    bool ordered = false;
    bool optional = true;

    // Filled in when the model is built.
    size_t destinationIndex = 0;
    const RelationshipDescription* inverse = nullptr;
};

struct EntityDescription {
    enum class PropertyKind { None, Attribute, Relationship };

    std::string name;
    std::string managedObjectClassName;
    std::vector<AttributeDescription> attributes;
    std::vector<RelationshipDescription> relationships;

    // Filled in when the model is built: the entity's place in the model.
    size_t index = 0;

    PropertyKind propertyKind(const std::string& name) const;
    // Index into attributes / relationships, or -1.
    int attributeIndex(const std::string& name) const;
    int relationshipIndex(const std::string& name) const;
    const AttributeDescription* attributeNamed(const std::string& name) const;
    const RelationshipDescription* relationshipNamed(const std::string& name) const;
};

class ObjectModel;
using ObjectModelPtr = std::shared_ptr<const ObjectModel>;

class ObjectModel {
public:
    ObjectModel() = default;
    // Relationships point at their inverses inside the model: never copied.
    ObjectModel(const ObjectModel&) = delete;
    ObjectModel& operator=(const ObjectModel&) = delete;

    // Checks names, resolves destinations and inverses (an inverse must point
    // back at its relationship); null with kObjectStoreInvalidModelError when
    // anything does not fit.
    static ObjectModelPtr make(std::vector<EntityDescription> entities, ErrorPtr* error = nullptr);
    static ObjectModelPtr withDescription(const Value& description, ErrorPtr* error = nullptr);

    const std::vector<EntityDescription>& entities() const { return entities_; }
    const EntityDescription* entityNamed(const std::string& name) const;

    // The description dictionary of the model (transformers are not part of it).
    Value description() const;
    // The description dictionary of entities as given, unchecked: how a model
    // kept as a description is written down in code.
    static Value describe(const std::vector<EntityDescription>& entities);

    // A name fit for a table or column (see above).
    static bool isValidName(const std::string& name);

private:
    std::vector<EntityDescription> entities_;
};

} // namespace platform
