#pragma once
// Factories of the value transformers that model classes use by the
// hundred: nested models and arrays of them through the JSON adapter,
// enumerations through value-mapping tables, dates through the fixed wire
// formats, numbers written as text, and the inversion of any transformer.

#include "CLDCore/Serialization/CLDMapValueTransformer.h"
#include "CLDCore/Serialization/CLDModelClass.h"

#include <string>

// Reversible: a wire dictionary to a model of the class (nil when it does not
// convert, which is logged) and a model back to its wire dictionary.
CLDMapValueTransformerPtr cldmap_JSONDictionaryTransformerWithModelClass(const CLDModelClass& modelClass);
// Reversible over arrays: each element through the dictionary transformer;
// null placeholders stay; elements that do not convert are left out (logged).
CLDMapValueTransformerPtr cldmap_JSONArrayTransformerWithModelClass(const CLDModelClass& modelClass);
// Reversible: forward looks the value up in the table (nil as the null
// placeholder) or gives the default; reverse gives the first key, in the
// table's order, whose value equals the given one, or the reverse default.
CLDMapValueTransformerPtr cldmap_valueMappingTransformerWithDictionary(const platform::Value& dictionary);
CLDMapValueTransformerPtr
cldmap_valueMappingTransformerWithDictionary(const platform::Value& dictionary,
                                             const platform::Value& defaultValue,
                                             const platform::Value& reverseDefaultValue);
// Reversible: the transformer's two directions swapped.
CLDMapValueTransformerPtr cldmap_invertedTransformer(const CLDMapValueTransformerPtr& transformer);
// Reversible: a wire text in the date format (one of the CLD...Format
// constants) to a date (nil when it does not parse), and a date back to text.
CLDMapValueTransformerPtr cldmap_dateTransformerWithFormat(const std::string& format);
// Reversible: a number written as text to the number (nil when it is not
// one; numbers pass unchanged), and a number back as it is.
CLDMapValueTransformerPtr cldmap_numberTransformer();
