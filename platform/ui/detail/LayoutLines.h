#pragma once
// Where things are in a layout file's text. The JSON tree keeps no lines, so
// an error found in the tree is placed by reading the text again, following
// the path of every value as errors name it ("views[0].frame",
// "controllers[1].view.subviews[2].fontSize").

#include <cstddef>
#include <optional>
#include <string>

namespace platform::ui::detail {

// The line (from 1) of the key or array element at `path`; nullopt when the
// text has none there.
std::optional<size_t> lineOfPath(const std::string& text, const std::string& path);

// Why a text is no JSON: where it fails, the path of the value being read
// there, and the fault in words.
struct JsonFault {
    size_t line = 0;
    std::string path;
    std::string problem;
};
// Nullopt when the text is JSON.
std::optional<JsonFault> jsonFault(const std::string& text);

} // namespace platform::ui::detail
