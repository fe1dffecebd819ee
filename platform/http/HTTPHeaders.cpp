#include "platform/http/HTTPHeaders.h"

#include <algorithm>

namespace platform {

HTTPHeaders::HTTPHeaders(std::initializer_list<Field> fields) {
    for (const auto& [name, value] : fields) set(name, value);
}

namespace {

constexpr unsigned char asciiLower(unsigned char c) { return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c | 0x20) : c; }

constexpr bool isFieldSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

} // namespace

HTTPHeaders HTTPHeaders::received(std::vector<Field> fields) {
    // Joined in place: each field either goes onto the first one of its
    // name or moves down to the end of the fields kept so far.
    size_t kept = 0;
    for (size_t i = 0; i < fields.size(); ++i) {
        const auto first = std::find_if(fields.begin(), fields.begin() + static_cast<ptrdiff_t>(kept),
                                        [&](const Field& field) { return namesEqual(field.first, fields[i].first); });
        if (first != fields.begin() + static_cast<ptrdiff_t>(kept)) {
            first->second.append(", ").append(fields[i].second);
        } else {
            if (kept != i) fields[kept] = std::move(fields[i]);
            ++kept;
        }
    }
    fields.resize(kept);
    HTTPHeaders headers;
    headers.fields_ = std::move(fields);
    return headers;
}

bool HTTPHeaders::namesEqual(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (asciiLower(static_cast<unsigned char>(a[i])) != asciiLower(static_cast<unsigned char>(b[i]))) return false;
    }
    return true;
}

std::string_view HTTPHeaders::trimmed(std::string_view text) {
    size_t first = 0;
    size_t end = text.size();
    while (first < end && isFieldSpace(text[first])) ++first;
    while (end > first && isFieldSpace(text[end - 1])) --end;
    return text.substr(first, end - first);
}

std::vector<HTTPHeaders::Field>::iterator HTTPHeaders::findField(std::string_view name) {
    return std::find_if(fields_.begin(), fields_.end(), [&](const Field& field) { return namesEqual(field.first, name); });
}

const std::string* HTTPHeaders::find(std::string_view name) const {
    for (const auto& field : fields_) {
        if (namesEqual(field.first, name)) return &field.second;
    }
    return nullptr;
}

std::optional<std::string> HTTPHeaders::value(std::string_view name) const {
    if (const std::string* found = find(name)) return *found;
    return std::nullopt;
}

void HTTPHeaders::set(std::string_view name, std::string value) {
    if (auto found = findField(name); found != fields_.end()) {
        found->second = std::move(value);
    } else {
        fields_.emplace_back(std::string(name), std::move(value));
    }
}

void HTTPHeaders::add(std::string_view name, std::string_view value) {
    if (auto found = findField(name); found != fields_.end()) {
        found->second += ", ";
        found->second += value;
    } else {
        fields_.emplace_back(std::string(name), std::string(value));
    }
}

void HTTPHeaders::remove(std::string_view name) {
    fields_.erase(std::remove_if(fields_.begin(), fields_.end(), [&](const Field& field) { return namesEqual(field.first, name); }),
                  fields_.end());
}

} // namespace platform
