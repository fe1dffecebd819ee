/*
 * Builds new collections by copying the wanted elements or entries, leaving the inputs unmodified.
 */
#include "CLDCore/Serialization/CLDMapCollectionAdditions.h"

using platform::Value;

Value cldmap_firstObject(const Value& array) {
    return array.at(0);
}

// A value that is not an array gives an empty array.
Value cldmap_arrayByRemovingObject(const Value& array, const Value& object) {
    Value result = Value::makeArray();
    if (auto items = array.asArray()) {
        for (const auto& item : *items)
            if (!(item == object))
                result.append(item);
    }
    return result;
}

namespace {
// Takes the half-open range from begin up to end. The value must be an array, with begin <= end <=
// count.
Value slice(const Value& array, size_t begin, size_t end) {
    auto items = array.asArray();
    return Value::makeArray(platform::Array(items->begin() + static_cast<std::ptrdiff_t>(begin),
                                            items->begin() + static_cast<std::ptrdiff_t>(end)));
}
} // namespace

Value cldmap_arrayByRemovingFirstObject(const Value& array) {
    if (array.count() == 0)
        return array;
    return slice(array, 1, array.count());
}

Value cldmap_arrayByRemovingLastObject(const Value& array) {
    // The count is unsigned, so subtracting 1 from zero would wrap around.
    if (array.count() == 0)
        return array;
    return slice(array, 0, array.count() - 1);
}

Value cldmap_dictionaryByAddingEntriesFromDictionary(const Value& dictionary, const Value& other) {
    Value result = Value::makeDictionary();
    // The other dictionary is copied second so that its values win: {a: 1, b: 2} with {b: 3} gives
    // {a: 1, b: 3}. A source that is not a dictionary adds nothing.
    for (const Value& source : {dictionary, other}) {
        if (auto entries = source.asDictionary())
            for (const auto& [key, value] : *entries)
                result.set(key, value);
    }
    return result;
}

Value cldmap_dictionaryByRemovingEntriesWithKeys(const Value& dictionary,
                                                 const std::set<Value, platform::ValueLess>& keys) {
    Value result = Value::makeDictionary();
    if (auto entries = dictionary.asDictionary()) {
        // Keys that the dictionary lacks have no effect.
        for (const auto& [key, value] : *entries)
            if (!keys.count(key))
                result.set(key, value);
    }
    return result;
}
