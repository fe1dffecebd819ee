/*
 * Turns request parameters into a REST-XML body by walking the operation's input shape rather than
 * the parameters, so a value the shape does not name is not written. A string or blob payload that
 * is not streaming bypasses the writer and becomes the body directly. Other input goes through
 * xmlBuildForDictionary, from which serializeStructure, serializeList and serializeMember call
 * each other down the shape tree. They share one writer, so the order of calls is the order of
 * elements, and each function closes the start tag it opened.
 */
#include "CLDCore/Definitions/CLDXMLBuilder.h"

#include "CLDCore/Definitions/CLDSerializationErrors.h"
#include "CLDCore/Definitions/CLDWireValues.h"
#include "CLDCore/Serialization/CLDXMLWriter.h"
#include "platform/foundation/Base64.h"
#include "platform/foundation/Utf16.h"

using platform::Value;

namespace {

// The text of a scalar member; nullopt for a value the type cannot hold.
std::optional<std::string> scalarText(const std::string& type, const Value& value, const CLDJSONDictionary& rules,
                                      bool isPayload, platform::ErrorPtr* error) {
    if (type == "string")
        return value.isString() ? *value.asString() : value.description();
    if (type == "integer" || type == "long" || type == "float" || type == "double")
        return cld_decimalText(value);
    if (type == "boolean")
        return std::string(value.boolValue() ? "true" : "false");
    if (type == "timestamp") {
        auto date = cld_dateFromWireValue(value);
        return date ? cld_timestampText(*date, rules.stringForKey("timestampFormat")) : std::string();
    }
    // blob
    platform::Data bytes;
    // Any type not matched above lands here, so callers must let only known scalar types through.
    // Text counts as its bytes: "hi" inside an element becomes "aGk=".
    if (const std::string* text = value.asString())
        bytes = platform::dataFromString(*text);
    else if (const platform::Data* data = value.asData())
        bytes = *data;
    else {
        CLDXMLBuilder::failWithCode(CLDXMLBuilderInvalidBlob, "'blob' value should be a NSData type.", error);
        return std::nullopt;
    }
    if (!isPayload)
        return platform::base64Encode(bytes);
    std::string text = platform::stringFromData(bytes);
    return platform::isValidUtf8(text) ? text : std::string();
}

// A scalar payload (such as a policy document sent as text) is the whole body,
// written as it stands: through the XML writer its quotes would become entities.
std::optional<std::string> rawPayload(const Value& parameters, const std::string& actionName, const Value& definition,
                                      platform::ErrorPtr* error) {
    const CLDJSONDictionary rules(definition["operations"][actionName]["input"], definition["shapes"]);
    const std::string payload = rules.stringForKey("payload");
    // Here nullopt is no failure; it tells the caller to build the body with the XML writer
    // instead.
    if (payload.empty() || !parameters.get(payload).hasValue())
        return std::nullopt;
    const CLDJSONDictionary member = rules.rule("members").rule(payload);
    const std::string type = member.stringForKey("type");
    if (type == "structure" || type == "list" || type == "map" || member.boolForKey("streaming"))
        return std::nullopt;
    // Payloads of the other scalar types are left to the writer, where serializeMember writes
    // their text without an element of their own.
    if (type != "string" && type != "blob")
        return std::nullopt;
    const auto text = scalarText(type, parameters.get(payload), member, true, error);
    // A failed conversion returns empty text, not nullopt, since nullopt would make the caller run
    // the XML writer over the same member. The reason is already in *error.
    return text ? text : std::string();
}

} // namespace

bool CLDXMLBuilder::failWithCode(int64_t code, const std::string& description, platform::ErrorPtr* error) {
    if (error)
        *error = cld_serializationError(CLDXMLBuilderErrorDomain, code, description);
    return false;
}

std::unique_ptr<CLDXMLWriter> CLDXMLBuilder::xmlBuildForDictionary(const Value& parameters,
                                                                   const std::string& actionName,
                                                                   const Value& definition, platform::ErrorPtr* error) {
    const Value shapes = definition["shapes"];
    if (!shapes.isDictionary() || shapes.count() == 0) {
        failWithCode(CLDXMLBuilderDefinitionFileIsEmpty, "JSON definition File is empty or can not be found", error);
        return nullptr;
    }
    const Value input = definition["operations"][actionName]["input"];
    if (input.count() == 0) {
        failWithCode(CLDXMLBuilderActionRuleIsEmpty, "Invalid argument: actionRule is Empty", error);
        return nullptr;
    }
    auto writer = std::make_unique<CLDXMLWriter>();
    writer->setAutomaticEmptyElements(false);
    const CLDJSONDictionary rules(input, shapes);
    const std::string root = rules.stringForKey("locationName");
    if (!root.empty()) {
        writer->writeStartElement(root);
        // Attributes must be written while the root's start tag is still open, so this comes
        // before any child or text. Without a root name there is no tag to hold them, and the
        // other branch leaves this step out.
        applyNamespacesAndAttributesByRules(rules, parameters, *writer);
        // The result is not used: a failing member has put its reason into *error, and the writer
        // is still returned with what was written up to then. A non-null writer alone therefore
        // does not mean that every member succeeded.
        serializeStructure(parameters, rules, *writer, error, true);
        writer->writeEndElement(root);
    } else {
        serializeStructure(parameters, rules, *writer, error, true);
    }
    return writer;
}

std::optional<platform::Data> CLDXMLBuilder::xmlDataForDictionary(const Value& parameters,
                                                                  const std::string& actionName,
                                                                  const Value& definition, platform::ErrorPtr* error) {
    // Empty parameters give no body and no error, even with an unusable definition, because this
    // test comes before the definition is read.
    if (parameters.count() == 0)
        return std::nullopt;
    if (auto raw = rawPayload(parameters, actionName, definition, error))
        return platform::dataFromString(*raw);
    auto writer = xmlBuildForDictionary(parameters, actionName, definition, error);
    if (!writer)
        return std::nullopt;
    return platform::dataFromString(writer->toString());
}

std::string CLDXMLBuilder::xmlStringForDictionary(const Value& parameters, const std::string& actionName,
                                                  const Value& definition, platform::ErrorPtr* error) {
    if (parameters.count() == 0)
        return {};
    if (auto raw = rawPayload(parameters, actionName, definition, error))
        return *raw;
    auto writer = xmlBuildForDictionary(parameters, actionName, definition, error);
    return writer ? writer->toString() : std::string();
}

bool CLDXMLBuilder::serializeStructure(const Value& value, const CLDJSONDictionary& rules, CLDXMLWriter& writer,
                                       platform::ErrorPtr* error, bool isRootRule) {
    const CLDJSONDictionary members = rules.rule("members");
    const std::string payload = rules.stringForKey("payload");
    // Only the root hands its body over to a payload member; a nested structure with the same key
    // is written member by member. A payload without a value writes nothing and counts as success.
    if (isRootRule && !payload.empty()) {
        const Value member = value.get(payload);
        if (!member.hasValue())
            return true;
        return serializeMember(member, payload, members.rule(payload), true, writer, error);
    }
    // The shape decides both choice and order: with members A and B and a value holding B and C,
    // only B is written.
    for (const auto& name : members.keys()) {
        const Value member = value.get(name);
        const CLDJSONDictionary memberRules = members.rule(name);
        // Attribute members cannot be written at this point, as the start tag has already been
        // dealt with by applyNamespacesAndAttributesByRules.
        if (!member.hasValue() || memberRules.boolForKey("xmlAttribute") || !memberRules["location"].isNil())
            continue;
        if (!serializeMember(member, name, memberRules, false, writer, error))
            return false;
    }
    return true;
}

// Unflattened, the list's name encloses the items and each item defaults to "member"; flattened,
// there is no wrapper and the list's name becomes the items' default. For locationName "Rule" and
// two items, that is one Rule element holding two member elements, or two Rule elements side by
// side. In both cases a "locationName" in the item rule replaces the default, because
// serializeMember looks it up first.
bool CLDXMLBuilder::serializeList(const Value& list, const std::string& name, const CLDJSONDictionary& rules,
                                  CLDXMLWriter& writer, platform::ErrorPtr* error) {
    const CLDJSONDictionary itemRules = rules.rule("member");
    const std::string wrapper = rules.stringForKey("locationName", name);
    const auto items = list.asArray();
    const bool flattened = rules.boolForKey("flattened");
    if (!flattened)
        writer.writeStartElement(wrapper);
    bool ok = true;
    if (items) {
        for (const auto& item : *items) {
            // A null entry is dropped rather than written as an empty element, so the body may
            // hold fewer items than the list.
            if (item.isNull())
                continue;
            if (!serializeMember(item, flattened ? wrapper : "member", itemRules, false, writer, error)) {
                // Leaves the loop instead of returning, so that the wrapper opened above still
                // gets its end tag.
                ok = false;
                break;
            }
        }
    }
    if (!flattened)
        writer.writeEndElement(wrapper);
    return ok;
}

// Writes one value by its rule's type, recursing for structures and lists. It also returns true
// for members that write nothing, such as maps and streaming blobs, so the caller goes on to the
// next member; false stops the enclosing structure or list.
bool CLDXMLBuilder::serializeMember(const Value& value, const std::string& name, const CLDJSONDictionary& rules,
                                    bool isPayloadType, CLDXMLWriter& writer, platform::ErrorPtr* error) {
    const std::string element = rules.stringForKey("locationName", name);
    const std::string type = rules.stringForKey("type");
    if (type == "structure") {
        writer.writeStartElement(element);
        applyNamespacesAndAttributesByRules(rules, value, writer);
        // The result is held until the end tag is written, which keeps the writer's elements
        // balanced after a failure.
        const bool ok = serializeStructure(value, rules, writer, error, false);
        writer.writeEndElement(element);
        return ok;
    }
    if (type == "list")
        return serializeList(value, name, rules, writer, error);
    if (type == "map")
        return true;
    if (type == "blob" && rules.boolForKey("streaming"))
        return true;
    // Keeps unknown or missing types away from scalarText, which would treat them as blobs.
    if (type != "string" && type != "integer" && type != "long" && type != "float" && type != "double" &&
        type != "boolean" && type != "timestamp" && type != "blob") {
        return failWithCode(CLDXMLBuilderUncaughtRuleType,
                            "uncatched ruletype:" + type + " for value:" + value.description(), error);
    }
    const auto text = scalarText(type, value, rules, isPayloadType, error);
    if (!text)
        return false;
    // The payload's text is the content itself, so it gets no element around it.
    if (isPayloadType) {
        writer.writeCharacters(*text);
        return true;
    }
    writer.writeStartElement(element);
    writer.writeCharacters(*text);
    writer.writeEndElement(element);
    return true;
}

void CLDXMLBuilder::applyNamespacesAndAttributesByRules(const CLDJSONDictionary& rules, const Value& params,
                                                        CLDXMLWriter& writer) {
    const Value xmlNamespace = rules["xmlNamespace"];
    // A dictionary with prefix "xsi" declares "xmlns:xsi"; without a prefix it declares the
    // default namespace, as does a plain string, which is taken as the URI.
    if (xmlNamespace.isDictionary()) {
        const std::string prefix = xmlNamespace["prefix"].stringOr();
        writer.writeAttribute(prefix.empty() ? "xmlns" : "xmlns:" + prefix, xmlNamespace["uri"].stringOr());
    } else if (const std::string* uri = xmlNamespace.asString()) {
        writer.writeAttribute("xmlns", *uri);
    }
    // "Type" is the one member written as an attribute. If its locationName carries a prefix, as
    // in "xsi:type", the declaration just written to the same tag can supply that prefix.
    const CLDJSONDictionary type = rules.rule("members").rule("Type");
    const Value value = params.get("Type");
    if (type.boolForKey("xmlAttribute") && value.hasValue())
        writer.writeAttribute(type.stringForKey("locationName", "Type"),
                              value.isString() ? *value.asString() : value.description());
}
