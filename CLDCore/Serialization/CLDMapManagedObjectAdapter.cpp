/*
 * Converts object graphs both ways between models and stored objects, steered by a description
 * registered per model class. The static entry points create a table of processed objects and pass
 * it through the recursion: the table is consulted first, then an adapter for the object's or
 * model's class handles the properties one by one, and relationship properties come back to the
 * static functions with the same table. Failures travel up as false or null and end the whole
 * conversion, while a class without a usable description raises an exception. A description has to
 * be registered before its class is converted.
 */
#include "CLDCore/Serialization/CLDMapManagedObjectAdapter.h"
#include "platform/foundation/Mutex.h"

#include "platform/foundation/Bundle.h"
#include "platform/foundation/Exception.h"

#include <mutex>

using platform::ErrorPtr;
using platform::ManagedObject;
using platform::ManagedObjectPtr;
using platform::Value;

namespace {

// Guards the registry map. The lock is held for the lookup or the store alone, not while a
// description's functions run.
platform::Mutex registryLock;
// Keyed by the address of the class object, so a class must be represented by one object that
// stays in place. Callers must hold registryLock.
std::map<const CLDModelClass*, CLDMapManagedObjectSerializing>& registry() WT_REQUIRES(registryLock) {
    // Never destroyed: read on any thread until the process ends.
    static auto* serializings = new std::map<const CLDModelClass*, CLDMapManagedObjectSerializing>;
    return *serializings;
}

// The localizedObjectText text with its one argument in place of "%@" (or "%1$@").
std::string localizedObjectText(const std::string& text, const std::string& argument = {}) {
    std::string out = platform::Bundle::main().localizedString(text);
    // The numbered marker is tried first, and only the first occurrence of the marker found is
    // replaced. The loop then stops, so an argument that itself contains "%@" is not expanded
    // again. Text without a marker comes back as localized.
    for (const char* marker : {"%1$@", "%@"}) {
        const size_t at = out.find(marker);
        if (at != std::string::npos) {
            out.replace(at, std::string(marker).size(), argument);
            break;
        }
    }
    return out;
}

// Fills in the error when the caller asked for one and returns false, so that bool functions can
// write "return fail(...)". Functions that return pointers call it and then return null
// themselves. The reading flag selects the description; the reason is expected to be localized
// already.
bool fail(ErrorPtr* error, int64_t code, bool reading, const std::string& reason) {
    if (error) {
        *error = platform::Error::make(
            CLDMapManagedObjectAdapterErrorDomain, code,
            Value::makeDictionary({{platform::kLocalizedDescriptionKey,
                                    localizedObjectText(reading ? "Could not deserialize managed object"
                                                      : "Could not serialize managed object")},
                                   {platform::kLocalizedFailureReasonErrorKey, reason}}));
    }
    return false;
}

// The class name of a value, for messages.
std::string valueClassName(const Value& value) {
    // A model is named by its own class, which tells the reader of a message more than the general
    // value type used as the last resort.
    if (const auto model = value.as<CLDMapModel>())
        return model->classObject().name();
    if (value.as<ManagedObject>())
        return "ManagedObject";
    return Value::typeName(value.type());
}

// Sets one property the way the model base validates and sets it.
bool setOnModel(CLDMapModel& model, const std::string& key, const Value& value, ErrorPtr* error) {
    // Goes through a dictionary with a single entry, so reading a stored object sets its
    // properties one at a time. Nil is turned into the null placeholder so that the key still has
    // an entry; insertManagedObjectFromModel turns the placeholder back into nil when writing.
    return model.initWithDictionary(Value::makeDictionary({{key, value.isNil() ? Value::null() : value}}),
                                    error);
}

} // namespace

void cldmap_setManagedObjectSerializing(const CLDModelClass& modelClass,
                                        CLDMapManagedObjectSerializing serializing) {
    platform::MutexLock guard(registryLock);
    // Registering a class again replaces its earlier description as a whole.
    registry()[&modelClass] = std::move(serializing);
}

// The returned pointer is used after the lock is released. That relies on std::map keeping its
// nodes in place and on entries not being erased here.
const CLDMapManagedObjectSerializing* cldmap_managedObjectSerializing(const CLDModelClass& modelClass) {
    platform::MutexLock guard(registryLock);
    // The walk starts at the class itself, so the nearest description wins. It is taken whole: a
    // subclass that registers its own inherits no single fields from its ancestor's.
    for (const CLDModelClass* current = &modelClass; current; current = current->superclass()) {
        const auto found = registry().find(current);
        if (found != registry().end())
            return &found->second;
    }
    return nullptr;
}

// --- class operations ---------------------------------------------------------

CLDMapModelPtr CLDMapManagedObjectAdapter::modelOfClass(const CLDModelClass& modelClass,
                                                        const ManagedObjectPtr& object, ErrorPtr* error) {
    // A class without a description skips the mapping check. For a non-null object the adapter's
    // constructor then raises the exception.
    const auto* serializing = cldmap_managedObjectSerializing(modelClass);
    if (serializing) {
        const auto& propertyKeys = modelClass.propertyKeys();
        if (const auto map = serializing->managedObjectKeysByPropertyKey().asDictionary()) {
            for (const auto& [key, storeKey] : *map) {
                // Each key of the map must be a property of the model class. With properties
                // "name" and "age", a map entry for "nmae" ends the conversion with code 8 before
                // the object is read. The overload that relationships use does not repeat this
                // check.
                if (!propertyKeys.count(key.stringOr())) {
                    if (error) {
                        *error = platform::Error::make(
                            CLDMapManagedObjectAdapterErrorDomain,
                            CLDMapManagedObjectAdapterErrorInvalidManagedObjectMapping,
                            Value::makeDictionary({{platform::kLocalizedDescriptionKey,
                                                    localizedObjectText("Invalid entity attribute mapping")},
                                                   {platform::kLocalizedFailureReasonErrorKey,
                                                    localizedObjectText("%1$@ could not be parsed because its entity "
                                                              "attribute mapping contains "
                                                              "illegal property keys.",
                                                              modelClass.name())}}));
                    }
                    return nullptr;
                }
            }
        }
    }
    // A fresh table for each outer call: sharing of models holds within one conversion, and a
    // second call builds new models.
    ReadTable processed;
    return modelOfClass(modelClass, object, processed, error);
}

CLDMapModelPtr CLDMapManagedObjectAdapter::modelOfClass(const CLDModelClass& modelClass,
                                                        const ManagedObjectPtr& object, ReadTable& processed,
                                                        ErrorPtr* error) {
    if (!object)
        return nullptr;
    // The lookup comes before a class is chosen and goes by the object alone. If A refers to B and
    // B back to A, the second visit to A returns the model still being filled, and the recursion
    // ends.
    const auto found = processed.find(object);
    if (found != processed.end())
        return found->second;
    const CLDModelClass* chosen = &modelClass;
    const auto* serializing = cldmap_managedObjectSerializing(modelClass);
    if (serializing && serializing->classForDeserializingManagedObject) {
        // The chooser's answer replaces the requested class altogether. The adapter below is then
        // built from the chosen class's description, so that class needs one too, its own or an
        // inherited one.
        chosen = serializing->classForDeserializingManagedObject(object);
        if (!chosen) {
            fail(error, CLDMapManagedObjectAdapterErrorNoClassFound, true,
                 localizedObjectText("No model class could be found to deserialize the object."));
            return nullptr;
        }
    }
    return CLDMapManagedObjectAdapter(*chosen).modelFromManagedObject(object, processed, error);
}

ManagedObjectPtr CLDMapManagedObjectAdapter::managedObjectFromModel(const CLDMapModelPtr& model,
                                                                    platform::ObjectContext& context,
                                                                    ErrorPtr* error) {
    WriteTable processed;
    return managedObjectFromModel(model, context, processed, error);
}

ManagedObjectPtr CLDMapManagedObjectAdapter::managedObjectFromModel(const CLDMapModelPtr& model,
                                                                    platform::ObjectContext& context,
                                                                    WriteTable& processed, ErrorPtr* error) {
    if (!model)
        return nullptr;
    // Looked up by the model's address, so two equal but separate models are converted separately,
    // whereas one model reached by two paths yields one stored object.
    const auto found = processed.find(model.get());
    if (found != processed.end())
        return found->second;
    // The model's actual class selects the description, so a relationship may hold instances of
    // different subclasses, each written to the entity its own description names.
    return CLDMapManagedObjectAdapter(model->classObject())
        .insertManagedObjectFromModel(model, context, processed, error);
}

// --- the adapter --------------------------------------------------------------

CLDMapManagedObjectAdapter::CLDMapManagedObjectAdapter(const CLDModelClass& modelClass)
    : modelClass_(&modelClass), serializing_(cldmap_managedObjectSerializing(modelClass)) {
    // A missing required function is misuse by the program and not bad data, hence an exception
    // instead of an error result. Past this point the other methods call both functions without
    // checking them again.
    if (!serializing_ || !serializing_->managedObjectEntityName ||
        !serializing_->managedObjectKeysByPropertyKey)
        platform::Exception::raise(platform::kInvalidArgumentException,
                                   "the model class " + modelClass.name() +
                                       " does not describe how it is stored");
    managedObjectKeysByPropertyKey_ = serializing_->managedObjectKeysByPropertyKey().deepCopy();
    // Stays empty when the description names no member classes; readProperty raises once it meets
    // a relationship.
    if (serializing_->relationshipModelClassesByPropertyKey)
        relationshipModelClassesByPropertyKey_ = serializing_->relationshipModelClassesByPropertyKey();
}

Value CLDMapManagedObjectAdapter::managedObjectKeyForKey(const std::string& key) const {
    // An absent entry (nil) and the null placeholder mean different things here. With the map name
    // to "title" and cache to the placeholder, "name" gives "title", "cache" gives nil and is
    // skipped by the callers, and an unlisted "age" gives "age".
    const Value entry = managedObjectKeysByPropertyKey_.get(key);
    if (entry.isNull())
        return Value();
    return entry.isNil() ? Value(key) : entry;
}

CLDMapValueTransformerPtr
CLDMapManagedObjectAdapter::entityAttributeTransformerForKey(const std::string& key) const {
    const auto perKey = serializing_->keyEntityAttributeTransformers.find(key);
    // A per-key entry is final: if its function returns null, the property has no transformer and
    // the general function is not asked.
    if (perKey != serializing_->keyEntityAttributeTransformers.end() && perKey->second)
        return perKey->second();
    return serializing_->entityAttributeTransformerForKey
               ? serializing_->entityAttributeTransformerForKey(key)
               : nullptr;
}

void CLDMapManagedObjectAdapter::mergeValueOfModel(CLDMapModel& model, const std::string& key,
                                                   const ManagedObjectPtr& object) const {
    if (serializing_->mergeValueForKey)
        serializing_->mergeValueForKey(model, key, object);
}

void CLDMapManagedObjectAdapter::mergeValuesOfModel(CLDMapModel& model,
                                                    const ManagedObjectPtr& object) const {
    // The function for the whole model takes precedence over the per-key one. The fallback walks
    // the entries of the store-key map, so a property stored under its own name without an entry
    // is not merged, while one mapped to the placeholder is still offered.
    if (serializing_->mergeValuesForKeysFromManagedObject) {
        serializing_->mergeValuesForKeysFromManagedObject(model, object);
    } else if (serializing_->mergeValueForKey) {
        if (const auto map = managedObjectKeysByPropertyKey_.asDictionary()) {
            for (const auto& [key, storeKey] : *map)
                serializing_->mergeValueForKey(model, key.stringOr(), object);
        }
    }
}

std::optional<platform::Predicate>
CLDMapManagedObjectAdapter::uniquingPredicateForModel(const CLDMapModel& model) const {
    if (!serializing_->propertyKeysForManagedObjectUniquing)
        return std::nullopt;
    const auto keys = serializing_->propertyKeysForManagedObjectUniquing();
    // A conjunction without comparisons would hold for any object, so an empty key set counts as
    // no uniquing and the writer inserts.
    if (keys.empty())
        return std::nullopt;
    std::vector<platform::Predicate> comparisons;
    for (const auto& key : keys) {
        Value value = model.valueForKey(key);
        // The store holds transformed values, so the comparison needs the same transformation that
        // writeProperty applies. If "id" is stored as "identifier" and its transformer turns 7
        // into "7", the comparison is identifier == "7"; the bare 7 would be compared with a form
        // that is not stored.
        if (const auto transformer = entityAttributeTransformerForKey(key))
            value = transformer->transformedValue(value);
        comparisons.push_back(platform::Predicate::equal(managedObjectKeyForKey(key).stringOr(key), value));
    }
    return platform::Predicate::all(std::move(comparisons));
}

// --- reading ------------------------------------------------------------------

bool CLDMapManagedObjectAdapter::readProperty(CLDMapModel& model, const std::string& key,
                                              const std::string& storeKey, const ManagedObjectPtr& object,
                                              ReadTable& processed, ErrorPtr* error) const {
    const auto& entity = object->entity();
    switch (entity.propertyKind(storeKey)) {
    case platform::EntityDescription::PropertyKind::None:
        return fail(error, CLDMapManagedObjectAdapterErrorInvalidManagedObjectKey, true,
                    localizedObjectText("No property by name \"%@\" exists on the entity.", storeKey));
    case platform::EntityDescription::PropertyKind::Attribute: {
        Value value = object->valueForKey(storeKey);
        // Transformers run forward from model to store, so reading needs the reverse. With a
        // transformer that works one way only, the stored value reaches the model unchanged.
        if (const auto transformer = entityAttributeTransformerForKey(key);
            transformer && transformer->allowsReverseTransformation())
            value = transformer->reverseTransformedValue(value);
        return setOnModel(model, key, value, error);
    }
    case platform::EntityDescription::PropertyKind::Relationship:
        break;
    }
    const CLDModelClass* memberClass = nullptr;
    if (relationshipModelClassesByPropertyKey_) {
        const auto found = relationshipModelClassesByPropertyKey_->find(key);
        if (found != relationshipModelClassesByPropertyKey_->end())
            memberClass = found->second;
    }
    // Checked before the relationship's value is looked at, so a missing member class shows up
    // even on objects whose relationship is empty.
    if (!memberClass)
        platform::Exception::raise(platform::kInvalidArgumentException,
                                   "No class specified for decoding relationship at key \"" + key +
                                       "\" in managed object " + object->description());
    const Value stored = object->valueForKey(storeKey);
    if (entity.relationshipNamed(storeKey)->toMany) {
        // A stored value that is not an array, such as nil, sets an empty array on the model. The
        // array is set once complete; a member that fails discards the ones converted before it.
        Value models = Value::makeArray();
        if (const auto members = stored.asArray()) {
            for (const auto& member : *members) {
                auto converted = modelOfClass(*memberClass, member.as<ManagedObject>(), processed, error);
                if (!converted)
                    return false;
                models.append(Value(converted));
            }
        }
        return setOnModel(model, key, models, error);
    }
    const auto member = stored.as<ManagedObject>();
    // An empty to-one relationship is a success and leaves the property at the value a new
    // instance has, unlike the to-many case, which does set an empty array.
    if (!member)
        return true;
    auto converted = modelOfClass(*memberClass, member, processed, error);
    return converted && setOnModel(model, key, Value(converted), error);
}

CLDMapModelPtr CLDMapManagedObjectAdapter::modelFromManagedObject(const ManagedObjectPtr& object,
                                                                  ReadTable& processed,
                                                                  ErrorPtr* error) const {
    auto model = modelClass_->makeInstance();
    // Recorded before its properties are read, so that cycles end here.
    processed[object] = model;
    // Walks the model's properties and not the map, so unlisted properties are read under their
    // own names. A failure is passed up through the enclosing readProperty calls, so the partly
    // filled model in the table is not returned as a result of the graph.
    for (const auto& key : modelClass_->propertyKeys()) {
        const Value storeKey = managedObjectKeyForKey(key);
        if (storeKey.isNil())
            continue;
        if (!readProperty(*model, key, storeKey.stringOr(), object, processed, error))
            return nullptr;
    }
    model->handOver();
    return model;
}

// --- writing ------------------------------------------------------------------

bool CLDMapManagedObjectAdapter::writeProperty(const std::string& key, const std::string& storeKey,
                                               const Value& value, const ManagedObjectPtr& object,
                                               platform::ObjectContext& context, WriteTable& processed,
                                               ErrorPtr* error) const {
    const auto& entity = object->entity();
    const auto kind = entity.propertyKind(storeKey);
    if (kind == platform::EntityDescription::PropertyKind::None)
        return fail(error, CLDMapManagedObjectAdapterErrorInvalidManagedObjectKey, false,
                    localizedObjectText("No property by name \"%@\" exists on the entity.", storeKey));
    if (kind == platform::EntityDescription::PropertyKind::Attribute) {
        Value stored = value;
        if (const auto transformer = entityAttributeTransformerForKey(key))
            stored = transformer->transformedValue(stored);
        // Validation sees the transformed value, the one about to be stored, and comes before the
        // assignment, so a rejected value does not reach the object.
        if (!object->validateValue(stored, storeKey, error))
            return false;
        object->setValueForKey(stored, storeKey);
        return true;
    }
    // A nil relationship is skipped, not cleared: an existing object keeps the members it had.
    // Attributes differ, as nil goes through their transformer and validation and is then stored.
    if (value.isNil())
        return true;
    // Converts one member, shared by the to-one and to-many cases. Looking for a description first
    // turns an unregistered member class into error code 6; otherwise the adapter's constructor
    // would raise. Passing the same table on lets cycles between models end.
    const auto convert = [&](const Value& member, ManagedObjectPtr* out) {
        const auto model = member.as<CLDMapModel>();
        if (!model || !cldmap_managedObjectSerializing(model->classObject()))
            return fail(error, CLDMapManagedObjectAdapterErrorUnsupportedRelationshipClass, false,
                        localizedObjectText("Property of class %@ cannot be encoded into an NSManagedObject.",
                                  valueClassName(member)));
        *out = managedObjectFromModel(model, context, processed, error);
        return *out != nullptr;
    };
    if (entity.relationshipNamed(storeKey)->toMany) {
        const auto members = value.asArray();
        if (!members)
            return fail(error, CLDMapManagedObjectAdapterErrorUnsupportedRelationshipClass, false,
                        localizedObjectText("Property of class %@ cannot be encoded into a to-many relationship.",
                                  valueClassName(value)));
        // The members are collected first and assigned together, so a failing member leaves this
        // relationship untouched.
        Value objects = Value::makeArray();
        for (const auto& member : *members) {
            ManagedObjectPtr converted;
            if (!convert(member, &converted))
                return false;
            objects.append(Value(converted));
        }
        object->setValueForKey(objects, storeKey);
        return true;
    }
    ManagedObjectPtr converted;
    if (!convert(value, &converted))
        return false;
    object->setValueForKey(Value(converted), storeKey);
    return true;
}

ManagedObjectPtr CLDMapManagedObjectAdapter::insertManagedObjectFromModel(const CLDMapModelPtr& model,
                                                                          platform::ObjectContext& context,
                                                                          WriteTable& processed,
                                                                          ErrorPtr* error) const {
    const std::string entityName = serializing_->managedObjectEntityName();
    ManagedObjectPtr object;
    // Without a predicate the lookup is skipped and a new object is inserted.
    if (const auto predicate = uniquingPredicateForModel(*model)) {
        ErrorPtr fetchError;
        const auto found = context.fetch({entityName, *predicate, {}, 1}, &fetchError);
        if (!found) {
            // A failed lookup is never taken for "none found": that would
            // write a second copy of an object that may well exist.
            fail(error, CLDMapManagedObjectAdapterErrorUniqueFetchRequestFailed, false,
                 localizedObjectText("Failed to fetch a managed object for uniqing predicate \"%@\".",
                           predicate->description()));
            return nullptr;
        }
        if (!found->empty()) {
            object = found->front();
            // The merge changes the caller's model itself. It has to come before dictionaryValue
            // is taken below, so that merged values are what gets written back.
            mergeValuesOfModel(*model, object);
        }
    }
    // Fixed before object is assigned below, because it decides later whether undo deletes the
    // object or restores its values.
    const bool inserted = !object;
    if (inserted) {
        object = context.insertObject(entityName);
        if (!object) {
            fail(error, CLDMapManagedObjectAdapterErrorInitializationFailed, false,
                 localizedObjectText("Failed to initialize a managed object from entity named \"%@\".", entityName));
            return nullptr;
        }
    }
    // Recorded before the properties are written: a member that refers back to this model receives
    // this object instead of inserting another.
    processed[model.get()] = object;

    // Values replaced on an object that existed before, to put back on failure.
    std::vector<std::pair<std::string, Value>> replaced;
    const auto undo = [&] {
        // Drops the entry so that a later lookup in the same table cannot return an object whose
        // write failed.
        processed.erase(model.get());
        if (inserted) {
            context.deleteObject(object);
            return;
        }
        // Goes backwards because two properties may share a store name. If "title" held A and the
        // first write made it B, the list holds A, then B; restoring B and then A ends with the
        // original A.
        for (auto it = replaced.rbegin(); it != replaced.rend(); ++it)
            object->setValueForKey(it->second, it->first);
    };
    if (const auto values = model->dictionaryValue().asDictionary()) {
        for (const auto& [keyValue, value] : *values) {
            const std::string key = keyValue.stringOr();
            const Value storeKey = managedObjectKeyForKey(key);
            if (storeKey.isNil())
                continue;
            const std::string name = storeKey.stringOr();
            // The old value is noted before the write. A name the entity does not have is not read
            // here; writeProperty reports it with code 4. A new object needs no notes, as undo
            // deletes it.
            if (!inserted &&
                object->entity().propertyKind(name) != platform::EntityDescription::PropertyKind::None)
                replaced.emplace_back(name, object->valueForKey(name));
            // The null placeholder becomes nil here, so transformers and the relationship check in
            // writeProperty see a plain missing value.
            if (!writeProperty(key, name, value.isNull() ? Value() : value, object, context, processed,
                               error)) {
                undo();
                return nullptr;
            }
        }
    }
    // Runs after the last property for new and found objects alike, since rules spanning several
    // properties need the complete object. In a cycle the inner object is validated first, while
    // the outer one it refers to is still being filled.
    if (!object->validateForInsert(error)) {
        undo();
        return nullptr;
    }
    return object;
}
