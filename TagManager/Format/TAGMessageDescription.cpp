/*
 * Shortens text to a byte limit and words the notice for oversized messages.
 */
#include "TagManager/Format/TAGMessageDescription.h"

std::string TAGMessageDescription::cut(std::string text, size_t limit) {
    if (text.size() <= limit) return text;
    text.resize(limit);
    while (!text.empty() && text.back() == ' ') text.pop_back();
    // The suffix is added after cutting, so the result can exceed `limit`.
    return text + "... (cut at " + std::to_string(limit) + " bytes)";
}

std::string TAGMessageDescription::tooLarge(const std::string& type, size_t bytes, size_t limit) {
    return cut("a " + type + " of " + std::to_string(bytes) + " bytes, too large to describe", limit);
}
