/*
 * Finds the line of a path, or of a fault, by running the JSON parser over the text without
 * building a tree. The iterator handed to the parser counts newlines as it passes them, and the
 * event handler keeps a stack of open objects and arrays from which it spells the current path.
 * Both share one counter owned by the calling function, so it must start at zero and outlive the
 * walk. The handler ends the parse early by returning false.
 */
#include "platform/ui/detail/LayoutLines.h"

#include <nlohmann/json.hpp>

#include <iterator>
#include <vector>

namespace platform::ui::detail {

namespace {

using nlohmann::json;

// Reads the text a character at a time for the parser, counting the lines it passes.
class CountingIterator {
public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    // Copies share the counter through the pointer, so the count goes on whichever copy the parser
    // advances.
    CountingIterator(const char* at, size_t* lines) : at_(at), lines_(lines) {}
    reference operator*() const { return *at_; }
    CountingIterator& operator++() {
        // Counts the newline being left behind, so the current line is the count plus one.
        if (*at_ == '\n') ++*lines_;
        ++at_;
        return *this;
    }
    CountingIterator operator++(int) {
        CountingIterator before = *this;
        ++*this;
        return before;
    }
    bool operator==(const CountingIterator& other) const { return at_ == other.at_; }
    bool operator!=(const CountingIterator& other) const { return at_ != other.at_; }

private:
    const char* at_;
    size_t* lines_;
};

// Follows the path of the value being read; stops at `wanted` (when given) or at a fault.
class PathWalk : public nlohmann::json_sax<json> {
public:
    PathWalk(const size_t* linesRead, std::optional<std::string> wanted)
        : linesRead_(linesRead), wanted_(std::move(wanted)) {}

    std::optional<size_t> found;
    std::optional<JsonFault> fault;

    bool null() override { return value(); }
    bool boolean(bool) override { return value(); }
    bool number_integer(number_integer_t) override { return value(); }
    bool number_unsigned(number_unsigned_t) override { return value(); }
    bool number_float(number_float_t, const string_t&) override { return value(); }
    bool string(string_t&) override { return value(); }
    bool binary(binary_t&) override { return value(); }
    bool start_object(std::size_t) override { return open(false); }
    bool start_array(std::size_t) override { return open(true); }
    bool end_object() override { return close(); }
    bool end_array() override { return close(); }
    bool key(string_t& name) override {
        // The key is stored before the comparison, so the line found is that of the key, even if
        // its value starts further down.
        if (!steps_.empty()) steps_.back().key = name;
        return !reached();
    }
    bool parse_error(std::size_t, const std::string& token, const nlohmann::detail::exception& error) override {
        // A number too large is a value of its own: in an array, the one after the last read.
        const bool overflow = error.id == 406;
        // No value event came for this number, so the index is still that of the element before.
        // In [1, 1e999] it goes from 0 to 1 and the fault is at "[1]".
        if (overflow && !steps_.empty() && steps_.back().array) ++steps_.back().index;
        fault = JsonFault{*linesRead_ + 1, path(),
                          overflow ? "the number " + token + " is out of range"
                                   : std::string("not valid JSON (") + error.what() + ")"};
        return false;
    }

private:
    struct Step {
        bool array = false;
        // -1 means no element has been read yet; the first value makes it 0.
        long index = -1;
        std::string key;
    };

    std::string path() const {
        std::string text;
        for (const Step& step : steps_) {
            // An array without elements so far adds nothing, so the path is still that of the
            // array itself.
            if (step.array && step.index >= 0) text += "[" + std::to_string(step.index) + "]";
            else if (!step.array && !step.key.empty()) text += (text.empty() ? "" : ".") + step.key;
        }
        return text;
    }
    bool reached() {
        // Without a wanted path nothing matches and the walk runs to the end or to a fault.
        if (wanted_ && path() == *wanted_) found = *linesRead_ + 1;
        return found.has_value();
    }
    bool value() {
        if (!steps_.empty() && steps_.back().array) ++steps_.back().index;
        return !reached();
    }
    bool open(bool array) {
        // Must come before the push: the container is an element of its parent, and counting it
        // afterwards would raise its own index instead.
        if (!value()) return false;
        steps_.push_back({array, -1, {}});
        return true;
    }
    bool close() {
        // The parent's step is on top again with its index and key intact, ready for the next
        // sibling.
        if (!steps_.empty()) steps_.pop_back();
        return true;
    }

    const size_t* linesRead_;
    std::optional<std::string> wanted_;
    std::vector<Step> steps_;
};

// Reads the text through `reader`, which counts on `lines`.
void walk(const std::string& text, size_t& lines, PathWalk& reader) {
    // The returned success flag is not needed, as the reader holds the outcome.
    json::sax_parse(CountingIterator(text.data(), &lines), CountingIterator(text.data() + text.size(), &lines), &reader);
}

} // namespace

std::optional<size_t> lineOfPath(const std::string& text, const std::string& path) {
    size_t lines = 0;
    PathWalk reader(&lines, path);
    walk(text, lines, reader);
    // Also nullopt when the text has a fault before the path is reached.
    return reader.found;
}

std::optional<JsonFault> jsonFault(const std::string& text) {
    size_t lines = 0;
    PathWalk reader(&lines, std::nullopt);
    walk(text, lines, reader);
    return reader.fault;
}

} // namespace platform::ui::detail
