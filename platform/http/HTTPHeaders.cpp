#include "platform/http/HTTPHeaders.h"

#include <algorithm>

namespace platform {

HTTPHeaders::HTTPHeaders(std::initializer_list<Field> fields) {
    for (const auto& [name, value] : fields) set(name, value);
}

HTTPHeaders::Span* HTTPHeaders::findSpan(std::string_view name) {
    for (Span& span : spans_) {
        if (namesEqual(nameOf(span), name)) return &span;
    }
    return nullptr;
}

std::optional<std::string_view> HTTPHeaders::find(std::string_view name) const& {
    for (const Span& span : spans_) {
        if (namesEqual(nameOf(span), name)) return valueOf(span);
    }
    return std::nullopt;
}

std::optional<std::string> HTTPHeaders::value(std::string_view name) const {
    if (const auto found = find(name)) return std::string(*found);
    return std::nullopt;
}

bool HTTPHeaders::viewsThisBlock(std::string_view text) const {
    return !text.empty() && text.data() >= text_.data() && text.data() < text_.data() + text_.size();
}

void HTTPHeaders::append(std::string_view name, std::string_view value) {
    if (viewsThisBlock(name) || viewsThisBlock(value)) {
        append(std::string(name), std::string(value)); // the block may move as it grows
        return;
    }
    const size_t nameAt = text_.size();
    text_.append(name).append(value);
    spans_.push_back({nameAt, name.size(), nameAt + name.size(), value.size()});
    heldBytes_ += name.size() + value.size();
    if (noteName(name)) mayRepeat_ = true;
}

void HTTPHeaders::appendLine(std::string_view line, size_t nameSize, size_t valueAt) {
    const size_t lineAt = text_.size();
    text_.append(line);
    spans_.push_back({lineAt, nameSize, lineAt + valueAt, line.size() - valueAt});
    // The spaces around the colon are no field's: left behind from the start.
    heldBytes_ += nameSize + (line.size() - valueAt);
    if (noteName(line.substr(0, nameSize))) mayRepeat_ = true;
}

void HTTPHeaders::appendToLastValue(std::string_view text) {
    if (spans_.empty()) return;
    if (viewsThisBlock(text)) {
        appendToLastValue(std::string(text));
        return;
    }
    Span& last = spans_.back();
    moveValueToEnd(last, text.size());
    text_.append(text);
    last.valueSize += text.size();
    heldBytes_ += text.size();
}

// A value not at the block's end (a field was changed since) moves there
// first, so that it can grow in place by `growth` bytes.
void HTTPHeaders::moveValueToEnd(Span& span, size_t growth) {
    if (span.valueAt + span.valueSize == text_.size()) return;
    text_.reserve(text_.size() + span.valueSize + growth);
    const size_t movedAt = text_.size();
    text_.append(text_.data() + span.valueAt, span.valueSize);
    span.valueAt = movedAt;
}

void HTTPHeaders::set(std::string_view name, std::string_view value) {
    Span* found = findSpan(name);
    if (!found) {
        append(name, value);
        return;
    }
    if (viewsThisBlock(value)) {
        set(name, std::string(value)); // the block may move as it grows
        return;
    }
    heldBytes_ = heldBytes_ - found->valueSize + value.size();
    if (value.size() <= found->valueSize) {
        std::char_traits<char>::copy(text_.data() + found->valueAt, value.data(), value.size());
    } else {
        found->valueAt = text_.size();
        text_.append(value);
    }
    found->valueSize = value.size();
    compactIfWasteful();
}

void HTTPHeaders::add(std::string_view name, std::string_view value) {
    Span* found = findSpan(name);
    if (!found) {
        append(name, value);
        return;
    }
    const std::string addition = std::string(", ").append(value); // value may be a view of this block
    moveValueToEnd(*found, addition.size());
    text_.append(addition);
    found->valueSize += addition.size();
    heldBytes_ += addition.size();
    compactIfWasteful();
}

void HTTPHeaders::remove(std::string_view name) {
    const auto kept = std::remove_if(spans_.begin(), spans_.end(), [&](const Span& span) {
        if (!namesEqual(nameOf(span), name)) return false;
        heldBytes_ -= span.nameSize + span.valueSize;
        return true;
    });
    spans_.erase(kept, spans_.end());
    compactIfWasteful();
}

void HTTPHeaders::joinRepeatedNames() {
    // Most heads repeat no name: found so, the block stays as it is.
    if (!mayRepeat_) return;
    bool repeated = false;
    for (size_t i = 1; i < spans_.size() && !repeated; ++i) {
        for (size_t j = 0; j < i && !repeated; ++j) repeated = namesEqual(nameOf(spans_[j]), nameOf(spans_[i]));
    }
    if (!repeated) return;
    // Written anew, each name once with all its values: no larger than the
    // fields held and their separators.
    HTTPHeaders joined;
    joined.reserve(spans_.size(), heldBytes_ + 2 * spans_.size());
    std::vector<bool> taken(spans_.size(), false);
    for (size_t i = 0; i < spans_.size(); ++i) {
        if (taken[i]) continue;
        joined.append(nameOf(spans_[i]), valueOf(spans_[i]));
        for (size_t j = i + 1; j < spans_.size(); ++j) {
            if (taken[j] || !namesEqual(nameOf(spans_[i]), nameOf(spans_[j]))) continue;
            taken[j] = true;
            joined.appendToLastValue(", ");
            joined.appendToLastValue(valueOf(spans_[j]));
        }
    }
    *this = std::move(joined);
}

void HTTPHeaders::clear() {
    text_.clear();
    spans_.clear();
    heldBytes_ = 0;
    namesSeen_ = 0;
    mayRepeat_ = false;
}

void HTTPHeaders::reserve(size_t fields, size_t bytes) {
    spans_.reserve(fields);
    text_.reserve(bytes);
}

bool HTTPHeaders::operator==(const HTTPHeaders& other) const {
    if (spans_.size() != other.spans_.size()) return false;
    for (size_t i = 0; i < spans_.size(); ++i) {
        if (fieldAt(i) != other.fieldAt(i)) return false;
    }
    return true;
}

void HTTPHeaders::compactIfWasteful() {
    const size_t waste = text_.size() - heldBytes_;
    if (waste <= kWasteAllowance || waste <= heldBytes_) return;
    std::string compact;
    compact.reserve(heldBytes_);
    for (Span& span : spans_) {
        const size_t nameAt = compact.size();
        compact.append(nameOf(span)).append(valueOf(span));
        span.nameAt = nameAt;
        span.valueAt = nameAt + span.nameSize;
    }
    text_ = std::move(compact);
}

} // namespace platform
