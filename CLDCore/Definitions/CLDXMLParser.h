#pragma once
// Reads an XML response body into a result dictionary keyed by the member
// names of the operation's output shape, and recognises error documents.
//
// The body is first read into nested dictionaries (white space kept,
// attributes dropped, empty elements kept, the root element wrapped) and then
// converted member by member: structures, flattened or wrapped lists, maps,
// numbers, booleans, timestamps (as "yyyy-MM-dd'T'HH:mm:ss'Z'" text) and
// base64 blobs. A query-protocol result is first unwrapped from its
// "<Operation>Result" element. Error documents come back as {"Error": {...}}
// (or, in the query form, the whole node holding "Error").
//
// A value that does not convert puts a CLDXMLParserErrorDomain error into the
// slot and "XMLPARSER:ERROR" in its place; the structure or list stops there.
// A body that is not a well-formed XML document is an error, never a partial
// result, unless the output's payload is a raw stream (then the body itself
// is the result).

#include "platform/foundation/Mutex.h"
#include "CLDCore/Definitions/CLDJSONDictionary.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"

#include <mutex>
#include <string>

class CLDXMLDictionaryParser;

inline constexpr const char* CLDXMLParserErrorMarker = "XMLPARSER:ERROR";

class CLDXMLParser {
public:
    // The one parser, shared by every client; a body is read under its lock.
    static CLDXMLParser& sharedInstance();
    CLDXMLParser();
    ~CLDXMLParser();
    CLDXMLParser(const CLDXMLParser&) = delete;
    CLDXMLParser& operator=(const CLDXMLParser&) = delete;

    // `body` is the response's data, a file URL (a download), or nil. Gives the
    // result dictionary, or nil with the error in *error.
    platform::Value dictionaryForXMLData(const platform::Value& body, const std::string& actionName,
                                         const platform::Value& definition, platform::ErrorPtr* error);

    // The part of a body node that holds the result (query-protocol unwrapping).
    static platform::Value preprocessDictionary(const platform::Value& body, const std::string& operationName,
                                                const CLDJSONDictionary& actionRule, const platform::Value& definition);
    // The member an element belongs to, or empty.
    static std::string findKeyNameByXMLName(const std::string& name, const CLDJSONDictionary& members);
    static platform::Value parseStructure(const platform::Value& node, const CLDJSONDictionary& members,
                                          platform::ErrorPtr* error);
    static platform::Value parseList(const platform::Value& node, const CLDJSONDictionary& rules,
                                     platform::ErrorPtr* error);
    static platform::Value parseMap(const platform::Value& node, const CLDJSONDictionary& rules,
                                    platform::ErrorPtr* error);
    static platform::Value parseMember(const platform::Value& value, const CLDJSONDictionary& rules,
                                       platform::ErrorPtr* error);

    static bool failWithCode(int64_t code, const std::string& description, platform::ErrorPtr* error);

private:
    platform::Mutex lock_;
    std::unique_ptr<CLDXMLDictionaryParser> dictionaryParser_ WT_GUARDED_BY(lock_);
};
