#pragma once
// Builds a REST-XML request from a service definition: the operation's
// method and URI template, and the parameters (the request model's members
// by wire name) placed where the input shape says - URI labels ("{Bucket}",
// and "{Key+}" whose slashes stay), the query string (names sorted without
// regard to case), headers (one per member, or one per entry of a
// "headers"-prefixed map), a streamed body (a file, text or data) - and,
// when nothing is streamed, the XML body written by CLDXMLBuilder.
//
// A URI placeholder left without a value is an error and nothing is sent:
// a request to "/bucket/" in place of "/bucket/key" would address the wrong
// resource. Timestamps in headers are sent as HTTP dates.

#include "CLDCore/Contracts/CLDNetworkingProtocols.h"
#include "CLDCore/Definitions/CLDJSONDictionary.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"
#include "platform/http/URLRequest.h"

#include <string>

class CLDXMLRequestSerializer : public CLDURLRequestSerializer {
public:
    // `definition` is the parsed document (nil when it failed to load: every
    // request then fails with a clear error), `actionName` the operation.
    CLDXMLRequestSerializer(platform::Value definition, std::string actionName);

    // Fills the request whose URL is the service's base URL; headers, when
    // given, are set last and win over member headers of the same name.
    // Null on success, otherwise the first error.
    platform::ErrorPtr serialize(platform::URLRequest& request, const CLDHeaderDictionary* headers,
                                 const platform::Value& parameters) const;

    // The stage interface: serialize() as a task (failed with its error).
    CLDTaskPtr serializeRequest(const CLDMutableURLRequestPtr& request, const CLDHeaderDictionary& headers,
                                const platform::Value& parameters) override;
    // Nothing to check: a task with a nil result.
    CLDTaskPtr validateRequest(const CLDMutableURLRequestPtr& request) override;

    // The placement step: the URL from the template and the URI, query and
    // header members; the body stream. False with the error in *error.
    static bool constructURIandHeadersAndBody(platform::URLRequest& request, const CLDJSONDictionary& rules,
                                              const platform::Value& parameters, const std::string& uriSchema,
                                              platform::ErrorPtr* error);

    const platform::Value& serviceDefinitionJSON() const { return definition_; }
    const std::string& actionName() const { return actionName_; }

private:
    platform::Value definition_;
    std::string actionName_;
};

// A GET or DELETE request carries no body: any body or body stream is removed.
void cld_validateHTTPMethodAndBody(platform::URLRequest& request);
