#pragma once
// Advertising click referrers (query strings) stored by their conversion id,
// in memory and in the property-list file "ClickReferrer", and single
// components of a stored referrer. One class-wide lock guards the cache and
// its file.

#include "platform/foundation/Value.h"

#include <optional>
#include <string>
#include <string_view>

class TAGClickReferrerUtil {
public:
    TAGClickReferrerUtil() = delete;

    static constexpr const char* kFileName = "ClickReferrer";

    // Stores the referrer under its "conv" component; nothing without one.
    static void addClickReferrer(const std::string& referrer);
    // The whole stored referrer, or one of its components.
    static std::optional<std::string> clickReferrerForConversionId(const std::string& conversionId,
                                                                   const std::optional<std::string>& component);
    static std::optional<std::string> extractComponent(const std::optional<std::string>& component,
                                                       const std::optional<std::string>& referrer);
    // "a=1&b=x%20y" gives {a: 1, b: x y}; malformed parts are logged and skipped.
    static platform::Value parseComponentsFromQueryParameters(std::string_view query);
    static void clearCache();
};
