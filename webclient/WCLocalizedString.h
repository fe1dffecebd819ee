#pragma once
// User-visible texts of the HTTP client come from the string table
// "WebClient", the English text serving as key and as default.

#include "platform/foundation/Bundle.h"

#include <string>

inline std::string WCLocalizedString(const std::string& english) {
    return platform::Bundle::main().localizedString(english, english, "WebClient");
}
