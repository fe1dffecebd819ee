// A model belongs to the sequence of its first write through the base until
// that sequence hands it over; reads bind nothing. Every entry point aborts
// on a model another thread wrote and still owns, naming its method and the
// writer, whether or not the two calls meet in time. A model handed over, or
// made by the base's factories, is read by any thread and owned by its next
// writer. The writer of each row stays parked until the row ends, so that
// the message can name it.
#include "CLDCore/Serialization/CLDMapModel.h"
#include "platform/foundation/KeyedCoder.h"

#include "support/OtherThread.h"

#include <gtest/gtest.h>

#include <functional>
#include <thread>
#include <vector>

using platform::Value;
using testing_support::ParkedThread;

class SequencedModel : public CLDModel {
public:
    Value text;
    CLD_MODEL_DECLARE(SequencedModel)
};

CLD_MODEL_DEFINE(SequencedModel, CLDModel, [](CLDModelClassBuilder<SequencedModel>& c) {
    c.property("text", &SequencedModel::text, "String");
})

namespace {

std::shared_ptr<SequencedModel> plainModel() {
    auto model = std::make_shared<SequencedModel>();
    model->text = "text";
    return model;
}

struct Call {
    const char* method;
    std::function<void(SequencedModel&)> call;
};

std::vector<Call> readingCalls() {
    return {
        {"valueForKey", [](SequencedModel& m) { (void)m.valueForKey("text"); }},
        {"dictionaryValue", [](SequencedModel& m) { (void)m.dictionaryValue(); }},
        {"copy", [](SequencedModel& m) { (void)m.copy(); }},
        {"description", [](SequencedModel& m) { (void)m.description(); }},
        {"hash", [](SequencedModel& m) { (void)m.hash(); }},
        {"isEqual", [](SequencedModel& m) { (void)m.isEqual(*plainModel()); }},
        {"encodeWithCoder",
         [](SequencedModel& m) { (void)platform::KeyedEncoder::archive(Value(m.shared_from_this())); }},
    };
}

std::vector<Call> writingCalls() {
    return {
        {"setValueForKey", [](SequencedModel& m) { m.setValueForKey("new", "text"); }},
        {"initWithDictionary",
         [](SequencedModel& m) {
             (void)m.initWithDictionary(Value::makeDictionary({{"text", "new"}}), nullptr);
         }},
        {"mergeValueForKey", [](SequencedModel& m) { m.mergeValueForKey("text", plainModel().get()); }},
        {"mergeValuesForKeysFromModel",
         [](SequencedModel& m) { m.mergeValuesForKeysFromModel(plainModel().get()); }},
        {"validate", [](SequencedModel& m) { (void)m.validate(nullptr); }},
    };
}

std::vector<Call> everyCall() {
    auto calls = readingCalls();
    for (auto& call : writingCalls())
        calls.push_back(call);
    return calls;
}

void writeOn(const char* thread, SequencedModel& model, bool handOver) {
    testing_support::callFromThread(thread, [&] {
        model.setValueForKey("written", "text");
        if (handOver)
            model.handOver();
    });
}

} // namespace

#if WT_SEQUENCE_CHECKS

namespace {
std::string ownedByWriter(const char* method) {
    return std::string("CLDMapModel::") + method +
           " called on thread '[^']+' \\(tid [0-9]+, the main thread\\) but CLDMapModel belongs to "
           "thread 'writer' \\(tid [0-9]+\\)";
}
} // namespace

TEST(CLDMapModelDeathTest, EveryEntryPointAbortsOnAModelAnotherThreadStillOwns) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const auto& call : everyCall()) {
        SCOPED_TRACE(call.method);
        auto model = plainModel();
        ParkedThread writer("writer", [&] { model->setValueForKey("written", "text"); });
        EXPECT_DEATH(call.call(*model), ownedByWriter(call.method));
    }
}

TEST(CLDMapModelDeathTest, MergingFromAModelAnotherThreadStillOwnsAbortsAtItsRead) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto source = plainModel();
    ParkedThread writer("writer", [&] { source->setValueForKey("written", "text"); });
    auto target = plainModel();
    EXPECT_DEATH(target->mergeValuesForKeysFromModel(source.get()),
                 "CLDMapModel::valueForKey called on thread '[^']+' \\(tid [0-9]+, the main thread\\) but "
                 "CLDMapModel belongs to thread 'writer' \\(tid [0-9]+\\)");
}

#endif

TEST(CLDMapModel, AHandedOverModelIsReadAnywhereAndOwnedByItsNextWriter) {
    auto model = plainModel();
    writeOn("writer", *model, true);
    for (const auto& call : readingCalls()) { // here and on a thread of its own
        SCOPED_TRACE(call.method);
        call.call(*model);
        std::thread([&] { call.call(*model); }).join();
    }
    for (const auto& call : writingCalls()) { // each writer hands the model on to the next
        SCOPED_TRACE(call.method);
        std::thread([&] {
            call.call(*model);
            model->handOver();
        }).join();
    }
    // The owner's own reads, a write reading its own values, a merge from itself.
    model->setValueForKey("text", "text");
    for (const auto& call : everyCall())
        call.call(*model);
    model->mergeValuesForKeysFromModel(model.get());
    EXPECT_TRUE(model->validate(nullptr));
}

TEST(CLDMapModel, ModelsFromTheFactoriesAreHandedOver) {
    const auto source = plainModel();
    writeOn("source's writer", *source, true);
    const std::vector<std::pair<const char*, std::function<CLDMapModelPtr()>>> factories = {
        {"modelWithDictionary",
         [] {
             return CLDMapModel::modelWithDictionary<SequencedModel>(
                 Value::makeDictionary({{"text", "made"}}));
         }},
        {"copy", [&] { return source->copy(); }},
        {"initWithCoder",
         [&] {
             const auto data = platform::KeyedEncoder::archive(Value(source));
             return data ? platform::KeyedDecoder::unarchive(*data).as<CLDMapModel>() : nullptr;
         }},
    };
    for (const auto& factory : factories) {
        SCOPED_TRACE(factory.first);
        CLDMapModelPtr made;
        testing_support::callFromThread("maker", [&] { made = factory.second(); });
        ASSERT_TRUE(made);
        auto& model = static_cast<SequencedModel&>(*made);
        for (const auto& call : everyCall()) // every call passes here: the maker let the model go
            call.call(model);
    }
}
