#pragma once
// Error domains and codes of the definition-driven request builders and
// response parsers. Messages travel under the localized-description key.

#include "platform/foundation/Error.h"

#include <cstdint>
#include <string>

// Building a request's URL, headers and body stream.
inline constexpr const char* CLDValidationErrorDomain = "com.walkietalkie.cld.CLDValidationErrorDomain";
inline constexpr int64_t CLDValidationUnknownError = 0;
inline constexpr int64_t CLDValidationInvalidRequestURI = 14;
// A URI placeholder has no value: the request would address the wrong resource.
inline constexpr int64_t CLDValidationMissingURIValue = 15;

// Writing an XML request body.
inline constexpr const char* CLDXMLBuilderErrorDomain = "com.walkietalkie.cld.CLDXMLBuilderErrorDomain";
inline constexpr int64_t CLDXMLBuilderDefinitionFileIsEmpty = 901;
inline constexpr int64_t CLDXMLBuilderActionRuleIsEmpty = 903;
inline constexpr int64_t CLDXMLBuilderInvalidBlob = 905;
inline constexpr int64_t CLDXMLBuilderUncaughtRuleType = 906;

// Reading an XML response body.
inline constexpr const char* CLDXMLParserErrorDomain = "com.walkietalkie.cld.CLDXMLParserErrorDomain";
inline constexpr int64_t CLDXMLParserNoTypeInRule = 1;
inline constexpr int64_t CLDXMLParserUnhandledType = 2;
inline constexpr int64_t CLDXMLParserUnexpectedXMLElement = 3;
inline constexpr int64_t CLDXMLParserDefinitionFileIsEmpty = 4;
// A body that is not a well-formed XML document (truncated, or not XML at all).
inline constexpr int64_t CLDXMLParserMalformedBody = 5;
inline constexpr int64_t CLDXMLParserInvalidBlob = 8;

// An error of the domain with the message as its description.
platform::ErrorPtr cld_serializationError(const char* domain, int64_t code, const std::string& message);
