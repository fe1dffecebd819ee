// The function base, custom functions and the nine predicates.

#include "RecordingLogger.h"
#include "TagManager/Runtime/TAGCustomFunctionCall.h"
#include "TagManager/Runtime/TAGPredicates.h"
#include "ValueBuilders.h"
#include "platform/foundation/Exception.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

using platform::Value;

// Evaluates a predicate and returns its truth value. The type check is non-fatal because gtest's
// ASSERT macros cannot be used in a function that returns a value, so boolean() is read even after
// a mismatch.
bool holds(const TAGFunctionCallImplementation& predicate, const TAGParameters& parameters) {
    auto answer = predicate.evaluate(parameters);
    EXPECT_EQ(answer->type(), tagp::TAGPValue::Boolean);
    return answer->boolean();
}

TEST(FunctionBaseTest, RequiredKeys) {
    TAGEquals equals;
    // The extra "function" key does no harm; the first set is refused for lacking arg1.
    EXPECT_FALSE(equals.hasRequiredKeys({"arg0", "function"}));
    EXPECT_TRUE(equals.hasRequiredKeys({"arg0", "arg1", "function"}));
    // A null evaluator is enough here, since the custom call is asked about its keys and
    // cacheability but is not evaluated.
    TAGCustomFunctionCall custom(nullptr);
    EXPECT_TRUE(custom.hasRequiredKeys({"function_call_macro_name"}));
    EXPECT_EQ(equals.instanceFunctionId(), "_eq");
    EXPECT_TRUE(equals.isCacheable());
    EXPECT_FALSE(custom.isCacheable());
}

// Plays the application. The macro name picks the outcome: "throws" raises, "nothing" returns an
// empty Value, and other names get the text "answer".
class RecordingEvaluator : public TAGCustomEvaluator {
public:
    Value evaluate(const std::string& name, const Value& parameters) override {
        // Recorded before the outcome is chosen, so a call that ends in an exception is counted
        // too.
        calls.push_back({name, parameters});
        if (name == "throws") platform::Exception::raise("AppException", "app failed");
        if (name == "nothing") return {};
        return Value("answer");
    }
    std::vector<std::pair<std::string, Value>> calls;
};

TEST(FunctionBaseTest, CustomFunctionsReachTheApplication) {
    LogRecording log;
    auto evaluator = std::make_shared<RecordingEvaluator>();
    TAGCustomFunctionCall custom(evaluator);

    auto answer = custom.evaluate({{"function_call_macro_name", stringValue("h")}});
    EXPECT_EQ(answer->string(), "answer");
    ASSERT_EQ(evaluator->calls.size(), 1u);
    // Without additional_params the application receives an empty dictionary, not an empty Value.
    EXPECT_EQ(evaluator->calls[0].second, Value::makeDictionary());

    custom.evaluate({{"function_call_macro_name", stringValue("h")},
                     {"additional_params", mapValue({{integerValue(5), stringValue("five")}})}});
    // The integer key 5 reaches the application as the text "5": the map's keys are turned into
    // strings on the way.
    EXPECT_EQ(evaluator->calls[1].second, Value::makeDictionary({{Value("5"), Value("five")}}));

    // A list where a map is expected gives the default value and a warning. The application is not
    // reached, which is why the call count below is still 2.
    EXPECT_TRUE(TAGTypes::isDefaultValue(custom.evaluate(
        {{"function_call_macro_name", stringValue("h")}, {"additional_params", listValue({stringValue("x")})}})));
    EXPECT_TRUE(log->contains("warning: FunctionCallMacro: expected additional_params to be a map."));
    EXPECT_EQ(evaluator->calls.size(), 2u);

    // The application's exception stops at the custom call: it is logged with its name and reason,
    // and the caller sees the default value instead.
    EXPECT_TRUE(TAGTypes::isDefaultValue(custom.evaluate({{"function_call_macro_name", stringValue("throws")}})));
    EXPECT_TRUE(log->contains("warning: Custom macro/tag throws threw exception AppException: app failed"));
    // An empty Value from the application also becomes the default value, so the caller still gets
    // a value it can use.
    EXPECT_TRUE(TAGTypes::isDefaultValue(custom.evaluate({{"function_call_macro_name", stringValue("nothing")}})));
}

// Runs one row per comparison rule. The rows show that operands are compared as text by the text
// predicates, so integer 5 equals "5", and as numbers by the ordering ones, so "10" is greater
// than "9" although it sorts before it as text.
TEST(PredicateTest, ComparisonTable) {
    // One regex object serves its rows in turn. "^h" against "Hello" must give false, then true
    // with ignore_case, then false again, so a case-folding choice kept from one evaluation to the
    // next would show up.
    auto regex = std::make_shared<TAGRegex>();
    struct Case {
        const char* name;
        std::shared_ptr<TAGPredicate> predicate;
        TAGPValuePtr arg0, arg1;
        bool expected;
        // Further parameters beside arg0 and arg1. The empty default lets rows without any leave
        // the field out.
        TAGParameters extra = {};
    } cases[] = {
        {"eq integer and text", std::make_shared<TAGEquals>(), integerValue(5), stringValue("5"), true},
        {"eq is case-sensitive", std::make_shared<TAGEquals>(), booleanValue(true), stringValue("TRUE"), false},
        {"eq empty texts", std::make_shared<TAGEquals>(), stringValue(""), stringValue(""), true},
        {"cn empty", std::make_shared<TAGContains>(), stringValue(""), stringValue(""), true},
        {"cn", std::make_shared<TAGContains>(), stringValue("hello"), stringValue("ell"), true},
        {"cn missing", std::make_shared<TAGContains>(), stringValue("hello"), stringValue("Ell"), false},
        {"sw", std::make_shared<TAGStartsWith>(), stringValue("hello"), stringValue("he"), true},
        {"sw empty", std::make_shared<TAGStartsWith>(), stringValue(""), stringValue(""), true},
        {"ew", std::make_shared<TAGEndsWith>(), stringValue("hello"), stringValue("lo"), true},
        {"ew longer", std::make_shared<TAGEndsWith>(), stringValue("lo"), stringValue("hello"), false},
        {"list text", std::make_shared<TAGEquals>(), listValue({stringValue("a"), stringValue("b")}),
         stringValue("[a, b]"), true},
        {"no text form", std::make_shared<TAGEquals>(), TAGTypes::macroReferenceToValue("m"), stringValue(""), false},
        {"re anchored", regex, stringValue("Hello"), stringValue("^h"), false},
        {"re folded", regex, stringValue("Hello"), stringValue("^h"), true, {{"ignore_case", booleanValue(true)}}},
        {"re not a boolean", regex, stringValue("Hello"), stringValue("^h"), false, {{"ignore_case", stringValue("yes")}}},
        {"re unanchored", regex, stringValue("Hello"), stringValue("ell"), true},
        {"re empty pattern", regex, stringValue("Hello"), stringValue(""), true},
        {"re bad pattern", regex, stringValue("Hello"), stringValue("("), false},
        {"gt numbers not texts", std::make_shared<TAGGreaterThan>(), stringValue("10"), stringValue("9"), true},
        {"ge fraction and integer", std::make_shared<TAGGreaterEquals>(), stringValue("2.0"), integerValue(2), true},
        {"le equal", std::make_shared<TAGLessEquals>(), integerValue(2), integerValue(2), true},
        {"lt equal", std::make_shared<TAGLessThan>(), integerValue(2), integerValue(2), false},
        {"gt equal", std::make_shared<TAGGreaterThan>(), integerValue(2), integerValue(2), false},
        {"lt large integers", std::make_shared<TAGLessThan>(), stringValue("9007199254740993"),
         integerValue(9007199254740994), true},
        {"lt text", std::make_shared<TAGLessThan>(), stringValue("abc"), integerValue(2), false},
        {"lt boolean", std::make_shared<TAGLessThan>(), booleanValue(false), integerValue(2), false},
        {"default value under another key", std::make_shared<TAGEquals>(), stringValue("a"), stringValue("a"), false,
         {{"other", TAGTypes::defaultValue()}}},
        {"default value as arg0", std::make_shared<TAGEquals>(), TAGTypes::defaultValue(), stringValue(""), false},
    };
    // Installed around the whole loop, because the conversion error checked at the end is logged
    // by just one of the rows, "lt text".
    LogRecording log;
    for (const auto& c : cases) {
        // The extras are copied first and the two arguments written over them, so a row cannot
        // replace arg0 or arg1 through its extras.
        TAGParameters parameters = c.extra;
        parameters["arg0"] = c.arg0;
        parameters["arg1"] = c.arg1;
        // The row's name is attached to the failure, as the line number is the same for each row.
        EXPECT_EQ(holds(*c.predicate, parameters), c.expected) << c.name;
    }
    // Text that is no number makes the ordering predicate false and leaves an error in the log; it
    // does not throw.
    EXPECT_TRUE(log->contains("error: Failed to convert abc to a number."));
}

// A missing argument, or no parameters at all, still yields a Boolean, which holds() checks, and
// that Boolean is false.
TEST(PredicateTest, MissingArgumentIsFalse) {
    EXPECT_FALSE(holds(TAGEquals(), {{"arg0", stringValue("a")}}));
    EXPECT_FALSE(holds(TAGGreaterThan(), {}));
}

// Pins the id each predicate reports, which is a short code such as "_cn" and not its class name.
TEST(PredicateTest, FunctionIdsOfTheFamily) {
    std::vector<std::pair<std::shared_ptr<TAGPredicate>, const char*>> family{
        {std::make_shared<TAGContains>(), "_cn"},      {std::make_shared<TAGEndsWith>(), "_ew"},
        {std::make_shared<TAGEquals>(), "_eq"},        {std::make_shared<TAGStartsWith>(), "_sw"},
        {std::make_shared<TAGRegex>(), "_re"},         {std::make_shared<TAGGreaterEquals>(), "_ge"},
        {std::make_shared<TAGGreaterThan>(), "_gt"},   {std::make_shared<TAGLessEquals>(), "_le"},
        {std::make_shared<TAGLessThan>(), "_lt"},
    };
    for (const auto& [predicate, id] : family) {
        EXPECT_EQ(predicate->instanceFunctionId(), id);
        // The sets are compared whole, so a predicate that asked for an additional key would fail
        // as well as one that asked for fewer.
        EXPECT_EQ(predicate->requiredKeys(), (std::set<std::string>{"arg0", "arg1"}));
        EXPECT_TRUE(predicate->isCacheable());
    }
}

} // namespace
