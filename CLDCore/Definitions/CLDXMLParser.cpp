/*
 * Converts an XML response body into a result dictionary, guided by the shapes of a service
 * definition. dictionaryForXMLData picks the output rule, reads the body into nested dictionaries,
 * sorts out error documents, unwraps query results and hands the rest to parseStructure. From
 * there parseMember chooses by the rule's type and recurses through parseStructure, parseList and
 * parseMap down to the scalars. The error slot steers that recursion: a container stops once the
 * slot holds an error, so it has to be empty at the start. With a null slot nothing stops early,
 * and a failed value shows only by what is put in its place.
 */
#include "CLDCore/Definitions/CLDXMLParser.h"

#include "CLDCore/Definitions/CLDSerializationErrors.h"
#include "CLDCore/Definitions/CLDWireValues.h"
#include "CLDCore/Serialization/CLDXMLDictionaryParser.h"
#include "CLDCore/Utility/CLDDateExtensions.h"
#include "CLDCore/Utility/CLDLogger.h"
#include "platform/foundation/Base64.h"

#include <string_view>

using platform::Value;

namespace {

// Empty text counts as blank too, since the search then finds nothing either.
bool isBlankXmlText(std::string_view text) {
    return text.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

Value marker() {
    return Value(CLDXMLParserErrorMarker);
}

// Reports and returns the marker in one step, so parseMember can end a failed conversion with a
// single return.
Value unhandled(const Value& value, platform::ErrorPtr* error) {
    CLDXMLParser::failWithCode(CLDXMLParserUnhandledType, "unhandled type for value:" + value.description(), error);
    return marker();
}

// Items of a list or map node: a single dictionary stands for a one-item list.
Value itemsOf(const Value& node) {
    // Any other node passes through unchanged; parseMap then rejects what is still not an array.
    return node.isDictionary() ? Value::makeArray({node}) : node;
}

} // namespace

CLDXMLParser& CLDXMLParser::sharedInstance() {
    // Never deleted, so code that runs during static destruction at exit can still use it. The
    // language makes the first call's initialisation thread-safe.
    static CLDXMLParser* parser = new CLDXMLParser; // shared by every client for the whole process
    return *parser;
}

CLDXMLParser::CLDXMLParser() : dictionaryParser_(std::make_unique<CLDXMLDictionaryParser>()) {
    // Text members keep their leading and trailing blanks this way. The price is that an empty
    // wrapper spread over lines can arrive as blank text, which parseList has to allow for.
    dictionaryParser_->trimWhiteSpace = false;
    dictionaryParser_->attributesMode = CLDXMLDictionaryAttributesModeDiscard;
    dictionaryParser_->stripEmptyNodes = false;
    // The root stays as the outer key, which lets dictionaryForXMLData tell an error document by
    // its root's name.
    dictionaryParser_->wrapRootNode = true;
    dictionaryParser_->nodeNameMode = CLDXMLDictionaryNodeNameModeNever;
}

CLDXMLParser::~CLDXMLParser() = default;

bool CLDXMLParser::failWithCode(int64_t code, const std::string& description, platform::ErrorPtr* error) {
    // A later failure overwrites an earlier one in the slot. The containers therefore leave their
    // loops at the first error, which keeps the one that explains the problem.
    if (error)
        *error = cld_serializationError(CLDXMLParserErrorDomain, code, description);
    return false;
}

Value CLDXMLParser::dictionaryForXMLData(const Value& body, const std::string& actionName, const Value& definition,
                                         platform::ErrorPtr* error) {
    // This comes before the definition is looked at, so a nil body gives an empty result even when
    // the definition is missing.
    if (body.isNil())
        return Value::makeDictionary();
    const Value output = definition["operations"][actionName]["output"];
    const Value shapes = definition["shapes"];
    if (!shapes.isDictionary() || shapes.count() == 0) {
        failWithCode(CLDXMLParserDefinitionFileIsEmpty, "JSON definition File is empty or can not be found", error);
        return {};
    }
    // An operation without an output shape goes on with an empty rule instead of failing, so that
    // its error documents are still recognised.
    const CLDJSONDictionary rules(output.isDictionary() ? output : Value::makeDictionary(), shapes);
    const CLDJSONDictionary members = rules.rule("members");
    const std::string payload = rules.stringForKey("payload");
    const CLDJSONDictionary payloadRule = members.rule(payload);
    // The presence of the "streaming" key decides here, not its value.
    const bool streamingPayload = !payload.empty() && !payloadRule["streaming"].isNil();
    // A text payload (such as a policy document) is the body as it stands, not XML.
    const bool textPayload = !payload.empty() && !streamingPayload && payloadRule["type"] == Value("string");
    // Returns before any XML is read, so an error document sent for such an operation comes back
    // as plain text. CLDXMLResponseSerializer then builds the "Error" entry from the HTTP status.
    if (textPayload) {
        const platform::Data* text = body.asData();
        if (!text || text->empty())
            return Value::makeDictionary();
        return Value::makeDictionary({{payload, platform::stringFromData(*text)}});
    }

    Value document = Value::makeDictionary();
    const platform::Data* data = body.asData();
    // A blank body never reaches the XML reader: it leaves the document empty and ends as an empty
    // result, not as a malformed body.
    if (data && !isBlankXmlText(std::string_view(reinterpret_cast<const char*>(data->data()), data->size()))) {
        platform::ErrorPtr parseError;
        Value parsed;
        {
            // Only the reading needs the lock, because the dictionary parser is shared. The
            // conversion below works on the finished value through static methods, so other
            // threads need not wait for it.
            platform::MutexLock guard(lock_);
            parsed = dictionaryParser_->dictionaryWithData(*data, &parseError);
        }
        if (parsed.isDictionary()) {
            // A streamed body is read as XML as well, since it may be an error document. If it
            // does not parse, the document stays empty and the raw body is returned further down.
            document = parsed;
        } else if (!streamingPayload) {
            failWithCode(CLDXMLParserMalformedBody,
                         "the response body is not a well-formed XML document: " +
                             (parseError ? parseError->description() : std::string("no document element")),
                         error);
            return {};
        }
    }

    const auto entries = document.asDictionary();
    // For {"ListResult": {"Name": "a"}} the root name is "ListResult" and the node becomes
    // {"Name": "a"}.
    const std::string rootName = entries->empty() ? std::string() : entries->begin()->first.stringOr();
    const Value root = entries->empty() ? Value() : entries->begin()->second;
    // A root that is empty or no dictionary leaves the whole document as the node. With
    // {"Location": "here"} the root element itself can then match a member called Location.
    const Value node = root.isDictionary() && root.count() > 0 ? root : document;
    // Each failure above has returned already, so this catches an error that was in the slot when
    // the method was called.
    if (error && *error)
        return {};

    // The error forms below return without filling the error slot: an error document is a valid
    // result, and the caller finds it under "Error".
    if (rootName == "Error")
        return Value::makeDictionary({{"Error", node}});
    if (node.contains("Errors")) {
        // {"Errors": {"Error": {"Code": "X"}}} gives {"Error": {"Code": "X"}}, the same form as
        // above. Of several "Errors" elements the first is used.
        const Value errors = node["Errors"];
        if (errors.isDictionary())
            return errors;
        return errors.isArray() ? errors.at(0) : Value();
    }
    // The whole node is returned, so what stands beside "Error", such as a request id, is kept.
    if (node.contains("Error"))
        return node.deepCopy();

    const Value unwrapped = preprocessDictionary(node, actionName, rules, definition);
    if (!payload.empty()) {
        // The payload is the body value as it was passed in, even when it also parsed as XML.
        if (streamingPayload)
            return Value::makeDictionary({{payload, body}});
        // The root element stands for the payload member itself, so its children are matched
        // against the members of the payload's shape and not those of the output. A payload Config
        // with the body {"Config": {"Rule": "r"}} gives {"Config": {"Rule": "r"}}.
        Value structure = parseStructure(unwrapped, members.rule(payload).rule("members"), error);
        return Value::makeDictionary({{payload, structure}});
    }
    return parseStructure(unwrapped, members, error);
}

Value CLDXMLParser::preprocessDictionary(const Value& body, const std::string& operationName,
                                         const CLDJSONDictionary& actionRule, const Value& definition) {
    const Value metadata = definition["metadata"];
    const std::string protocol = metadata.contains("type") ? metadata["type"].stringOr() : metadata["protocol"].stringOr();
    // A missing "resultWrapped" counts as wrapped; it takes an explicit false to switch the
    // unwrapping off.
    const Value wrapped = metadata["resultWrapped"];
    if (protocol != "query" || (!wrapped.isNil() && !wrapped.boolValue()))
        return body;
    // The wrapper named by the rule goes first, then the conventional name: "ListUsers" looks for
    // "ListUsersResult". If neither is there, the body is taken as already unwrapped.
    const std::string wrapper = actionRule.stringForKey("resultWrapper");
    if (!wrapper.empty() && body.contains(wrapper))
        return body[wrapper];
    if (body.contains(operationName + "Result"))
        return body[operationName + "Result"];
    return body;
}

std::string CLDXMLParser::findKeyNameByXMLName(const std::string& name, const CLDJSONDictionary& members) {
    // The first match in key order wins. Each member is tried by its own name and then by its wire
    // names, so an earlier member's wire name beats a later member's own name.
    for (const auto& member : members.keys()) {
        if (member == name)
            return member;
        const CLDJSONDictionary rule = members.rule(member);
        if (rule.empty())
            continue;
        const std::string type = rule.stringForKey("type");
        if (type == "list" || type == "map") {
            std::string expected;
            // A flattened list has no wrapper element, so its items appear under the item's name.
            // A member Versions whose item rule has the locationName "Version" is found by the
            // element "Version".
            if (rule.boolForKey("flattened")) {
                expected = rule.rule("member").stringForKey("locationName");
                if (expected.empty())
                    expected = rule.stringForKey("locationName", "member");
            } else {
                expected = rule.stringForKey("locationName");
            }
            if (!expected.empty() && expected == name)
                return member;
        }
        // Lists and maps get here too, so a flattened list whose item name did not match can still
        // be found by its own locationName.
        const std::string location = rule.stringForKey("locationName");
        if (!location.empty() && location == name)
            return member;
    }
    return {};
}

Value CLDXMLParser::parseStructure(const Value& node, const CLDJSONDictionary& members, platform::ErrorPtr* error) {
    Value result = Value::makeDictionary();
    // A node that is no dictionary, such as the text of an otherwise empty element, gives an empty
    // structure and no error.
    const auto entries = node.asDictionary();
    if (!entries)
        return result;
    for (const auto& [key, value] : *entries) {
        const std::string element = key.stringOr();
        if (element == "$")
            continue;
        const std::string member = findKeyNameByXMLName(element, members);
        if (member.empty()) {
            // An element without a rule is skipped and never fails the parse, so a service can add
            // fields freely. The names listed here are skipped without a warning.
            if (element != "_xmlns" && element != "requestId" && element != "ResponseMetadata" && element != "__text")
                CLDLog(CLDLogLevelWarn, "Response element ignored: no rule for %s - %s", element.c_str(),
                       value.description().c_str());
            continue;
        }
        const CLDJSONDictionary rule = members.rule(member);
        // The loop follows the elements, so a member missing from the body is missing from the
        // result. A failed value is stored before the loop ends, which leaves its replacement
        // visible in the partial result.
        result.set(rule.stringForKey("name", member), parseMember(value, rule, error));
        if (error && *error)
            break;
    }
    return result;
}

Value CLDXMLParser::parseList(const Value& node, const CLDJSONDictionary& rules, platform::ErrorPtr* error) {
    const CLDJSONDictionary itemRules = rules.rule("member");
    Value items;
    if (rules.boolForKey("flattened")) {
        items = node;
    } else {
        const std::string itemName = itemRules.stringForKey("locationName", "member");
        // Has to come before the dictionary check, which would report this blank text as an
        // unexpected element.
        if (node.isString() && isBlankXmlText(*node.asString()))
            return Value::makeArray(); // an empty wrapper written over several lines
        if (!node.isDictionary()) {
            failWithCode(CLDXMLParserUnexpectedXMLElement,
                         std::string("unflattened xml(list type) should be dictionary but got:") +
                             Value::typeName(node.type()),
                         error);
            return Value::makeArray();
        }
        // A wrapper with nothing but text inside also counts as an empty list.
        if (node.count() == 0 || (node.count() == 1 && node.contains("__text")))
            return Value::makeArray();
        // {"member": ["a", "b"]} gives the array itself, while {"member": "a"} gives "a", which is
        // made into a one-item array below.
        items = node[itemName];
        if (items.isNil()) {
            failWithCode(CLDXMLParserUnexpectedXMLElement,
                         "Can not find the '" + itemName + "' key-pair in un-falttened xml list type", error);
            return Value::makeArray({marker()});
        }
    }
    // One item is read by the item rule like several are.
    if (!items.isArray())
        items = Value::makeArray({items});
    Value result = Value::makeArray();
    for (const auto& item : *items.asArray()) {
        result.append(parseMember(item, itemRules, error));
        if (error && *error)
            break;
    }
    return result;
}

Value CLDXMLParser::parseMap(const Value& node, const CLDJSONDictionary& rules, platform::ErrorPtr* error) {
    const std::string keyName = rules.rule("key").stringForKey("locationName", "key");
    const std::string valueName = rules.rule("value").stringForKey("locationName", "value");
    const CLDJSONDictionary valueRules = rules.rule("value");
    // An unflattened map keeps its pairs under "entry". When that key is absent the node itself is
    // taken as the pairs.
    Value entries = !rules.boolForKey("flattened") && node.isDictionary() && node.contains("entry") ? node["entry"] : node;
    entries = itemsOf(entries);
    Value result = Value::makeDictionary();
    if (!entries.isArray()) {
        failWithCode(CLDXMLParserUnexpectedXMLElement,
                     std::string("xml(mapList type) should be an array but got:") + Value::typeName(entries.type()),
                     error);
        return result;
    }
    for (const auto& entry : *entries.asArray()) {
        const Value key = entry.get(keyName);
        // An empty map element arrives as {} and is turned into [{}]; its one entry has no key and
        // is skipped, which leaves an empty map.
        if (key.isNil())
            continue;
        // A repeated key keeps its last value. A missing value goes on as nil, and parseMember
        // decides whether that is an empty container or an error.
        result.set(key, parseMember(entry.get(valueName), valueRules, error));
        if (error && *error)
            break;
    }
    return result;
}

Value CLDXMLParser::parseMember(const Value& value, const CLDJSONDictionary& rules, platform::ErrorPtr* error) {
    const std::string type = rules.stringForKey("type");
    if (value.isNil()) {
        if (type == "structure" || type == "map")
            return Value::makeDictionary();
        if (type == "list")
            return Value::makeArray();
        // Only a map entry without its value gets here: the entry is malformed.
        failWithCode(CLDXMLParserUnexpectedXMLElement, "no value for a member of type " + type, error);
        return marker();
    }
    // Tested after nil, so a missing value is reported as missing and not as a fault of the
    // definition.
    if (type.empty()) {
        failWithCode(CLDXMLParserNoTypeInRule,
                     "can not find the 'type' keywords in definition file:" + rules.embeddedDictionary().description() +
                         " for value:" + value.description(),
                     error);
        return marker();
    }
    if (type == "string" || type == "character") {
        if (value.isString())
            return value;
        // An empty element is kept as an empty dictionary by the reader, and for a text member
        // that means "".
        if (value.isDictionary() && value.count() == 0)
            return Value("");
        return Value(value.description());
    }
    if (type == "structure")
        return parseStructure(value, rules.rule("members"), error);
    if (type == "list")
        return parseList(value, rules, error);
    if (type == "map")
        return parseMap(value, rules, error);
    if (type == "integer" || type == "long") {
        if (value.isNumber())
            return value;
        // Text that is no number is an error; it never turns into zero.
        if (const std::string* text = value.asString())
            if (auto number = cld_integerFromText(*text))
                return Value(*number);
        return unhandled(value, error);
    }
    if (type == "float" || type == "double") {
        if (value.isNumber())
            return value;
        if (const std::string* text = value.asString())
            if (auto number = cld_realFromText(*text))
                return Value(*number);
        return unhandled(value, error);
    }
    if (type == "boolean") {
        if (value.isNumber())
            return value;
        if (value.isString())
            return Value(value.boolValue());
        return unhandled(value, error);
    }
    if (type == "timestamp") {
        std::optional<platform::Date> date;
        if (const std::string* text = value.asString()) {
            // The date forms are tried before the plain number, which is read as seconds since
            // 1970: "60" taken that way is one minute past midnight on 1 January 1970.
            date = cld_dateFromString(*text);
            if (!date)
                if (auto seconds = cld_realFromText(*text))
                    date = platform::Date::fromUnixTime(*seconds);
        } else {
            date = cld_dateFromWireValue(value);
        }
        if (!date)
            return unhandled(value, error);
        // The result is text in either case. Any format other than "unixTimestamp", or none, gives
        // the ISO 8601 form.
        const std::string format = rules.stringForKey("timestampFormat");
        return Value(cld_timestampText(*date, format == "unixTimestamp" ? format : "iso8601"));
    }
    if (type == "blob") {
        if (const std::string* text = value.asString()) {
            // Text that does not decode is handed back as it stands, so a blob member can hold
            // data or text.
            if (auto data = platform::base64Decode(*text))
                return Value(*data);
            return value;
        }
        // Fails with empty data in place of the marker, unlike the other types.
        failWithCode(CLDXMLParserInvalidBlob, "blob value should be NSString type", error);
        return Value(platform::Data());
    }
    return unhandled(value, error);
}
