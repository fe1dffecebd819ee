// What a hostile container can make the rule runtime do: macro chains as deep
// as the file allows, values that double at every level, more references than
// any real container has, and predicates too slow for the pushing thread. Each
// fails the one evaluation it ends, with an error line, and the runtime keeps
// answering. Time is the test's own clock, moved by the container's code,
// except where what the standard clock counts is itself the question.

#include "RecordingLogger.h"
#include "ResourceBuilder.h"

#include "TagManager/Delivery/TAGDispatcher.h"
#include "TagManager/Format/TAGResourceUtil.h"
#include "TagManager/Format/TAGTypes.h"
#include "TagManager/Runtime/TAGCustomFunctionCall.h"
#include "TagManager/Runtime/TAGRuntime.h"
#include "TagManager/Runtime/TAGTrackingTags.h"
#include "TagManager/Util/TAGRegularExpression.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <thread>

namespace {

using platform::Value;

std::shared_ptr<TAGRuntime> runtimeFor(const tagp::TAGPResource& resource,
                                       std::shared_ptr<TAGCustomEvaluator> macros = nullptr,
                                       std::shared_ptr<TAGHitSender> hits = nullptr) {
    return TAGRuntime::create(TAGResourceUtil::expandResource(resource), nullptr, std::move(macros), nullptr,
                              std::move(hits));
}

std::string text(const TAGPValueAndStatic& result) {
    return TAGRuntime::isFailure(result) ? "<failed>" : TAGTypes::valueToString(result.object).value_or("<none>");
}

bool loggedStarting(const RecordingLogger& log, const std::string& start) {
    auto lines = log.lines();
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) { return line.rfind(start, 0) == 0; });
}

TEST(EvaluationBoundsTest, AMacroChainFailsPastTheDepthLimitAndTheRuntimeGoesOn) {
    const std::string tooDeep = "error: Macro references nested deeper than 100 levels.";
    struct Case {
        size_t references;
        const char* value;
    };
    // 10,000 levels overflowed the stack before there was a limit.
    const Case cases[] = {{99, "end"}, {100, "end"}, {101, "<failed>"}, {10'000, "<failed>"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.references);
        LogRecording log;
        auto runtime = runtimeFor(macroChain(c.references));
        EXPECT_EQ(text(runtime->evaluateMacroReference("m0")), c.value);
        EXPECT_EQ(loggedStarting(*log, tooDeep), std::string(c.value) == "<failed>");
        // A macro near the end of the chain is within the limit on its own.
        EXPECT_EQ(text(runtime->evaluateMacroReference(numbered("m", c.references - 5))), "end");
    }
}

TEST(EvaluationBoundsTest, AValueThatDoublesAtEveryLevelFailsWithinItsBounds) {
    LogRecording log;
    // Twenty levels of a 100-byte leaf would be a 100 MB string.
    auto runtime = runtimeFor(doublingChain(20, std::string(100, 'x')));
    EXPECT_EQ(text(runtime->evaluateMacroReference("m0")), "<failed>");
    EXPECT_TRUE(loggedStarting(*log, "error: Macro evaluation stopped"));
    // Ten levels are 100 KB: well within.
    EXPECT_EQ(text(runtime->evaluateMacroReference("m10")).size(), size_t(100) << 10);
}

TEST(EvaluationBoundsTest, BytesAndStepsAreBoundedAtTheirLimits) {
    // "outer" is a template holding "big", a string whose value encodes in exactly `encoded` bytes.
    auto bigOf = [](size_t encoded) {
        tagp::TAGPValue probe;
        probe.set_type(tagp::TAGPValue::String);
        probe.set_string(std::string(encoded, 'b'));
        const size_t overhead = probe.ByteSizeLong() - encoded;
        ResourceBuilder builder;
        builder.macro("big", "_c", {{"value", builder.string(std::string(encoded - overhead, 'b'))}});
        builder.macro("outer", "_c", {{"value", builder.templateOf({builder.macroReference("big")})}});
        return builder.resource();
    };
    // "wide" is a template of `references` references to one constant: one
    // step for the template, one for each reference.
    auto wideOf = [](size_t references) {
        ResourceBuilder builder;
        builder.macro("c", "_c", {{"value", builder.string("c")}});
        builder.macro("outer", "_c",
                      {{"value", builder.templateOf(std::vector<int32_t>(references, builder.macroReference("c")))}});
        return builder.resource();
    };
    struct Case {
        const char* what;
        tagp::TAGPResource resource;
        bool fails;
    };
    const Case cases[] = {
        {"bytes under", bigOf(TAGEvaluation::kMaximumBytes - 1), false},
        {"bytes at", bigOf(TAGEvaluation::kMaximumBytes), false},
        {"bytes over", bigOf(TAGEvaluation::kMaximumBytes + 1), true},
        {"steps at", wideOf(TAGEvaluation::kMaximumSteps - 1), false},
        {"steps over", wideOf(TAGEvaluation::kMaximumSteps), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LogRecording log;
        auto runtime = runtimeFor(c.resource);
        EXPECT_EQ(TAGRuntime::isFailure(runtime->evaluateMacroReference("outer")), c.fails);
        EXPECT_EQ(loggedStarting(*log, "error: Macro evaluation stopped"), c.fails);
    }
}

// The test's clock: it moves only when the container's own code runs.
struct StepClock {
    std::mutex lock;
    int64_t now = 0;
    int64_t read() {
        std::lock_guard guard(lock);
        return now;
    }
    void advance(int64_t nanos) {
        std::lock_guard guard(lock);
        now += nanos;
    }
};

// "_func" macros: each call costs `cost` on the clock and answers "yes".
class SlowMacro : public TAGCustomEvaluator {
public:
    SlowMacro(std::shared_ptr<StepClock> clock, int64_t cost) : clock_(std::move(clock)), cost_(cost) {}
    Value evaluate(const std::string&, const Value&) override {
        clock_->advance(cost_);
        return Value("yes");
    }

private:
    std::shared_ptr<StepClock> clock_;
    const int64_t cost_;
};

class RecordingHits : public TAGHitSender {
public:
    void sendHitToUrl(const std::string& url) override { urls.push_back(url); }
    std::shared_ptr<TAGLogger> logger() const override { return nullptr; }
    void setLogger(const std::shared_ptr<TAGLogger>&) override {}
    std::vector<std::string> urls;
};

TEST(EvaluationBoundsTest, OnePushSpendsOneTimeBudgetAndNothingRunsAfterIt) {
    // Forty rules, each deciding on the slow macro (100 ms a call) and firing
    // its own pixel; the last one only has a negative predicate. Rule 2's
    // predicate ends past the 250 ms budget: no later predicate is evaluated,
    // no rule passes unchecked, and the push fires nothing more.
    constexpr int64_t kMillisecond = 1'000'000;
    ResourceBuilder builder;
    const int32_t slow = builder.macroReference("slow");
    builder.macro("slow", "_func", {{"function_call_macro_name", builder.string("slow")}});
    const int32_t matches = builder.predicate("_eq", {{"arg0", slow}, {"arg1", builder.string("yes")}});
    const int32_t differs = builder.predicate("_eq", {{"arg0", slow}, {"arg1", builder.string("no")}});
    for (size_t i = 0; i < 40; ++i) {
        const int32_t pixel = builder.tag("_img", {{"url", builder.string(numbered("http://h.test/r", i))}});
        if (i < 39) builder.rule({matches}, {}, pixel);
        else builder.rule({}, {differs}, pixel);
    }
    auto clock = std::make_shared<StepClock>();
    auto hits = std::make_shared<RecordingHits>();
    auto runtime = runtimeFor(builder.resource(), std::make_shared<SlowMacro>(clock, 100 * kMillisecond), hits);
    runtime->setEvaluationBudget({[clock] { return clock->read(); }, 250 * kMillisecond});

    LogRecording log;
    runtime->evaluateTags("go");
    EXPECT_TRUE(hits->urls.empty());
    EXPECT_EQ(clock->read(), 300 * kMillisecond); // three predicates of forty
    EXPECT_EQ(log->lines(), std::vector<std::string>{"error: Evaluation ran past its budget of 250 ms; the rules "
                                                     "not yet decided do not pass and the tags not yet run are "
                                                     "dropped."});

    // The next push has a budget of its own: three predicates again.
    runtime->evaluateTags("again");
    EXPECT_EQ(clock->read(), 600 * kMillisecond);
    EXPECT_TRUE(hits->urls.empty());
}

TEST(EvaluationBoundsTest, TagsNotYetRunWhenTheBudgetIsSpentAreDropped) {
    // Three rules without predicates fire three pixels whose URLs each cost
    // 200 ms: the third would start past the 250 ms budget.
    constexpr int64_t kMillisecond = 1'000'000;
    ResourceBuilder builder;
    builder.macro("slow", "_func", {{"function_call_macro_name", builder.string("slow")}});
    for (size_t i = 0; i < 3; ++i) {
        const int32_t url = builder.templateOf({builder.string(numbered("http://h.test/t", i) + "?"),
                                                builder.macroReference("slow")});
        builder.rule({}, {}, builder.tag("_img", {{"url", url}}));
    }
    auto clock = std::make_shared<StepClock>();
    auto hits = std::make_shared<RecordingHits>();
    auto runtime = runtimeFor(builder.resource(), std::make_shared<SlowMacro>(clock, 200 * kMillisecond), hits);
    runtime->setEvaluationBudget({[clock] { return clock->read(); }, 250 * kMillisecond});
    runtime->evaluateTags("go");
    EXPECT_EQ(hits->urls, (std::vector<std::string>{"http://h.test/t0?yes", "http://h.test/t1?yes"}));
    EXPECT_EQ(clock->read(), 400 * kMillisecond);
}

// The standard budget counts the work done on the thread that evaluates, not
// the time that thread waits: a thread the scheduler holds up on a busy
// machine, or one whose tag handler waits for another thread, has cost the
// container nothing, and dropping the tags after the wait would lose hits for
// no fault of the container's. Here the handler spends more than the whole
// budget, on the budget's own clock, either itself or on a thread it waits
// for; the pixel after it is dropped only in the first case.
TEST(EvaluationBoundsTest, TheStandardBudgetCountsTheWorkOfTheEvaluatingThreadNotItsWaits) {
    TAGEvaluationBudget budget = TAGEvaluationBudget::standard();
    budget.nanos = 50'000'000;
    struct Handler : TAGCustomEvaluator {
        Handler(TAGEvaluationBudget budget, bool waits) : budget(std::move(budget)), waits(waits) {}
        Value evaluate(const std::string&, const Value&) override {
            auto spendTheBudget = [this] {
                const int64_t start = budget.clock();
                while (budget.clock() - start <= budget.nanos) {
                }
            };
            if (waits) std::thread(spendTheBudget).join();
            else spendTheBudget();
            return Value();
        }
        const TAGEvaluationBudget budget;
        const bool waits;
    };
    ResourceBuilder builder;
    builder.rule({}, {}, builder.tag("_func", {{"function_call_macro_name", builder.string("handler")}}));
    builder.rule({}, {}, builder.tag("_img", {{"url", builder.string("http://h.test/after")}}));
    for (const bool waits : {false, true}) {
        SCOPED_TRACE(waits ? "waits" : "works");
        LogRecording log;
        auto hits = std::make_shared<RecordingHits>();
        auto runtime = TAGRuntime::create(TAGResourceUtil::expandResource(builder.resource()), nullptr, nullptr,
                                          std::make_shared<Handler>(budget, waits), hits);
        runtime->setEvaluationBudget(budget);
        runtime->evaluateTags("go");
        EXPECT_EQ(hits->urls.size(), waits ? 1u : 0u);
        EXPECT_EQ(loggedStarting(*log, "error: Evaluation ran past its budget"), !waits);
    }
}

TEST(EvaluationBoundsTest, AMacroWhoseRulesRanPastTheBudgetFailsRatherThanTakeItsDefault) {
    // "chosen" is "right" when its rule passes, "wrong" by default; deciding
    // the rule costs more than the whole budget.
    constexpr int64_t kMillisecond = 1'000'000;
    ResourceBuilder builder;
    builder.macro("slow", "_func", {{"function_call_macro_name", builder.string("slow")}});
    const int32_t matches =
        builder.predicate("_eq", {{"arg0", builder.macroReference("slow")}, {"arg1", builder.string("yes")}});
    const int32_t right = builder.macro(
        "chosen", "_c", {{"value", builder.string("right")}, {"not_default_macro", builder.boolean(true)}});
    builder.macro("chosen", "_c", {{"value", builder.string("wrong")}});
    builder.ruleAddingMacro({matches}, right);
    auto clock = std::make_shared<StepClock>();
    struct Case {
        int64_t cost;
        const char* value;
    };
    for (const Case& c : {Case{100 * kMillisecond, "right"}, Case{300 * kMillisecond, "<failed>"}}) {
        SCOPED_TRACE(c.cost);
        auto runtime = runtimeFor(builder.resource(), std::make_shared<SlowMacro>(clock, c.cost));
        runtime->setEvaluationBudget({[clock] { return clock->read(); }, 250 * kMillisecond});
        EXPECT_EQ(text(runtime->evaluateMacroReference("chosen")), c.value);
    }
}

TEST(EvaluationBoundsTest, ARegularExpressionStopsWhenTheBudgetAroundItIsSpent) {
    // Slow (hundreds of thousands of steps of backtracking) but within the
    // per-match limit: it matches, unless the budget around it is spent.
    const std::string text = std::string(16, 'x') + "zxxy";
    auto pattern = TAGRegularExpression::compile("(x+x+)+y", false);
    ASSERT_TRUE(pattern);
    EXPECT_TRUE(pattern->firstMatch(text).has_value());
    int asked = 0;
    {
        TAGRegularExpression::InterruptScope spent([&] { return ++asked > 0; });
        EXPECT_FALSE(pattern->firstMatch(text).has_value());
        EXPECT_GE(asked, 1);
    }
    {
        TAGRegularExpression::InterruptScope plenty([] { return false; });
        EXPECT_TRUE(pattern->firstMatch(text).has_value());
    }
    EXPECT_TRUE(pattern->firstMatch(text).has_value());
}

} // namespace
