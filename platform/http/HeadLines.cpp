#include "platform/http/HeadLines.h"

#include <charconv>

namespace platform::http_detail {

HeadLines::Step HeadLines::add(std::string_view line) {
    // Only a head's first line is its status line: a field line may begin
    // the same way (the transport takes any line with a colon for a field),
    // and taken for a status it would drop the fields before it, or make
    // the head an interim one whose body then came without any head.
    if (statusLineNext_ && line.starts_with("HTTP/")) {
        statusLineNext_ = false;
        fields_.clear();
        fields_.reserve(kUsualFields, kUsualBytes);
        status_ = 0;
        lines_ = 0;
        bytes_ = 0;
        const auto space = line.find(' ');
        if (space != std::string_view::npos) {
            const auto code = line.substr(space + 1, 3);
            std::from_chars(code.data(), code.data() + code.size(), status_);
        }
        return Step::More;
    }
    // The line end (as a rule there is one) goes first, without a look at
    // each of its bytes for spaces.
    if (line.ends_with('\n')) line.remove_suffix(line.ends_with("\r\n") ? 2 : 1);
    const std::string_view text = HTTPHeaders::trimmed(line);
    if (text.empty()) {
        if (status_ >= 200) return Step::Ended;
        statusLineNext_ = true; // an interim head ended, or none began
        return Step::More;
    }
    if (++lines_ > kMaxLines) return Step::Refused;
    if (line.front() == ' ' || line.front() == '\t') {
        // Before any field it continues nothing, and is no field either.
        if (fields_.empty()) return Step::More;
        if (!hold(1 + text.size())) return Step::Refused;
        fields_.appendToLastValue(" "); // folded continuation line
        fields_.appendToLastValue(text);
        return Step::More;
    }
    const auto colon = text.find(':');
    if (colon == std::string_view::npos || colon == 0) return Step::More; // not a field; ignored
    // The line is trimmed already: the name has spaces at most before the
    // colon, the value at most after it.
    size_t nameEnd = colon;
    while (nameEnd > 0 && (text[nameEnd - 1] == ' ' || text[nameEnd - 1] == '\t')) --nameEnd;
    size_t valueAt = colon + 1;
    while (valueAt < text.size() && (text[valueAt] == ' ' || text[valueAt] == '\t')) ++valueAt;
    if (!hold(text.size())) return Step::Refused;
    fields_.appendLine(text, nameEnd, valueAt);
    return Step::More;
}

} // namespace platform::http_detail
