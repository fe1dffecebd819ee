#pragma once
// The MIME type of a file name extension (case-insensitive), from a fixed
// table of the types this system meets; nullopt for others, so callers can
// pick their own fallback (usually "application/octet-stream").

#include <optional>
#include <string>
#include <string_view>

namespace platform {

std::optional<std::string> mimeTypeForExtension(std::string_view extension);

} // namespace platform
