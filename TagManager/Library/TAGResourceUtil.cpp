/*
 * Turns a container resource, whose values, function calls and rules refer to one another by
 * index, into an expanded resource that holds the referenced objects directly. An Expansion first
 * works through the value table, following references recursively and keeping finished results in
 * expanded_. It then builds the tags, predicates and macros from those values, and last the rules
 * from those calls, so each stage can look up the results of the one before. Broken input ends the
 * work through logAndThrow, and no partial resource is returned.
 */
#include "TagManager/Library/TAGResourceUtil.h"

#include "TagManager/Library/TAGLog.h"
#include "TagManager/Library/TAGMessageDescription.h"
#include "TagManager/Library/TAGTypes.h"
#include "platform/foundation/Exception.h"

#include "serving.pb.h"

#include <cinttypes>
#include <set>
#include <vector>

using tagp::TAGPFunctionCall;
using tagp::TAGPResource;
using tagp::TAGPRule;
using tagp::TAGPServingValue;
using tagp::TAGPValue;

namespace {

// Takes the index as int64_t so that a negative or too large number is tested before the cast to
// int. The result is a reference into the list and must not outlive it.
template <class List> const auto& boundsChecked(const List& list, int64_t index, const char* listName) {
    if (index < 0 || index >= static_cast<int64_t>(list.size()))
        TAGResourceUtil::logAndThrow("Index out of bounds detected: " + std::to_string(index) + " in " + listName);
    return list[static_cast<int>(index)];
}

// The working state of one expansion.
class Expansion {
public:
    // Keeps a reference to the resource, which must outlive the expansion. expanded_ gets its full
    // size here and is not resized later, so Slot references stay valid while expandValue
    // recurses.
    explicit Expansion(const TAGPResource& resource)
        : resource_(resource), expanded_(static_cast<size_t>(resource.value_size())) {}

    TAGExpandedResourcePtr run() {
        // Expands even values that no call uses, so one invalid value rejects the resource.
        // Entries may refer forward: if value 0 lists value 3, value 3 is expanded on the way and
        // the loop later finds its slot filled.
        for (int i = 0; i < resource_.value_size(); ++i) {
            pending_.clear();
            expandValue(i);
        }
        auto builder = TAGExpandedResource::builder();
        TAGFunctionCallList tags, predicates, macros;
        for (const auto& call : resource_.tag()) tags.push_back(expandFunctionCall(call));
        for (const auto& call : resource_.predicate()) predicates.push_back(expandFunctionCall(call));
        // Macros are given to the builder directly as well as kept for the rules. Tags and
        // predicates reach it only through rules, so one that no rule names is left out of the
        // result.
        for (const auto& call : resource_.macro()) {
            macros.push_back(expandFunctionCall(call));
            builder->addMacro(macros.back());
        }
        for (const auto& rule : resource_.rule()) builder->addRule(expandRule(rule, tags, macros, predicates));
        builder->setVersion(resource_.version());
        builder->setResourceFormatVersion(resource_.resource_format_version());
        return builder->build();
    }

private:
    struct Slot {
        TAGPValuePtr value;
        size_t bytes = 0;
    };

    const Slot& expandValue(int64_t index) {
        if (pending_.count(index)) {
            // pending_ is a set, so the message lists indices in ascending order, not in the order
            // visited: if 0 names 4, 4 names 1 and 1 names 4, it reports current reference 4 and
            // previous references (0, 1, 4).
            std::string previous;
            for (auto reference : pending_) previous += (previous.empty() ? "" : ", ") + std::to_string(reference);
            TAGResourceUtil::logAndThrow("Value cycle detected.  Current value reference: " + std::to_string(index) +
                                         ".  Previous value references: {(" + previous + ")}.");
        }
        const TAGPValue& source = boundsChecked(resource_.value(), index, "value");
        Slot& slot = expanded_[static_cast<size_t>(index)];
        if (slot.value) return slot;
        if (pending_.size() >= TAGResourceUtil::kMaximumValueDepth)
            TAGResourceUtil::logAndThrow("Value nesting deeper than " +
                                         std::to_string(TAGResourceUtil::kMaximumValueDepth) + " levels");
        pending_.insert(index);
        Slot result = expandByType(source);
        totalBytes_ += result.bytes;
        // Tests the total just raised. Scalars and macro references are built without append, so
        // this is the first time their own size meets the limit.
        reserve(0, 0);
        pending_.erase(index);
        slot = std::move(result);
        return slot;
    }

    Slot expandByType(const TAGPValue& source) {
        if (!source.has_type()) invalidValue(source);
        switch (source.type()) {
        case TAGPValue::String:
        case TAGPValue::FunctionId:
        case TAGPValue::Integer:
        case TAGPValue::Boolean:
            return {std::make_shared<const TAGPValue>(source), source.ByteSizeLong()};
        case TAGPValue::List: {
            auto value = TAGResourceUtil::valueBuilderBasedOnValue(source);
            // Starts with the size of the childless shell, and append adds each child. A 4-byte
            // shell listing one 100-byte child twice gives 204, which expandValue adds to
            // totalBytes_ on top of the 100 already counted for the child.
            size_t bytes = value->ByteSizeLong();
            for (int32_t item : servingValue(source).list_item()) append(value->add_list_item(), item, bytes);
            return {value, bytes};
        }
        case TAGPValue::Map: {
            const auto& serving = servingValue(source);
            if (serving.map_key_size() != serving.map_value_size())
                TAGResourceUtil::logAndThrow("Uneven map keys (" + std::to_string(serving.map_key_size()) +
                                             ") and map values (" + std::to_string(serving.map_value_size()) + ")");
            auto value = TAGResourceUtil::valueBuilderBasedOnValue(source);
            size_t bytes = value->ByteSizeLong();
            for (int32_t key : serving.map_key()) append(value->add_map_key(), key, bytes);
            for (int32_t item : serving.map_value()) append(value->add_map_value(), item, bytes);
            return {value, bytes};
        }
        case TAGPValue::MacroReference: {
            const auto& serving = servingValue(source);
            if (!serving.has_macro_name_reference()) TAGResourceUtil::logAndThrow("Missing macro name reference");
            // The name is itself a value reference and is expanded first. If valueToString yields
            // no string, the macro gets an empty name instead of an error.
            auto name = TAGTypes::valueToString(expandValue(serving.macro_name_reference()).value).value_or("");
            auto value = TAGResourceUtil::valueBuilderBasedOnValue(source);
            value->set_macro_reference(name);
            return {value, value->ByteSizeLong()};
        }
        case TAGPValue::Template: {
            auto value = TAGResourceUtil::valueBuilderBasedOnValue(source);
            size_t bytes = value->ByteSizeLong();
            for (int32_t token : servingValue(source).template_token())
                append(value->add_template_token(), token, bytes);
            return {value, bytes};
        }
        case TAGPValue::TagReference:
            TAGLog::warning("Tag type of TagReference shouldn't be present");
            invalidValue(source);
        }
        // A type without a case above ends here. invalidValue does not return, so no result is
        // needed after it.
        invalidValue(source);
    }

    // Copies the expansion of value `index` into `target`, counting its bytes.
    void append(TAGPValue* target, int32_t index, size_t& bytes) {
        // The child's size is known only once it is expanded, so the limit is tested between
        // expanding and copying.
        const Slot& child = expandValue(index);
        reserve(bytes, child.bytes);
        *target = *child.value;
        bytes += child.bytes;
    }

    // Nested values are copies, so a value named many times multiplies: bound
    // the whole expansion before copying anything more.
    void reserve(size_t building, size_t more) const {
        if (totalBytes_ + building + more > TAGResourceUtil::kMaximumExpandedBytes)
            TAGResourceUtil::logAndThrow("Expanded values exceed " +
                                         std::to_string(TAGResourceUtil::kMaximumExpandedBytes) + " bytes");
    }

    // The index lists live in a protobuf extension of the value. Its absence is an error, while a
    // present extension with empty lists is accepted.
    static const TAGPServingValue& servingValue(const TAGPValue& value) {
        if (!value.HasExtension(TAGPServingValue::ext))
            TAGResourceUtil::logAndThrow("Expected a ServingValue and didn't get one");
        return value.GetExtension(TAGPServingValue::ext);
    }

    [[noreturn]] static void invalidValue(const TAGPValue& value) {
        TAGResourceUtil::logAndThrow("Invalid value: " + TAGMessageDescription::of(value));
    }

    // Resolves each property in two steps: its index leads to a pair of indices, one into the key
    // table and one into expanded_. If property 2 holds key 0 and value 5, the call gets expanded
    // value 5 under the name at key 0. The slots must already be filled, so this has to run after
    // the loop over the values.
    TAGExpandedFunctionCallPtr expandFunctionCall(const TAGPFunctionCall& call) {
        TAGExpandedFunctionCallBuilder builder;
        for (int32_t propertyIndex : call.property()) {
            const auto& property = boundsChecked(resource_.property(), propertyIndex, "properties");
            const auto& key = boundsChecked(resource_.key(), property.key(), "keys");
            const auto& value = boundsChecked(expanded_, property.value(), "values").value;
            if (key == "push_after_evaluate")
                builder.setPushAfterEvaluate(value);
            else
                builder.addPropertyWithValue(value, key);
        }
        return builder.build();
    }

    // The three lists share one type, so the compiler cannot notice swapped arguments. Rule
    // indices are positions in these lists, which must therefore keep the order of the resource's
    // own tables.
    static TAGExpandedRulePtr expandRule(const TAGPRule& rule, const TAGFunctionCallList& tags,
                                         const TAGFunctionCallList& macros, const TAGFunctionCallList& predicates) {
        TAGExpandedRuleBuilder builder;
        for (int32_t i : rule.positive_predicate()) builder.addPositivePredicate(boundsChecked(predicates, i, "predicates"));
        for (int32_t i : rule.negative_predicate()) builder.addNegativePredicate(boundsChecked(predicates, i, "predicates"));
        for (int32_t i : rule.add_tag()) builder.addAddTag(boundsChecked(tags, i, "tags"));
        for (int32_t i : rule.remove_tag()) builder.addRemoveTag(boundsChecked(tags, i, "tags"));
        for (int32_t i : rule.add_macro()) builder.addAddMacro(boundsChecked(macros, i, "macros"));
        for (int32_t i : rule.remove_macro()) builder.addRemoveMacro(boundsChecked(macros, i, "macros"));
        return builder.build();
    }

    const TAGPResource& resource_;
    std::vector<Slot> expanded_;
    std::set<int64_t> pending_;
    size_t totalBytes_ = 0;
};

} // namespace

TAGExpandedResourcePtr TAGResourceUtil::expandResource(const TAGPResource& resource) {
    return Expansion(resource).run();
}

// Copies only the type, the escaping and a true references flag. The content and the ServingValue
// extension stay behind, so the source's indices do not reach the result and the caller must add
// the children.
std::shared_ptr<TAGPValue> TAGResourceUtil::valueBuilderBasedOnValue(const TAGPValue& value) {
    auto built = std::make_shared<TAGPValue>();
    built->set_type(value.type());
    *built->mutable_escaping() = value.escaping();
    if (value.contains_references()) built->set_contains_references(true);
    return built;
}

// The detail goes to the log alone. Whoever catches the exception sees the same reason for every
// kind of invalid resource.
void TAGResourceUtil::logAndThrow(const std::string& message) {
    TAGLog::error(message);
    platform::Exception::raise(kInvalidResourceException, "Resource is invalid");
}
