/*
 * Joins a fixed prefix, a decimal index and a suffix into one parameter name, whose only ampersand
 * from these parts stays at the front.
 */
#include "Analytics/Tracking/ANLEcommerceFields.h"

std::string ANLEcommerceFields::productFieldForIndex(uint64_t index, std::optional<std::string_view> suffix) {
    std::string name = "&pr" + std::to_string(index);
    // Index 2 with the suffix "&cd4" gives "&pr2cd4"; with "id" it gives "&pr2id".
    if (suffix) name += stripAmpersandIfPresent(*suffix);
    return name;
}

std::string ANLEcommerceFields::impressionListForIndex(uint64_t index) { return "&il" + std::to_string(index); }

std::string ANLEcommerceFields::productImpressionForList(std::string_view listPrefix, uint64_t index,
                                                        std::string_view suffix) {
    return std::string(listPrefix) + "pi" + std::to_string(index) + stripAmpersandIfPresent(suffix);
}

std::string ANLEcommerceFields::promotionForIndex(uint64_t index, std::string_view suffix) {
    return "&promo" + std::to_string(index) + stripAmpersandIfPresent(suffix);
}

std::string ANLEcommerceFields::stripAmpersandIfPresent(std::string_view text) {
    // The empty check must come first, since front() on an empty view is undefined.
    if (!text.empty() && text.front() == '&') text.remove_prefix(1);
    return std::string(text);
}
