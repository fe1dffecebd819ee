/*
 * Rewrites the text of String values by numbered escapings, and encodes and decodes URL text.
 * applyEscapings feeds each result into applyEscaping, which answers the value unchanged when it
 * is not a string or the escaping is unsupported.
 */
#include "TagManager/Format/TAGValueEscapeUtil.h"

#include "TagManager/Format/TAGTypes.h"
#include "TagManager/Util/TAGLog.h"
#include "platform/foundation/PercentEncoding.h"

#include "typesystem.pb.h"


TAGPValueAndStatic TAGValueEscapeUtil::applyEscapings(const std::vector<int>& escapings,
                                                      const TAGPValueAndStatic& value) {
    TAGPValueAndStatic result = value;
    // A refused step does not stop the ones after it. Steps add up: 12 given twice turns "a b"
    // into "a%20b" and then into "a%2520b".
    for (int escaping : escapings) result = applyEscaping(escaping, result);
    return result;
}

TAGPValueAndStatic TAGValueEscapeUtil::applyEscaping(int escaping, const TAGPValueAndStatic& value) {
    if (!isValidStringType(value.object)) {
        TAGLog::error("Escaping can only be applied to strings.");
        return value;
    }
    if (escaping == kEscapeUri) return escapeUri(value);
    TAGLog::errorFormat("Unsupported Value Escaping: %d", escaping);
    return value;
}

TAGPValueAndStatic TAGValueEscapeUtil::escapeUri(const TAGPValueAndStatic& value) {
    return {TAGTypes::objectToValue(platform::Value(urlEncode(value.object ? value.object->string() : ""))),
            value.isStatic};
}

bool TAGValueEscapeUtil::isValidStringType(const TAGPValuePtr& value) {
    // Both presence checks matter: an unset type would read as the enumeration's default, while a
    // text that is set but empty is accepted.
    return value && value->has_type() && value->type() == tagp::TAGPValue::String && value->has_string();
}

std::string TAGValueEscapeUtil::urlEncode(std::string_view text) {
    return platform::percentEncode(text, platform::CharacterSet::unreserved());
}

std::optional<std::string> TAGValueEscapeUtil::urlDecode(std::string_view text) {
    return platform::percentDecode(text);
}
