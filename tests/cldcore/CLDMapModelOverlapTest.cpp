// A model may move between threads and be read by several at once; a write
// overlapping any other use of it aborts at the entry point where the second
// thread comes in. A thread named "holder" is kept inside the model (in a
// validation while writing, in a computed property while reading) on a gate,
// so each overlap is set by the test, not by timing.
#include "CLDCore/Serialization/CLDMapModel.h"
#include "platform/foundation/KeyedCoder.h"

#include <gtest/gtest.h>

#include <functional>
#include <latch>
#include <pthread.h>
#include <thread>

using platform::Value;

namespace {

// Set on the holder's thread only: the hooks below wait there, and pass
// straight through on every other thread.
struct Gate {
    std::latch entered{1};
    std::latch released{1};
};
thread_local Gate* heldHere = nullptr;

void holdIfHolder() {
    if (Gate* gate = heldHere) {
        heldHere = nullptr; // once: a nested call of the holder passes
        gate->entered.count_down();
        gate->released.wait();
    }
}

} // namespace

class GatedModel : public CLDModel {
public:
    Value text;
    CLD_MODEL_DECLARE(GatedModel)
};

CLD_MODEL_DEFINE(GatedModel, CLDModel, [](CLDModelClassBuilder<GatedModel>& c) {
    c.property("text", &GatedModel::text, "String");
    c.computed("held", [](const GatedModel& model) {
        holdIfHolder();
        return model.text;
    });
    c.hooks().validators["text"] = [](CLDMapModel&, Value&, platform::ErrorPtr*) {
        holdIfHolder();
        return true;
    };
})

namespace {

enum class Use { Read, Write };

// The thread "holder" inside `model`, reading or writing, until this goes.
class Holder {
public:
    Holder(const std::shared_ptr<GatedModel>& model, Use how)
        : thread_([this, model, how] {
              pthread_setname_np(pthread_self(), "holder");
              heldHere = &gate_;
              if (how == Use::Read)
                  (void)model->valueForKey("held");
              else
                  (void)model->initWithDictionary(Value::makeDictionary({{"text", "held"}}), nullptr);
          }) {
        gate_.entered.wait();
    }
    ~Holder() {
        gate_.released.count_down();
        thread_.join();
    }

private:
    Gate gate_;
    std::thread thread_;
};

std::shared_ptr<GatedModel> gatedModel() {
    auto model = std::make_shared<GatedModel>();
    model->text = "text";
    return model;
}

struct Call {
    const char* method;
    std::function<void(GatedModel&)> call;
};

std::vector<Call> readingCalls() {
    return {
        {"valueForKey", [](GatedModel& m) { (void)m.valueForKey("text"); }},
        {"dictionaryValue", [](GatedModel& m) { (void)m.dictionaryValue(); }},
        {"copy", [](GatedModel& m) { (void)m.copy(); }},
        {"description", [](GatedModel& m) { (void)m.description(); }},
        {"hash", [](GatedModel& m) { (void)m.hash(); }},
        {"isEqual", [](GatedModel& m) { (void)m.isEqual(*gatedModel()); }},
        {"encodeWithCoder",
         [](GatedModel& m) { (void)platform::KeyedEncoder::archive(Value(m.shared_from_this())); }},
    };
}

std::vector<Call> writingCalls() {
    return {
        {"setValueForKey", [](GatedModel& m) { m.setValueForKey("new", "text"); }},
        {"initWithDictionary",
         [](GatedModel& m) {
             (void)m.initWithDictionary(Value::makeDictionary({{"text", "new"}}), nullptr);
         }},
        {"mergeValueForKey", [](GatedModel& m) { m.mergeValueForKey("text", gatedModel().get()); }},
        {"mergeValuesForKeysFromModel",
         [](GatedModel& m) { m.mergeValuesForKeysFromModel(gatedModel().get()); }},
        {"validate", [](GatedModel& m) { (void)m.validate(nullptr); }},
    };
}

} // namespace

#if WT_SEQUENCE_CHECKS

namespace {
std::string overlapMessage(const char* method) {
    return std::string("CLDMapModel::") + method +
           " called on thread '[^']+' \\(tid [0-9]+, the main thread\\) but CLDMapModel is in use on "
           "thread 'holder' \\(tid [0-9]+\\)";
}
} // namespace

// Each call, made while another thread holds the model in the given use,
// aborts naming its method.
template <typename Calls>
void expectEachAbortsBeside(const Calls& calls, Use held) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const auto& call : calls) {
        SCOPED_TRACE(call.method);
        auto model = gatedModel();
        Holder holder(model, held);
        EXPECT_DEATH(call.call(*model), overlapMessage(call.method));
    }
}

TEST(CLDMapModelDeathTest, EveryEntryPointAbortsWhenItMeetsAnotherThreadsWrite) {
    auto calls = readingCalls();
    for (auto& call : writingCalls())
        calls.push_back(call);
    expectEachAbortsBeside(calls, Use::Write);
}

TEST(CLDMapModelDeathTest, EveryWriteAbortsWhenItMeetsAnotherThreadsRead) {
    expectEachAbortsBeside(writingCalls(), Use::Read);
}

TEST(CLDMapModelDeathTest, MergingFromAModelBeingWrittenAbortsAtItsRead) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto source = gatedModel();
    Holder holder(source, Use::Write);
    auto target = gatedModel();
    EXPECT_DEATH(target->mergeValuesForKeysFromModel(source.get()),
                 "CLDMapModel::valueForKey called on thread '[^']+' \\(tid [0-9]+, the main thread\\) but "
                 "CLDMapModel is in use on thread 'holder' \\(tid [0-9]+\\)");
}

#endif

TEST(CLDMapModel, ReadsOverlapAndUsesThatFollowEachOtherOnAnyThreadPass) {
    auto model = gatedModel();
    {
        Holder holder(model, Use::Read);
        for (const auto& call : readingCalls()) {
            SCOPED_TRACE(call.method);
            call.call(*model);
        }
    }
    for (const auto& call : writingCalls()) { // one after another, each on a thread of its own
        SCOPED_TRACE(call.method);
        std::thread([&] { call.call(*model); }).join();
    }
    // A write reading and setting its own values, and a merge from itself.
    EXPECT_TRUE(model->validate(nullptr));
    model->mergeValuesForKeysFromModel(model.get());
    EXPECT_EQ(model->text, Value("text"));
}
