#pragma once
// The parsed service-definition document of one service. Each service's
// resources class (the storage, identity and token services each have one)
// derives from this, holds its document as one constant text and makes one
// instance per process; the text is parsed once, when that instance is made.
//
// The document is a JSON object with "version", "metadata", "operations"
// (operation name to {"http": {"method", "requestUri"}, "input", "output"})
// and "shapes" (shape name to shape). Request builders and response parsers
// read it through CLDJSONDictionary views. Nothing here validates more than
// that the text is a JSON object; a text that is not leaves the document nil,
// logs one error line, and keeps the reason in parseError() so that every
// call made with the missing document can say why it failed.

#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"

#include <string_view>

class CLDServiceResources {
public:
    // Parses the text once; it must outlive the object (a constant of the program).
    explicit CLDServiceResources(std::string_view definitionString);
    CLDServiceResources(const CLDServiceResources&) = delete;
    CLDServiceResources& operator=(const CLDServiceResources&) = delete;
    virtual ~CLDServiceResources() = default;

    // The parsed document, or nil when the text did not parse to a JSON object.
    const platform::Value& JSONObject() const { return definitionDictionary_; }
    const platform::Value& definitionDictionary() const { return definitionDictionary_; }
    std::string_view definitionString() const { return definitionString_; }
    // Why the document is nil; null when it parsed.
    const platform::ErrorPtr& parseError() const { return parseError_; }

private:
    std::string_view definitionString_;
    platform::Value definitionDictionary_;
    platform::ErrorPtr parseError_;
};
