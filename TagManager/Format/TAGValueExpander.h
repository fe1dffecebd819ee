#pragma once
// Expands the values of an encoded resource (TAGResourceIndex): the nested
// parts of a List, Map, Template or MacroReference, kept as indexes into the
// value table, become the values themselves.
//
// checkAll() walks every value once as the resource is loaded: it finds
// cycles, indexes out of bounds, malformed values, nesting deeper than
// TAGResourceUtil::kMaximumValueDepth and expansions whose values together
// exceed TAGResourceUtil::kMaximumExpandedBytes (nested values are copies, so
// a value named many times multiplies), and raises the invalid-resource
// exception for any of them. It keeps only each value's expanded size.
// expand() then builds a value when a call that holds it is first used, once
// per value; a checked resource cannot fail there.
//
// Not thread-safe: an expander belongs to the first thread that checks or
// expands with it, and in debug builds another thread aborts naming it and
// both threads. An owner that lends it to whichever thread holds the owner's
// lock hands it over (handOver) as each holder takes it.

#include "TagManager/Format/TAGPValueFwd.h"
#include "TagManager/Format/TAGResourceIndex.h"
#include "platform/runloop/SequenceAffinity.h"

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

class TAGValueExpander {
public:
    explicit TAGValueExpander(std::shared_ptr<const TAGResourceIndex> index);

    void checkAll();
    // The text of value `index` as a macro name: what TAGTypes::valueToString
    // gives for its expansion, the empty text when it has none.
    std::string nameOf(int64_t index);
    TAGPValuePtr expand(int64_t index);
    // The sizes kept by checkAll are needed no more.
    void releaseChecks();
    // The next thread that checks or expands owns the expander.
    void handOver() { WT_DETACH_SEQUENCE(thread_); }

private:
    size_t check(int64_t index);
    size_t checkByType(const tagp::TAGPValue& source);
    void reserve(size_t building, size_t more) const;
    size_t checkedIndex(int64_t index) const;

    std::shared_ptr<const TAGResourceIndex> index_;
    std::vector<uint32_t> checkedBytes_; // kUnchecked until checked
    std::set<int64_t> pending_;
    size_t totalBytes_ = 0;
    std::map<int64_t, TAGPValuePtr> expanded_;
    WT_SEQUENCE_AFFINITY_AT_FIRST_USE(thread_);
};
