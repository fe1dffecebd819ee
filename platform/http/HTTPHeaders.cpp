#include "platform/http/HTTPHeaders.h"

#include <algorithm>

namespace platform {

HTTPHeaders::HTTPHeaders(std::initializer_list<Field> fields) {
    for (const auto& [name, value] : fields) set(name, value);
}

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
