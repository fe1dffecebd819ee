/*
 * Builds one text from a list, a map or a single value, escaping each part on its own so that the
 * separators placed between parts stay as given. The separators and the escape type are settled
 * before arg0 is walked, because backslash escaping takes its character set from both separators.
 */
#include "TagManager/Runtime/TAGJoinerMacro.h"

#include "TagManager/Format/TAGTypes.h"
#include "TagManager/Format/TAGValueEscapeUtil.h"
#include "TagManager/Util/TAGLog.h"

#include "typesystem.pb.h"

using platform::Value;

namespace {

// The UTF-8 sequence starting at `i`.
std::string characterAt(const std::string& text, size_t i) {
    auto lead = static_cast<unsigned char>(text[i]);
    // The lead byte gives the length: 0x41 stands alone, 0xC3 starts two bytes, 0xE2 three and
    // 0xF0 four. A stray continuation byte counts as one, so callers always advance, and substr
    // shortens a sequence cut off by the end of the text.
    size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    return text.substr(i, length);
}

std::string joinedItemText(const tagp::TAGPValue& value) {
    return TAGTypes::objectToString(TAGTypes::valueToObject(value)).value_or("");
}

} // namespace

TAGJoinerMacro::TAGJoinerMacro() : TAGFunctionCallImplementation(kFunctionId, {kArg0Key}) {}

void TAGJoinerMacro::addTo(std::set<std::string>& characters, const std::string& text) {
    for (size_t i = 0; i < text.size();) {
        auto character = characterAt(text, i);
        // The size is taken before the insert, because the move leaves the string's content
        // unspecified.
        i += character.size();
        characters.insert(std::move(character));
    }
}

std::string TAGJoinerMacro::escape(const std::string& text, EscapeType type,
                                   const std::set<std::string>& charsToBackslashEscape) {
    if (type == EscapeType::Url) return TAGValueEscapeUtil::urlEncode(text);
    if (type != EscapeType::Backslash) return text;
    std::string out;
    for (size_t i = 0; i < text.size();) {
        auto character = characterAt(text, i);
        i += character.size();
        // The backslash is tested apart from the set, so it is doubled whatever the separators
        // are. With "," and "=" as separators, a=b\c becomes a\=b\\c.
        if (character == "\\" || charsToBackslashEscape.count(character)) out += '\\';
        out += character;
    }
    return out;
}

TAGPValuePtr TAGJoinerMacro::evaluate(const TAGParameters& parameters) const {
    auto itemSeparator = textParameter(parameters, kItemSeparatorKey, "");
    auto keyValueSeparator = textParameter(parameters, kKeyValueSeparatorKey, "=");
    EscapeType type = EscapeType::None;
    std::set<std::string> characters;
    // An absent parameter means no escaping, while one that is present without text gives "" and
    // is refused like an unknown name.
    if (parameter(parameters, kEscapeKey)) {
        auto name = textParameter(parameters, kEscapeKey, "");
        if (name == "url") {
            type = EscapeType::Url;
        } else if (name == "backslash") {
            type = EscapeType::Backslash;
            addTo(characters, itemSeparator);
            addTo(characters, keyValueSeparator);
            characters.erase("\\");
        } else {
            TAGLog::error("Joiner: unsupported escape type");
            return TAGTypes::defaultValue();
        }
    }
    auto arg0 = parameter(parameters, kArg0Key);
    // A missing arg0 has no result, whereas an empty list or map joins to an empty text.
    if (!arg0) return TAGTypes::defaultValue();
    std::string joined;
    if (arg0->type() == tagp::TAGPValue::List) {
        // An item without text still takes its place: "a", such an item and "b" joined by "," give
        // "a,,b".
        for (int i = 0; i < arg0->list_item_size(); ++i)
            joined += (i ? itemSeparator : "") + escape(joinedItemText(arg0->list_item(i)), type, characters);
    } else if (arg0->type() == tagp::TAGPValue::Map) {
        // Keys and values are parallel fields, so the shorter one sets the count: three keys with
        // two values give two entries.
        int count = std::min(arg0->map_key_size(), arg0->map_value_size());
        for (int i = 0; i < count; ++i)
            joined += (i ? itemSeparator : "") + escape(joinedItemText(arg0->map_key(i)), type, characters) +
                      keyValueSeparator + escape(joinedItemText(arg0->map_value(i)), type, characters);
    } else {
        joined = escape(joinedItemText(*arg0), type, characters);
    }
    return TAGTypes::objectToValue(Value(joined));
}
