#pragma once
// The process-wide user agent of cloud requests: "cld-sdk-iOS/<version>
// <system>/<system version> <locale>", then every global product token.
// CLDServiceConfiguration publishes these; the date and user-agent
// interceptor takes the base text as its default.

#include <string>

namespace cld_user_agent {

inline constexpr const char* kSDKVersion = "2.3.3";

// The base text (made once) followed by " <token>" for each global token.
std::string baseUserAgent();
// The locale's identifier ("en_US.UTF-8" gives "en_US"; empty for the C and
// POSIX locales and when none is set).
std::string localeIdentifier();
// The system's name, blanks as "-" ("Linux"); empty when unknown.
std::string systemName();
// Appends a token unless it is already there; empty tokens are ignored.
void addGlobalProductToken(const std::string& token);

} // namespace cld_user_agent
