/*
 * Builds and checks the schema of a store: entities with their attributes and relationships. A
 * description tree is parsed into plain entity structs, and make() then validates names and types,
 * numbers the entities and ties relationships to their destinations and inverses. Both ways of
 * building end in make(), so a parsed model and one assembled in code pass the same checks. The
 * first problem found ends the build with a null model and, where the caller passed an error
 * pointer, a message. describe() goes the other way and writes entities in the form the parser
 * reads.
 */
#include "platform/store/ObjectModel.h"

#include "platform/foundation/KeyedArchive.h"
#include "platform/store/StoreError.h"

#include <algorithm>
#include <cctype>
#include <set>

namespace platform {

namespace {

// The lambda takes unsigned char because std::tolower is undefined for negative values, which a
// plain char can hold for bytes above 127.
std::string lowered(const std::string& text) {
    std::string out = text;
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

// Takes the raw number, so that a value read from a description can be tested before it is used as
// an AttributeType. A new enumerator has to be added here too, or models using it are refused.
bool isKnownType(int type) {
    switch (static_cast<AttributeType>(type)) {
    case AttributeType::Integer16:
    case AttributeType::Integer32:
    case AttributeType::Integer64:
    case AttributeType::Double:
    case AttributeType::String:
    case AttributeType::Boolean:
    case AttributeType::Date:
    case AttributeType::BinaryData:
    case AttributeType::Transformable:
        return true;
    }
    return false;
}

// Returns false so that a bool check can report and leave in one statement; callers that return a
// pointer call it and then return nullptr themselves.
bool fail(ErrorPtr* error, const std::string& what) {
    if (error)
        *error = makeObjectStoreError(kObjectStoreInvalidModelError, "Invalid object model: " + what);
    return false;
}

// Checks what can be judged from one entity alone. Whether relationships lead anywhere needs the
// whole model and is left to the second pass of make().
bool checkEntity(const EntityDescription& entity, ErrorPtr* error) {
    if (!ObjectModel::isValidName(entity.name))
        return fail(error, "bad entity name \"" + entity.name + "\"");
    // One set serves attributes and relationships, and it holds lowercased names: an attribute
    // "title" and a relationship "Title" collide. SQLite compares column names without regard to
    // case as well.
    std::set<std::string> seen;
    auto checkProperty = [&](const std::string& name) {
        if (!ObjectModel::isValidName(name))
            return fail(error, "bad property name \"" + name + "\" in entity " + entity.name);
        if (!seen.insert(lowered(name)).second)
            return fail(error, "duplicate property \"" + name + "\" in entity " + entity.name);
        return true;
    };
    for (const auto& attribute : entity.attributes) {
        if (!checkProperty(attribute.name))
            return false;
        if (!isKnownType(static_cast<int>(attribute.type)))
            return fail(error, "unknown attribute type " + std::to_string(static_cast<int>(attribute.type)) +
                                   " of " + entity.name + "." + attribute.name);
    }
    for (const auto& relationship : entity.relationships) {
        if (!checkProperty(relationship.name))
            return false;
    }
    return true;
}

// A missing key, or a value that is neither number nor string, gives the fallback rather than an
// error.
Value boolValue(const Value& description, const char* key, bool fallback) {
    const Value value = description.get(key);
    return value.isNumber() || value.isString() ? Value(value.boolValue()) : Value(fallback);
}

} // namespace

// Each call returns another reference to one shared transformer. Initialization of a function's
// static is thread-safe, so the first calls may come from several threads at once.
std::shared_ptr<const StoreValueTransformer> StoreValueTransformer::keyedArchive() {
    // Never destroyed: read on any thread until the process ends.
    static const auto* transformer = new auto(std::make_shared<const StoreValueTransformer>(StoreValueTransformer{
        [](const Value& value, ErrorPtr* error) { return KeyedArchive::encode(value, error); },
        [](const Data& data, ErrorPtr* error) { return KeyedArchive::decode(data, error); },
    }));
    return *transformer;
}

// The order of the two lookups doesn't matter in a model from make(), since checkEntity() refuses
// a name used by both an attribute and a relationship.
EntityDescription::PropertyKind EntityDescription::propertyKind(const std::string& name) const {
    if (attributeIndex(name) >= 0)
        return PropertyKind::Attribute;
    if (relationshipIndex(name) >= 0)
        return PropertyKind::Relationship;
    return PropertyKind::None;
}

// The position in the attribute list, or -1. The comparison is case-sensitive, unlike the
// duplicate check: with an attribute "title", asking for "Title" gives -1.
int EntityDescription::attributeIndex(const std::string& name) const {
    for (size_t i = 0; i < attributes.size(); ++i) {
        if (attributes[i].name == name)
            return static_cast<int>(i);
    }
    return -1;
}

int EntityDescription::relationshipIndex(const std::string& name) const {
    for (size_t i = 0; i < relationships.size(); ++i) {
        if (relationships[i].name == name)
            return static_cast<int>(i);
    }
    return -1;
}

// The pointer leads into the entity's own vector, so it is good only while the entity lives and
// its attribute list is not changed.
const AttributeDescription* EntityDescription::attributeNamed(const std::string& name) const {
    const int index = attributeIndex(name);
    return index < 0 ? nullptr : &attributes[static_cast<size_t>(index)];
}

const RelationshipDescription* EntityDescription::relationshipNamed(const std::string& name) const {
    const int index = relationshipIndex(name);
    return index < 0 ? nullptr : &relationships[static_cast<size_t>(index)];
}

// Accepts 1 to 128 bytes, beginning with a letter and going on with letters, digits or
// underscores. "note_2" passes; "_note", "2notes" and "my note" do not.
bool ObjectModel::isValidName(const std::string& name) {
    if (name.empty() || name.size() > 128 || !std::isalpha(static_cast<unsigned char>(name[0])))
        return false;
    // SQLite reserves names that begin with "sqlite_" in any case, so the test runs on the
    // lowercased name. Only the start counts: "SQLite_x" is refused, "my_sqlite_x" is not.
    if (lowered(name).rfind("sqlite_", 0) == 0)
        return false;
    return std::all_of(name.begin(), name.end(), [](unsigned char c) { return std::isalnum(c) || c == '_'; });
}

// Works in two passes over the entities after they are moved into the model. The second stores
// pointers between elements of these vectors, so nothing may be added, removed or reallocated in
// them from then on.
ObjectModelPtr ObjectModel::make(std::vector<EntityDescription> entities, ErrorPtr* error) {
    auto model = std::make_shared<ObjectModel>();
    model->entities_ = std::move(entities);
    std::set<std::string> names;
    for (size_t i = 0; i < model->entities_.size(); ++i) {
        auto& entity = model->entities_[i];
        entity.index = i;
        if (!checkEntity(entity, error))
            return nullptr;
        if (!names.insert(lowered(entity.name)).second) {
            fail(error, "duplicate entity \"" + entity.name + "\"");
            return nullptr;
        }
    }
    // Needs the first pass to be finished: a relationship of entity 0 may lead to entity 2, whose
    // index would not be set yet if both steps shared one loop.
    for (auto& entity : model->entities_) {
        for (auto& relationship : entity.relationships) {
            const EntityDescription* destination = model->entityNamed(relationship.destinationEntity);
            if (!destination) {
                fail(error, "relationship " + entity.name + "." + relationship.name +
                                " names unknown entity \"" + relationship.destinationEntity + "\"");
                return nullptr;
            }
            relationship.destinationIndex = destination->index;
            // A relationship without an inverse name is allowed and is resolved only as far as its
            // destination.
            if (relationship.inverseName.empty())
                continue;
            const RelationshipDescription* inverse = destination->relationshipNamed(relationship.inverseName);
            // The pair must agree from both sides: if Folder.notes names Note.folder as its
            // inverse, Note.folder must lead to Folder and name "notes". A relationship may be its
            // own inverse, as Person.friends leading to Person with inverse "friends".
            if (!inverse || inverse->destinationEntity != entity.name ||
                inverse->inverseName != relationship.name) {
                fail(error, "relationship " + entity.name + "." + relationship.name +
                                " and its inverse do not point at each other");
                return nullptr;
            }
            relationship.inverse = inverse;
        }
    }
    return model;
}

// Fails here only for a missing entity list or an unusable attribute type; names, duplicates and
// relationship targets are left to make().
ObjectModelPtr ObjectModel::withDescription(const Value& description, ErrorPtr* error) {
    const auto entityList = description.get("entities").asArray();
    if (!entityList) {
        fail(error, "the description has no \"entities\" list");
        return nullptr;
    }
    std::vector<EntityDescription> entities;
    for (const Value& entityValue : *entityList) {
        EntityDescription entity;
        entity.name = entityValue.get("name").stringOr();
        entity.managedObjectClassName = entityValue.get("managedObjectClassName").stringOr();
        // An entity without a "properties" list is accepted and simply has no properties.
        if (const auto properties = entityValue.get("properties").asArray()) {
            for (const Value& property : *properties) {
                const std::string name = property.get("name").stringOr();
                // A string under "destinationEntity" is what makes a property a relationship;
                // everything else is read as an attribute. The two kinds go to separate lists,
                // each keeping its order: title, author (a relationship), year gives attributes
                // title 0 and year 1, and relationship author 0.
                if (property.get("destinationEntity").isString()) {
                    RelationshipDescription relationship;
                    relationship.name = name;
                    relationship.destinationEntity = property.get("destinationEntity").stringOr();
                    relationship.inverseName = property.get("inverseRelationship").stringOr();
                    relationship.toMany = boolValue(property, "toMany", false).boolValue();
                    relationship.ordered = boolValue(property, "ordered", false).boolValue();
                    relationship.optional = boolValue(property, "optional", true).boolValue();
                    entity.relationships.push_back(std::move(relationship));
                    continue;
                }
                // An attribute has no default type, so an absent or unknown one ends the parse,
                // before the number is cast to the enum below.
                const Value type = property.get("attributeType");
                if (!type.isNumber() || !isKnownType(static_cast<int>(type.integerValue()))) {
                    fail(error,
                         "attribute \"" + name + "\" of " + entity.name + " has no known attributeType");
                    return nullptr;
                }
                AttributeDescription attribute;
                attribute.name = name;
                attribute.type = static_cast<AttributeType>(type.integerValue());
                attribute.indexed = boolValue(property, "indexed", false).boolValue();
                attribute.optional = boolValue(property, "optional", true).boolValue();
                attribute.valueClassName = property.get("attributeValueClassName").stringOr();
                entity.attributes.push_back(std::move(attribute));
            }
        }
        entities.push_back(std::move(entity));
    }
    return make(std::move(entities), error);
}

const EntityDescription* ObjectModel::entityNamed(const std::string& name) const {
    for (const auto& entity : entities_) {
        if (entity.name == name)
            return &entity;
    }
    return nullptr;
}

Value ObjectModel::description() const {
    return describe(entities_);
}

// Leaves out the entity index, destination index and inverse pointer, because make() derives them
// again. Attributes are written before relationships, so a mixed order in a parsed description is
// not kept, but positions within each kind are.
Value ObjectModel::describe(const std::vector<EntityDescription>& entities) {
    Value entityList = Value::makeArray();
    for (const auto& entity : entities) {
        Value properties = Value::makeArray();
        for (const auto& attribute : entity.attributes) {
            Value property = Value::makeDictionary({{"name", attribute.name},
                                                    {"attributeType", static_cast<int>(attribute.type)},
                                                    {"indexed", attribute.indexed},
                                                    {"optional", attribute.optional}});
            // Optional names are written only when set, here and for inverses and class names
            // below.
            if (!attribute.valueClassName.empty())
                property.set("attributeValueClassName", attribute.valueClassName);
            properties.append(property);
        }
        for (const auto& relationship : entity.relationships) {
            Value property = Value::makeDictionary({{"name", relationship.name},
                                                    {"destinationEntity", relationship.destinationEntity},
                                                    {"toMany", relationship.toMany},
                                                    {"ordered", relationship.ordered},
                                                    {"optional", relationship.optional}});
            if (!relationship.inverseName.empty())
                property.set("inverseRelationship", relationship.inverseName);
            properties.append(property);
        }
        Value entityValue = Value::makeDictionary({{"name", entity.name}, {"properties", properties}});
        if (!entity.managedObjectClassName.empty())
            entityValue.set("managedObjectClassName", entity.managedObjectClassName);
        entityList.append(entityValue);
    }
    return Value::makeDictionary({{"entities", entityList}});
}

} // namespace platform
