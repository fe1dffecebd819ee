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
    // ASCII letters folded, without the locale.
    static bool namesEqual(std::string_view a, std::string_view b);
    // A field's name or value without the spaces, tabs and line ends around it.
    static std::string_view trimmed(std::string_view text);

private:
    std::vector<Field>::iterator findField(std::string_view name);
    std::vector<Field> fields_;
};

} // namespace platform
