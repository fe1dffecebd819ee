#include "platform/http/HTTPHeaders.h"

#include <algorithm>
#include <cctype>

namespace platform {

HTTPHeaders::HTTPHeaders(std::initializer_list<Field> fields) {
    for (const auto& [name, value] : fields) set(name, value);
}

bool HTTPHeaders::namesEqual(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

std::string_view HTTPHeaders::trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

std::vector<HTTPHeaders::Field>::iterator HTTPHeaders::find(std::string_view name) {
    return std::find_if(fields_.begin(), fields_.end(), [&](const Field& field) { return namesEqual(field.first, name); });
}

std::optional<std::string> HTTPHeaders::value(std::string_view name) const {
    for (const auto& field : fields_) {
        if (namesEqual(field.first, name)) return field.second;
    }
    return std::nullopt;
}

void HTTPHeaders::set(std::string_view name, std::string value) {
    if (auto found = find(name); found != fields_.end()) {
        found->second = std::move(value);
    } else {
        fields_.emplace_back(std::string(name), std::move(value));
    }
}

void HTTPHeaders::add(std::string_view name, std::string_view value) {
    if (auto found = find(name); found != fields_.end()) {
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
