/*
 * Stores the six call lists of a rule and renders them as text. The builder gathers calls list by
 * list and moves them into a const rule, after which the lists themselves no longer change, though
 * the calls they point to still can.
 */
#include "TagManager/Format/TAGExpandedRule.h"

TAGExpandedRule::TAGExpandedRule(TAGFunctionCallList positivePredicates, TAGFunctionCallList negativePredicates,
                                 TAGFunctionCallList addTags, TAGFunctionCallList removeTags,
                                 TAGFunctionCallList addMacros, TAGFunctionCallList removeMacros)
    : positivePredicates_(std::move(positivePredicates)), negativePredicates_(std::move(negativePredicates)),
      addTags_(std::move(addTags)), removeTags_(std::move(removeTags)), addMacros_(std::move(addMacros)),
      removeMacros_(std::move(removeMacros)) {}

std::string TAGExpandedRule::description() const {
    auto list = [](const TAGFunctionCallList& calls) {
        std::string out = "(";
        // Each pointer is dereferenced unchecked, so a rule must hold no null calls. An empty list
        // prints as "()".
        for (size_t i = 0; i < calls.size(); ++i) out += (i ? ", " : "") + calls[i]->description();
        return out + ")";
    };
    return "Positive predicates: " + list(positivePredicates_) + "  Negative predicates: " +
           list(negativePredicates_) + "  Add tags: " + list(addTags_) + "  Remove tags: " + list(removeTags_) +
           "  Add macros: " + list(addMacros_) + "  Remove macros: " + list(removeMacros_);
}

TAGExpandedRulePtr TAGExpandedRuleBuilder::build() {
    // The arguments follow the constructor's order; all six share one type, so the compiler would
    // not notice a swap.
    return std::make_shared<const TAGExpandedRule>(std::move(positivePredicates_), std::move(negativePredicates_),
                                                   std::move(addTags_), std::move(removeTags_),
                                                   std::move(addMacros_), std::move(removeMacros_));
}
