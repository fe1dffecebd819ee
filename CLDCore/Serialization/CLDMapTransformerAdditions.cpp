/*
 * Builds reversible converters between wire values and the values models hold, each from a forward
 * block (wire to model) and a reverse block. The blocks capture what they need when the converter
 * is made and keep no state between calls. Input that does not fit mostly becomes nil instead of
 * an error; the mapping converters give their default and the enumeration converter gives 0. The
 * array converter applies the dictionary converter to its items, and the inverted one swaps the
 * directions of another.
 */
#include "CLDCore/Serialization/CLDMapTransformerAdditions.h"

#include "CLDCore/Serialization/CLDMapJSONAdapter.h"
#include "CLDCore/Utility/CLDDateExtensions.h"
#include "CLDCore/Utility/CLDLogger.h"
#include "CLDCore/Utility/CLDValueExtensions.h"

#include <cstdio>

using platform::Value;

CLDMapValueTransformerPtr cldmap_JSONDictionaryTransformerWithModelClass(const CLDModelClass& modelClass) {
    // Only the address is captured, so the class object must outlive the transformer. Those
    // returned by the models' modelClass() are never deleted.
    const CLDModelClass* target = &modelClass;
    return CLDMapValueTransformer::reversibleTransformerWithForwardBlock(
        [target](const Value& dictionary) -> Value {
            if (dictionary.isNil())
                return {};
            platform::ErrorPtr error;
            auto model = CLDMapJSONAdapter::modelOfClass(*target, dictionary, &error);
            if (!model) {
                // The outer model is still built; the nested one is left out.
                CLDLog(CLDLogLevelError, "Could not convert a nested %s: %s", target->name().c_str(),
                       error ? error->description().c_str() : "invalid JSON key-path table");
                return {};
            }
            return Value(model);
        },
        [](const Value& model) -> Value {
            return model.isNil() ? Value()
                                 : CLDMapJSONAdapter::JSONDictionaryFromModel(model.as<CLDMapModel>());
        });
}

CLDMapValueTransformerPtr cldmap_JSONArrayTransformerWithModelClass(const CLDModelClass& modelClass) {
    auto dictionaryTransformer = cldmap_JSONDictionaryTransformerWithModelClass(modelClass);
    // Makes the block for one direction. The inner lambda holds its own copy of the transformer
    // pointer, since both blocks are used after this function has returned.
    const auto each = [dictionaryTransformer](bool forward) {
        return [dictionaryTransformer, forward](const Value& items) -> Value {
            if (items.isNil())
                return {};
            Value results = Value::makeArray();
            const auto convert = [&](const Value& item) {
                // Null items are kept as null, while items that fail to convert are dropped. An
                // array of a good item, null and a bad item thus gives two results, so positions
                // may shift.
                if (item.isNull()) {
                    results.append(Value::null());
                    return;
                }
                Value converted = forward ? dictionaryTransformer->transformedValue(item)
                                          : dictionaryTransformer->reverseTransformedValue(item);
                if (!converted.isNil())
                    results.append(converted);
            };
            if (auto array = items.asArray()) {
                for (const auto& item : *array)
                    convert(item);
            } else if (auto dictionary = items.asDictionary()) {
                // For a dictionary the keys are the items to convert, and the values are ignored.
                for (const auto& [key, unused] : *dictionary)
                    convert(key);
            } else {
                // Other types give nil, whereas an empty array or dictionary gives an empty array.
                return {};
            }
            return results;
        };
    };
    return CLDMapValueTransformer::reversibleTransformerWithForwardBlock(each(true), each(false));
}

CLDMapValueTransformerPtr cldmap_valueMappingTransformerWithDictionary(const Value& dictionary) {
    // With nil for both defaults, a value missing from the table becomes nil in either direction.
    return cldmap_valueMappingTransformerWithDictionary(dictionary, Value(), Value());
}

CLDMapValueTransformerPtr cldmap_valueMappingTransformerWithDictionary(const Value& dictionary,
                                                                       const Value& defaultValue,
                                                                       const Value& reverseDefaultValue) {
    // The blocks work on their own deep copy, so later changes to the caller's dictionary do not
    // alter the mapping.
    const Value table = dictionary.deepCopy();
    return CLDMapValueTransformer::reversibleTransformerWithForwardBlock(
        [table, defaultValue](const Value& key) -> Value {
            // A nil key is looked up as the null placeholder, so the table can give a missing
            // value its own result. With {"a": 1, null: 0}, nil becomes 0 and an unlisted "b"
            // becomes the default.
            Value found = table.get(key.isNil() ? Value::null() : key);
            return found.isNil() ? defaultValue : found;
        },
        [table, reverseDefaultValue](const Value& value) -> Value {
            if (!value.isNil()) {
                if (auto entries = table.asDictionary()) {
                    // The reverse direction searches the entries in order and takes the first
                    // match. If two keys map to the same value, only the earlier one is ever
                    // written back.
                    for (const auto& [key, item] : *entries)
                        if (item == value)
                            return key;
                }
            }
            return reverseDefaultValue;
        });
}

CLDMapValueTransformerPtr cldmap_invertedTransformer(const CLDMapValueTransformerPtr& transformer) {
    // The pointer is captured and used only when a value is converted, so it must not be null even
    // though nothing fails here.
    return CLDMapValueTransformer::reversibleTransformerWithForwardBlock(
        [transformer](const Value& value) { return transformer->reverseTransformedValue(value); },
        [transformer](const Value& value) { return transformer->transformedValue(value); });
}

CLDMapValueTransformerPtr cldmap_dateTransformerWithFormat(const std::string& format) {
    return CLDMapValueTransformer::reversibleTransformerWithForwardBlock(
        [format](const Value& text) -> Value {
            if (!text.isString())
                return {};
            // Text that does not parse in this format becomes nil, as do values that are not
            // strings.
            auto date = cld_dateFromString(text.stringOr(), format);
            return date ? Value(*date) : Value();
        },
        [format](const Value& date) -> Value {
            return date.isDate() ? Value(cld_stringValue(*date.asDate(), format)) : Value();
        });
}

CLDMapValueTransformerPtr cldmap_numberTransformer() {
    return CLDMapValueTransformer::reversibleTransformerWithForwardBlock(
        [](const Value& value) -> Value {
            // Numbers pass unchanged and strings are parsed. The reverse block does not restore
            // the string: "12" becomes 12 and is written as the number 12.
            if (value.isNumber())
                return value;
            return value.isString() ? cld_numberFromString(value.stringOr()) : Value();
        },
        [](const Value& value) -> Value { return value.isNumber() ? value : Value(); });
}

CLDMapValueTransformerPtr cldmap_wireDateTransformer(const std::string& writeFormat) {
    return CLDMapValueTransformer::reversibleTransformerWithForwardBlock(
        [](const Value& text) -> Value {
            if (!text.isString())
                return {};
            // Reading does not use writeFormat, which applies only to output, so text that is read
            // and written back may come out in a different form.
            auto date = cld_dateFromString(text.stringOr());
            return date ? Value(*date) : Value();
        },
        [writeFormat](const Value& date) -> Value {
            return date.isDate() ? Value(cld_stringValue(*date.asDate(), writeFormat)) : Value();
        });
}

CLDMapValueTransformerPtr cldmap_secondsSince1970DateTransformer() {
    return CLDMapValueTransformer::reversibleTransformerWithForwardBlock(
        [](const Value& seconds) -> Value {
            // Both numbers and numeric strings are accepted, but the reverse block produces a
            // string in either case.
            if (!seconds.isNumber() && !seconds.isString())
                return {};
            return Value(platform::Date::fromUnixTime(seconds.doubleValue()));
        },
        [](const Value& date) -> Value {
            if (!date.isDate())
                return {};
            char text[64];
            // %f writes six decimals, so 1.5 seconds becomes "1.500000". A present-day time such
            // as 1500000000 takes 17 characters of the buffer.
            std::snprintf(text, sizeof text, "%f", date.asDate()->timeIntervalSince1970());
            return Value(text);
        });
}

CLDMapValueTransformerPtr cldmap_enumerationTransformerWithTexts(std::span<const std::string_view> texts) {
    // The span is only a view, so the table and the characters it points to must live as long as
    // the transformer, as a static table does.
    return CLDMapValueTransformer::reversibleTransformerWithForwardBlock(
        [texts](const Value& text) -> Value {
            if (const std::string* wire = text.isString() ? text.asString() : nullptr) {
                for (size_t i = 0; i < texts.size(); ++i)
                    if (*wire == texts[i])
                        return Value(static_cast<int64_t>(i + 1));
            }
            return Value(int64_t{0});
        },
        [texts](const Value& number) -> Value {
            if (!number.isInteger())
                return {};
            const int64_t index = number.integerValue();
            // The range is tested before the subtraction and cast, which would turn 0 into a huge
            // index. As 0 gives nil, unknown text is not written back as one of the known ones.
            if (index < 1 || index > static_cast<int64_t>(texts.size()))
                return {};
            return Value(texts[static_cast<size_t>(index - 1)]);
        });
}
