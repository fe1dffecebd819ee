#pragma once
// One rule of a container as six lists of expanded calls, in container order.
// Rules are compared by identity: two rules with equal contents are
// different keys for the runtime, and copying a rule pointer is its copy.

#include "TagManager/Format/TAGExpandedFunctionCall.h"

#include <memory>
#include <string>
#include <vector>

using TAGFunctionCallList = std::vector<TAGExpandedFunctionCallPtr>;

class TAGExpandedRule {
public:
    TAGExpandedRule(TAGFunctionCallList positivePredicates, TAGFunctionCallList negativePredicates,
                    TAGFunctionCallList addTags, TAGFunctionCallList removeTags, TAGFunctionCallList addMacros,
                    TAGFunctionCallList removeMacros);

    const TAGFunctionCallList& positivePredicates() const { return positivePredicates_; }
    const TAGFunctionCallList& negativePredicates() const { return negativePredicates_; }
    const TAGFunctionCallList& addTags() const { return addTags_; }
    const TAGFunctionCallList& removeTags() const { return removeTags_; }
    const TAGFunctionCallList& addMacros() const { return addMacros_; }
    const TAGFunctionCallList& removeMacros() const { return removeMacros_; }
    std::string description() const;

private:
    TAGFunctionCallList positivePredicates_, negativePredicates_, addTags_, removeTags_, addMacros_, removeMacros_;
};

using TAGExpandedRulePtr = std::shared_ptr<const TAGExpandedRule>;

class TAGExpandedRuleBuilder {
public:
    void addPositivePredicate(TAGExpandedFunctionCallPtr call) { positivePredicates_.push_back(std::move(call)); }
    void addNegativePredicate(TAGExpandedFunctionCallPtr call) { negativePredicates_.push_back(std::move(call)); }
    void addAddTag(TAGExpandedFunctionCallPtr call) { addTags_.push_back(std::move(call)); }
    void addRemoveTag(TAGExpandedFunctionCallPtr call) { removeTags_.push_back(std::move(call)); }
    void addAddMacro(TAGExpandedFunctionCallPtr call) { addMacros_.push_back(std::move(call)); }
    void addRemoveMacro(TAGExpandedFunctionCallPtr call) { removeMacros_.push_back(std::move(call)); }
    // Hands the lists over; a builder serves one rule.
    TAGExpandedRulePtr build();

private:
    TAGFunctionCallList positivePredicates_, negativePredicates_, addTags_, removeTags_, addMacros_, removeMacros_;
};
