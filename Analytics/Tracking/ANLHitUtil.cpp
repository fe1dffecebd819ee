/*
 * Works out what a hit reports about the device and the user, and makes the client id and the
 * hashes. Several values are split in two: one function computes from its arguments alone, and a
 * short one reads the system and passes the result on. The language comes from the preferred
 * languages but the country from the locale variables, so the two need not agree;
 * userAgentString() joins them. The machine name is the only value kept between calls.
 */
#include "Analytics/Tracking/ANLHitUtil.h"

#include "Analytics/Tracking/ANLLog.h"

#include "platform/foundation/Bundle.h"
#include "platform/foundation/Data.h"
#include "platform/foundation/UUID.h"
#include "platform/foundation/UnicodeText.h"
#include "platform/foundation/Utf16.h"
#include "platform/security/Digest.h"

#include <sys/utsname.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>
#include <mutex>

namespace {

std::string toLower(std::string text) {
    // The parameter is unsigned char because std::tolower is undefined for negative values, which
    // a plain char can hold for non-ASCII bytes.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// "en_US.UTF-8@euro" -> "en-US"; "C" and "POSIX" name no language.
std::optional<std::string> languageTagFromLocale(std::string_view locale) {
    // Without a "." or "@" the search gives npos, and substr then keeps the whole text.
    locale = locale.substr(0, locale.find_first_of(".@"));
    if (locale.empty() || locale == "C" || locale == "POSIX") return std::nullopt;
    std::string tag(locale);
    std::replace(tag.begin(), tag.end(), '_', '-');
    return tag;
}

const char* firstSetEnvironment(std::initializer_list<const char*> names) {
    for (const char* name : names) {
        const char* value = std::getenv(name);
        // A variable set to an empty text counts as unset, so the next name is tried.
        if (value && *value) return value;
    }
    return nullptr;
}

} // namespace

std::string ANLHitUtil::systemLanguageFromLanguages(const std::vector<std::string>& languages) {
    if (languages.empty()) return "en";
    return toLower(languages.front());
}

std::string ANLHitUtil::systemCountryFromLocale(std::string_view localeIdentifier) {
    std::optional<std::string> tag = languageTagFromLocale(localeIdentifier);
    if (!tag) return {};
    size_t dash = tag->find('-');
    // A language alone, such as "de", has no country; "de-AT.UTF-8" gives "at".
    if (dash == std::string::npos) return {};
    return toLower(tag->substr(dash + 1));
}

std::string ANLHitUtil::userAgentStringWithProduct(std::string_view product, std::string_view version,
                                                   std::string_view deviceModel, std::string_view systemName,
                                                   std::string_view systemVersion, std::string_view systemLanguage,
                                                   std::string_view systemCountry) {
    std::string out;
    out.append(product).append("/").append(version).append(" (").append(deviceModel).append("; U; CPU ");
    out.append(systemName).append(" ").append(systemVersion).append(" like Mac OS X; ");
    out.append(systemLanguage).append("-").append(systemCountry).append(")");
    return out;
}

std::string ANLHitUtil::userAgentString() {
    struct utsname names {};
    std::string systemName = "Linux";
    std::string systemVersion;
    // If uname fails, the name stays "Linux" and the version stays empty.
    if (uname(&names) == 0) {
        systemName = names.sysname;
        systemVersion = names.release;
    }
    return userAgentStringWithProduct(anl::kProductName, anl::kVersion, "PC", systemName, systemVersion,
                                      systemLanguage(), systemCountry());
}

std::string ANLHitUtil::systemLanguage() { return systemLanguageFromLanguages(platform::Bundle::preferredLanguages()); }

std::string ANLHitUtil::systemCountry() {
    const char* locale = firstSetEnvironment({"LC_ALL", "LC_MESSAGES", "LANG"});
    return locale ? systemCountryFromLocale(locale) : std::string();
}

std::string ANLHitUtil::deviceModelVersion() {
    // Never destroyed: read on any thread until the process ends.
    static const auto* model = new std::string([] {
        // A local static is initialised once even when several threads arrive together; a failed
        // read therefore leaves "unknown" for the rest of the process.
        struct utsname names {};
        return uname(&names) == 0 ? std::string(names.machine) : std::string("unknown");
    }());
    return *model;
}

std::string ANLHitUtil::screenResolution(const ANLScreenMetrics& screen) {
    double width = screen.boundsWidth;
    double height = screen.boundsHeight;
    if (screen.nativeWidth && screen.nativeHeight) {
        // Native bounds are portrait; follow the current orientation of the bounds.
        bool landscape = screen.boundsWidth > screen.boundsHeight;
        // Native 640 by 1136 stays "640x1136" for bounds of 320 by 568, and becomes "1136x640" for
        // bounds of 568 by 320.
        width = landscape ? *screen.nativeHeight : *screen.nativeWidth;
        height = landscape ? *screen.nativeWidth : *screen.nativeHeight;
    }
    auto whole = [](double v) {
        // Converting NaN, infinity or an out-of-range double to an integer is undefined, so these
        // are caught before the cast, which drops the fraction.
        if (!std::isfinite(v)) return int64_t{0};
        return static_cast<int64_t>(std::clamp(v, -2e9, 2e9));
    };
    return std::to_string(whole(width)) + "x" + std::to_string(whole(height));
}

std::string ANLHitUtil::systemScreenResolution() { return screenResolution(mainScreen()); }

// Fixed portrait values; as the native size is given, systemScreenResolution() returns "640x1136".
ANLScreenMetrics ANLHitUtil::mainScreen() { return {320, 568, 640, 1136}; }

int64_t ANLHitUtil::millisecondsElapsed(double fromSeconds, double toSeconds) {
    double millis = (toSeconds - fromSeconds) * 1000.0;
    // NaN fails both limit comparisons below and would reach the cast, so it must be caught here.
    if (std::isnan(millis)) return 0;
    // Slightly below 2^63 (about 9.223e18), so whatever passes both checks fits in int64_t. From
    // 10.0 to 12.5 seconds gives 2500.
    constexpr double kLimit = 9.2e18;
    if (millis >= kLimit) return std::numeric_limits<int64_t>::max();
    if (millis <= -kLimit) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(millis);
}

uint32_t ANLHitUtil::anlHash(std::string_view text) {
    // The loop would leave 0 for an empty text; this makes it 1.
    if (text.empty()) return 1;
    const std::u16string units = platform::toUtf16(text);
    uint32_t h = 0;
    // The composed character sequences from the last to the first; each
    // contributes its first UTF-16 code unit.
    const auto starts = platform::composedCharacterSequenceStarts(units);
    for (auto start = starts.rbegin(); start != starts.rend(); ++start) {
        const uint32_t c = units[*start];
        // For "a" (97) the first round gives 97 + 97 * 16384 = 1589345. That is below 2^21, so
        // nothing is folded back and it is the result.
        h = ((h << 6) & 0x0FFFFFC0u) + c + (c << 14);
        const uint32_t g = h & 0x0FE00000u;
        // Folds bits 21 to 27 into the low bits before the next shift pushes them out. For "ab",
        // the "b" round gives 1605730, the "a" round 104356065; its high bits are 49, and the XOR
        // gives 104356048.
        if (g != 0) h ^= g >> 21;
    }
    return h;
}

std::string ANLHitUtil::generateClientId() {
    // Client ids are sent in lower case.
    std::string text = platform::UUID().string();
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

std::string ANLHitUtil::hashIdfa(std::string_view idfa, std::string_view clientId) {
    std::string input;
    // The client id is part of the digest input, so a new client id changes the hash even when the
    // idfa stays the same.
    input.append(idfa).append(":").append(clientId);
    return platform::hexString(platform::Digest::compute(platform::DigestAlgorithm::MD5, input));
}
