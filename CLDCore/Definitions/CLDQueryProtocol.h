#pragma once
// The query protocol: a request is a form body of name=value pairs that
// names the operation ("Action"), the interface version ("Version", the
// definition's "apiVersion") and every parameter, nested values spelled out
// in dotted names by the input shape:
//   structure  Config.Name
//   list       Ids.member.1 (flattened: <element name or Ids>.1)
//   map        Attrs.entry.1.key / .value, keys in case-insensitive order
//              (flattened: Attrs.1.key); "locationName" renames key / value
// Timestamps are "yyyy-MM-dd'T'HH:mm:ss'Z'" (UTC), or whole seconds with
// "unixTimestamp"; booleans "true"/"false"; blobs base64. Every name and
// every value is percent-encoded (unreserved characters stay, a space is
// %20), so no value can add or change a pair.
//
// The Compute dialect numbers list elements directly (Ids.1), names members
// by "queryName", else the capitalised "locationName", else the member key,
// and refuses maps.

#include "CLDCore/Contracts/CLDNetworkingProtocols.h"
#include "CLDCore/Definitions/CLDJSONDictionary.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"

#include <string>

inline constexpr const char* CLDQueryParamBuilderErrorDomain = "com.walkietalkie.cloud.CLDQueryParamBuilderErrorDomain";
inline constexpr const char* CLDComputeParamBuilderErrorDomain = "com.walkietalkie.cloud.CLDComputeParamBuilderErrorDomain";
enum CLDQueryParamBuilderErrorType : int64_t {
    CLDQueryParamBuilderDefinitionFileIsEmpty = 1,
    CLDQueryParamBuilderInvalidParameter = 2,
    CLDQueryParamBuilderMapNotSupported = 3,
    CLDQueryParamBuilderInvalidBlob = 4,
};

enum class CLDQueryDialect { Query, Compute };

class CLDQueryParamBuilder {
public:
    // The flat parameters (flat name to text, or the member's own number), or
    // nil with the error. Without an error slot a failing member is skipped.
    static platform::Value buildFormattedParams(const platform::Value& parameters, const std::string& actionName,
                                                const platform::Value& definition, platform::ErrorPtr* error,
                                                CLDQueryDialect dialect = CLDQueryDialect::Query);
    // The member's wire name in the dialect, or `defaultName`.
    static std::string queryName(const CLDJSONDictionary& rules, const std::string& defaultName,
                                 CLDQueryDialect dialect = CLDQueryDialect::Query);
    // The pairs, each name and value percent-encoded, joined by "&".
    static std::string formBody(const platform::Value& flatParameters);
};

// Compute's name for the same builder.
struct CLDComputeParamBuilder {
    static platform::Value buildFormattedParams(const platform::Value& parameters, const std::string& actionName,
                                                const platform::Value& definition, platform::ErrorPtr* error) {
        return CLDQueryParamBuilder::buildFormattedParams(parameters, actionName, definition, error, CLDQueryDialect::Compute);
    }
    // The text with its first character upper-cased; empty stays empty.
    static std::string upperCaseFirstChar(const std::string& text);
};

class CLDQueryStringRequestSerializer : public CLDURLRequestSerializer {
public:
    CLDQueryStringRequestSerializer(platform::Value definition, std::string actionName,
                                    CLDQueryDialect dialect = CLDQueryDialect::Query);
    CLDTaskPtr validateRequest(const CLDMutableURLRequestPtr& request) override;
    CLDTaskPtr serializeRequest(const CLDMutableURLRequestPtr& request, const CLDHeaderDictionary& headers,
                                const platform::Value& parameters) override;
    platform::ErrorPtr serialize(platform::URLRequest& request, const CLDHeaderDictionary& headers, const platform::Value& parameters) const;

    // Extra parameters merged into every request's (nil: none).
    const platform::Value& additionalParameters() const { return additionalParameters_; }
    void setAdditionalParameters(platform::Value parameters) { additionalParameters_ = std::move(parameters); }
    const platform::Value& serviceDefinitionJSON() const { return definition_; }
    const std::string& actionName() const { return actionName_; }

private:
    platform::Value definition_;
    std::string actionName_;
    CLDQueryDialect dialect_;
    platform::Value additionalParameters_;
};

// The Compute dialect's request serializer.
class CLDComputeRequestSerializer : public CLDQueryStringRequestSerializer {
public:
    CLDComputeRequestSerializer(platform::Value definition, std::string actionName)
        : CLDQueryStringRequestSerializer(std::move(definition), std::move(actionName), CLDQueryDialect::Compute) {}
};
