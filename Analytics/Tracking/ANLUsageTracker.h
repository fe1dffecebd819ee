#pragma once
// A process-wide record of which public SDK operations were called, as a
// string of one-character codes, handed over once per hit as "&_u".
// Operations are named by their selector names ("set:value:", "send:" ...);
// names without a code leave no mark.

#include <optional>
#include <string>
#include <string_view>

class ANLUsageTracker {
public:
    ANLUsageTracker() = delete;

    // The code of a selector name, if it has one.
    static std::optional<char> codeForAction(std::string_view selector);
    // Appends the selector's code to the record.
    static void trackAction(std::string_view selector);
    // Takes the record and starts a new one: "." followed by the codes, or "" when none.
    static std::string getUsageSequence();
};
