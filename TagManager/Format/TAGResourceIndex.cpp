/*
 * Walks the top level of an encoded resource once, in the constructor, and fills flat tables from
 * it. Keys become views and values and rules become spans into the encoding, while properties and
 * calls are parsed on the spot and reduced to numbers. value() and rule() later parse a single
 * element from its span. The tables do not change after construction, and elements keep the order
 * in which they were encoded, so a position in a table is the element's index.
 */
#include "TagManager/Format/TAGResourceIndex.h"

#include "TagManager/Format/TAGResourceUtil.h"

#include "serving.pb.h"

#include <cstdint>
#include <limits>
#include <type_traits>

namespace {

// The generated messages' own stream reader (the type their
// MergeFromCodedStream takes), used to walk the top level of the encoding
// without parsing what it holds.
template <class> struct FirstParameter;
// Matches a pointer to a member function and picks out its parameter type; removing the pointer
// then gives the reader class without naming its namespace.
template <class Result, class Class, class Parameter> struct FirstParameter<Result (Class::*)(Parameter)> {
    using type = Parameter;
};
using CodedInput = std::remove_pointer_t<FirstParameter<decltype(&tagp::TAGPProperty::MergeFromCodedStream)>::type>;

// A tag is its field number above three bits of wire type.
enum WireType : uint32_t {
    kVarint = 0,
    kFixed64 = 1,
    kLengthDelimited = 2,
    kStartGroup = 3,
    kEndGroup = 4,
    kFixed32 = 5,
};
// For example, tag 58 is field 7 with wire type 2, since 58 >> 3 is 7 and 58 & 7 is 2.
constexpr int fieldNumber(uint32_t tag) { return static_cast<int>(tag >> 3); }
constexpr WireType wireType(uint32_t tag) { return static_cast<WireType>(tag & 7); }

// Skips the field whose tag was just read, as a parser keeps unknown fields aside.
bool skipField(CodedInput& input, uint32_t tag, int depth = 0) {
    switch (wireType(tag)) {
    case kVarint: {
        uint64_t ignored = 0;
        return input.ReadVarint64(&ignored);
    }
    case kFixed64: return input.Skip(8);
    case kFixed32: return input.Skip(4);
    case kLengthDelimited: {
        uint32_t size = 0;
        // Skip takes an int, so a larger size is refused before the cast could turn it negative.
        return input.ReadVarint32(&size) && size <= static_cast<uint32_t>(std::numeric_limits<int>::max()) &&
               input.Skip(static_cast<int>(size));
    }
    case kStartGroup:
        // Bounds the recursion, so deeply nested groups in the input cannot exhaust the stack.
        if (depth >= TAGResourceIndex::kMaximumGroupDepth) return false;
        while (const uint32_t inner = input.ReadTag()) {
            // A group closes only with an end tag of its own field number; a different number, or
            // input that ends first, fails the skip.
            if (wireType(inner) == kEndGroup) return fieldNumber(inner) == fieldNumber(tag);
            if (!skipField(input, inner, depth + 1)) return false;
        }
        return false;
    default: return false;
    }
}

// The field numbers of TAGPResource that the index reads.
enum ResourceField : int {
    kKeyField = 1,
    kValueField = 2,
    kPropertyField = 3,
    kMacroField = 4,
    kTagField = 5,
    kPredicateField = 6,
    kRuleField = 7,
    kVersionField = 13,
    kResourceFormatVersionField = 17,
};

// A value's missing fields are the expansion's to report, with the value.
enum class Required { Checked, Unchecked };

// Parses with the partial variant so that missing required fields do not fail the parse itself;
// IsInitialized() then reports them only when `required` asks for it. The size fits an int because
// the constructor limits the whole encoding.
template <class Message> Message parsed(std::string_view bytes, const char* what, Required required = Required::Checked) {
    Message message;
    if (!message.ParsePartialFromArray(bytes.data(), static_cast<int>(bytes.size())) ||
        (required == Required::Checked && !message.IsInitialized()))
        TAGResourceUtil::logAndThrow(std::string("Malformed ") + what + " in the resource encoding");
    return message;
}

} // namespace

TAGResourceIndex::TAGResourceIndex(std::shared_ptr<const std::string> encoding) : encoding_(std::move(encoding)) {
    const std::string& data = *encoding_;
    // The reader counts in int and spans store 32-bit offsets, so this limit must hold before the
    // casts below.
    if (data.size() > static_cast<size_t>(std::numeric_limits<int>::max()))
        TAGResourceUtil::logAndThrow("Resource encoding too large: " + std::to_string(data.size()) + " bytes");
    CodedInput input(reinterpret_cast<const uint8_t*>(data.data()), static_cast<int>(data.size()));
    // The walk relies on this not returning: after a failed read, nothing else stops the code from
    // using the bad value.
    auto malformed = [] { TAGResourceUtil::logAndThrow("Malformed resource encoding"); };
    while (const uint32_t tag = input.ReadTag()) {
        const int field = fieldNumber(tag);
        const WireType type = wireType(tag);
        if (field == kResourceFormatVersionField && type == kVarint) {
            uint64_t number = 0;
            if (!input.ReadVarint64(&number)) malformed();
            resourceFormatVersion_ = static_cast<int32_t>(number);
            continue;
        }
        const bool indexed = field == kKeyField || field == kValueField || field == kPropertyField ||
                             field == kMacroField || field == kTagField || field == kPredicateField ||
                             field == kRuleField || field == kVersionField;
        // A known field number with an unexpected wire type is skipped like an unknown field, not
        // treated as an error.
        if (!indexed || type != kLengthDelimited) {
            // Fields the index does not use, as a parser keeps unknown ones aside.
            if (!skipField(input, tag)) malformed();
            continue;
        }
        uint32_t size = 0;
        if (!input.ReadVarint32(&size)) malformed();
        // Taken after the size has been read, so the offset points at the payload and not at its
        // length prefix.
        const Span span{static_cast<uint32_t>(input.CurrentPosition()), size};
        if (!input.Skip(static_cast<int>(size))) malformed();
        switch (field) {
        case kKeyField: keys_.push_back(bytes(span)); break;
        case kValueField: values_.push_back(span); break;
        case kPropertyField: addProperty(span); break;
        case kMacroField: addCall(CallKind::Macro, span); break;
        case kTagField: addCall(CallKind::Tag, span); break;
        case kPredicateField: addCall(CallKind::Predicate, span); break;
        case kRuleField: rules_.push_back(span); break;
        // Only the version field reaches this case; if it is repeated, the last one wins.
        default: version_ = std::string(bytes(span)); break;
        }
    }
    // A tag of zero ends the input only at its end; anywhere else it is malformed.
    if (!input.ConsumedEntireMessage() || input.CurrentPosition() != static_cast<int>(data.size())) malformed();
    // The tables are complete here and live as long as the index, so the spare capacity left from
    // growing is given back.
    for (auto& calls : calls_) calls.shrink_to_fit();
    keys_.shrink_to_fit();
    values_.shrink_to_fit();
    properties_.shrink_to_fit();
    propertyIndexes_.shrink_to_fit();
    rules_.shrink_to_fit();
}

void TAGResourceIndex::addProperty(Span span) {
    // The key and value numbers are stored as read; nothing here checks that they fall inside the
    // tables, since those may still be growing.
    const auto property = parsed<tagp::TAGPProperty>(bytes(span), "property");
    properties_.push_back({property.key(), property.value()});
}

void TAGResourceIndex::addCall(CallKind kind, Span span) {
    const auto call = parsed<tagp::TAGPFunctionCall>(bytes(span), "function call");
    // `first` must be taken before the insert below. With 5 indexes already stored, a call with 2
    // properties becomes {5, 2} and its indexes land at positions 5 and 6.
    calls_[static_cast<size_t>(kind)].push_back(
        {static_cast<uint32_t>(propertyIndexes_.size()), static_cast<uint32_t>(call.property_size())});
    propertyIndexes_.insert(propertyIndexes_.end(), call.property().begin(), call.property().end());
}

tagp::TAGPValue TAGResourceIndex::value(size_t index) const {
    return parsed<tagp::TAGPValue>(bytes(values_[index]), "value", Required::Unchecked);
}

// Unlike a value, a rule lacking a required field is rejected here. The index is not checked and
// must be below ruleCount().
tagp::TAGPRule TAGResourceIndex::rule(size_t index) const { return parsed<tagp::TAGPRule>(bytes(rules_[index]), "rule"); }
