#pragma once
// The tables of one encoded container resource, found without parsing the
// resource into messages: a resource's values are its bulk (one message of
// about two hundred bytes each once parsed, for a few bytes of encoding), so
// they stay as their encoding and are parsed one at a time when needed. Keys,
// properties and the property lists of calls are small numbers and texts,
// kept in flat tables; rules stay encoded too. The index keeps the encoding
// alive and points into it.
//
// A malformed encoding, or an element that does not parse or lacks a required
// field, raises the invalid-resource exception (TAGResourceUtil::logAndThrow).

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tagp {
class TAGPRule;
class TAGPValue;
} // namespace tagp

class TAGResourceIndex {
public:
    // One function call: its property indexes are propertyIndexes()[first, first + count).
    struct Call {
        uint32_t first = 0;
        uint32_t count = 0;
    };
    struct Property {
        int32_t key = 0;
        int32_t value = 0;
    };
    enum class CallKind { Tag, Predicate, Macro };
    // Unknown groups nest no deeper than values may: the outermost is at depth
    // 0, and one at this depth makes the encoding malformed.
    static constexpr int kMaximumGroupDepth = 100;

    explicit TAGResourceIndex(std::shared_ptr<const std::string> encoding);

    const std::shared_ptr<const std::string>& encoding() const { return encoding_; }
    const std::vector<std::string_view>& keys() const { return keys_; }
    const std::vector<Property>& properties() const { return properties_; }
    const std::vector<int32_t>& propertyIndexes() const { return propertyIndexes_; }
    const std::vector<Call>& calls(CallKind kind) const { return calls_[static_cast<size_t>(kind)]; }
    size_t valueCount() const { return values_.size(); }
    size_t ruleCount() const { return rules_.size(); }
    const std::string& version() const { return version_; }
    int32_t resourceFormatVersion() const { return resourceFormatVersion_; }

    // Value `index` (below valueCount()) parsed from its encoding; its
    // required fields are not checked here.
    tagp::TAGPValue value(size_t index) const;
    tagp::TAGPRule rule(size_t index) const;

private:
    struct Span {
        uint32_t offset = 0;
        uint32_t size = 0;
    };
    void addCall(CallKind kind, Span span);
    void addProperty(Span span);
    std::string_view bytes(Span span) const { return std::string_view(*encoding_).substr(span.offset, span.size); }

    std::shared_ptr<const std::string> encoding_;
    std::vector<std::string_view> keys_;
    std::vector<Span> values_;
    std::vector<Property> properties_;
    std::vector<int32_t> propertyIndexes_;
    std::vector<Call> calls_[3];
    std::vector<Span> rules_;
    std::string version_;
    int32_t resourceFormatVersion_ = 0;
};
