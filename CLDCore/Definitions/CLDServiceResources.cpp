/*
 * Parses a service's definition text once, in the constructor, and keeps either the document or
 * the reason it is missing, so one of the two is set afterwards.
 */
#include "CLDCore/Definitions/CLDServiceResources.h"

#include "CLDCore/Utility/CLDLogger.h"
#include "platform/foundation/JSON.h"

CLDServiceResources::CLDServiceResources(std::string_view definitionString)
    : definitionString_(definitionString) {
    platform::ErrorPtr error;
    platform::Value document = platform::JSON::read(definitionString_, 0, &error);
    if (document.isDictionary()) {
        definitionDictionary_ = std::move(document);
        return;
    }
    // Well-formed JSON of another kind, such as [1], may come back without an error; one is made
    // here because the log call below dereferences it.
    if (!error) {
        error = platform::Error::make(platform::kFoundationErrorDomain, platform::kPropertyListReadCorruptError,
                                      platform::Value::makeDictionary({{platform::kLocalizedDescriptionKey,
                                                                        "The service definition is not a JSON object."}}));
    }
    parseError_ = error;
    CLDLog(CLDLogLevelError, "Failed to parse JSON service definition: %s", error->description().c_str());
}
