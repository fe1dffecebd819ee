/*
 * Works in two passes over the value table. The first, checkAll, recurses through check and
 * checkByType, which measure each value's expansion, remember the size and throw on a bad value.
 * The second, expand, builds values on demand and caches them; it has no cycle test of its own, so
 * checkAll must have succeeded before it is called from outside. Both passes share nestedLists to
 * find children and nameOf to resolve macro names.
 */
#include "TagManager/Format/TAGValueExpander.h"

#include "TagManager/Format/TAGMessageDescription.h"
#include "TagManager/Format/TAGResourceUtil.h"
#include "TagManager/Format/TAGTypes.h"
#include "TagManager/Util/TAGLog.h"

#include "serving.pb.h"

#include <limits>
#include <utility>

using tagp::TAGPServingValue;
using tagp::TAGPValue;

namespace {

// Marks a size not yet known. Real sizes stay within kMaximumExpandedBytes, far below this, so
// none can be mistaken for it.
constexpr uint32_t kUnchecked = std::numeric_limits<uint32_t>::max();

const TAGPServingValue& servingValue(const TAGPValue& value) {
    if (!value.HasExtension(TAGPServingValue::ext)) TAGResourceUtil::logAndThrow("Expected a ServingValue and didn't get one");
    return value.GetExtension(TAGPServingValue::ext);
}

[[noreturn]] void invalidValue(const TAGPValue& value) {
    TAGResourceUtil::logAndThrow("Invalid value: " + TAGMessageDescription::of(value));
}

bool isScalar(TAGPValue::Type type) {
    return type == TAGPValue::String || type == TAGPValue::FunctionId || type == TAGPValue::Integer ||
           type == TAGPValue::Boolean;
}

// The lists of indexes a List, Map or Template value nests, each with the
// field of the expanded value it fills.
using NestedField = decltype(std::declval<TAGPValue&>().mutable_list_item()) (*)(TAGPValue&);
// indexes refers into the source value's extension and copies nothing, so the source must outlive
// the list.
struct NestedList {
    decltype(std::declval<const TAGPServingValue&>().list_item()) indexes;
    NestedField field;
};

std::vector<NestedList> nestedLists(const TAGPValue& source) {
    const TAGPServingValue& serving = servingValue(source);
    switch (source.type()) {
    case TAGPValue::List:
        return {{serving.list_item(), [](TAGPValue& v) { return v.mutable_list_item(); }}};
    case TAGPValue::Map:
        if (serving.map_key_size() != serving.map_value_size())
            TAGResourceUtil::logAndThrow("Uneven map keys (" + std::to_string(serving.map_key_size()) +
                                         ") and map values (" + std::to_string(serving.map_value_size()) + ")");
        return {{serving.map_key(), [](TAGPValue& v) { return v.mutable_map_key(); }},
                {serving.map_value(), [](TAGPValue& v) { return v.mutable_map_value(); }}};
    // Template is the one type left, since callers pass only List, Map and Template.
    default:
        return {{serving.template_token(), [](TAGPValue& v) { return v.mutable_template_token(); }}};
    }
}

} // namespace

TAGValueExpander::TAGValueExpander(std::shared_ptr<const TAGResourceIndex> index)
    : index_(std::move(index)), checkedBytes_(index_->valueCount(), kUnchecked) {}

void TAGValueExpander::checkAll() {
    WT_ASSERT_ON_SEQUENCE(thread_, "TAGValueExpander");
    for (size_t i = 0; i < index_->valueCount(); ++i) {
        // Each walk starts with an empty path; only a check that threw can have left entries
        // behind.
        pending_.clear();
        check(static_cast<int64_t>(i));
    }
}

void TAGValueExpander::releaseChecks() {
    WT_ASSERT_ON_SEQUENCE(thread_, "TAGValueExpander");
    // Call this after checkAll, not before: check indexes this vector by slot. expand and nameOf
    // do not read it.
    checkedBytes_.clear();
    checkedBytes_.shrink_to_fit();
}

size_t TAGValueExpander::checkedIndex(int64_t index) const {
    if (index < 0 || index >= static_cast<int64_t>(index_->valueCount()))
        TAGResourceUtil::logAndThrow("Index out of bounds detected: " + std::to_string(index) + " in value");
    return static_cast<size_t>(index);
}

size_t TAGValueExpander::check(int64_t index) {
    // pending_ holds the path from the starting value down to the current one, so meeting an index
    // again means a value contains itself. This must come before the size lookup: a pending value
    // has no size yet and would be walked again without end.
    if (pending_.count(index)) {
        std::string previous;
        for (auto reference : pending_) previous += (previous.empty() ? "" : ", ") + std::to_string(reference);
        TAGResourceUtil::logAndThrow("Value cycle detected.  Current value reference: " + std::to_string(index) +
                                     ".  Previous value references: {(" + previous + ")}.");
    }
    const size_t slot = checkedIndex(index);
    // A value reached by several paths is walked once; later visits only read its size.
    if (checkedBytes_[slot] != kUnchecked) return checkedBytes_[slot];
    if (pending_.size() >= TAGResourceUtil::kMaximumValueDepth)
        TAGResourceUtil::logAndThrow("Value nesting deeper than " + std::to_string(TAGResourceUtil::kMaximumValueDepth) +
                                     " levels");
    pending_.insert(index);
    const size_t bytes = checkByType(index_->value(slot));
    totalBytes_ += bytes;
    // With nothing more to add, this tests the new total itself. It also bounds bytes to 32 MiB,
    // so the narrowing to 32 bits below loses nothing.
    reserve(0, 0);
    pending_.erase(index);
    checkedBytes_[slot] = static_cast<uint32_t>(bytes);
    return bytes;
}

size_t TAGValueExpander::checkByType(const TAGPValue& source) {
    if (!source.has_type() || !source.IsInitialized()) invalidValue(source);
    // A scalar is kept whole by expand, so its own encoded size is the size of its expansion.
    if (isScalar(source.type())) return source.ByteSizeLong();
    switch (source.type()) {
    case TAGPValue::List:
    case TAGPValue::Map:
    case TAGPValue::Template: {
        size_t bytes = TAGResourceUtil::valueBuilderBasedOnValue(source)->ByteSizeLong();
        for (const NestedList& nested : nestedLists(source)) {
            for (int32_t item : nested.indexes) {
                const size_t child = check(item);
                // The child is already in totalBytes_ as a table entry of its own; here its copy
                // inside this value is counted. A 10-byte string named three times in one list
                // adds 10 for itself and 30 to the list.
                reserve(bytes, child);
                bytes += child;
            }
        }
        return bytes;
    }
    case TAGPValue::MacroReference: {
        const TAGPServingValue& serving = servingValue(source);
        if (!serving.has_macro_name_reference()) TAGResourceUtil::logAndThrow("Missing macro name reference");
        // The name must be checked before nameOf, which may expand it. Its size is not added here,
        // because the expanded reference holds only the name's text, and that is measured below.
        check(serving.macro_name_reference());
        auto value = TAGResourceUtil::valueBuilderBasedOnValue(source);
        value->set_macro_reference(nameOf(serving.macro_name_reference()));
        return value->ByteSizeLong();
    }
    case TAGPValue::TagReference:
        TAGLog::warning("Tag type of TagReference shouldn't be present");
        invalidValue(source);
    default:
        invalidValue(source);
    }
}

// Nested values are copies, so a value named many times multiplies: bound the
// whole expansion before counting anything more.
void TAGValueExpander::reserve(size_t building, size_t more) const {
    if (totalBytes_ + building + more > TAGResourceUtil::kMaximumExpandedBytes)
        TAGResourceUtil::logAndThrow("Expanded values exceed " + std::to_string(TAGResourceUtil::kMaximumExpandedBytes) +
                                     " bytes");
}

std::string TAGValueExpander::nameOf(int64_t index) {
    WT_ASSERT_ON_SEQUENCE(thread_, "TAGValueExpander");
    const TAGPValue source = index_->value(checkedIndex(index));
    // A plain string is answered without filling the cache. Another type is expanded and printed,
    // so a Boolean true gives the name "true".
    if (source.type() == TAGPValue::String) return source.string();
    return TAGTypes::valueToString(expand(index)).value_or("");
}

TAGPValuePtr TAGValueExpander::expand(int64_t index) {
    WT_ASSERT_ON_SEQUENCE(thread_, "TAGValueExpander");
    // Callers that ask for the same index share one immutable value. Only checked indexes are ever
    // stored, so a hit needs no bounds check.
    if (auto found = expanded_.find(index); found != expanded_.end()) return found->second;
    TAGPValue source = index_->value(checkedIndex(index));
    TAGPValuePtr result;
    if (isScalar(source.type())) {
        result = std::make_shared<const TAGPValue>(std::move(source));
    } else if (source.type() == TAGPValue::MacroReference) {
        auto value = TAGResourceUtil::valueBuilderBasedOnValue(source);
        value->set_macro_reference(nameOf(servingValue(source).macro_name_reference()));
        result = std::move(value);
    } else if (source.type() == TAGPValue::List || source.type() == TAGPValue::Map ||
               source.type() == TAGPValue::Template) {
        auto value = TAGResourceUtil::valueBuilderBasedOnValue(source);
        // Each child is expanded, and cached under its own index, before being copied in. For a
        // map all keys are filled first and then all items, each in index order, which keeps the
        // pairs aligned by position.
        for (const NestedList& nested : nestedLists(source))
            for (int32_t item : nested.indexes) *nested.field(*value)->Add() = *expand(item);
        result = std::move(value);
    } else {
        invalidValue(source); // a checked resource holds none
    }
    expanded_.emplace(index, result);
    return result;
}
