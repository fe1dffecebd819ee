#pragma once
// Small operations on arrays and dictionaries that return new collections.

#include "platform/foundation/Value.h"

#include <set>

// The first element, or nil for an empty (or non-) array.
platform::Value cldmap_firstObject(const platform::Value& array);
// The array without every element equal to the object.
platform::Value cldmap_arrayByRemovingObject(const platform::Value& array, const platform::Value& object);
// Without the first / last element; an empty array is returned as it is.
platform::Value cldmap_arrayByRemovingFirstObject(const platform::Value& array);
platform::Value cldmap_arrayByRemovingLastObject(const platform::Value& array);
// The receiver's entries overwritten and extended by the other's.
platform::Value cldmap_dictionaryByAddingEntriesFromDictionary(const platform::Value& dictionary,
                                                               const platform::Value& other);
platform::Value
cldmap_dictionaryByRemovingEntriesWithKeys(const platform::Value& dictionary,
                                           const std::set<platform::Value, platform::ValueLess>& keys);
