/*
 * Finds a MIME type by lowercasing a copy of the extension and scanning a constant table for an
 * exact match.
 */
#include "platform/foundation/MimeTypes.h"

#include <algorithm>
#include <cctype>
#include <utility>

namespace platform {
namespace {

// Keys must be lowercase and have no dot, since the lookup lowercases only its input: "JPG" finds
// "jpg", but ".jpg" finds nothing.
constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
    {"aac", "audio/aac"},       {"aif", "audio/aiff"},      {"aiff", "audio/aiff"},
    {"caf", "audio/x-caf"},     {"css", "text/css"},        {"csv", "text/csv"},
    {"gif", "image/gif"},       {"gz", "application/gzip"}, {"htm", "text/html"},
    {"html", "text/html"},      {"ico", "image/x-icon"},    {"jpeg", "image/jpeg"},
    {"jpg", "image/jpeg"},      {"js", "text/javascript"},  {"json", "application/json"},
    {"m4a", "audio/mp4"},       {"mov", "video/quicktime"}, {"mp3", "audio/mpeg"},
    {"mp4", "video/mp4"},       {"pdf", "application/pdf"}, {"plist", "application/x-plist"},
    {"png", "image/png"},       {"svg", "image/svg+xml"},   {"txt", "text/plain"},
    {"wav", "audio/wav"},       {"webp", "image/webp"},     {"xml", "application/xml"},
    {"zip", "application/zip"},
};

} // namespace

std::optional<std::string> mimeTypeForExtension(std::string_view extension) {
    std::string lower(extension);
    // std::tolower is undefined for negative values other than EOF, so taking each character as
    // unsigned char keeps bytes above 127 in range.
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    for (const auto& [ext, type] : kTypes) {
        if (ext == lower)
            return std::string(type);
    }
    return std::nullopt;
}

} // namespace platform
