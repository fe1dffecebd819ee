#pragma once
// The nine predicates: a call's "arg0" and "arg1" compared as texts ("_cn",
// "_ew", "_eq", "_sw", "_re") or as numbers ("_ge", "_gt", "_le", "_lt").
// Every failure (a missing argument, a value that failed upstream, no text or
// number form, a pattern that does not compile) answers false; every answer
// is a Boolean value. Predicates hold no state and are cacheable.

#include "TagManager/Runtime/TAGFunctionCallImplementation.h"

#include <string>
#include <string_view>

class TAGPredicate : public TAGFunctionCallImplementation {
public:
    static constexpr const char* kArg0Key = "arg0";
    static constexpr const char* kArg1Key = "arg1";

    explicit TAGPredicate(std::string functionId);
    bool isCacheable() const override { return true; }
    TAGPValuePtr evaluate(const TAGParameters& parameters) const override;

protected:
    virtual bool evaluateNoDefaultValues(const TAGPValuePtr& arg0, const TAGPValuePtr& arg1,
                                         const TAGParameters& parameters) const = 0;
};

class TAGStringPredicate : public TAGPredicate {
public:
    using TAGPredicate::TAGPredicate;

protected:
    bool evaluateNoDefaultValues(const TAGPValuePtr& arg0, const TAGPValuePtr& arg1,
                                 const TAGParameters& parameters) const final;
    virtual bool evaluateWithArg0(const std::string& arg0, const std::string& arg1,
                                  const TAGParameters& parameters) const = 0;
};

class TAGNumberPredicate : public TAGPredicate {
public:
    using TAGPredicate::TAGPredicate;

protected:
    bool evaluateNoDefaultValues(const TAGPValuePtr& arg0, const TAGPValuePtr& arg1,
                                 const TAGParameters& parameters) const final;
    // `order` is negative, zero or positive as arg0 is below, equal to or above arg1.
    virtual bool acceptsOrder(int order) const = 0;
};

// A text predicate from a comparison of two texts.
template <class Traits> class TAGTextComparison final : public TAGStringPredicate {
public:
    static constexpr const char* kFunctionId = Traits::kFunctionId;
    TAGTextComparison() : TAGStringPredicate(kFunctionId) {}

protected:
    bool evaluateWithArg0(const std::string& arg0, const std::string& arg1, const TAGParameters&) const override {
        return Traits::compare(arg0, arg1);
    }
};

// A number predicate from the orders it accepts.
template <class Traits> class TAGNumberComparison final : public TAGNumberPredicate {
public:
    static constexpr const char* kFunctionId = Traits::kFunctionId;
    TAGNumberComparison() : TAGNumberPredicate(kFunctionId) {}

protected:
    bool acceptsOrder(int order) const override { return Traits::accepts(order); }
};

struct TAGContainsTraits {
    static constexpr const char* kFunctionId = "_cn";
    static bool compare(std::string_view a, std::string_view b) { return a.find(b) != std::string_view::npos; }
};
struct TAGEndsWithTraits {
    static constexpr const char* kFunctionId = "_ew";
    static bool compare(std::string_view a, std::string_view b) { return a.ends_with(b); }
};
struct TAGEqualsTraits {
    static constexpr const char* kFunctionId = "_eq";
    static bool compare(std::string_view a, std::string_view b) { return a == b; }
};
struct TAGStartsWithTraits {
    static constexpr const char* kFunctionId = "_sw";
    static bool compare(std::string_view a, std::string_view b) { return a.starts_with(b); }
};
struct TAGGreaterEqualsTraits {
    static constexpr const char* kFunctionId = "_ge";
    static bool accepts(int order) { return order >= 0; }
};
struct TAGGreaterThanTraits {
    static constexpr const char* kFunctionId = "_gt";
    static bool accepts(int order) { return order > 0; }
};
struct TAGLessEqualsTraits {
    static constexpr const char* kFunctionId = "_le";
    static bool accepts(int order) { return order <= 0; }
};
struct TAGLessThanTraits {
    static constexpr const char* kFunctionId = "_lt";
    static bool accepts(int order) { return order < 0; }
};

using TAGContains = TAGTextComparison<TAGContainsTraits>;
using TAGEndsWith = TAGTextComparison<TAGEndsWithTraits>;
using TAGEquals = TAGTextComparison<TAGEqualsTraits>;
using TAGStartsWith = TAGTextComparison<TAGStartsWithTraits>;
using TAGGreaterEquals = TAGNumberComparison<TAGGreaterEqualsTraits>;
using TAGGreaterThan = TAGNumberComparison<TAGGreaterThanTraits>;
using TAGLessEquals = TAGNumberComparison<TAGLessEqualsTraits>;
using TAGLessThan = TAGNumberComparison<TAGLessThanTraits>;

// "_re": arg1, a pattern, matches somewhere in arg0; "ignore_case" folds case.
class TAGRegex final : public TAGStringPredicate {
public:
    static constexpr const char* kFunctionId = "_re";
    static constexpr const char* kIgnoreCaseKey = "ignore_case";
    TAGRegex() : TAGStringPredicate(kFunctionId) {}

protected:
    bool evaluateWithArg0(const std::string& arg0, const std::string& arg1,
                          const TAGParameters& parameters) const override;
};
