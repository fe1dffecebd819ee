#pragma once
// Header fields of a request or response. Names compare without regard to
// case; the spelling of the first setter is kept; order of first setting is kept.
//
// Held in one block of memory: an index of where each field's name and
// value lie, then every name and value side by side. A response head is read
// into it as it arrives, line by line, without a string per name and value:
// one allocation per head however many fields it has (a head is read on the
// transfer thread and let go on its caller's, where a block costs both
// threads' allocators more than the head's own work). What a change leaves
// behind (a value replaced, a field removed) is given back once it outweighs
// the fields held.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform {

namespace http_detail {
class HeadLines;
}

class HTTPHeaders {
public:
    // Bytes that changes may leave behind in the block before it is written
    // anew; past it, they may not outweigh the fields held.
    static constexpr size_t kWasteAllowance = 256;

    // A field to set, as a caller writes it.
    using Field = std::pair<std::string, std::string>;
    // A field as held: name and value viewed in place, valid until the headers change.
    using FieldView = std::pair<std::string_view, std::string_view>;

    // The fields in order, viewed in place (valid until the headers change).
    class Fields {
    public:
        class Iterator {
        public:
            using iterator_category = std::forward_iterator_tag;
            using value_type = FieldView;
            using difference_type = std::ptrdiff_t;
            using pointer = void;
            using reference = FieldView;

            Iterator() = default;
            FieldView operator*() const { return headers_->fieldAt(index_); }
            Iterator& operator++() {
                ++index_;
                return *this;
            }
            Iterator operator++(int) {
                Iterator before = *this;
                ++index_;
                return before;
            }
            bool operator==(const Iterator& other) const { return index_ == other.index_; }

        private:
            friend class Fields;
            Iterator(const HTTPHeaders* headers, size_t index) : headers_(headers), index_(index) {}
            const HTTPHeaders* headers_ = nullptr;
            size_t index_ = 0;
        };

        Iterator begin() const { return {headers_, 0}; }
        Iterator end() const { return {headers_, size()}; }
        size_t size() const { return headers_->block_.spanCount(); }
        bool empty() const { return headers_->block_.spanCount() == 0; }
        FieldView operator[](size_t index) const { return headers_->fieldAt(index); }
        FieldView front() const { return headers_->fieldAt(0); }

    private:
        friend class HTTPHeaders;
        explicit Fields(const HTTPHeaders* headers) : headers_(headers) {}
        const HTTPHeaders* headers_;
    };

    HTTPHeaders() = default;
    HTTPHeaders(std::initializer_list<Field> fields);

    std::optional<std::string> value(std::string_view name) const;
    // The value as held, without a copy; nothing without such a field. The
    // view is valid until the headers change.
    std::optional<std::string_view> find(std::string_view name) const&;
    // A view of a temporary's block would outlive it.
    std::optional<std::string_view> find(std::string_view name) const&& = delete;
    bool contains(std::string_view name) const { return find(name).has_value(); }
    // Replaces any field of that name.
    void set(std::string_view name, std::string_view value);
    // Appends to an existing field with ", " (as the platform's addValue does).
    void add(std::string_view name, std::string_view value);
    void remove(std::string_view name);

    // A received head's fields, as they come: append puts a field after the
    // others without looking for one of its name; appendToLastValue extends
    // the last field's value (a folded line); joinRepeatedNames then makes
    // them the fields as received, in order: a name that came again has its
    // value appended to the first one's with ", " (as add does).
    void append(std::string_view name, std::string_view value);
    void appendToLastValue(std::string_view text);
    void joinRepeatedNames();

    Fields fields() const& { return Fields(this); }
    Fields fields() const&& = delete; // the range would outlive a temporary
    size_t size() const { return block_.spanCount(); }
    bool empty() const { return block_.spanCount() == 0; }
    void clear();
    // Room for a usual head at once: growing field by field moves the block
    // and the index several times per response.
    void reserve(size_t fields, size_t bytes);
    // The block's bytes: names, values and what changes left behind.
    size_t blockBytes() const { return block_.textSize(); }

    // The same fields in the same order, names and values as spelled.
    bool operator==(const HTTPHeaders& other) const;

    // Field names are ASCII tokens: compared byte by byte, the case of
    // ASCII letters folded, without the locale. Inline, as trimmed: every
    // line of every response head passes through both several times.
    // Names are spelled alike as a rule: the bytes are compared as they are
    // before their case is folded.
    static bool namesEqual(std::string_view a, std::string_view b) {
        if (a.size() != b.size()) return false;
        for (size_t i = 0; i < a.size(); ++i) {
            if (a[i] != b[i] && asciiLower(static_cast<unsigned char>(a[i])) != asciiLower(static_cast<unsigned char>(b[i])))
                return false;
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
    friend class http_detail::HeadLines;

    // Where one field's name and value lie in the block's text.
    struct Span {
        size_t nameAt;
        size_t nameSize;
        size_t valueAt;
        size_t valueSize;
    };

    // The spans and the text in one allocation: room for spanCapacity spans,
    // then the text. Either growing past its room moves both to a larger
    // block. Copies are made to the size held.
    class Block {
    public:
        Block() = default;
        Block(const Block& other);
        Block& operator=(const Block& other);
        Block(Block&& other) noexcept { swap(other); }
        Block& operator=(Block&& other) noexcept {
            Block(std::move(other)).swap(*this);
            return *this;
        }
        ~Block() = default;

        size_t spanCount() const { return spanCount_; }
        Span* spans() { return reinterpret_cast<Span*>(memory_.get()); }
        const Span* spans() const { return reinterpret_cast<const Span*>(memory_.get()); }
        void pushSpan(const Span& span) {
            if (spanCount_ == spanCapacity_) grow(std::max<size_t>(2 * spanCapacity_, 4), textCapacity_);
            spans()[spanCount_++] = span;
        }
        // Keeps the first `count` spans.
        void truncateSpans(size_t count) { spanCount_ = count; }

        size_t textSize() const { return textSize_; }
        char* text() { return reinterpret_cast<char*>(memory_.get()) + spanCapacity_ * sizeof(Span); }
        const char* text() const { return reinterpret_cast<const char*>(memory_.get()) + spanCapacity_ * sizeof(Span); }
        // The bytes may lie in the text itself: they are read before the old
        // block goes.
        void appendText(const char* bytes, size_t size) {
            if (size > textCapacity_ - textSize_) grow(spanCapacity_, std::max(2 * textCapacity_, textSize_ + size), bytes, size);
            else std::char_traits<char>::copy(text() + textSize_, bytes, size);
            textSize_ += size;
        }
        void appendText(std::string_view bytes) { appendText(bytes.data(), bytes.size()); }

        // Room for at least this many spans and bytes of text.
        void reserve(size_t spans, size_t bytes) {
            if (spans > spanCapacity_ || bytes > textCapacity_) grow(std::max(spans, spanCapacity_), std::max(bytes, textCapacity_));
        }
        // Nothing held; the room stays.
        void clear() {
            spanCount_ = 0;
            textSize_ = 0;
        }
        void swap(Block& other) noexcept {
            std::swap(memory_, other.memory_);
            std::swap(spanCapacity_, other.spanCapacity_);
            std::swap(spanCount_, other.spanCount_);
            std::swap(textCapacity_, other.textCapacity_);
            std::swap(textSize_, other.textSize_);
        }

    private:
        // Moves what is held to a block of the given room; `appended` (its
        // size bytes, possibly in the old text) goes after the text there.
        void grow(size_t spans, size_t bytes, const char* appended = nullptr, size_t size = 0);

        std::unique_ptr<std::byte[]> memory_;
        size_t spanCapacity_ = 0;
        size_t spanCount_ = 0;
        size_t textCapacity_ = 0;
        size_t textSize_ = 0;
    };

    static constexpr unsigned char asciiLower(unsigned char c) {
        return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c | 0x20) : c;
    }
    static constexpr bool isFieldSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

    // A received line as it came ("Name: value", trimmed), held whole: one
    // copy per line, the name its first nameSize bytes, the value from valueAt.
    // Inline: every line of every response head comes through here.
    void appendLine(std::string_view line, size_t nameSize, size_t valueAt) {
        const size_t lineAt = block_.textSize();
        block_.appendText(line);
        block_.pushSpan({lineAt, nameSize, lineAt + valueAt, line.size() - valueAt});
        // The spaces around the colon are no field's: left behind from the start.
        heldBytes_ += nameSize + (line.size() - valueAt);
        if (noteName(line.substr(0, nameSize))) mayRepeat_ = true;
    }
    // Notes a name by its length and first letter; true when one alike came
    // before (a name may repeat only then).
    bool noteName(std::string_view name) {
        const size_t first = name.empty() ? 0 : asciiLower(static_cast<unsigned char>(name.front()));
        const uint64_t bit = uint64_t{1} << ((name.size() * 31 + first) % 64);
        const bool seen = (namesSeen_ & bit) != 0;
        namesSeen_ |= bit;
        return seen;
    }
    std::string_view nameOf(const Span& span) const { return {block_.text() + span.nameAt, span.nameSize}; }
    std::string_view valueOf(const Span& span) const { return {block_.text() + span.valueAt, span.valueSize}; }
    FieldView fieldAt(size_t index) const { return {nameOf(block_.spans()[index]), valueOf(block_.spans()[index])}; }
    Span* spansBegin() { return block_.spans(); }
    Span* spansEnd() { return block_.spans() + block_.spanCount(); }
    const Span* spansBegin() const { return block_.spans(); }
    const Span* spansEnd() const { return block_.spans() + block_.spanCount(); }
    Span* findSpan(std::string_view name);
    // Whether text lies in the block's text (which a change may move or overwrite).
    bool viewsThisBlock(std::string_view text) const;
    void moveValueToEnd(Span& span, size_t growth);
    // Gives back what changes left behind once it outweighs what is held.
    void compactIfWasteful();

    Block block_;
    size_t heldBytes_ = 0; // of the text, the names and values the spans refer to
    // The names appended, each a bit of its length and first letter, and
    // whether a bit came again: a head whose names all differ so repeats
    // none, and joinRepeatedNames then compares no names at all.
    uint64_t namesSeen_ = 0;
    bool mayRepeat_ = false;
};

} // namespace platform
