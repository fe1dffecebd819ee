#pragma once
// Parameters flattened into field/value pairs and written as a
// percent-escaped query string ("a%5B%5D=x&a%5B%5D=y&b=1"). Shared by the
// query and form encodings and by the multipart form fields.

#include "platform/foundation/Value.h"

#include <string>
#include <string_view>
#include <vector>

class WCQueryStringPair {
public:
    WCQueryStringPair(platform::Value field, platform::Value value) : field(std::move(field)), value(std::move(value)) {}

    // "field=value" with both escaped; the field alone when the value is nil or null.
    std::string URLEncodedStringValue() const;

    platform::Value field;
    platform::Value value;
};

// Dictionaries become "key[inner]" fields (keys sorted by their text form),
// arrays "key[]" fields (in order); anything else is one pair. A nil key
// (parameters that are not a dictionary) counts as the empty field name.
std::vector<WCQueryStringPair> queryPairsForKeyAndValue(const platform::Value& key, const platform::Value& value);

// Escapes everything but ASCII letters, digits and "-._~/?", as "%XX" per UTF-8 byte.
std::string percentEscapeQueryComponent(std::string_view text);

// The pairs of the parameters, written and joined with "&".
std::string queryStringFromParameters(const platform::Value& parameters);
