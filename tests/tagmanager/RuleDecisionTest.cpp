// A rule's decision table: no predicates, positive and negative predicates
// that hold or not, in both orders, and predicates that read the data layer
// (whose answer is never static). The tags a rule adds run when it passes; the
// selection is static only when every predicate that decided it was.

#include "ResourceBuilder.h"

#include "TagManager/DataLayer/TAGDataLayer.h"
#include "TagManager/Format/TAGResourceUtil.h"
#include "TagManager/Runtime/TAGRuntime.h"

#include "platform/foundation/JSON.h"

#include <gtest/gtest.h>

namespace {

// A predicate by letter: T and F compare constants (static), D and d compare
// the data layer's "x", which holds "yes" (not static).
int32_t predicateFor(ResourceBuilder& builder, char letter) {
    const bool fromDataLayer = letter == 'D' || letter == 'd';
    const int32_t left = fromDataLayer ? builder.macroReference("x") : builder.string("yes");
    const int32_t right = builder.string(letter == 'T' || letter == 'D' ? "yes" : "no");
    return builder.predicate("_eq", {{"arg0", left}, {"arg1", right}});
}

std::shared_ptr<TAGDataLayer> dataLayerWithX() {
    auto dataLayer = TAGDataLayer::create();
    dataLayer->push(platform::JSON::read(std::string_view(R"({"x": "yes"})")));
    return dataLayer;
}

struct Rule {
    std::string positive, negative;
};

TAGSetAndStatic selected(const std::vector<Rule>& rules) {
    ResourceBuilder builder;
    builder.macro("x", "_v", {{"name", builder.string("x")}});
    const int32_t tag = builder.tag("_dlw", {});
    for (const Rule& rule : rules) {
        std::vector<int32_t> positive, negative;
        for (char letter : rule.positive) positive.push_back(predicateFor(builder, letter));
        for (char letter : rule.negative) negative.push_back(predicateFor(builder, letter));
        builder.rule(positive, negative, tag);
    }
    const TAGExpandedResourcePtr resource = TAGResourceUtil::expandResource(builder.resource());
    EXPECT_TRUE(resource);
    if (!resource) return {};
    auto runtime = TAGRuntime::create(resource, dataLayerWithX(), nullptr, nullptr);
    return runtime->calculateTagsToRunForRules(resource->rules());
}

TEST(RuleDecisionTest, ARulePassesWhenNoNegativeHoldsAndEveryPositiveDoes) {
    struct Case {
        const char* positive;
        const char* negative;
        bool passes;
        bool isStatic;
    };
    const Case cases[] = {
        {"", "", true, true},
        {"T", "", true, true},
        {"F", "", false, true},
        {"TT", "", true, true},
        {"TF", "", false, true},
        {"FT", "", false, true},
        {"", "T", false, true},
        {"", "F", true, true},
        {"", "FF", true, true},
        {"", "FT", false, true},
        {"T", "T", false, true},
        {"F", "F", false, true},
        // A constant that decides makes the answer static whatever was read before it.
        {"D", "", true, false},
        {"d", "", false, false},
        {"DF", "", false, true},
        {"D", "d", true, false},
        {"T", "D", false, false},
        {"Dd", "", false, false},
        {"dT", "", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("positive '") + c.positive + "', negative '" + c.negative + "'");
        const TAGSetAndStatic result = selected({{c.positive, c.negative}});
        EXPECT_EQ(result.object.size(), c.passes ? 1u : 0u);
        EXPECT_EQ(result.isStatic, c.isStatic);
    }
}

TEST(RuleDecisionTest, ATagAddedByManyRulesRunsOnceAndTheSelectionIsStaticOnlyWhenEveryRuleIs) {
    struct Case {
        std::vector<Rule> rules;
        size_t tags;
        bool isStatic;
    };
    const Case cases[] = {
        {{}, 0, true},
        {{{"T", ""}, {"T", ""}}, 1, true},
        {{{"T", ""}, {"F", ""}}, 1, true},
        {{{"F", ""}, {"F", ""}}, 0, true},
        {{{"T", ""}, {"d", ""}}, 1, false},
        {{{"D", ""}, {"F", ""}}, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rules.size());
        const TAGSetAndStatic result = selected(c.rules);
        EXPECT_EQ(result.object.size(), c.tags);
        EXPECT_EQ(result.isStatic, c.isStatic);
    }
}

} // namespace
