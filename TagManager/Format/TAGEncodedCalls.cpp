/*
 * Gives access to the tags, predicates and macros of a resource index, expanding each call on
 * first request and caching it. Construction validates the indexes and then files the macros by
 * name in a sorted array, so later lookups can index without checks and search by halving. Lookups
 * by index or by name both end in expandCall(), which needs lock_ held because it uses the shared
 * expander and cache.
 */
#include "TagManager/Format/TAGEncodedCalls.h"

#include "TagManager/Format/TAGResourceUtil.h"

#include <algorithm>
#include <unordered_map>

namespace {

constexpr std::string_view kPushAfterEvaluateKey = "push_after_evaluate";

const char* listName(TAGResourceIndex::CallKind kind) {
    switch (kind) {
    case TAGResourceIndex::CallKind::Tag: return "tags";
    case TAGResourceIndex::CallKind::Predicate: return "predicates";
    default: return "macros";
    }
}

// The index is tested as a signed 64-bit number, so a negative one is caught before any cast to
// size_t. Callers use the index right afterwards and rely on logAndThrow() not returning.
void checkBounds(int64_t index, size_t size, const char* listName) {
    if (index < 0 || index >= static_cast<int64_t>(size))
        TAGResourceUtil::logAndThrow("Index out of bounds detected: " + std::to_string(index) + " in " + listName);
}

} // namespace

// The order is fixed: fileMacros() indexes properties and keys unchecked, so checkCalls() must
// have passed first. The expander is built from the member index_, as the parameter has been moved
// from by then.
TAGEncodedCalls::TAGEncodedCalls(std::shared_ptr<const TAGResourceIndex> index)
    : index_(std::move(index)), expander_(index_) {
    expander_.checkAll();
    checkCalls();
    fileMacros();
    expander_.releaseChecks();
}

void TAGEncodedCalls::checkCalls() {
    for (CallKind kind : {CallKind::Tag, CallKind::Predicate, CallKind::Macro}) {
        for (const TAGResourceIndex::Call& call : index_->calls(kind)) {
            for (uint32_t i = call.first; i < call.first + call.count; ++i) {
                const int32_t propertyIndex = index_->propertyIndexes()[i];
                checkBounds(propertyIndex, index_->properties().size(), "properties");
                const TAGResourceIndex::Property& property = index_->properties()[static_cast<size_t>(propertyIndex)];
                checkBounds(property.key, index_->keys().size(), "keys");
                checkBounds(property.value, index_->valueCount(), "values");
            }
        }
    }
}

void TAGEncodedCalls::fileMacros() {
    platform::MutexLock guard(lock_); // the expander is only used under it, here too
    expander_.handOver();
    // Names are kept once per value that gives them; the empty name is slot 0.
    std::unordered_map<int32_t, uint32_t> slotOfValue;
    // Slot n ends at nameEnds_[n] and begins where slot n - 1 ends. Names "foo" and "ab" give
    // names_ "fooab" and ends 0, 3, 5, so slot 2 is the 2 characters from position 3.
    nameEnds_.push_back(0);
    const auto& calls = index_->calls(CallKind::Macro);
    macros_.reserve(calls.size());
    for (size_t callIndex = 0; callIndex < calls.size(); ++callIndex) {
        const TAGResourceIndex::Call& call = calls[callIndex];
        // As a call's properties are read, a later value for a key replaces an earlier one.
        int32_t nameValue = -1;
        for (uint32_t i = call.first; i < call.first + call.count; ++i) {
            const auto& property = index_->properties()[static_cast<size_t>(index_->propertyIndexes()[i])];
            if (index_->keys()[static_cast<size_t>(property.key)] == TAGExpandedFunctionCall::kInstanceNameKey)
                nameValue = property.value;
        }
        uint32_t slot = 0;
        if (nameValue >= 0) {
            // The current size is the position the new end will take in nameEnds_, hence the new
            // slot's number. Slots are per value index, so two values with equal text get two
            // slots; lookups therefore compare text, not slots.
            auto [found, added] = slotOfValue.try_emplace(nameValue, static_cast<uint32_t>(nameEnds_.size()));
            if (added) {
                names_ += expander_.nameOf(nameValue);
                nameEnds_.push_back(static_cast<uint32_t>(names_.size()));
            }
            slot = found->second;
        }
        macros_.push_back({slot, static_cast<uint32_t>(callIndex)});
    }
    // Sorting waits until names_ is complete, since name() reads from it. Being stable, it keeps
    // macros of one name in the order of their call indexes.
    std::stable_sort(macros_.begin(), macros_.end(),
                     [this](const NamedMacro& a, const NamedMacro& b) { return name(a.nameSlot) < name(b.nameSlot); });
    names_.shrink_to_fit();
    nameEnds_.shrink_to_fit();
}

// The view points into names_, so it must not outlive this object.
std::string_view TAGEncodedCalls::name(uint32_t slot) const {
    if (slot == 0) return {};
    return std::string_view(names_).substr(nameEnds_[slot - 1], nameEnds_[slot] - nameEnds_[slot - 1]);
}

// Only the caller's index needs checking here; the indexes inside the call were checked at
// construction.
TAGExpandedFunctionCallPtr TAGEncodedCalls::call(CallKind kind, int64_t index) const {
    checkBounds(index, index_->calls(kind).size(), listName(kind));
    platform::MutexLock guard(lock_);
    expander_.handOver();
    return expandCall(kind, static_cast<size_t>(index));
}

// The caller must hold lock_. An empty slot means not yet expanded, so if an expansion throws, the
// next request tries again.
TAGExpandedFunctionCallPtr TAGEncodedCalls::expandCall(CallKind kind, size_t index) const {
    auto& slot = calls_[{kind, index}];
    if (slot) return slot;
    const TAGResourceIndex::Call& call = index_->calls(kind)[index];
    TAGExpandedFunctionCallBuilder builder;
    for (uint32_t i = call.first; i < call.first + call.count; ++i) {
        const auto& property = index_->properties()[static_cast<size_t>(index_->propertyIndexes()[i])];
        const std::string_view key = index_->keys()[static_cast<size_t>(property.key)];
        TAGPValuePtr value = expander_.expand(property.value);
        // This key is handed to the builder separately and does not become an ordinary property.
        if (key == kPushAfterEvaluateKey) builder.setPushAfterEvaluate(std::move(value));
        else builder.addPropertyWithValue(std::move(value), std::string(key));
    }
    slot = builder.build();
    return slot;
}

// Returns null when no macro has the name; an empty name finds the macros without one. The search
// only reads what construction filed, so the lock is taken after it, for the cache and the
// expander.
const TAGFunctionCallList* TAGEncodedCalls::macrosByName(std::string_view wanted) const {
    const auto [first, last] = std::equal_range(
        macros_.begin(), macros_.end(), wanted,
        [this](const auto& a, const auto& b) {
            // equal_range compares in both directions, macro with text and text with macro, so
            // either side may be of either type.
            auto text = [this](const auto& side) {
                if constexpr (std::is_same_v<std::decay_t<decltype(side)>, NamedMacro>) return name(side.nameSlot);
                else return std::string_view(side);
            };
            return text(a) < text(b);
        });
    if (first == last) return nullptr;
    platform::MutexLock guard(lock_);
    expander_.handOver();
    if (auto found = lists_.find(wanted); found != lists_.end()) return &found->second;
    TAGFunctionCallList list;
    // Uses expandCall() and not call(), which would take lock_ a second time.
    for (auto macro = first; macro != last; ++macro) list.push_back(expandCall(CallKind::Macro, macro->call));
    return &lists_.emplace(std::string(wanted), std::move(list)).first->second;
}

// Equal names are neighbours after the sort, so comparing with the last one added is enough: a, a,
// b gives a, b. Macros without a name contribute one empty string.
std::vector<std::string> TAGEncodedCalls::macroNames() const {
    std::vector<std::string> names;
    for (const NamedMacro& macro : macros_)
        if (names.empty() || names.back() != name(macro.nameSlot)) names.emplace_back(name(macro.nameSlot));
    return names;
}
