#pragma once
// Maps models to and from objects of the platform's object store
// (platform/store), for model classes that describe how they are stored.
// Whole graphs are followed through relationships, and each object is
// converted once per conversion (a table of processed objects ends cycles).
//
// A model class takes part by registering a CLDMapManagedObjectSerializing
// description (inherited by its subclasses, as class methods would be).
// The adapter works on the caller's thread in the context's own way: a
// context belongs to one thread, so its work runs directly.
//
// Failures are null results plus an error of
// "CLDMapManagedObjectAdapterErrorDomain" (codes below); a relationship
// without a member class is misuse and throws platform::Exception.
//
// Unlike a plain delete-on-failure, a write that fails part-way leaves
// objects that existed before it as they were (their changed values are put
// back) and deletes only the object it inserted; members inserted for
// relationships before the failure stay in the context, unsaved.

#include "CLDCore/Serialization/CLDMapModel.h"
#include "CLDCore/Serialization/CLDMapValueTransformer.h"
#include "platform/store/ObjectContext.h"

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>

inline constexpr const char* CLDMapManagedObjectAdapterErrorDomain = "CLDMapManagedObjectAdapterErrorDomain";
inline constexpr int64_t CLDMapManagedObjectAdapterErrorNoClassFound = 2;
inline constexpr int64_t CLDMapManagedObjectAdapterErrorInitializationFailed = 3;
inline constexpr int64_t CLDMapManagedObjectAdapterErrorInvalidManagedObjectKey = 4;
inline constexpr int64_t CLDMapManagedObjectAdapterErrorUnsupportedManagedObjectPropertyType = 5;
inline constexpr int64_t CLDMapManagedObjectAdapterErrorUnsupportedRelationshipClass = 6;
inline constexpr int64_t CLDMapManagedObjectAdapterErrorUniqueFetchRequestFailed = 7;
inline constexpr int64_t CLDMapManagedObjectAdapterErrorInvalidManagedObjectMapping = 8;

// How a model class is stored. The first two are required.
struct CLDMapManagedObjectSerializing {
    // The entity that stores the model.
    std::function<std::string()> managedObjectEntityName;
    // Property key to store attribute or relationship name, or the null
    // placeholder (not stored); a property without an entry uses its own name.
    std::function<platform::Value()> managedObjectKeysByPropertyKey;

    // Optional. Merges one property (or all of them) from an existing stored object into the model.
    std::function<void(CLDMapModel& model, const std::string& key, const platform::ManagedObjectPtr&)>
        mergeValueForKey;
    std::function<void(CLDMapModel& model, const platform::ManagedObjectPtr&)>
        mergeValuesForKeysFromManagedObject;
    // The property keys whose values identify an existing stored object.
    std::function<std::set<std::string>()> propertyKeysForManagedObjectUniquing;
    // Per key ("<key>EntityAttributeTransformer"), then for any key.
    std::map<std::string, std::function<CLDMapValueTransformerPtr()>> keyEntityAttributeTransformers;
    std::function<CLDMapValueTransformerPtr(const std::string& key)> entityAttributeTransformerForKey;
    // Relationship property key to the model class of its members.
    std::function<std::map<std::string, const CLDModelClass*>()> relationshipModelClassesByPropertyKey;
    // The class to build for a stored object, or null when none fits.
    std::function<const CLDModelClass*(const platform::ManagedObjectPtr&)> classForDeserializingManagedObject;
};

// Registers the description of a model class (before it is converted).
void cldmap_setManagedObjectSerializing(const CLDModelClass& modelClass,
                                        CLDMapManagedObjectSerializing serializing);
// The class's own description or its nearest ancestor's; null when none.
const CLDMapManagedObjectSerializing* cldmap_managedObjectSerializing(const CLDModelClass& modelClass);

class CLDMapManagedObjectAdapter {
public:
    // Stored object to model when reading; model (by identity) to stored object when writing.
    using ReadTable = std::map<platform::ManagedObjectPtr, CLDMapModelPtr>;
    using WriteTable = std::map<const CLDMapModel*, platform::ManagedObjectPtr>;

    // Checks the class's store-key map (code 8), then reads the graph.
    static CLDMapModelPtr modelOfClass(const CLDModelClass& modelClass,
                                       const platform::ManagedObjectPtr& object,
                                       platform::ErrorPtr* error = nullptr);
    // Null for a null object; the model already made for it; else one of the
    // class chosen for it (code 2 when none).
    static CLDMapModelPtr modelOfClass(const CLDModelClass& modelClass,
                                       const platform::ManagedObjectPtr& object, ReadTable& processed,
                                       platform::ErrorPtr* error);
    static platform::ManagedObjectPtr managedObjectFromModel(const CLDMapModelPtr& model,
                                                             platform::ObjectContext& context,
                                                             platform::ErrorPtr* error = nullptr);
    static platform::ManagedObjectPtr managedObjectFromModel(const CLDMapModelPtr& model,
                                                             platform::ObjectContext& context,
                                                             WriteTable& processed,
                                                             platform::ErrorPtr* error);

    // The class must have a registered description.
    explicit CLDMapManagedObjectAdapter(const CLDModelClass& modelClass);

    const CLDModelClass& modelClass() const { return *modelClass_; }
    const platform::Value& managedObjectKeysByPropertyKey() const { return managedObjectKeysByPropertyKey_; }
    const std::optional<std::map<std::string, const CLDModelClass*>>&
    relationshipModelClassesByPropertyKey() const {
        return relationshipModelClassesByPropertyKey_;
    }

    // The store name of a property: its table entry, nil for the null
    // placeholder, the key itself when absent.
    platform::Value managedObjectKeyForKey(const std::string& key) const;
    CLDMapValueTransformerPtr entityAttributeTransformerForKey(const std::string& key) const;
    void mergeValueOfModel(CLDMapModel& model, const std::string& key,
                           const platform::ManagedObjectPtr& object) const;
    void mergeValuesOfModel(CLDMapModel& model, const platform::ManagedObjectPtr& object) const;
    // The conjunction of "storeKey == value" over the uniquing keys; nullopt without any.
    std::optional<platform::Predicate> uniquingPredicateForModel(const CLDMapModel& model) const;

    // Reads one stored object (and, through relationships, its graph).
    CLDMapModelPtr modelFromManagedObject(const platform::ManagedObjectPtr& object, ReadTable& processed,
                                          platform::ErrorPtr* error) const;
    // Writes one model (and its graph) into the context.
    platform::ManagedObjectPtr insertManagedObjectFromModel(const CLDMapModelPtr& model,
                                                            platform::ObjectContext& context,
                                                            WriteTable& processed,
                                                            platform::ErrorPtr* error) const;

private:
    bool readProperty(CLDMapModel& model, const std::string& key, const std::string& storeKey,
                      const platform::ManagedObjectPtr& object, ReadTable& processed,
                      platform::ErrorPtr* error) const;
    bool writeProperty(const std::string& key, const std::string& storeKey, const platform::Value& value,
                       const platform::ManagedObjectPtr& object, platform::ObjectContext& context,
                       WriteTable& processed, platform::ErrorPtr* error) const;

    const CLDModelClass* modelClass_;
    const CLDMapManagedObjectSerializing* serializing_;
    platform::Value managedObjectKeysByPropertyKey_;
    std::optional<std::map<std::string, const CLDModelClass*>> relationshipModelClassesByPropertyKey_;
};
