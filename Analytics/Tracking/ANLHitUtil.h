#pragma once
// Device-dependent values of a hit (user agent, language, country, hardware
// model, screen size), the sampling hash, client ids and the hashed
// advertising identifier.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The main screen as the hit reports it: bounds in points and, when the screen
// knows it, its native size in pixels (always given in portrait).
struct ANLScreenMetrics {
    double boundsWidth = 0;
    double boundsHeight = 0;
    std::optional<double> nativeWidth;
    std::optional<double> nativeHeight;
};

class ANLHitUtil {
public:
    ANLHitUtil() = delete;

    // The first entry in lower case; "en" for none.
    static std::string systemLanguageFromLanguages(const std::vector<std::string>& languages);
    // The country part of a locale identifier ("en_US", "de-AT.UTF-8"), in lower case; empty when none.
    static std::string systemCountryFromLocale(std::string_view localeIdentifier);
    static std::string userAgentStringWithProduct(std::string_view product, std::string_view version,
                                                  std::string_view deviceModel, std::string_view systemName,
                                                  std::string_view systemVersion, std::string_view systemLanguage,
                                                  std::string_view systemCountry);
    static std::string userAgentString();
    // The first of the user's preferred languages, in lower case ("en-us").
    static std::string systemLanguage();
    static std::string systemCountry();
    // The hardware model string (the machine name), read once per process.
    static std::string deviceModelVersion();

    static std::string screenResolution(const ANLScreenMetrics& screen);
    static std::string systemScreenResolution();
    // The screen reported by systemScreenResolution(): the headless display's.
    static ANLScreenMetrics mainScreen();
    static std::string systemScreenColorDepth() { return "24-bit"; }

    // (to - from) in milliseconds, truncated toward zero; saturates instead of overflowing.
    static int64_t millisecondsElapsed(double fromSeconds, double toSeconds);
    // The sampling hash: 1 for an empty text, else a value below 2^28.
    static uint32_t anlHash(std::string_view text);
    // A new random UUID, canonical 36-character form, lower case.
    static std::string generateClientId();
    // MD5 of "<idfa>:<clientId>" as 32 lower-case hex digits.
    static std::string hashIdfa(std::string_view idfa, std::string_view clientId);
};
