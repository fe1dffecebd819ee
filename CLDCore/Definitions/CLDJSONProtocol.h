#pragma once
// The JSON protocol's body conversions, driven by a service definition:
// CLDJSONBuilder turns a request's parameters into the JSON body by the
// operation's input shape; CLDJSONParser turns a JSON answer into the result
// dictionary by the output shape. Members travel under their "locationName"
// (else their member name); members placed in the URI, headers or query
// string, and parameters that are not members, stay out of the body.
// Timestamps travel as numbers of seconds since 1970 (fraction kept), blobs
// as base64 text (raw bytes as a payload). A conversion failure leaves its
// error in the slot and the conversion goes on; the caller decides.

#include "CLDCore/Definitions/CLDJSONDictionary.h"
#include "platform/foundation/Data.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"
#include "platform/http/HTTPURLResponse.h"

#include <optional>
#include <string>

inline constexpr const char* CLDJSONBuilderErrorDomain = "com.walkietalkie.cloud.CLDJSONBuilderErrorDomain";
inline constexpr int64_t CLDJSONBuilderActionRuleIsEmpty = 2;
inline constexpr int64_t CLDJSONBuilderInvalidParameter = 4;
inline constexpr const char* CLDJSONParserErrorDomain = "com.walkietalkie.cloud.CLDJSONParserErrorDomain";
inline constexpr int64_t CLDJSONParserInvalidParameter = 4;

class CLDJSONBuilder {
public:
    // The body: compact JSON text, or the raw bytes of a blob payload.
    // Nothing with the error set when the built value is neither.
    static std::optional<platform::Data> jsonDataForDictionary(const platform::Value& parameters, const std::string& actionName,
                                                               const platform::Value& definition, platform::ErrorPtr* error);
    // The JSON value; nil for no parameters (or with the error for a missing input rule).
    static platform::Value buildJSONDictionary(const platform::Value& parameters, const std::string& actionName,
                                               const platform::Value& definition, platform::ErrorPtr* error);
    static platform::Value serializeMember(const CLDJSONDictionary& rules, const platform::Value& value, bool isPayloadType,
                                           platform::ErrorPtr* error);
};

class CLDJSONParser {
public:
    // The result by the output shape; a non-2xx answer unconverted; nil with
    // the reader's error when the body is not JSON.
    static platform::Value dictionaryForJsonData(const std::optional<platform::Data>& data, const platform::HTTPURLResponse& response,
                                                 const std::string& actionName, const platform::Value& definition,
                                                 platform::ErrorPtr* error);
    static platform::Value serializeMember(const CLDJSONDictionary& rules, const platform::Value& value, platform::ErrorPtr* error);
    // The member whose "locationName" is the wire key, else the key itself.
    static std::string findMemberName(const std::string& key, const CLDJSONDictionary& structureRules);
};
