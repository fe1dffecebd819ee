/*
 * Answers run-time questions about model classes, mostly by walking from a class up through its
 * superclasses until one has an answer. Classes enter a process-wide registry as accessor
 * functions, and a lookup or a decode calls the accessor to reach the class object. Property
 * descriptors are written out as attribute text and parsed back to decide which keys are stored
 * and which classes an archive may hold. Those two results are cached in the class object, so its
 * properties and hooks must be complete before the first such query.
 */
#include "CLDCore/Serialization/CLDModelClass.h"
#include "platform/foundation/Mutex.h"

#include "CLDCore/Serialization/CLDMapModel.h"
#include "CLDCore/Serialization/CLDPropertyAttributes.h"
#include "platform/foundation/KeyedCoder.h"

#include <map>
#include <mutex>

namespace {

// The values are plain function pointers, so a caller can copy one out under the lock and call it
// after letting go.
struct ClassRegistry {
    platform::Mutex lock;
    std::map<std::string, CLDModelClass::Accessor> classes WT_GUARDED_BY(lock);
};

ClassRegistry& classRegistry() {
    // Built on the first call, so announcements from static initializers find it ready in whatever
    // order the source files are initialized.
    static ClassRegistry* registry = new ClassRegistry; // classes stay for the whole process
    return *registry;
}

} // namespace

// Writes the comma-separated form that cldmap_parsePropertyAttributes reads back. With encoding
// "@", storage and no other flag, a property called "owner" gives "T@,&,N,V_owner"; marked weak it
// gives "T@,W,N,V_owner". Copy takes the place of the "&" mark.
std::string CLDPropertyDescriptor::attributeString() const {
    std::string text = "T" + typeEncoding;
    if (readOnly)
        text += ",R";
    if (copy)
        text += ",C";
    else if (typeEncoding.starts_with("@") && !weak)
        text += ",&";
    if (weak)
        text += ",W";
    text += ",N";
    if (hasStorage)
        text += ",V_" + name;
    return text;
}

void cldmap_raiseCannotSet(const std::string& key, const platform::Value& value, const char* why) {
    platform::Exception::raise(platform::kInvalidArgumentException,
                               "cannot set " + std::string(platform::Value::typeName(value.type())) +
                                   " value for the key " + key + ": " + why);
}

CLDPropertyDescriptor cldmap_valueProperty(std::string name, platform::Value CLDMapModel::*member,
                                           const std::string& className) {
    CLDPropertyDescriptor property;
    property.typeEncoding = CLDPropertyTraits<platform::Value>::typeEncoding(className);
    // Both closures hold the member pointer and receive the model as an argument, so one
    // descriptor serves every instance of the class.
    property.getter = [member](const CLDMapModel& model) { return model.*member; };
    property.setter = [member](CLDMapModel& model, const platform::Value& value) { model.*member = value; };
    property.name = std::move(name);
    return property;
}

CLDModelClass::CLDModelClass(std::string name, const CLDModelClass* superclass, Factory factory)
    : name_(std::move(name)), superclass_(superclass), factory_(std::move(factory)) {}

bool CLDModelClass::announce(const std::string& name, Accessor accessor) {
    {
        auto& registry = classRegistry();
        platform::MutexLock guard(registry.lock);
        // Only the accessor is stored; calling it here would build the class object, and its
        // superclass's, during static initialization. A name announced again replaces the earlier
        // accessor.
        registry.classes[name] = accessor;
    }
    platform::CodingRegistry::registerClass(name, [accessor](platform::KeyedDecoder& coder) -> platform::ObjectPtr {
        return CLDMapModel::initWithCoder(accessor(), coder);
    });
    return true;
}

const CLDModelClass* CLDModelClass::named(const std::string& name) {
    Accessor accessor = nullptr;
    {
        auto& registry = classRegistry();
        platform::MutexLock guard(registry.lock);
        const auto found = registry.classes.find(name);
        if (found == registry.classes.end())
            return nullptr;
        accessor = found->second;
    }
    // Outside the lock: making the class object may make its superclass's, and others may be announced meanwhile.
    return &accessor();
}

bool CLDModelClass::isSubclassOf(const CLDModelClass& other) const {
    for (const CLDModelClass* c = this; c; c = c->superclass_)
        if (c == &other)
            return true;
    return false;
}

void CLDModelClass::enumerateProperties(const PropertyVisitor& visitor) const {
    bool stop = false;
    // The model base is recognised by its address and its own properties are not visited. A name
    // declared in both a subclass and an ancestor is visited twice, the subclass's descriptor
    // first.
    for (const CLDModelClass* c = this; c && c != &CLDMapModel::modelClass(); c = c->superclass_) {
        for (const auto& property : c->properties_) {
            visitor(property, stop);
            if (stop)
                return;
        }
    }
}

// The nearest declaration hides an ancestor's of the same name, and the model base is searched
// too, unlike in enumerateProperties. The result points into the class's vector, so adding a
// property afterwards may leave it dangling.
const CLDPropertyDescriptor* CLDModelClass::propertyNamed(const std::string& name) const {
    for (const CLDModelClass* c = this; c; c = c->superclass_)
        for (const auto& property : c->properties_)
            if (property.name == name)
                return &property;
    return nullptr;
}

const std::set<std::string>& CLDModelClass::propertyKeys() const {
    // Concurrent first callers wait until the set is filled. If the block throws, the flag stays
    // unset and the next call runs it again; inserting a name twice does no harm.
    std::call_once(propertyKeysOnce_, [this] {
        enumerateProperties([this](const CLDPropertyDescriptor& property, bool&) {
            const std::string text = property.attributeString();
            auto attributes = cldmap_parsePropertyAttributes(text.c_str(), property.name.c_str());
            if (!attributes)
                return;
            if (attributes->isReadOnly && !attributes->instanceVariable)
                return;
            propertyKeys_.insert(property.name);
        });
    });
    return propertyKeys_;
}

uint32_t CLDModelClass::modelVersion() const {
    // The test is whether a version was set, not what it is: a subclass that sets 0 overrides an
    // ancestor's 3.
    for (const CLDModelClass* c = this; c; c = c->superclass_)
        if (c->hooks_.modelVersion)
            return *c->hooks_.modelVersion;
    return 0;
}

std::map<std::string, int32_t> CLDModelClass::encodingBehaviorsByPropertyKey() const {
    // The nearest hook supplies the whole table; nothing is merged with an ancestor's hook or with
    // the defaults below, which make weak properties conditional and the others unconditional.
    for (const CLDModelClass* c = this; c; c = c->superclass_)
        if (c->hooks_.encodingBehaviorsByPropertyKey)
            return c->hooks_.encodingBehaviorsByPropertyKey(*this);
    std::map<std::string, int32_t> behaviors;
    for (const auto& key : propertyKeys()) {
        const auto* property = propertyNamed(key);
        behaviors[key] = property && property->weak ? CLDMapModelEncodingBehaviorConditional
                                                    : CLDMapModelEncodingBehaviorUnconditional;
    }
    return behaviors;
}

const std::map<std::string, std::set<std::string>>&
CLDModelClass::allowedSecureCodingClassesByPropertyKey() const {
    // The block may reach propertyKeys(), which has a once flag of its own, so the nesting does
    // not deadlock. An encodingBehaviorsByPropertyKey hook must not ask the same class for this
    // table, since that call would wait on itself.
    std::call_once(allowedClassesOnce_, [this] {
        for (const auto& [key, behavior] : encodingBehaviorsByPropertyKey()) {
            const auto* property = propertyNamed(key);
            if (behavior == CLDMapModelEncodingBehaviorExcluded || !property)
                continue;
            const std::string text = property->attributeString();
            auto attributes = cldmap_parsePropertyAttributes(text.c_str(), key.c_str());
            if (!attributes)
                continue;
            // Objects ('@') and classes ('#') allow just their declared class and get no entry
            // without one, which verifyAllowedSecureCodingClasses then reports. Any other first
            // character, such as 'q', and an empty encoding count as a number.
            const char type = attributes->typeEncoding.empty() ? '\0' : attributes->typeEncoding[0];
            if (type == '@' || type == '#') {
                if (!attributes->valueClass.empty())
                    allowedClasses_[key] = {attributes->valueClass};
            } else {
                allowedClasses_[key] = {platform::KeyedDecoder::kNumberClass};
            }
        }
    });
    return allowedClasses_;
}

void CLDModelClass::verifyAllowedSecureCodingClasses() const {
    const auto& allowed = allowedSecureCodingClassesByPropertyKey();
    // Every missing key is collected before raising, so keys "a" and "b" end the message with
    // "{(a, b)}". A key that a behaviors hook lists without a matching property is reported too,
    // unless it is excluded.
    std::string missing;
    for (const auto& [key, behavior] : encodingBehaviorsByPropertyKey()) {
        if (behavior != CLDMapModelEncodingBehaviorExcluded && !allowed.count(key))
            missing += (missing.empty() ? "" : ", ") + key;
    }
    if (!missing.empty()) {
        platform::Exception::raise(platform::kInvalidArgumentException,
                                   "Cannot encode " + name_ +
                                       " securely, because keys are missing from "
                                       "+allowedSecureCodingClassesByPropertyKey: {(" +
                                       missing + ")}");
    }
}

platform::Value
CLDModelClass::dictionaryValueFromArchivedExternalRepresentation(const platform::Value& representation,
                                                                 uint32_t version) const {
    for (const CLDModelClass* c = this; c; c = c->superclass_)
        if (c->hooks_.dictionaryValueFromArchivedExternalRepresentation)
            return c->hooks_.dictionaryValueFromArchivedExternalRepresentation(representation, version);
    return {};
}

platform::Value CLDModelClass::JSONKeyPathsByPropertyKey() const {
    for (const CLDModelClass* c = this; c; c = c->superclass_)
        if (c->hooks_.JSONKeyPathsByPropertyKey)
            return c->hooks_.JSONKeyPathsByPropertyKey();
    return {};
}

// Two full walks, so a transformer registered for the key anywhere in the chain beats a general
// factory, even when the general one belongs to a subclass and the keyed one to its ancestor.
CLDMapValueTransformerPtr CLDModelClass::JSONTransformerForKey(const std::string& key) const {
    for (const CLDModelClass* c = this; c; c = c->superclass_) {
        auto found = c->hooks_.keyJSONTransformers.find(key);
        if (found != c->hooks_.keyJSONTransformers.end())
            return found->second();
    }
    // The nearest general factory decides alone: if it returns null for the key, ancestors are not
    // asked.
    for (const CLDModelClass* c = this; c; c = c->superclass_)
        if (c->hooks_.JSONTransformerForKey)
            return c->hooks_.JSONTransformerForKey(key);
    return nullptr;
}

// Tells whether a hook exists at all, which classForParsingJSONDictionary cannot show, since its
// answer of this same class may come from a hook or from the lack of one.
bool CLDModelClass::hasClassForParsingJSONDictionary() const {
    for (const CLDModelClass* c = this; c; c = c->superclass_)
        if (c->hooks_.classForParsingJSONDictionary)
            return true;
    return false;
}

const CLDModelClass* CLDModelClass::classForParsingJSONDictionary(const platform::Value& dictionary) const {
    for (const CLDModelClass* c = this; c; c = c->superclass_)
        if (c->hooks_.classForParsingJSONDictionary)
            return c->hooks_.classForParsingJSONDictionary(dictionary);
    return this;
}

// The member pointer selects which hook table to search, so merging, decoding and validating share
// one inheritance rule. The result points into the owning class's table and stays valid while that
// entry is there.
template <class T>
const T* CLDModelClass::findHook(const std::map<std::string, T> Hooks::*map, const std::string& key) const {
    for (const CLDModelClass* c = this; c; c = c->superclass_) {
        const auto& hooks = c->hooks_.*map;
        auto found = hooks.find(key);
        if (found != hooks.end())
            return &found->second;
    }
    return nullptr;
}

const CLDModelClass::MergeHook* CLDModelClass::mergeHook(const std::string& key) const {
    return findHook(&Hooks::merges, key);
}
const CLDModelClass::DecodeHook* CLDModelClass::decodeHook(const std::string& key) const {
    return findHook(&Hooks::decoders, key);
}
const CLDModelClass::ValidateHook* CLDModelClass::validateHook(const std::string& key) const {
    return findHook(&Hooks::validators, key);
}
