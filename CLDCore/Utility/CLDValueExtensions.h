#pragma once
// Operations on the platform's dynamic values that the request pipeline uses
// on request parameters and replies: null removal, case-insensitive lookup,
// JSON of scalars, number parsing.

#include "platform/foundation/Data.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"

#include <optional>
#include <string_view>

// A new dictionary without the entries whose value is the null placeholder;
// nested dictionaries are cleaned the same way, lists and other values are
// kept as they are. Anything but a dictionary gives nil.
platform::Value cld_removeNullValues(const platform::Value& dictionary);
platform::Value cld_recursivelyRemoveNullEntries(const platform::Value& dictionary);

// The value of the first key, in the dictionary's order, equal to `key`
// ignoring ASCII case; nil when none is. Keys that are not text never match.
platform::Value cld_objectForCaseInsensitiveKey(const platform::Value& dictionary, std::string_view key);

// JSON bytes of any value: dictionaries and lists as the platform writes
// them; a scalar (text, number, null placeholder) as its bare JSON form.
// nullopt for nil or anything JSON cannot represent (with *error set by the
// platform writer when it refused).
std::optional<platform::Data> cld_dataWithJSONObject(const platform::Value& object, unsigned options = 0,
                                                     platform::ErrorPtr* error = nullptr);

// A number written in the POSIX way: optional sign, digits, optional
// fraction and exponent, nothing else. Integers that fit 64 bits become
// integer numbers, the rest reals; nil when the text is not a number.
platform::Value cld_numberFromString(std::string_view text);
