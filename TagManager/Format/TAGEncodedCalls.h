#pragma once
// The function calls of an encoded resource, expanded when first used: a
// large container names many macros of which an application reads a few, and
// an expanded call with its values takes many times its encoding. The
// resource is checked whole when the table is made (TAGValueExpander::checkAll
// and every index of every call), so a later expansion cannot fail; each call
// is expanded once and kept, so calls keep their identity. Thread-safe.

#include "platform/foundation/Mutex.h"
#include "TagManager/Format/TAGExpandedRule.h"
#include "TagManager/Format/TAGResourceIndex.h"
#include "TagManager/Format/TAGValueExpander.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

class TAGEncodedCalls {
public:
    using CallKind = TAGResourceIndex::CallKind;

    // Raises the invalid-resource exception for anything wrong in the resource.
    explicit TAGEncodedCalls(std::shared_ptr<const TAGResourceIndex> index);

    // Raises the invalid-resource exception for an index out of bounds.
    TAGExpandedFunctionCallPtr call(CallKind kind, int64_t index) const;
    // The macro calls filed under `name` (the text of their "instance_name"
    // property, the empty text without one), in container order; null when
    // none is. The list lives as long as the table.
    const TAGFunctionCallList* macrosByName(std::string_view name) const;
    // Every name some macro call is filed under, in order.
    std::vector<std::string> macroNames() const;

private:
    // A macro call under its name: the name is names_[nameSlot].
    struct NamedMacro {
        uint32_t nameSlot;
        uint32_t call;
    };
    void checkCalls();
    void fileMacros();
    std::string_view name(uint32_t slot) const;
    TAGExpandedFunctionCallPtr expandCall(CallKind kind, size_t index) const WT_REQUIRES(lock_);

    const std::shared_ptr<const TAGResourceIndex> index_;
    // Names one after another; slot i spans [nameEnds_[i - 1], nameEnds_[i]).
    std::string names_;
    std::vector<uint32_t> nameEnds_;
    std::vector<NamedMacro> macros_; // by name, then container order

    mutable platform::Mutex lock_;
    // Lent to whichever thread holds the lock: each holder takes it over.
    mutable TAGValueExpander expander_ WT_GUARDED_BY(lock_);
    mutable std::map<std::pair<CallKind, size_t>, TAGExpandedFunctionCallPtr> calls_ WT_GUARDED_BY(lock_);
    mutable std::map<std::string, TAGFunctionCallList, std::less<>> lists_ WT_GUARDED_BY(lock_);
};
