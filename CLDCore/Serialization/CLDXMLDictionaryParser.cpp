/*
 * Turns XML into nested dictionaries and writes such dictionaries back as XML text. File, string
 * and data input all end in dictionaryWithParser, where a Builder takes the parser's events, keeps
 * a stack of open nodes and simplifies each element as it ends. The free functions read the
 * finished nodes through reserved keys, and cldxml_innerXML and XMLStringForNode call each other
 * to write a tree out. The code relies on copies of a Value sharing one container: appending to a
 * fetched array changes the array in the tree.
 */
#include "CLDCore/Serialization/CLDXMLDictionaryParser.h"

#include "CLDCore/Serialization/CLDKeyPath.h"
#include "platform/foundation/FileManager.h"
#include "platform/xml/XMLParser.h"

#include <optional>
#include <vector>

using platform::Value;

namespace {

bool isWhiteSpaceOrLineBreak(unsigned char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

std::string trimmed(const std::string& text) {
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && isWhiteSpaceOrLineBreak(static_cast<unsigned char>(text[begin])))
        ++begin;
    while (end > begin && isWhiteSpaceOrLineBreak(static_cast<unsigned char>(text[end - 1])))
        --end;
    return text.substr(begin, end - begin);
}

bool isReservedKey(const std::string& key) {
    return key == CLDXMLDictionaryNameKey || key == CLDXMLDictionaryTextKey ||
           key == CLDXMLDictionaryAttributesKey || key == CLDXMLDictionaryCommentsKey;
}

// Replaces the entry under `name`, or the last item when the entry is an array.
void replaceLast(const Value& parent, const std::string& name, const Value& replacement) {
    // The element that just ended was appended when it started, so among repeated siblings it is
    // the array's last item.
    Value entry = parent.get(name);
    if (entry.isArray() && entry.count() > 0)
        entry.asArray()->back() = replacement;
    else
        parent.set(name, replacement);
}

void removeLast(const Value& parent, const std::string& name) {
    Value entry = parent.get(name);
    if (entry.isArray()) {
        if (entry.count() > 0)
            entry.asArray()->pop_back();
    } else {
        parent.remove(name);
    }
}

} // namespace

// Builds the tree from the parser's events; lives for one parse.
struct CLDXMLDictionaryParser::Builder : platform::XMLParserDelegate {
    const CLDXMLDictionaryParser& options;
    platform::XMLParser& parser;
    Value root;
    // The nodes being built; `names` holds the element name of each open
    // element (the wrapper of a wrapped root has none).
    std::vector<Value> stack;
    std::vector<std::string> names;
    std::optional<std::string> text;
    // Tells the builder's own abort apart from an error the parser found.
    bool tooDeep = false;

    Builder(const CLDXMLDictionaryParser& o, platform::XMLParser& p) : options(o), parser(p) {}

    void addText(const std::string& more) {
        if (!text)
            text.emplace();
        *text += more;
    }

    // Stores the gathered text on the innermost open node, so it has to run before the stack
    // changes. For an element holding "a", a child and then "c", the child's start stores "a", and
    // the element's end turns that into the list of "a" and "c".
    void endText() {
        if (text && options.trimWhiteSpace)
            *text = trimmed(*text);
        if (text && !text->empty() && !stack.empty()) {
            const Value& top = stack.back();
            Value existing = top.get(CLDXMLDictionaryTextKey);
            if (existing.isArray())
                existing.append(*text);
            else if (existing.isString())
                top.set(CLDXMLDictionaryTextKey, Value::makeArray({existing, *text}));
            else
                top.set(CLDXMLDictionaryTextKey, *text);
        }
        text.reset();
    }

    // The node's "__name", else the key its parent holds it under: its
    // element name, the key it was stored under when it started.
    static Value nameForNode(const Value& node, const Value& parent, const std::string& elementName) {
        Value name = node.get(CLDXMLDictionaryNameKey);
        if (name.isString())
            return name;
        return parent.isDictionary() ? Value(elementName) : Value();
    }

    void didStartElement(const std::string& name, const Value& attributes) override {
        endText();
        // names does not count the wrapper of a wrapped root, so the limit is the same with and
        // without one. With kMaximumDepth elements open, the next one is refused.
        if (names.size() >= CLDXMLDictionaryParser::kMaximumDepth) {
            // Deeper trees are refused before they are built: nothing that
            // walks or frees them then needs a deep stack.
            tooDeep = true;
            parser.abortParsing();
            return;
        }
        names.push_back(name);
        Value node = Value::makeDictionary();
        // root is nil just until the first element is stored, which is what marks that element as
        // the root.
        if (options.nodeNameMode == CLDXMLDictionaryNodeNameModeAlways ||
            (options.nodeNameMode == CLDXMLDictionaryNodeNameModeRootOnly && root.isNil())) {
            node.set(CLDXMLDictionaryNameKey, name);
        }
        if (attributes.count() > 0) {
            switch (options.attributesMode) {
            case CLDXMLDictionaryAttributesModePrefixed:
                for (const auto& [key, value] : *attributes.asDictionary())
                    node.set(CLDXMLDictionaryAttributePrefix + key.stringOr(), value);
                break;
            case CLDXMLDictionaryAttributesModeDictionary:
                node.set(CLDXMLDictionaryAttributesKey, attributes);
                break;
            // Unprefixed attributes share the key space of child elements, and cldxml_childNodes
            // later counts them as children.
            case CLDXMLDictionaryAttributesModeUnprefixed:
                for (const auto& [key, value] : *attributes.asDictionary())
                    node.set(key, value);
                break;
            default:
                break;
            }
        }
        // The node joins its parent when it starts, not when it ends. A first child is stored
        // bare, a second turns the entry into an array of both, and later ones are appended; with
        // alwaysUseArrays the array is there from the first.
        if (!root.isNil()) {
            const Value& parent = stack.back();
            Value existing = parent.get(name);
            if (existing.isArray())
                existing.append(node);
            else if (!existing.isNil())
                parent.set(name, Value::makeArray({existing, node}));
            else
                parent.set(name, options.alwaysUseArrays ? Value::makeArray({node}) : node);
            stack.push_back(node);
        } else {
            root = node;
            stack = {node};
            // With a wrapper the stack starts with two nodes while names holds one entry. The root
            // then has a parent, so it can be collapsed or stripped like other elements.
            if (options.wrapRootNode) {
                root = Value::makeDictionary({{name, node}});
                stack.insert(stack.begin(), root);
            }
        }
    }

    void didEndElement(const std::string&) override {
        endText();
        if (stack.empty() || names.empty())
            return;
        const Value node = stack.back();
        stack.pop_back();
        const std::string elementName = std::move(names.back());
        names.pop_back();
        // A node with attributes, children or comments keeps its dictionary, since replacing it by
        // its text would lose them.
        if (!cldxml_attributes(node).isNil() || !cldxml_childNodes(node).isNil() ||
            node.contains(CLDXMLDictionaryCommentsKey)) {
            return;
        }
        const Value parent = stack.empty() ? Value() : stack.back();
        const Value name = nameForNode(node, parent, elementName);
        if (!name.isString())
            return;
        const Value innerText = cldxml_innerText(node);
        // A text-only element is replaced in its parent by the text itself, so an element b
        // holding "x" becomes the entry "b": "x". An unwrapped root has no parent and stays a
        // dictionary.
        if (!innerText.isNil() && options.collapseTextNodes) {
            if (!parent.isNil())
                replaceLast(parent, name.stringOr(), innerText);
        } else if (innerText.isNil() && options.stripEmptyNodes) {
            if (!parent.isNil())
                removeLast(parent, name.stringOr());
        } else if (innerText.isNil() && !options.collapseTextNodes && !options.stripEmptyNodes) {
            // Reached with both options off: an empty element then gets an empty text. With
            // collapsing on and stripping off it stays an empty node.
            node.set(CLDXMLDictionaryTextKey, "");
        }
    }

    void foundCharacters(const std::string& characters) override { addText(characters); }
    void foundCDATA(const platform::Data& bytes) override { addText(platform::stringFromData(bytes)); }

    // A comment does not end the running text, so the text before and after it is stored as one
    // piece.
    void foundComment(const std::string& comment) override {
        if (!options.preserveComments || stack.empty())
            return;
        const Value& top = stack.back();
        Value comments = top.get(CLDXMLDictionaryCommentsKey);
        if (comments.isArray())
            comments.append(comment);
        else
            top.set(CLDXMLDictionaryCommentsKey, Value::makeArray({comment}));
    }
};

CLDXMLDictionaryParser& CLDXMLDictionaryParser::sharedInstance() {
    static CLDXMLDictionaryParser* shared = new CLDXMLDictionaryParser; // lives for the whole process
    return *shared;
}

Value CLDXMLDictionaryParser::dictionaryWithParser(platform::XMLParser& parser, platform::ErrorPtr* error) {
    Builder builder(*this, parser);
    parser.setDelegate(&builder);
    const bool complete = parser.parse();
    // The builder is a local, so the parser must not keep pointing at it after this call.
    parser.setDelegate(nullptr);
    if (!complete) {
        // A document that breaks off is a failed read, not a smaller tree.
        if (error) {
            *error = builder.tooDeep
                         ? platform::Error::withDescription(
                               platform::kXMLParserErrorDomain, platform::kXMLParserAbortedError,
                               "The document nests elements deeper than " + std::to_string(kMaximumDepth) + " levels.")
                         : parser.parserError();
        }
        return {};
    }
    return builder.root;
}

Value CLDXMLDictionaryParser::dictionaryWithData(const platform::Data& data, platform::ErrorPtr* error) {
    platform::XMLParser parser(data);
    return dictionaryWithParser(parser, error);
}

Value CLDXMLDictionaryParser::dictionaryWithString(const std::string& text, platform::ErrorPtr* error) {
    return dictionaryWithData(platform::dataFromString(text), error);
}

Value CLDXMLDictionaryParser::dictionaryWithFile(const std::string& path, platform::ErrorPtr* error) {
    auto contents = platform::FileManager::contents(path, error);
    return contents ? dictionaryWithData(*contents, error) : Value();
}

// The free functions parse with a copy of the shared instance, so a parse keeps the options it
// started with; the copy lives until the parse returns. A failure shows just as nil.
Value cldxml_dictionaryWithXMLParser(platform::XMLParser& parser) {
    return CLDXMLDictionaryParser(CLDXMLDictionaryParser::sharedInstance()).dictionaryWithParser(parser);
}
Value cldxml_dictionaryWithXMLData(const platform::Data& data) {
    return CLDXMLDictionaryParser(CLDXMLDictionaryParser::sharedInstance()).dictionaryWithData(data);
}
Value cldxml_dictionaryWithXMLString(const std::string& text) {
    return CLDXMLDictionaryParser(CLDXMLDictionaryParser::sharedInstance()).dictionaryWithString(text);
}
Value cldxml_dictionaryWithXMLFile(const std::string& path) {
    return CLDXMLDictionaryParser(CLDXMLDictionaryParser::sharedInstance()).dictionaryWithFile(path);
}

Value cldxml_attributes(const Value& node) {
    if (!node.isDictionary())
        return {};
    // A stored attributes dictionary takes precedence over prefixed keys; without one, {"_id":
    // "7", "b": "x"} gives {"id": "7"}. Having no attributes gives nil rather than an empty
    // dictionary, which didEndElement tests for.
    if (node.contains(CLDXMLDictionaryAttributesKey)) {
        Value attributes = node.get(CLDXMLDictionaryAttributesKey);
        return attributes.count() > 0 ? attributes : Value();
    }
    Value attributes = Value::makeDictionary();
    for (const auto& [key, value] : *node.asDictionary()) {
        const std::string name = key.stringOr();
        if (name.empty() || name[0] != '_' || name == CLDXMLDictionaryCommentsKey ||
            name == CLDXMLDictionaryTextKey || name == CLDXMLDictionaryNameKey) {
            continue;
        }
        attributes.set(name.substr(1), value);
    }
    return attributes.count() > 0 ? attributes : Value();
}

Value cldxml_childNodes(const Value& node) {
    if (!node.isDictionary())
        return {};
    Value children = Value::makeDictionary();
    for (const auto& [key, value] : *node.asDictionary()) {
        const std::string name = key.stringOr();
        if (isReservedKey(name) || (!name.empty() && name[0] == '_'))
            continue;
        children.set(key, value);
    }
    return children.count() > 0 ? children : Value();
}

Value cldxml_comments(const Value& node) {
    return node.get(CLDXMLDictionaryCommentsKey);
}

Value cldxml_nodeName(const Value& node) {
    return node.get(CLDXMLDictionaryNameKey);
}

// Several pieces are joined by line breaks, a single one is returned as stored, and a node
// dictionary without text gives nil.
Value cldxml_innerText(const Value& node) {
    Value text = node.get(CLDXMLDictionaryTextKey);
    if (!text.isArray())
        return text;
    std::string joined;
    for (size_t i = 0; i < text.count(); ++i) {
        if (i)
            joined += "\n";
        joined += text.at(i).description();
    }
    return joined;
}

namespace {
std::string join(const std::vector<std::string>& pieces) {
    std::string out;
    for (size_t i = 0; i < pieces.size(); ++i) {
        if (i)
            out += "\n";
        out += pieces[i];
    }
    return out;
}
} // namespace

// Writes comments first, then child elements, then the text, since the node does not record how
// they were interleaved in the document.
std::string cldxml_innerXML(const Value& node) {
    std::vector<std::string> pieces;
    if (auto comments = cldxml_comments(node).asArray()) {
        for (const auto& comment : *comments)
            pieces.push_back("<!--" + cldxml_XMLEncodedString(comment.description()) + "-->");
    }
    if (auto children = cldxml_childNodes(node).asDictionary()) {
        for (const auto& [key, child] : *children)
            pieces.push_back(CLDXMLDictionaryParser::XMLStringForNode(child, key.description()));
    }
    const Value text = cldxml_innerText(node);
    if (!text.isNil())
        pieces.push_back(cldxml_XMLEncodedString(text.description()));
    return join(pieces);
}

std::string CLDXMLDictionaryParser::XMLStringForNode(const Value& node, const std::string& nodeName) {
    // An array stands for repeated siblings, so each item is written as an element of the same
    // name.
    if (node.isArray()) {
        std::vector<std::string> pieces;
        for (const auto& item : *node.asArray())
            pieces.push_back(XMLStringForNode(item, nodeName));
        return join(pieces);
    }
    if (node.isDictionary()) {
        std::string attributeText;
        if (auto attributes = cldxml_attributes(node).asDictionary()) {
            for (const auto& [key, value] : *attributes) {
                attributeText += " " + cldxml_XMLEncodedString(key.description()) + "=\"" +
                                 cldxml_XMLEncodedString(value.description()) + "\"";
            }
        }
        const std::string inner = cldxml_innerXML(node);
        if (!inner.empty())
            return "<" + nodeName + attributeText + ">" + inner + "</" + nodeName + ">";
        return "<" + nodeName + attributeText + "/>";
    }
    return "<" + nodeName + ">" + cldxml_XMLEncodedString(node.description()) + "</" + nodeName + ">";
}

std::string cldxml_XMLString(const Value& node) {
    // A single entry without a node name is taken for a wrapper around the root, so its content is
    // written directly. Other nodes go out under their stored name, or as "root" when they have
    // none.
    if (node.count() == 1 && !node.contains(CLDXMLDictionaryNameKey))
        return cldxml_innerXML(node);
    const Value name = cldxml_nodeName(node);
    return CLDXMLDictionaryParser::XMLStringForNode(node, name.isString() ? name.stringOr() : "root");
}

// A lone element may be stored bare while repeated ones are in an array; this evens that out for
// callers that loop. A missing path stays nil and does not become an empty array.
Value cldxml_arrayValueForKeyPath(const Value& node, const std::string& keyPath) {
    Value value = cld_valueForKeyPath(node, keyPath);
    if (value.isNil() || value.isArray())
        return value;
    return Value::makeArray({value});
}

namespace {
Value firstIfArray(const Value& value) {
    if (!value.isArray())
        return value;
    return value.count() > 0 ? value.at(0) : Value();
}
} // namespace

// Repeated elements give their first item, and an element kept as a dictionary, say for its
// attributes, gives its inner text.
Value cldxml_stringValueForKeyPath(const Value& node, const std::string& keyPath) {
    Value value = firstIfArray(cld_valueForKeyPath(node, keyPath));
    return value.isDictionary() ? cldxml_innerText(value) : value;
}

// A collapsed element is stored as plain text; it is wrapped again under the text key so that
// cldxml_innerText reads it like an uncollapsed one.
Value cldxml_dictionaryValueForKeyPath(const Value& node, const std::string& keyPath) {
    Value value = firstIfArray(cld_valueForKeyPath(node, keyPath));
    return value.isString() ? Value::makeDictionary({{CLDXMLDictionaryTextKey, value}}) : value;
}

std::string cldxml_XMLEncodedString(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    // The input is read in one pass, so the ampersands written here are not encoded a second time;
    // text that arrives already encoded is encoded again.
    for (char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&apos;";
            break;
        default:
            out += c;
        }
    }
    return out;
}
