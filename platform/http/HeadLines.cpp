#include "platform/http/HeadLines.h"

#include "platform/http/HTTPHeaders.h"

#include <charconv>

namespace platform::http_detail {

HeadLines::Step HeadLines::add(std::string_view line) {
    if (line.starts_with("HTTP/")) {
        fields_.clear();
        // Room for a usual head at once: growing field by field moved every
        // field held so far several times per response.
        fields_.reserve(kUsualFields);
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
    const std::string_view text = HTTPHeaders::trimmed(line);
    if (text.empty()) return status_ >= 200 ? Step::Ended : Step::More;
    if (++lines_ > kMaxLines) return Step::Refused;
    if ((line.front() == ' ' || line.front() == '\t') && !fields_.empty()) {
        if (!hold(1 + text.size())) return Step::Refused;
        fields_.back().second.append(" ").append(text); // folded continuation line
        return Step::More;
    }
    const auto colon = text.find(':');
    if (colon == std::string_view::npos || colon == 0) return Step::More; // not a field; ignored
    const std::string_view name = HTTPHeaders::trimmed(text.substr(0, colon));
    const std::string_view value = HTTPHeaders::trimmed(text.substr(colon + 1));
    if (!hold(name.size() + value.size())) return Step::Refused;
    fields_.emplace_back(name, value);
    return Step::More;
}

} // namespace platform::http_detail
