#pragma once
// Turns an XML document into a tree of dictionaries, arrays and strings that
// callers walk by element name. Every element becomes a dictionary; a child is
// stored in its parent under its own name (several children of one name form
// an array in document order); eight options decide how text, attributes,
// names, repeated and empty elements, comments and the document element are
// represented. Reserved keys: "__name", "__text", "__attributes",
// "__comments"; attributes may also be stored under "_" + name.
//
// A document that is not well-formed to its end, or nests elements deeper
// than kMaximumDepth, gives nil (and an error), never the part of the tree
// built before the fault.

#include "platform/foundation/Data.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"

#include <cstdint>
#include <memory>
#include <string>

namespace platform {
class XMLParser;
}

inline constexpr const char* CLDXMLDictionaryNameKey = "__name";
inline constexpr const char* CLDXMLDictionaryTextKey = "__text";
inline constexpr const char* CLDXMLDictionaryAttributesKey = "__attributes";
inline constexpr const char* CLDXMLDictionaryCommentsKey = "__comments";
inline constexpr const char* CLDXMLDictionaryAttributePrefix = "_";

enum CLDXMLDictionaryAttributesMode : int32_t {
    CLDXMLDictionaryAttributesModePrefixed = 0,
    CLDXMLDictionaryAttributesModeDictionary = 1,
    CLDXMLDictionaryAttributesModeUnprefixed = 2,
    CLDXMLDictionaryAttributesModeDiscard = 3,
};

enum CLDXMLDictionaryNodeNameMode : int32_t {
    CLDXMLDictionaryNodeNameModeRootOnly = 0,
    CLDXMLDictionaryNodeNameModeAlways = 1,
    CLDXMLDictionaryNodeNameModeNever = 2,
};

class CLDXMLDictionaryParser {
public:
    // A parser holds only its options (a parse keeps its state to itself), so
    // copies are independent parsers with the same options.
    CLDXMLDictionaryParser() = default;

    // A process-wide parser with the default options; the dictionary
    // operations below copy it, so changing its options changes their defaults.
    static CLDXMLDictionaryParser& sharedInstance();

    // Deepest nesting of elements accepted; a deeper document is refused.
    static constexpr size_t kMaximumDepth = 64;

    bool collapseTextNodes = true;
    bool stripEmptyNodes = true;
    bool trimWhiteSpace = true;
    bool alwaysUseArrays = false;
    bool preserveComments = false;
    bool wrapRootNode = false;
    int32_t attributesMode = CLDXMLDictionaryAttributesModePrefixed;
    int32_t nodeNameMode = CLDXMLDictionaryNodeNameModeRootOnly;

    // The tree of the document, or nil when the bytes are not a well-formed
    // document (*error then says why).
    platform::Value dictionaryWithParser(platform::XMLParser& parser, platform::ErrorPtr* error = nullptr);
    platform::Value dictionaryWithData(const platform::Data& data, platform::ErrorPtr* error = nullptr);
    platform::Value dictionaryWithString(const std::string& text, platform::ErrorPtr* error = nullptr);
    platform::Value dictionaryWithFile(const std::string& path, platform::ErrorPtr* error = nullptr);

    // XML text of a node (a dictionary, an array of nodes, or a leaf value)
    // under the element name given.
    static std::string XMLStringForNode(const platform::Value& node, const std::string& nodeName);

private:
    struct Builder;
};

// The same four operations on a copy of the shared parser (safe on any thread).
platform::Value cldxml_dictionaryWithXMLParser(platform::XMLParser& parser);
platform::Value cldxml_dictionaryWithXMLData(const platform::Data& data);
platform::Value cldxml_dictionaryWithXMLString(const std::string& text);
platform::Value cldxml_dictionaryWithXMLFile(const std::string& path);

// Reading nodes.
// The attributes of a node: its "__attributes" dictionary when present and
// not empty, else every "_"-prefixed key without its prefix; nil when none.
platform::Value cldxml_attributes(const platform::Value& node);
// The node without reserved and "_"-prefixed keys; nil when nothing is left.
platform::Value cldxml_childNodes(const platform::Value& node);
platform::Value cldxml_comments(const platform::Value& node);
platform::Value cldxml_nodeName(const platform::Value& node);
// "__text", an array of runs joined by "\n"; nil when absent.
platform::Value cldxml_innerText(const platform::Value& node);
std::string cldxml_innerXML(const platform::Value& node);
std::string cldxml_XMLString(const platform::Value& node);
// The value at a dotted key path (a component meeting an array applies to
// each item): as an array, as a string, or as a node dictionary.
platform::Value cldxml_arrayValueForKeyPath(const platform::Value& node, const std::string& keyPath);
platform::Value cldxml_stringValueForKeyPath(const platform::Value& node, const std::string& keyPath);
platform::Value cldxml_dictionaryValueForKeyPath(const platform::Value& node, const std::string& keyPath);

// "&", "<", ">", the double quote and the apostrophe as entities ("&" first).
std::string cldxml_XMLEncodedString(const std::string& text);
