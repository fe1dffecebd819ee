#pragma once
// Header fields of a request or response. Names compare without regard to
// case; the spelling of the first setter is kept; order of first setting is kept.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform {

class HTTPHeaders {
public:
    using Field = std::pair<std::string, std::string>;

    HTTPHeaders() = default;
    HTTPHeaders(std::initializer_list<Field> fields);
    // The fields as received, in order: a name that comes again has its
    // value appended to the first one's with ", " (as add does). Given
    // the list to keep, it takes the fields over without copying them.
    static HTTPHeaders received(std::vector<Field> fields);

    std::optional<std::string> value(std::string_view name) const;
    // The value as held, without a copy; null without such a field. Valid
    // until the headers change.
    const std::string* find(std::string_view name) const;
    bool contains(std::string_view name) const { return find(name) != nullptr; }
    // Replaces any field of that name.
    void set(std::string_view name, std::string value);
    // Appends to an existing field with ", " (as the platform's addValue does).
    void add(std::string_view name, std::string_view value);
    void remove(std::string_view name);

    const std::vector<Field>& fields() const { return fields_; }
    size_t size() const { return fields_.size(); }
    bool empty() const { return fields_.empty(); }

    // Field names are ASCII tokens: compared byte by byte, the case of
    // ASCII letters folded, without the locale. Inline, as trimmed: every
    // line of every response head passes through both several times.
    static bool namesEqual(std::string_view a, std::string_view b) {
        if (a.size() != b.size()) return false;
        for (size_t i = 0; i < a.size(); ++i) {
            if (asciiLower(static_cast<unsigned char>(a[i])) != asciiLower(static_cast<unsigned char>(b[i]))) return false;
        }
        return true;
    }
    // A field's name or value without the spaces, tabs and line ends around it.
    static std::string_view trimmed(std::string_view text) {
        size_t first = 0;
        size_t end = text.size();
        while (first < end && isFieldSpace(text[first])) ++first;
        while (end > first && isFieldSpace(text[end - 1])) --end;
        return text.substr(first, end - first);
    }

private:
    static constexpr unsigned char asciiLower(unsigned char c) {
        return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c | 0x20) : c;
    }
    static constexpr bool isFieldSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

    std::vector<Field>::iterator findField(std::string_view name);
    std::vector<Field> fields_;
};

} // namespace platform
