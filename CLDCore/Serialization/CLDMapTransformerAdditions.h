#pragma once
// Factories of the value transformers that model classes use by the
// hundred: nested models and arrays of them through the JSON adapter,
// enumerations through value-mapping tables, dates through the fixed wire
// formats, numbers written as text, and the inversion of any transformer.

#include "CLDCore/Serialization/CLDMapValueTransformer.h"
#include "CLDCore/Serialization/CLDModelClass.h"

#include <span>
#include <string>
#include <string_view>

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
// Reversible, for wire dates of any of the four accepted forms: a text read
// as RFC 822, then as each ISO 8601 form (nil when none parses), and a date
// written back in `writeFormat`.
CLDMapValueTransformerPtr cldmap_wireDateTransformer(const std::string& writeFormat);
// Reversible: a number (or numeric text) of seconds since 1970 to a date, and
// a date back to its seconds as "%f" text.
CLDMapValueTransformerPtr cldmap_secondsSince1970DateTransformer();

// An enumeration that travels as text and lives in its model as a signed
// integer: the texts, in order, are numbered 1..N and 0 means not set or not
// recognised. Reversible: a text equal (exactly, case counting) to the k-th
// text gives k, any other value 0; an integer 1..N gives its text, any other
// value nil.
CLDMapValueTransformerPtr cldmap_enumerationTransformerWithTexts(std::span<const std::string_view> texts);

// Specialised for each enumeration with a `texts` array (generated with the
// enumeration), which the template factories below read.
template <class Enumeration> struct CLDEnumerationTexts;

template <class Enumeration> CLDMapValueTransformerPtr cldmap_enumerationTransformer() {
    return cldmap_enumerationTransformerWithTexts(CLDEnumerationTexts<Enumeration>::texts);
}
// The text of an enumeration value; empty for 0 and values outside 1..N.
template <class Enumeration> std::string_view cldmap_enumerationText(Enumeration value) {
    const auto index = static_cast<long long>(value);
    const std::span<const std::string_view> texts(CLDEnumerationTexts<Enumeration>::texts);
    return index >= 1 && index <= static_cast<long long>(texts.size()) ? texts[index - 1] : std::string_view();
}
template <class Model> CLDMapValueTransformerPtr cldmap_nestedModelTransformer() {
    return cldmap_JSONDictionaryTransformerWithModelClass(Model::modelClass());
}
template <class Model> CLDMapValueTransformerPtr cldmap_modelArrayTransformer() {
    return cldmap_JSONArrayTransformerWithModelClass(Model::modelClass());
}

// Reversible: a number written as text to the number (nil when it is not
// one; numbers pass unchanged), and a number back as it is.
CLDMapValueTransformerPtr cldmap_numberTransformer();
