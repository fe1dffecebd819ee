#pragma once
// The class object of a model class: its name, its superclass, its property
// table and the class-level hooks that the model base, key-value access and
// the JSON adapter consult. Hooks are inherited: a lookup walks up the
// superclass chain, as class methods would.
//
// A model class is declared in a few lines, so that a generator can emit
// hundreds of them:
//
//   // Person.h
//   class Person : public CLDModel {
//   public:
//       platform::Value name;
//       int64_t age = 0;
//       CLD_MODEL_DECLARE(Person)
//   };
//   // Person.cpp
//   CLD_MODEL_DEFINE(Person, CLDModel, [](CLDModelClassBuilder<Person>& c) {
//       c.property("name", &Person::name, "String");
//       c.property("age", &Person::age);
//       c.JSONKeyPaths({{"name", "Name"}, {"age", "Age"}});
//   })
//
// Each class is known by name (CLDModelClass::named) and to the keyed coder
// from start-up, so archives of it can be read back, but its class object,
// with its property table and hooks, is made the first time it is used: a
// program that links hundreds of generated classes uses a few of them.

#include "CLDCore/Serialization/CLDPropertyDescriptor.h"
#include "platform/foundation/Error.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace platform {
class KeyedDecoder;
}
class CLDMapValueTransformer;
using CLDMapValueTransformerPtr = std::shared_ptr<CLDMapValueTransformer>;

// How a property is archived.
enum CLDMapModelEncodingBehavior : int32_t {
    CLDMapModelEncodingBehaviorExcluded = 0,
    CLDMapModelEncodingBehaviorUnconditional = 1,
    CLDMapModelEncodingBehaviorConditional = 2,
};

class CLDModelClass {
public:
    using Factory = std::function<std::shared_ptr<CLDMapModel>()>;
    using PropertyVisitor = std::function<void(const CLDPropertyDescriptor&, bool& stop)>;

    // Per-key instance hooks.
    // Merges the key from another model (which may be null).
    using MergeHook = std::function<void(CLDMapModel& self, const CLDMapModel* other)>;
    // Decodes the key from an archive of the given version.
    using DecodeHook = std::function<platform::Value(CLDMapModel& self, platform::KeyedDecoder&, uint32_t)>;
    // Validates (and may replace) a value; false refuses it with *error.
    using ValidateHook =
        std::function<bool(CLDMapModel& self, platform::Value& value, platform::ErrorPtr* error)>;

    // Class-level hooks, each optional (inherited when unset).
    struct Hooks {
        std::optional<uint32_t> modelVersion;
        std::function<std::map<std::string, int32_t>(const CLDModelClass&)> encodingBehaviorsByPropertyKey;
        std::function<platform::Value(const platform::Value& externalRepresentation, uint32_t version)>
            dictionaryValueFromArchivedExternalRepresentation;
        // JSON serializing: key paths (a dictionary of property key to key
        // path text or the null placeholder), per-key transformer factories
        // ("<key>JSONTransformer"), the general transformer factory, and the
        // choice of class for a dictionary.
        std::function<platform::Value()> JSONKeyPathsByPropertyKey;
        std::map<std::string, std::function<CLDMapValueTransformerPtr()>> keyJSONTransformers;
        std::function<CLDMapValueTransformerPtr(const std::string& key)> JSONTransformerForKey;
        std::function<const CLDModelClass*(const platform::Value& dictionary)> classForParsingJSONDictionary;
        std::map<std::string, MergeHook> merges;
        std::map<std::string, DecodeHook> decoders;
        std::map<std::string, ValidateHook> validators;
    };

    CLDModelClass(std::string name, const CLDModelClass* superclass, Factory factory);
    CLDModelClass(const CLDModelClass&) = delete;
    CLDModelClass& operator=(const CLDModelClass&) = delete;

    // Creates a class object that lives for the whole process.
    template <class Model, class Setup>
    static const CLDModelClass& define(std::string name, const CLDModelClass& superclass, Setup&& setup);

    using Accessor = const CLDModelClass& (*)();
    // Makes the class `name` known by name and to the keyed coder; `accessor`
    // gives its class object, made on its first call. True, for a static
    // initializer.
    static bool announce(const std::string& name, Accessor accessor);
    // The class announced under the name (made now if it was not yet), or null.
    static const CLDModelClass* named(const std::string& name);

    const std::string& name() const { return name_; }
    const CLDModelClass* superclass() const { return superclass_; }
    // True for this class and every class below it.
    bool isSubclassOf(const CLDModelClass& other) const;
    // A new instance with its initial values ("init").
    std::shared_ptr<CLDMapModel> makeInstance() const { return factory_(); }

    const std::vector<CLDPropertyDescriptor>& declaredProperties() const { return properties_; }
    // This class's properties, then each ancestor's, up to the model base.
    void enumerateProperties(const PropertyVisitor& visitor) const;
    // The property of that name declared here or by an ancestor, or null.
    const CLDPropertyDescriptor* propertyNamed(const std::string& name) const;

    // Names of the properties with storage or a setter (computed read-only
    // properties are left out); computed once.
    const std::set<std::string>& propertyKeys() const;
    uint32_t modelVersion() const;
    std::map<std::string, int32_t> encodingBehaviorsByPropertyKey() const;
    // For secure archiving: the classes (keyed-coder class names) each
    // archived property may hold: the declared class of an object property,
    // numbers for a scalar; object properties without a declared class are
    // left out. Computed once.
    const std::map<std::string, std::set<std::string>>& allowedSecureCodingClassesByPropertyKey() const;
    // Raises platform::Exception (kInvalidArgumentException) when an archived
    // property has no entry in the table above.
    void verifyAllowedSecureCodingClasses() const;
    // Nil unless a class in the chain provides one.
    platform::Value dictionaryValueFromArchivedExternalRepresentation(const platform::Value& representation,
                                                                      uint32_t version) const;

    // Nil when no class in the chain gives a table.
    platform::Value JSONKeyPathsByPropertyKey() const;
    // The "<key>JSONTransformer" factory's result, else the general factory's,
    // else null.
    CLDMapValueTransformerPtr JSONTransformerForKey(const std::string& key) const;
    bool hasClassForParsingJSONDictionary() const;
    const CLDModelClass* classForParsingJSONDictionary(const platform::Value& dictionary) const;

    const MergeHook* mergeHook(const std::string& key) const;
    const DecodeHook* decodeHook(const std::string& key) const;
    const ValidateHook* validateHook(const std::string& key) const;

    // Set-up, before the class is published.
    CLDPropertyDescriptor& addProperty(CLDPropertyDescriptor property) {
        return properties_.emplace_back(std::move(property));
    }
    Hooks& hooks() { return hooks_; }

private:
    template <class T>
    const T* findHook(const std::map<std::string, T> Hooks::*map, const std::string& key) const;

    std::string name_;
    const CLDModelClass* superclass_;
    Factory factory_;
    std::vector<CLDPropertyDescriptor> properties_;
    Hooks hooks_;
    mutable std::once_flag propertyKeysOnce_;
    mutable std::set<std::string> propertyKeys_;
    mutable std::once_flag allowedClassesOnce_;
    mutable std::map<std::string, std::set<std::string>> allowedClasses_;
};

// Typed set-up of a model class, passed to CLD_MODEL_DEFINE's set-up block.
template <class Model> class CLDModelClassBuilder {
public:
    explicit CLDModelClassBuilder(CLDModelClass& modelClass) : class_(modelClass) {}

    template <class Member>
    CLDPropertyDescriptor& property(std::string name, Member Model::*member,
                                    const std::string& className = {}) {
        return class_.addProperty(cldmap_property(std::move(name), member, className));
    }
    // A read-only property without storage of its own.
    CLDPropertyDescriptor& computed(std::string name, std::function<platform::Value(const Model&)> getter,
                                    std::string typeEncoding = "@") {
        CLDPropertyDescriptor property;
        property.name = std::move(name);
        property.typeEncoding = std::move(typeEncoding);
        property.readOnly = true;
        property.hasStorage = false;
        property.getter = [getter](const CLDMapModel& model) {
            return getter(static_cast<const Model&>(model));
        };
        return class_.addProperty(std::move(property));
    }

    void modelVersion(uint32_t version) { class_.hooks().modelVersion = version; }
    // Property key to wire key path (or platform::Value::null() to keep a property off the wire).
    void JSONKeyPaths(std::initializer_list<std::pair<const platform::Value, platform::Value>> table) {
        platform::Value copy = platform::Value::makeDictionary(table);
        class_.hooks().JSONKeyPathsByPropertyKey = [copy] { return copy; };
    }
    void JSONTransformer(const std::string& key, std::function<CLDMapValueTransformerPtr()> factory) {
        class_.hooks().keyJSONTransformers[key] = std::move(factory);
    }
    CLDModelClass::Hooks& hooks() { return class_.hooks(); }

private:
    CLDModelClass& class_;
};

template <class Model, class Setup>
const CLDModelClass& CLDModelClass::define(std::string name, const CLDModelClass& superclass, Setup&& setup) {
    auto* modelClass = new CLDModelClass(std::move(name), &superclass, [] {
        return std::static_pointer_cast<CLDMapModel>(std::make_shared<Model>());
    });
    CLDModelClassBuilder<Model> builder(*modelClass);
    setup(builder);
    return *modelClass;
}

// In the class body: the class object accessors.
#define CLD_MODEL_DECLARE(ClassName)                                                                         \
public:                                                                                                      \
    static const CLDModelClass& modelClass();                                                                \
    const CLDModelClass& classObject() const override {                                                      \
        return modelClass();                                                                                 \
    }

// In one source file: the class object, made on first use and announced at start-up.
#define CLD_MODEL_DEFINE(ClassName, SuperclassName, ...)                                                     \
    const CLDModelClass& ClassName::modelClass() {                                                           \
        static const CLDModelClass& modelClass =                                                             \
            CLDModelClass::define<ClassName>(#ClassName, SuperclassName::modelClass(), __VA_ARGS__);         \
        return modelClass;                                                                                   \
    }                                                                                                        \
    [[maybe_unused]] static const bool ClassName##Registered = CLDModelClass::announce(#ClassName, &ClassName::modelClass);
