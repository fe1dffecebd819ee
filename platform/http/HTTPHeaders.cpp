/*
 * Keeps header fields as spans pointing into one run of text, and edits them mostly by writing new
 * bytes at the end and pointing the span there. heldBytes_ counts the bytes still referred to; the
 * rest of the text is waste, which compactIfWasteful drops. Growing moves spans and text together,
 * so methods carry an index, not a pointer, across an append. A received head is built with append
 * and appendToLastValue and finished by joinRepeatedNames; until then a name may occur twice, and
 * lookups see the first.
 */
#include "platform/http/HTTPHeaders.h"

#include <algorithm>
#include <cstring>

namespace platform {

// Spans and text are copied separately because the text starts after the span capacity, which may
// differ between the blocks. An empty source allocates nothing.
HTTPHeaders::Block::Block(const Block& other) {
    reserve(other.spanCount_, other.textSize_);
    if (other.spanCount_ > 0) std::memcpy(spans(), other.spans(), other.spanCount_ * sizeof(Span));
    if (other.textSize_ > 0) std::char_traits<char>::copy(text(), other.text(), other.textSize_);
    spanCount_ = other.spanCount_;
    textSize_ = other.textSize_;
}

HTTPHeaders::Block& HTTPHeaders::Block::operator=(const Block& other) {
    // The copy is complete before the swap, so a failed allocation leaves this block as it was.
    if (this != &other) Block(other).swap(*this);
    return *this;
}

// The new room must hold what is already there plus the appended bytes. textSize_ is left for
// appendText to raise.
void HTTPHeaders::Block::grow(size_t spans, size_t bytes, const char* appended, size_t size) {
    auto memory = std::make_unique_for_overwrite<std::byte[]>(spans * sizeof(Span) + bytes);
    Span* const newSpans = reinterpret_cast<Span*>(memory.get());
    char* const newText = reinterpret_cast<char*>(memory.get()) + spans * sizeof(Span);
    if (spanCount_ > 0) std::memcpy(newSpans, this->spans(), spanCount_ * sizeof(Span));
    if (textSize_ > 0) std::char_traits<char>::copy(newText, text(), textSize_);
    if (size > 0) std::char_traits<char>::copy(newText + textSize_, appended, size);
    // The old memory is freed here, after the last copy, since the appended bytes may lie in it.
    memory_ = std::move(memory);
    spanCapacity_ = spans;
    textCapacity_ = bytes;
}

HTTPHeaders::HTTPHeaders(std::initializer_list<Field> fields) {
    // Through set, so a name listed twice keeps its first place and spelling but takes the last
    // value.
    for (const auto& [name, value] : fields) set(name, value);
}

// The pointer holds only until the block grows or is compacted.
HTTPHeaders::Span* HTTPHeaders::findSpan(std::string_view name) {
    for (Span* span = spansBegin(); span != spansEnd(); ++span) {
        if (namesEqual(nameOf(*span), name)) return span;
    }
    return nullptr;
}

std::optional<std::string_view> HTTPHeaders::find(std::string_view name) const& {
    for (const Span* span = spansBegin(); span != spansEnd(); ++span) {
        if (namesEqual(nameOf(*span), name)) return valueOf(*span);
    }
    return std::nullopt;
}

std::optional<std::string> HTTPHeaders::value(std::string_view name) const {
    if (const auto found = find(name)) return std::string(*found);
    return std::nullopt;
}

bool HTTPHeaders::viewsThisBlock(std::string_view text) const {
    return !text.empty() && text.data() >= block_.text() && text.data() < block_.text() + block_.textSize();
}

void HTTPHeaders::append(std::string_view name, std::string_view value) {
    if (viewsThisBlock(name) || viewsThisBlock(value)) {
        append(std::string(name), std::string(value)); // the block may move as it grows
        return;
    }
    const size_t nameAt = block_.textSize();
    block_.appendText(name);
    block_.appendText(value);
    block_.pushSpan({nameAt, name.size(), nameAt + name.size(), value.size()});
    heldBytes_ += name.size() + value.size();
    // Different names can share a bit, as Server and Status do (six letters, same initial); that
    // only costs joinRepeatedNames a comparison.
    if (noteName(name)) mayRepeat_ = true;
}

// Adds no separator of its own, and does nothing when there is no field to extend.
void HTTPHeaders::appendToLastValue(std::string_view text) {
    if (empty()) return;
    if (viewsThisBlock(text)) {
        appendToLastValue(std::string(text));
        return;
    }
    const size_t last = block_.spanCount() - 1;
    moveValueToEnd(block_.spans()[last], text.size());
    block_.appendText(text);
    block_.spans()[last].valueSize += text.size(); // found again: growing moves the spans
    heldBytes_ += text.size();
}

// A value not at the block's end (a field was changed since) moves there
// first, so that it can grow in place by `growth` bytes. The span is found
// again by its index by a caller that goes on: growing moves the spans.
void HTTPHeaders::moveValueToEnd(Span& span, size_t growth) {
    if (span.valueAt + span.valueSize == block_.textSize()) return;
    const size_t index = static_cast<size_t>(&span - block_.spans());
    // Room for the copy and the growth at once, so the caller's next append moves nothing. With
    // 100 bytes of text, a 10-byte value and a growth of 5, it reserves 115. The span reference
    // passed in may dangle from here on.
    block_.reserve(block_.spanCount(), block_.textSize() + span.valueSize + growth);
    Span& moved = block_.spans()[index];
    const size_t movedAt = block_.textSize();
    block_.appendText(block_.text() + moved.valueAt, moved.valueSize);
    moved.valueAt = movedAt;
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
    const size_t index = static_cast<size_t>(found - block_.spans());
    // Done while found is still valid; the append below may move the spans.
    heldBytes_ = heldBytes_ - found->valueSize + value.size();
    // A value that fits overwrites the old one in place: gzip over identity leaves four bytes of
    // waste. A longer one goes to the end, and all of the old one becomes waste.
    if (value.size() <= found->valueSize) {
        std::char_traits<char>::copy(block_.text() + found->valueAt, value.data(), value.size());
    } else {
        const size_t valueAt = block_.textSize();
        block_.appendText(value);
        block_.spans()[index].valueAt = valueAt;
    }
    block_.spans()[index].valueSize = value.size();
    compactIfWasteful();
}

void HTTPHeaders::add(std::string_view name, std::string_view value) {
    Span* found = findSpan(name);
    if (!found) {
        append(name, value);
        return;
    }
    const size_t index = static_cast<size_t>(found - block_.spans());
    const std::string addition = std::string(", ").append(value); // value may be a view of this block
    // found must not be used after this call, hence the index taken above.
    moveValueToEnd(*found, addition.size());
    block_.appendText(addition);
    block_.spans()[index].valueSize += addition.size();
    heldBytes_ += addition.size();
    compactIfWasteful();
}

// Only spans are dropped, every one of that name, and the others keep their order; the text stays
// behind as waste. The name may itself be a view of this block, as no text moves until the search
// is over.
void HTTPHeaders::remove(std::string_view name) {
    const Span* kept = std::remove_if(spansBegin(), spansEnd(), [&](const Span& span) {
        if (!namesEqual(nameOf(span), name)) return false;
        heldBytes_ -= span.nameSize + span.valueSize;
        return true;
    });
    block_.truncateSpans(static_cast<size_t>(kept - spansBegin()));
    compactIfWasteful();
}

void HTTPHeaders::joinRepeatedNames() {
    // Most heads repeat no name: found so, the block stays as it is.
    if (!mayRepeat_) return;
    const Span* spans = block_.spans();
    const size_t count = block_.spanCount();
    bool repeated = false;
    // Compares each name with those before it, and stops at the first repeat.
    for (size_t i = 1; i < count && !repeated; ++i) {
        for (size_t j = 0; j < i && !repeated; ++j) repeated = namesEqual(nameOf(spans[j]), nameOf(spans[i]));
    }
    if (!repeated) return;
    // Written anew, each name once with all its values: no larger than the
    // fields held and their separators.
    HTTPHeaders joined;
    // Each joined value adds two bytes of separator, so this room suffices and joined does not
    // grow while it is filled.
    joined.reserve(count, heldBytes_ + 2 * count);
    std::vector<bool> taken(count, false);
    // Each pass writes one name with all its values: Vary: A, Server: x, Vary: B becomes Vary: A,
    // B, then Server: x. The views read here point into this block, which stays untouched until
    // the loop is done.
    for (size_t i = 0; i < count; ++i) {
        if (taken[i]) continue;
        joined.append(nameOf(spans[i]), valueOf(spans[i]));
        for (size_t j = i + 1; j < count; ++j) {
            if (taken[j] || !namesEqual(nameOf(spans[i]), nameOf(spans[j]))) continue;
            taken[j] = true;
            joined.appendToLastValue(", ");
            joined.appendToLastValue(valueOf(spans[j]));
        }
    }
    *this = std::move(joined);
}

void HTTPHeaders::clear() {
    // The memory stays for reuse, but the noted names must go, or the next head's names would seem
    // to repeat.
    block_.clear();
    heldBytes_ = 0;
    namesSeen_ = 0;
    mayRepeat_ = false;
}

void HTTPHeaders::reserve(size_t fields, size_t bytes) { block_.reserve(fields, bytes); }

bool HTTPHeaders::operator==(const HTTPHeaders& other) const {
    if (size() != other.size()) return false;
    for (size_t i = 0; i < size(); ++i) {
        // Compares the viewed text, so waste and spare room in either block make no difference.
        if (fieldAt(i) != other.fieldAt(i)) return false;
    }
    return true;
}

void HTTPHeaders::compactIfWasteful() {
    const size_t waste = block_.textSize() - heldBytes_;
    // Waste must pass both bounds: with 400 bytes held, 300 of waste stay and 401 are dropped;
    // with 100 held, it takes 257.
    if (waste <= kWasteAllowance || waste <= heldBytes_) return;
    Block compact;
    compact.reserve(block_.spanCount(), heldBytes_);
    for (const Span* span = spansBegin(); span != spansEnd(); ++span) {
        const size_t nameAt = compact.textSize();
        compact.appendText(nameOf(*span));
        compact.appendText(valueOf(*span));
        compact.pushSpan({nameAt, span->nameSize, nameAt + span->nameSize, span->valueSize});
    }
    // Ends the validity of every view and span pointer taken before.
    block_ = std::move(compact);
}

} // namespace platform
