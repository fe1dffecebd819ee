#pragma once
// Writes the XML body of a REST-XML request from its parameters (the request
// model's members by wire name), walking the operation's input shape.
//
// Only members that travel in the body are written (members placed in the
// URI, the query or headers are skipped); a structure with a "payload" member
// writes that member alone as the body. Lists are flattened (repeated
// elements) or wrapped ("member" or the item rule's "locationName"), maps are
// not written, timestamps follow their "timestampFormat" (RFC 822 otherwise),
// booleans are "true"/"false", blobs base64 (raw as a payload). The text has
// one tab per level and starts each tag on a new line, without a declaration.
//
// Errors (CLDXMLBuilderErrorDomain) go to *error; a member that fails stops
// the structure or list it belongs to.

#include "CLDCore/Definitions/CLDJSONDictionary.h"
#include "platform/foundation/Data.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"

#include <memory>
#include <optional>
#include <string>

class CLDXMLWriter;

class CLDXMLBuilder {
public:
    // The body as UTF-8 bytes; nullopt when the parameters are empty or the
    // definition gives no body (*error then says why, when it is a fault).
    static std::optional<platform::Data> xmlDataForDictionary(const platform::Value& parameters,
                                                              const std::string& actionName,
                                                              const platform::Value& definition,
                                                              platform::ErrorPtr* error);
    static std::string xmlStringForDictionary(const platform::Value& parameters, const std::string& actionName,
                                              const platform::Value& definition, platform::ErrorPtr* error);
    // The filled writer; null on a definition error.
    static std::unique_ptr<CLDXMLWriter> xmlBuildForDictionary(const platform::Value& parameters,
                                                               const std::string& actionName,
                                                               const platform::Value& definition,
                                                               platform::ErrorPtr* error);

    static bool serializeStructure(const platform::Value& value, const CLDJSONDictionary& rules,
                                   CLDXMLWriter& writer, platform::ErrorPtr* error, bool isRootRule);
    static bool serializeList(const platform::Value& list, const std::string& name, const CLDJSONDictionary& rules,
                              CLDXMLWriter& writer, platform::ErrorPtr* error);
    static bool serializeMember(const platform::Value& value, const std::string& name,
                                const CLDJSONDictionary& rules, bool isPayloadType, CLDXMLWriter& writer,
                                platform::ErrorPtr* error);
    // Writes the namespace declaration and the "Type" attribute member into
    // the open start tag.
    static void applyNamespacesAndAttributesByRules(const CLDJSONDictionary& rules, const platform::Value& params,
                                                    CLDXMLWriter& writer);

    // Puts a CLDXMLBuilderErrorDomain error into *error (when given); false.
    static bool failWithCode(int64_t code, const std::string& description, platform::ErrorPtr* error);
};
