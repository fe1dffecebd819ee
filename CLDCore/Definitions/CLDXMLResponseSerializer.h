#pragma once
// Reads an XML response into a result dictionary keyed by the output shape's
// member names: the body through CLDXMLParser, then the members that travel
// in headers (matched without regard to case), in a header-prefixed map, or
// in the status code.

#include "CLDCore/Definitions/CLDJSONDictionary.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"
#include "platform/http/HTTPURLResponse.h"

class CLDXMLResponseSerializer {
public:
    // Adds the header, header-map and status members to `body` and gives it
    // back. A header that does not convert to its member's type is reported
    // in *error (and left out).
    static platform::Value parseResponse(const platform::HTTPURLResponse& response, const CLDJSONDictionary& rules,
                                         const platform::Value& body, platform::ErrorPtr* error);
};
