/*
 * Converts between JSON dictionaries and model objects, guided by the model class's key paths and
 * value transformers. Reading picks the class, checks its key-path table, gathers one value per
 * property and builds the model only when all of them are ready. Writing walks the model's values,
 * reverses the transformers where possible and rebuilds the nested dictionaries. Both directions
 * share the same key-path and transformer lookups, and the array functions apply the single-model
 * functions item by item.
 */
#include "CLDCore/Serialization/CLDMapJSONAdapter.h"

#include "CLDCore/Serialization/CLDKeyPath.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Log.h"

#include <vector>

using platform::Value;

namespace {

std::string localizedJSONText(const std::string& text) {
    return platform::Bundle::main().localizedString(text);
}

// Each argument first looks for its numbered marker, then for the first plain "%@" left. Numbered
// markers let a translation change the word order: "%2$@: %1$@" with A and B gives "B: A", and "%@
// %@" gives "A B". An argument without a marker is dropped.
std::string formatted(std::string pattern, const std::vector<std::string>& arguments) {
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string positional = "%" + std::to_string(i + 1) + "$@";
        const size_t at = pattern.find(positional);
        if (at != std::string::npos) {
            pattern.replace(at, positional.size(), arguments[i]);
            continue;
        }
        const size_t plain = pattern.find("%@");
        if (plain != std::string::npos)
            pattern.replace(plain, 2, arguments[i]);
    }
    return pattern;
}

// The description is localized here, but the reason is used as given, so callers localize their
// own pattern before filling it in.
platform::ErrorPtr adapterError(int64_t code, const std::string& description, const std::string& reason,
                                const platform::Exception* exception = nullptr) {
    Value userInfo = Value::makeDictionary({
        {platform::kLocalizedDescriptionKey, localizedJSONText(description)},
        {platform::kLocalizedFailureReasonErrorKey, reason},
    });
    // The exception is copied into the user info, so callers may pass the address of a local
    // object.
    if (exception)
        userInfo.set(CLDMapJSONAdapterThrownExceptionErrorKey,
                     Value(std::make_shared<platform::Exception>(*exception)));
    return platform::Error::make(CLDMapJSONAdapterErrorDomain, code, userInfo);
}

// The reason names the type of the rejected input, not its content.
platform::ErrorPtr missingInput(const CLDModelClass& modelClass, const Value& input, bool array) {
    const std::string reason = formatted(
        localizedJSONText(array ? "%@ could not be created because an invalid JSON array was provided: %@"
                        : "%@ could not be created because an invalid JSON dictionary was provided: %@"),
        {modelClass.name(), platform::Value::typeName(input.type())});
    return adapterError(CLDMapJSONAdapterErrorInvalidJSONDictionary,
                        array ? "Missing JSON array" : "Missing JSON dictionary", reason);
}

// Platform exceptions keep their name and reason; other standard exceptions are wrapped under the
// generic name with their what() text.
platform::Exception asException(const std::exception& failure) {
    if (const auto* exception = dynamic_cast<const platform::Exception*>(&failure))
        return *exception;
    return platform::Exception(platform::kGenericException, failure.what());
}

// Stores the value at a dotted key path, making the dictionaries on the way.
void setValueForKeyPath(const Value& root, const std::string& keyPath, const Value& value) {
    const auto components = cld_keyPathComponents(keyPath);
    // This relies on copies of a dictionary value sharing storage: setting through current changes
    // the root's tree. For "a.b.c" on an empty root, the loop creates "a" and "b" inside it, and
    // the last line stores "c".
    Value current = root;
    for (size_t i = 0; i + 1 < components.size(); ++i) {
        Value next = current.get(components[i]);
        if (next.isNil()) {
            next = Value::makeDictionary();
            current.set(components[i], next);
        } else if (!next.isDictionary()) {
            return; // a plain member already sits where a nested dictionary would go
        }
        current = next;
    }
    current.set(components.back(), value);
}

} // namespace

// Used for reading: model_ stays empty until the parse has succeeded. The class is held by
// address, so it must outlive the adapter.
CLDMapJSONAdapter::CLDMapJSONAdapter(const CLDModelClass& modelClass, Value keyPaths)
    : modelClass_(&modelClass), keyPaths_(std::move(keyPaths)) {}

// The initializers read one another, so model_, modelClass_ and keyPaths_ must stay declared in
// that order. A null model falls back to the base class, which keeps modelClass_ from being null.
CLDMapJSONAdapter::CLDMapJSONAdapter(CLDMapModelPtr model)
    : model_(std::move(model)), modelClass_(model_ ? &model_->classObject() : &CLDModel::modelClass()),
      keyPaths_(modelClass_->JSONKeyPathsByPropertyKey().deepCopy()) {}

std::unique_ptr<CLDMapJSONAdapter>
CLDMapJSONAdapter::initWithJSONDictionary(const Value& JSONDictionary, const CLDModelClass& requestedClass,
                                          platform::ErrorPtr* error) {
    if (!JSONDictionary.isDictionary()) {
        if (error)
            *error = missingInput(requestedClass, JSONDictionary, false);
        return nullptr;
    }
    const CLDModelClass* modelClass = &requestedClass;
    // A class may choose another class from the dictionary's content. Everything after this point,
    // including key paths, transformers and error texts, uses the chosen class.
    if (requestedClass.hasClassForParsingJSONDictionary()) {
        modelClass = requestedClass.classForParsingJSONDictionary(JSONDictionary);
        if (!modelClass) {
            if (error) {
                *error =
                    adapterError(CLDMapJSONAdapterErrorNoClassFound, "Could not parse JSON",
                                 localizedJSONText("No model class could be found to parse the JSON dictionary."));
            }
            return nullptr;
        }
    }

    std::unique_ptr<CLDMapJSONAdapter> adapter(
        new CLDMapJSONAdapter(*modelClass, modelClass->JSONKeyPathsByPropertyKey().deepCopy()));
    const auto& propertyKeys = modelClass->propertyKeys();
    if (auto table = adapter->keyPaths_.asDictionary()) {
        // The table may name only existing properties, and each path must be a string, or null to
        // leave the property out of JSON.
        for (const auto& [key, path] : *table) {
            if (!key.isString() || !propertyKeys.count(*key.asString()) ||
                !(path.isString() || path.isNull()))
                return nullptr;
        }
    }

    Value values = Value::makeDictionary();
    // The loop runs over properties, not over the JSON members, so members that no property maps
    // to are ignored.
    for (const auto& key : propertyKeys) {
        const Value keyPath = adapter->JSONKeyPathForPropertyKey(key);
        if (keyPath.isNil())
            continue;
        bool invalid = false;
        Value value = cld_valueForKeyPath(JSONDictionary, keyPath.stringOr(), &invalid);
        // With path "a.b", {"a": 5} is invalid because "b" steps into a number, and the whole
        // parse fails. An empty dictionary merely lacks "a" and the property is skipped below.
        if (invalid) {
            if (error) {
                // This exception is never thrown; it is made only to be carried in the error.
                const platform::Exception exception(platform::kInvalidArgumentException,
                                                    "the key path \"" + keyPath.stringOr() +
                                                        "\" steps into a value that is not a dictionary");
                *error = adapterError(
                    CLDMapJSONAdapterErrorInvalidJSONDictionary, "Invalid JSON dictionary",
                    formatted(
                        localizedJSONText("%1$@ could not be parsed because an invalid JSON dictionary was provided "
                                  "for key path \"%2$@\""),
                        {modelClass->name(), keyPath.stringOr()}),
                    &exception);
            }
            return nullptr;
        }
        // A missing member stays out of the values, unlike an explicit null, which is passed on to
        // the model.
        if (value.isNil())
            continue;
        try {
            if (auto transformer = adapter->JSONTransformerForKey(key)) {
                // Transformers see nil in place of the null placeholder. A nil result is turned
                // back into the placeholder so that the property still gets an entry.
                value = transformer->transformedValue(value.isNull() ? Value() : value);
                if (value.isNil())
                    value = Value::null();
            }
            values.set(key, value);
        } catch (const std::exception& failure) {
            // A throwing transformer ends the parse with an error, so the exception does not reach
            // the caller.
            const platform::Exception exception = asException(failure);
            platform::Log::writeFormat("*** Caught exception %s parsing JSON key path \"%s\" from: %s",
                                       exception.description().c_str(), keyPath.stringOr().c_str(),
                                       JSONDictionary.description().c_str());
            if (error) {
                *error = adapterError(CLDMapJSONAdapterErrorExceptionThrown, exception.description(),
                                      exception.reason(), &exception);
            }
            return nullptr;
        }
    }

    // The model is created last, from the full set of values, so no half-filled model is ever
    // returned.
    adapter->model_ = CLDMapModel::modelWithDictionary(*modelClass, values, error);
    if (!adapter->model_)
        return nullptr;
    return adapter;
}

CLDMapModelPtr CLDMapJSONAdapter::modelOfClass(const CLDModelClass& modelClass, const Value& JSONDictionary,
                                               platform::ErrorPtr* error) {
    // The adapter is temporary; the returned shared pointer keeps the model alive after it is
    // gone.
    auto adapter = initWithJSONDictionary(JSONDictionary, modelClass, error);
    return adapter ? adapter->model() : nullptr;
}

Value CLDMapJSONAdapter::modelsOfClass(const CLDModelClass& modelClass, const Value& JSONArray,
                                       platform::ErrorPtr* error) {
    if (!JSONArray.isArray()) {
        if (error)
            *error = missingInput(modelClass, JSONArray, true);
        return {};
    }
    Value models = Value::makeArray();
    for (const auto& item : *JSONArray.asArray()) {
        // All or nothing: the first item that fails makes the whole result nil, with that item's
        // error. An empty array gives an empty array.
        auto model = modelOfClass(modelClass, item, error);
        if (!model)
            return {};
        models.append(Value(model));
    }
    return models;
}

Value CLDMapJSONAdapter::JSONDictionaryFromModel(const CLDMapModelPtr& model) {
    if (!model)
        return {};
    return CLDMapJSONAdapter(model).JSONDictionary();
}

Value CLDMapJSONAdapter::JSONArrayFromModels(const Value& models) {
    if (!models.isArray())
        return {};
    Value dictionaries = Value::makeArray();
    for (const auto& item : *models.asArray()) {
        Value dictionary = JSONDictionaryFromModel(item.as<CLDMapModel>());
        // One item without a dictionary discards the whole result, so the output never has fewer
        // entries than the input.
        if (dictionary.isNil())
            return {};
        dictionaries.append(dictionary);
    }
    return dictionaries;
}

Value CLDMapJSONAdapter::JSONDictionary() const {
    Value result = Value::makeDictionary();
    // An adapter without a model gives an empty dictionary, whereas JSONDictionaryFromModel gives
    // nil for a null model.
    if (!model_)
        return result;
    const Value values = model_->dictionaryValue();
    for (const auto& [key, item] : *values.asDictionary()) {
        const std::string name = key.stringOr();
        const Value keyPath = JSONKeyPathForPropertyKey(name);
        if (keyPath.isNil())
            continue;
        Value value = item;
        auto transformer = JSONTransformerForKey(name);
        // With a forward-only transformer, the model's value is written as it stands.
        if (transformer && transformer->allowsReverseTransformation()) {
            // Mirrors the parse: null goes in as nil, and a nil result is written as an explicit
            // null.
            value = transformer->reverseTransformedValue(value.isNull() ? Value() : value);
            if (value.isNil())
                value = Value::null();
        }
        // Properties whose paths share a prefix meet in one nested dictionary: "a.b" and "a.c"
        // both end up under "a".
        setValueForKeyPath(result, keyPath.stringOr(), value);
    }
    return result;
}

Value CLDMapJSONAdapter::JSONKeyPathForPropertyKey(const std::string& key) const {
    // The presence test separates two cases: a property absent from the table uses its own name as
    // path, while one mapped to null gives nil and is skipped by both directions.
    if (!keyPaths_.contains(key))
        return key;
    const Value path = keyPaths_.get(key);
    return path.isNull() ? Value() : path;
}

CLDMapValueTransformerPtr CLDMapJSONAdapter::JSONTransformerForKey(const std::string& key) const {
    // Asks the class held by the adapter, which after a parse is the chosen class and may differ
    // from the requested one.
    return modelClass_->JSONTransformerForKey(key);
}
