/*
 * Moves values between dictionaries, keyed archives and model objects through a table of
 * properties held once per class. Reads go through a property's getter and writes through its
 * setter, so one set of loops serves models of different classes. Creation, copying and
 * unarchiving all end in initWithDictionary, which passes each entry to validateAndSetValue, where
 * a hook may change or refuse it. The public entry points check the model's sequence, and the
 * loops inside them then read through ownValueForKey. A new model has to be filled before handOver
 * is called, because each later write binds it to a sequence again.
 */
#include "CLDCore/Serialization/CLDMapModel.h"

#include "platform/foundation/Log.h"
#include "platform/foundation/URL.h"

#include <cmath>
#include <cstdio>
#include <functional>

using platform::Value;

namespace {
// What a call off the model's sequence names; every model class shares the
// base's check (release builds check nothing and leave it unused).
[[maybe_unused]] constexpr const char* kModelObject = "CLDMapModel";
} // namespace

platform::ErrorPtr cldmap_modelErrorWithException(const platform::Exception& exception) {
    // The error outlives the catch block that calls this, so it gets its own shared copy of the
    // exception instead of the reference.
    auto thrown = std::make_shared<platform::Exception>(exception);
    return platform::Error::make(CLDMapModelErrorDomain, CLDMapModelErrorExceptionThrown,
                                 Value::makeDictionary({
                                     {platform::kLocalizedDescriptionKey, exception.description()},
                                     {platform::kLocalizedFailureReasonErrorKey, exception.reason()},
                                     {CLDMapModelThrownExceptionErrorKey, Value(thrown)},
                                 }));
}

const CLDModelClass& CLDMapModel::modelClass() {
    // The object is created at first use and never deleted, so references to it stay valid even
    // while other statics are destroyed at exit. There is one per class, which lets isEqual
    // compare classes by address.
    static const CLDModelClass* modelClass =
        new CLDModelClass("CLDMapModel", nullptr, [] { return std::make_shared<CLDMapModel>(); });
    return *modelClass;
}

const CLDModelClass& CLDModel::modelClass() {
    // Asking for the base's class object here creates it first, whichever of the two classes is
    // used first.
    static const CLDModelClass* modelClass = new CLDModelClass("CLDModel", &CLDMapModel::modelClass(), [] {
        return std::static_pointer_cast<CLDMapModel>(std::make_shared<CLDModel>());
    });
    return *modelClass;
}

std::shared_ptr<CLDMapModel> CLDMapModel::modelWithDictionary(const CLDModelClass& modelClass,
                                                              const Value& dictionary,
                                                              platform::ErrorPtr* error) {
    auto model = modelClass.makeInstance();
    // A model that fails halfway is dropped here together with the entries already set, so the
    // caller gets a complete model or null. If no instance could be made, *error is left as it
    // was.
    if (!model || !model->initWithDictionary(dictionary, error))
        return nullptr;
    // The setters above may have bound the model to this sequence. Without the release, a debug
    // build would abort when another thread touched the returned model.
    model->handOver();
    return model;
}

bool CLDMapModel::initWithDictionary(const Value& dictionary, platform::ErrorPtr* error) {
    WT_ASSERT_ON_SEQUENCE(sequence_, kModelObject);
    auto entries = dictionary.asDictionary();
    // Anything that holds no dictionary, nil included, counts as having no entries: the call
    // succeeds and the model keeps its initial values. Callers for whom nil means failure must
    // test for it first, as initWithCoder does.
    if (!entries)
        return true;
    for (const auto& [key, value] : *entries) {
        // Hooks and setters see nil, not the null placeholder. This undoes the substitution made
        // in dictionaryValue, which copy() depends on.
        const Value stored = value.isNull() ? Value() : value;
        if (!validateAndSetValue(key.description(), stored, true, error))
            return false;
    }
    return true;
}

bool CLDMapModel::validateAndSetValue(const std::string& key, Value value, bool forceUpdate,
                                      platform::ErrorPtr* error) {
    try {
        // The hook may replace the value it is given, so the incoming one is kept to tell whether
        // it did.
        const Value original = value;
        if (const auto* validate = classObject().validateHook(key)) {
            if (!(*validate)(*this, value, error))
                return false;
        }
        // With forceUpdate the value is written even if the hook left it alone, as a new model
        // needs. Without it, only a change is written: if validate() passes "a" and the hook makes
        // it "b", "b" is stored, but an unchanged "a" causes no write.
        if (forceUpdate || !(value == original))
            setValueForKey(value, key);
        return true;
    } catch (const platform::Exception& exception) {
        platform::Log::writeFormat("*** Caught exception setting key \"%s\" : %s", key.c_str(),
                                   exception.description().c_str());
        // A thrown exception ends as false plus an error, so a dictionary with an unknown key
        // makes creation fail without throwing. When a hook refuses by returning false, filling
        // *error is left to the hook.
        if (error)
            *error = cldmap_modelErrorWithException(exception);
        return false;
    } catch (const std::exception& failure) {
        // Standard exceptions are wrapped so that callers find the same kind of error, with a
        // platform exception inside, in both cases.
        const platform::Exception exception(platform::kGenericException, failure.what());
        platform::Log::writeFormat("*** Caught exception setting key \"%s\" : %s", key.c_str(),
                                   exception.description().c_str());
        if (error)
            *error = cldmap_modelErrorWithException(exception);
        return false;
    }
}

namespace {
// Being noreturn, this lets the accessors use the property pointer right after their check.
[[noreturn]] void raiseUnknownKey(const CLDModelClass& modelClass, const std::string& key) {
    platform::Exception::raise(platform::kInvalidArgumentException,
                               modelClass.name() + " has no property for the key " + key + ".");
}
} // namespace

Value CLDMapModel::valueForKey(const std::string& key) const {
    WT_ASSERT_READ_ON_SEQUENCE(sequence_, kModelObject);
    return ownValueForKey(key);
}

Value CLDMapModel::ownValueForKey(const std::string& key) const {
    const auto* property = classObject().propertyNamed(key);
    // A property without a getter is reported just like a key that is not in the table.
    if (!property || !property->getter)
        raiseUnknownKey(classObject(), key);
    return property->getter(*this);
}

void CLDMapModel::setValueForKey(const Value& value, const std::string& key) {
    WT_ASSERT_ON_SEQUENCE(sequence_, kModelObject);
    const auto* property = classObject().propertyNamed(key);
    // A property without a setter counts as unknown for writing, so a dictionary entry for it
    // makes initWithDictionary fail.
    if (!property || !property->setter)
        raiseUnknownKey(classObject(), key);
    property->setter(*this, value);
}

Value CLDMapModel::dictionaryValue() const {
    WT_ASSERT_READ_ON_SEQUENCE(sequence_, kModelObject);
    Value dictionary = Value::makeDictionary();
    for (const auto& key : classObject().propertyKeys()) {
        const Value value = ownValueForKey(key);
        // Storing the placeholder for nil keeps an entry for each property key, so a copy sets
        // that property to nil instead of leaving the new instance's initial value.
        dictionary.set(key, value.isNil() ? Value::null() : value);
    }
    return dictionary;
}

// The method is virtual, so copying, describing and encoding a CLDModel also start from this
// shorter dictionary, while hash() and isEqual() still go through all property keys.
Value CLDModel::dictionaryValue() const {
    WT_ASSERT_READ_ON_SEQUENCE(sequence_, kModelObject);
    Value dictionary = Value::makeDictionary();
    for (const auto& key : classObject().propertyKeys()) {
        const Value value = ownValueForKey(key);
        if (value.hasValue())
            dictionary.set(key, value);
    }
    return dictionary;
}

void CLDMapModel::mergeValueForKey(const std::string& key, const CLDMapModel* model) {
    WT_ASSERT_ON_SEQUENCE(sequence_, kModelObject);
    // A hook replaces the default merge entirely. It is called even when the other model is null,
    // so it has to cope with that.
    if (const auto* merge = classObject().mergeHook(key)) {
        (*merge)(*this, model);
        return;
    }
    // The other model's value wins even if it is nil. No validation hook runs on this path, and an
    // exception from the getter or setter reaches the caller.
    if (model)
        setValueForKey(model->valueForKey(key), key);
}

void CLDMapModel::mergeValuesForKeysFromModel(const CLDMapModel* model) {
    WT_ASSERT_ON_SEQUENCE(sequence_, kModelObject);
    if (!model)
        return;
    const auto& theirs = model->classObject().propertyKeys();
    // Only shared keys are merged, since valueForKey would throw for one the other class lacks.
    // With keys {a, b} here and {b, c} there, only b is taken.
    for (const auto& key : classObject().propertyKeys())
        if (theirs.count(key))
            mergeValueForKey(key, model);
}

bool CLDMapModel::validate(platform::ErrorPtr* error) {
    WT_ASSERT_ON_SEQUENCE(sequence_, kModelObject);
    // The getter runs before validateAndSetValue enters its try block, so an exception from
    // reading goes to the caller instead of into *error.
    for (const auto& key : classObject().propertyKeys())
        if (!validateAndSetValue(key, ownValueForKey(key), false, error))
            return false;
    return true;
}

std::shared_ptr<CLDMapModel> CLDMapModel::copy() const {
    WT_ASSERT_READ_ON_SEQUENCE(sequence_, kModelObject);
    // Copying sets the values through the validation hooks again, and no error is passed on, so a
    // refusal shows up only as a null result.
    return modelWithDictionary(classObject(), dictionaryValue());
}

std::string CLDMapModel::description() const {
    WT_ASSERT_READ_ON_SEQUENCE(sequence_, kModelObject);
    char address[32];
    std::snprintf(address, sizeof address, "%p", static_cast<const void*>(this));
    return "<" + classObject().name() + ": " + address + "> " + dictionaryValue().description();
}

size_t CLDMapModel::hash() const {
    WT_ASSERT_READ_ON_SEQUENCE(sequence_, kModelObject);
    // Exclusive or makes the result independent of key order, and nil properties add nothing
    // because their hash is 0.
    size_t value = 0;
    for (const auto& key : classObject().propertyKeys())
        value ^= cld_valueHash(ownValueForKey(key));
    return value;
}

bool CLDMapModel::isEqual(const platform::Object& other) const {
    WT_ASSERT_READ_ON_SEQUENCE(sequence_, kModelObject);
    if (this == &other)
        return true;
    const auto* model = dynamic_cast<const CLDMapModel*>(&other);
    // Comparing class objects by address rejects subclasses too, which keeps the comparison the
    // same from both sides.
    if (!model || &model->classObject() != &classObject())
        return false;
    for (const auto& key : classObject().propertyKeys()) {
        const Value mine = ownValueForKey(key);
        // The other model is read through the public accessor, so its sequence is checked as well
        // as this one's.
        const Value theirs = model->valueForKey(key);
        if (mine.isNil() && theirs.isNil())
            continue;
        if (mine.isNil() || !(mine == theirs))
            return false;
    }
    return true;
}

void CLDMapModel::encodeWithCoder(platform::KeyedEncoder& coder) const {
    WT_ASSERT_READ_ON_SEQUENCE(sequence_, kModelObject);
    const auto& modelClass = classObject();
    if (coder.requiresSecureCoding())
        modelClass.verifyAllowedSecureCodingClasses();
    coder.encode(CLDMapModelVersionKey, Value(static_cast<int64_t>(modelClass.modelVersion())));
    const auto behaviors = modelClass.encodingBehaviorsByPropertyKey();
    const Value dictionary = dictionaryValue();
    for (const auto& [key, value] : *dictionary.asDictionary()) {
        // Placeholders come from the base dictionaryValue. They are not archived, so a nil
        // property leaves no entry.
        if (value.isNull())
            continue;
        const std::string name = key.description();
        auto behavior = behaviors.find(name);
        try {
            // A property with no listed behavior, or with one other than the two below, is not
            // written.
            if (behavior == behaviors.end())
                continue;
            if (behavior->second == CLDMapModelEncodingBehaviorConditional)
                coder.encodeConditional(name, value);
            else if (behavior->second == CLDMapModelEncodingBehaviorUnconditional)
                coder.encode(name, value);
        } catch (const platform::Exception& exception) {
            platform::Log::writeFormat("*** Caught exception encoding value for key \"%s\" on class %s: %s",
                                       name.c_str(), modelClass.name().c_str(),
                                       exception.description().c_str());
            // The log adds the key and class, then the exception goes on to the caller, with the
            // values encoded so far already in the coder.
            throw;
        }
    }
}

Value CLDMapModel::decodeValueForKey(const std::string& key, platform::KeyedDecoder& coder,
                                     uint32_t modelVersion) {
    WT_ASSERT_ON_SEQUENCE(sequence_, kModelObject);
    // A decode hook replaces the whole default path, including the class restriction below, and
    // its exceptions are not logged here.
    if (const auto* decode = classObject().decodeHook(key))
        return (*decode)(*this, coder, modelVersion);
    try {
        if (!coder.requiresSecureCoding())
            return coder.decode(key);
        const auto& allowed = classObject().allowedSecureCodingClassesByPropertyKey();
        auto classes = allowed.find(key);
        // Under secure coding, a key with no allowed classes yields nil without being read from
        // the archive.
        return classes == allowed.end() ? platform::Value() : coder.decode(key, classes->second);
    } catch (const platform::Exception& exception) {
        platform::Log::writeFormat("*** Caught exception decoding value for key \"%s\" on class %s: %s",
                                   key.c_str(), classObject().name().c_str(),
                                   exception.description().c_str());
        throw;
    }
}

std::shared_ptr<CLDMapModel> CLDMapModel::initWithCoder(const CLDModelClass& modelClass,
                                                        platform::KeyedDecoder& coder) {
    uint32_t version = 0;
    if (!coder.containsValue(CLDMapModelVersionKey)) {
        platform::Log::writeFormat("Warning: decoding an archive of %s without a version, assuming 0",
                                   modelClass.name().c_str());
    } else {
        const Value stored = coder.requiresSecureCoding()
                                 ? coder.decode(CLDMapModelVersionKey, {platform::KeyedDecoder::kNumberClass})
                                 : coder.decode(CLDMapModelVersionKey);
        // Negative numbers must be refused before the unsigned cast below, which would turn -1
        // into 2^64 - 1.
        if (!stored.isNumber() || stored.integerValue() < 0)
            return nullptr;
        // Older versions pass and their number is handed to the decode hooks: with the class at
        // version 2, an archive of version 1 is read and one of version 3 is refused.
        if (static_cast<uint64_t>(stored.integerValue()) > modelClass.modelVersion())
            return nullptr; // an archive from a newer version of the class
        version = static_cast<uint32_t>(stored.integerValue());
    }

    auto model = modelClass.makeInstance();
    platform::ErrorPtr error;
    if (coder.requiresSecureCoding()) {
        modelClass.verifyAllowedSecureCodingClasses();
    } else if (coder.containsValue("externalRepresentation")) {
        // An archive with this key holds the whole model as one value, which the class converts
        // according to the version. The single properties are then not looked up, and a secure
        // coder does not take this path.
        const Value dictionary = modelClass.dictionaryValueFromArchivedExternalRepresentation(
            coder.decode("externalRepresentation"), version);
        // This test is needed because initWithDictionary would accept nil as an empty dictionary
        // and produce a model with initial values.
        if (dictionary.isNil())
            return nullptr;
        if (!model->initWithDictionary(dictionary, &error)) {
            platform::Log::writeFormat("*** Could not decode old %s archive: %s", modelClass.name().c_str(),
                                       error ? error->description().c_str() : "(null)");
            return nullptr;
        }
        model->handOver();
        return model;
    }

    // The decoded values are collected first and set together afterwards, so they pass the same
    // validation as any other dictionary. Keys that decode to nil are left out and keep the new
    // instance's initial value.
    Value dictionary = Value::makeDictionary();
    for (const auto& key : modelClass.propertyKeys()) {
        const Value value = model->decodeValueForKey(key, coder, version);
        if (!value.isNil())
            dictionary.set(key, value);
    }
    if (!model->initWithDictionary(dictionary, &error)) {
        platform::Log::writeFormat("*** Could not unarchive %s: %s", modelClass.name().c_str(),
                                   error ? error->description().c_str() : "(null)");
        return nullptr;
    }
    model->handOver();
    return model;
}

size_t cld_valueHash(const Value& value) {
    // Multiplying the seed makes order count. For two items with hashes 10 and 20 the array gives
    // 2, 72, 2252, but reversed it gives 2, 82, 2552. Overflow just wraps, as size_t is unsigned.
    const auto combine = [](size_t seed, size_t more) { return seed * 31 + more; };
    switch (value.type()) {
    case Value::Type::Nil:
        return 0;
    case Value::Type::Null:
        return 1;
    case Value::Type::Bool:
    case Value::Type::Integer:
    case Value::Type::Real: {
        const double number = value.doubleValue();
        // Whole numbers are hashed as integers, so 3 and 3.0 agree, while 2.5 is hashed as a
        // double. The finite test and the limit, just under 2^63, keep the cast within the range
        // of int64_t.
        if (std::isfinite(number) && number == std::floor(number) && std::fabs(number) < 9.2e18)
            return std::hash<int64_t>{}(static_cast<int64_t>(number));
        return std::hash<double>{}(number);
    }
    case Value::Type::String:
        return std::hash<std::string>{}(*value.asString());
    case Value::Type::Data: {
        // The bytes are viewed in place with their length, so nothing is copied and zero bytes
        // count like others.
        const auto& bytes = *value.asData();
        return std::hash<std::string_view>{}(
            std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    }
    case Value::Type::Date:
        return std::hash<double>{}(value.asDate()->timeIntervalSinceReferenceDate());
    case Value::Type::Array: {
        size_t seed = value.count();
        for (const auto& item : *value.asArray())
            seed = combine(seed, cld_valueHash(item));
        return seed;
    }
    case Value::Type::Dictionary: {
        size_t seed = value.count();
        for (const auto& [key, item] : *value.asDictionary())
            seed = combine(seed, cld_valueHash(key) ^ cld_valueHash(item));
        return seed;
    }
    case Value::Type::Object:
        // A nested model also checks its own sequence here, so hashing a container reads each
        // model inside it under that rule.
        if (auto model = value.as<CLDMapModel>())
            return model->hash();
        if (auto url = value.as<platform::URL>())
            return std::hash<std::string>{}(url->absoluteString());
        return 0; // other objects compare by their own rules; a constant hash is always consistent
    }
    return 0;
}
