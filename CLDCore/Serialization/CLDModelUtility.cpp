/*
 * Converts containers of models to and from their wire form when the models sit inside
 * dictionaries, arrays of dictionaries or dictionaries of arrays. Two helpers rebuild the outer
 * container and take a closure for the inner values, so the deeper shapes are made by nesting the
 * simpler conversions. The JSON adapter or the model array transformer converts the models
 * themselves. Input of the wrong container type gives an empty container, not nil.
 */
#include "CLDCore/Serialization/CLDModelUtility.h"

#include "CLDCore/Serialization/CLDMapJSONAdapter.h"
#include "CLDCore/Serialization/CLDMapTransformerAdditions.h"
#include "platform/foundation/Log.h"

using platform::Value;

namespace {

// A new dictionary of the same keys, each value converted; values that
// convert to nothing are left out.
template <class Convert> Value eachValue(const Value& dictionary, Convert&& convert) {
    Value out = Value::makeDictionary();
    if (const auto entries = dictionary.asDictionary()) {
        for (const auto& [key, value] : *entries) {
            Value converted = convert(value);
            // One bad value costs only its own key: it is logged and dropped, and the rest of the
            // dictionary is still converted.
            if (converted.isNil())
                platform::Log::write("CLDModelUtility: the value for " + key.description() +
                                     " did not convert");
            else
                out.set(key, converted);
        }
    }
    return out;
}

// Nothing is filtered here, so positions are kept: three elements in give three out. The closures
// passed below return a dictionary even for an element that is not one, in which case it is empty.
template <class Convert> Value eachElement(const Value& array, Convert&& convert) {
    Value out = Value::makeArray();
    if (const auto elements = array.asArray()) {
        for (const auto& element : *elements)
            out.append(convert(element));
    }
    return out;
}

} // namespace

Value CLDModelUtility::mapModelDictionaryFromJSONDictionary(const Value& dictionary,
                                                            const CLDModelClass& modelClass) {
    return eachValue(dictionary, [&](const Value& wire) {
        auto model = CLDMapJSONAdapter::modelOfClass(modelClass, wire);
        // A null model must become nil, because that is what eachValue tests to log and drop the
        // entry.
        return model ? Value(model) : Value();
    });
}

Value CLDModelUtility::JSONDictionaryFromMapModelDictionary(const Value& dictionary) {
    return eachValue(dictionary, [](const Value& model) {
        const auto object = model.as<CLDMapModel>();
        return object ? CLDMapJSONAdapter::JSONDictionaryFromModel(object) : Value();
    });
}

Value CLDModelUtility::mapModelArrayFromJSONArray(const Value& array, const CLDModelClass& modelClass) {
    return eachElement(array, [&](const Value& element) {
        return mapModelDictionaryFromJSONDictionary(element, modelClass);
    });
}

Value CLDModelUtility::JSONArrayFromMapModelArray(const Value& array) {
    return eachElement(array,
                       [](const Value& element) { return JSONDictionaryFromMapModelDictionary(element); });
}

Value CLDModelUtility::mapModelDictionaryFromJSONArrayDictionary(const Value& dictionary,
                                                                 const std::string& arrayElementType,
                                                                 const CLDModelClass& modelClass) {
    // With "map", {"a": [{"k": wire}]} becomes {"a": [{"k": model}]}; with "structure", {"a":
    // [wire]} becomes {"a": [model]}. The comparison is exact, and any other element type gives an
    // empty dictionary without looking at the input.
    if (arrayElementType == "map")
        return eachValue(dictionary,
                         [&](const Value& value) { return mapModelArrayFromJSONArray(value, modelClass); });
    if (arrayElementType == "structure") {
        // Made once outside the closure, so all the keys share one transformer.
        const auto transformer = cldmap_JSONArrayTransformerWithModelClass(modelClass);
        return eachValue(dictionary,
                         [&](const Value& value) { return transformer->transformedValue(value); });
    }
    return Value::makeDictionary();
}

Value CLDModelUtility::JSONArrayDictionaryFromMapModelDictionary(const Value& dictionary,
                                                                 const std::string& arrayElementType) {
    if (arrayElementType == "map")
        return eachValue(dictionary, [](const Value& value) { return JSONArrayFromMapModelArray(value); });
    if (arrayElementType == "structure") {
        // The caller names no model class in this direction, so the transformer is made for the
        // CLDModel base, and only its reverse side is used.
        const auto transformer = cldmap_JSONArrayTransformerWithModelClass(CLDModel::modelClass());
        return eachValue(dictionary,
                         [&](const Value& value) { return transformer->reverseTransformedValue(value); });
    }
    return Value::makeDictionary();
}
