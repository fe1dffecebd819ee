#pragma once
// "_jn": joins a List's items, or a Map's entries ("key=value"), into one
// text with "item_separator" (default empty) and "key_value_separator"
// (default "="), each part escaped by "escape": "url" (percent-encoding) or
// "backslash" (backslashes doubled, separator characters preceded by one).

#include "TagManager/Runtime/TAGFunctionCallImplementation.h"

#include <set>
#include <string>

class TAGJoinerMacro final : public TAGFunctionCallImplementation {
public:
    static constexpr const char* kFunctionId = "_jn";
    static constexpr const char* kArg0Key = "arg0";
    static constexpr const char* kItemSeparatorKey = "item_separator";
    static constexpr const char* kKeyValueSeparatorKey = "key_value_separator";
    static constexpr const char* kEscapeKey = "escape";

    enum class EscapeType { None = 0, Url = 1, Backslash = 2 };

    TAGJoinerMacro();
    bool isCacheable() const override { return true; }
    TAGPValuePtr evaluate(const TAGParameters& parameters) const override;

    // Characters are whole UTF-8 sequences.
    static void addTo(std::set<std::string>& characters, const std::string& text);
    static std::string escape(const std::string& text, EscapeType type,
                              const std::set<std::string>& charsToBackslashEscape);
};
