// Every callback the tag manager hands the application, in one table: each
// starts work on another thread that needs the object the callback belongs to
// and waits for it. A lock of that object held around the call, or a call
// made on a thread that work needs, would leave the wait unanswered. (A
// logger is left out: it must never call into the tag manager at all.)

#include "ResourceBuilder.h"
#include "TagManagerTestSupport.h"

#include "TagManager/Container/TAGContainer.h"
#include "TagManager/Container/TAGContainerOpener.h"
#include "TagManager/Container/TAGManager.h"
#include "TagManager/DataLayer/TAGDataLayer.h"
#include "TagManager/Delivery/TAGDataProvider.h"
#include "TagManager/Delivery/TAGDispatcher.h"
#include "TagManager/Delivery/TAGNetworking.h"
#include "TagManager/Format/TAGResourceUtil.h"
#include "TagManager/Loading/TAGPreviewManager.h"
#include "TagManager/Loading/TAGResourceStorage.h"
#include "TagManager/Runtime/TAGCustomFunctionCall.h"
#include "TagManager/Runtime/TAGRuntime.h"
#include "TagManager/Util/TAGAsyncUtil.h"
#include "platform/foundation/Clock.h"
#include "platform/runloop/DispatchQueue.h"
#include "platform/runloop/RunLoop.h"

#include "resourcewithmetadata.pb.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <thread>

// Named: the suite is compiled as one unit, whose other files have helpers of these names.
namespace callback_reentry {

using platform::Value;

// What every callback of the table does: has another thread do `use` and waits for it.
class Probe {
public:
    // Runs on whichever thread the callback came on and blocks it, as an application might. The
    // call is counted before the wait begins, so settled() stays false while the worker is still
    // busy.
    void from(std::function<void()> use) {
        ++heard_;
        // Shared with the worker, which may finish after the wait has given up and must still find
        // a live promise to set.
        auto done = std::make_shared<std::promise<void>>();
        std::future<void> finished = done->get_future();
        // Detached and bounded only so that a row that deadlocks fails instead of hanging the suite.
        std::thread([use = std::move(use), done] {
            // The promise is set only after the work has returned, so a finished probe means that
            // every call in it got through.
            use();
            done->set_value();
        }).detach();
        // A timeout counts as given up, not finished, which leaves finished below heard and fails
        // the row. The 30 seconds end before the 60 of runUntil, so a stuck probe settles while
        // the row is still waiting for it.
        if (finished.wait_for(std::chrono::seconds(30)) == std::future_status::ready) ++finished_;
        else ++gaveUp_;
    }
    int heard() const { return heard_; }
    int finished() const { return finished_; }
    // Heard, and every wait it started has ended one way or the other.
    bool settled() const { return heard_ > 0 && finished_ + gaveUp_ == heard_; }

private:
    // Atomic because callbacks may count on other threads while the test thread reads.
    std::atomic<int> heard_ = 0, finished_ = 0, gaveUp_ = 0;
};

// Turns the main run loop while waiting, so callbacks delivered on the main queue can arrive; a
// plain sleep on this thread would hold them up. Rows may ignore the result, since the probe's
// counts show a timeout as well.
bool runUntil(const std::function<bool()>& condition) { return platform::RunLoop::main()->runUntil(condition, 60); }

// A container whose tag runs on every event and hands "react" to the
// application, and whose macro "fromHandler" asks the application's "answer".
tagp::TAGPResource handlerResource() {
    ResourceBuilder builder;
    // Needs no application handler, so a worker can read it from the container without setting off
    // another callback.
    builder.macro("greeting", "_c", {{"value", builder.string("hello")}});
    builder.macro("fromHandler", "_func", {{"function_call_macro_name", builder.string("answer")}});
    builder.rule({}, {}, builder.tag("_func", {{"function_call_macro_name", builder.string("react")}}));
    return builder.resource();
}

// Puts a saved copy where the storage looks for this id. It has to be written before the container
// is opened.
void saveCopy(const std::string& id) {
    tagp::TAGPResourceWithMetadata record;
    // Stamped with the container's own current time, so the copy has no age when it is loaded.
    record.set_time_stamp(int64_t(TAGContainer::currentTimeInMilliseconds()));
    // Calling the mutable accessor is enough to mark the field as present, with an empty message;
    // the usable content goes into the supplemented resource.
    record.mutable_resource();
    *record.mutable_supplemented_resource()->mutable_resource() = handlerResource();
    // openLoaded waits for this value to know that the copy has been loaded.
    record.mutable_supplemented_resource()->set_fingerprint("fp");
    // The temporary stream closes at the end of the statement, so the file is complete when the
    // function returns.
    std::ofstream(TAGResourceStorageImpl::dataPath() + "/resource_" + id, std::ios::binary)
        << record.SerializeAsString();
}

// The container callback; `which` names the one method that probes.
class ProbingContainerCallback : public TAGContainerCallback {
public:
    ProbingContainerCallback(std::string which, std::shared_ptr<Probe> probe)
        : which_(std::move(which)), probe_(std::move(probe)) {}
    void containerRefreshBegin(TAGContainer& container, int32_t) override { heard("begin", container); }
    void containerRefreshSuccess(TAGContainer& container, int32_t) override { heard("success", container); }
    void containerRefreshFailure(TAGContainer& container, int32_t, int32_t) override { heard("failure", container); }

private:
    void heard(const std::string& method, TAGContainer& container) {
        // The other methods are called too but must not count, or a row could pass on the strength
        // of a callback it is not about.
        if (method != which_) return;
        // Takes shared ownership, because the worker may outlive the callback when the wait gives
        // up, and the reference alone would not keep the container alive.
        probe_->from([target = container.shared_from_this()] {
            (void)target->stringForKey("greeting");
            (void)target->fingerprint();
        });
    }
    std::string which_;
    std::shared_ptr<Probe> probe_;
};

class CallbackReentryTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Set first, so that the saved copies' time stamps and the objects created below go by the
        // same clock.
        platform::Clock::useVirtual(1'700'000'000.0);
        TAGPreviewManager::instance().clear();
        hitsDirectory_ = tagtest::scratchDirectory("hits-reentry");
        hits_ = TAGDataProvider::create(hitsDirectory_ + "/TM.sql");
        dispatcher_ = TAGDispatcher::create(hits_, TAGNetworking::create("localhost"));
        dispatcher_->setDispatchInterval(0);
        manager_ = TAGManager::createSharedInstance(std::make_shared<TAGNoopDataLayerPersistentStore>(), dispatcher_);
        // Nothing listens there: a fetch fails on loopback.
        manager_->setCtfeServerAddress("http://127.0.0.1:9");
        // Answers for the analytics layer at once, so the manager's dispatch does not depend on
        // it.
        manager_->setAnalyticsDispatch([](std::function<void(ANLDispatchOutcome)> done) { done(ANLDispatchOutcome::NoData); });
    }
    // The order matters: containers close while their manager still exists, then background work,
    // the main queue and the hit store run dry, and only then do the clock and the files they may
    // be using go away.
    void TearDown() override {
        for (const auto& container : manager_->containers()) container->close();
        TAGManager::clearManagerInstance();
        TAGPreviewManager::instance().clear();
        TAGAsyncUtil::waitUntilIdle();
        std::atomic<bool> reached = false;
        // The main queue runs in order, so once this marker has run, everything queued before it
        // has run too.
        platform::DispatchQueue::main()->async([&] { reached = true; });
        EXPECT_TRUE(runUntil([&] { return reached.load(); }));
        hits_->waitUntilIdle();
        platform::Clock::useReal();
        std::error_code ignored;
        std::filesystem::remove_all(hitsDirectory_, ignored);
        // Covers ids that never had a copy as well; with an error code, removing a missing file
        // does not throw.
        for (const auto& id : ids_) std::filesystem::remove(TAGResourceStorageImpl::dataPath() + "/resource_" + id, ignored);
    }
    // Numbers ids by how many were handed out, so the first is "CTR-REENTRY-0" and the next
    // "CTR-REENTRY-1". Each test starts again from 0, so a copy left by an earlier run is removed
    // first; otherwise an unsaved id might load one.
    std::string newId(bool saved) {
        ids_.push_back("CTR-REENTRY-" + std::to_string(ids_.size()));
        std::error_code ignored;
        std::filesystem::remove(TAGResourceStorageImpl::dataPath() + "/resource_" + ids_.back(), ignored);
        if (saved) saveCopy(ids_.back());
        return ids_.back();
    }
    // A container loaded from its saved copy.
    std::shared_ptr<TAGContainer> openLoaded() {
        const std::string id = newId(true);
        auto container = manager_->openContainerById(id, nullptr);
        // Opening returns before the copy is loaded, and the rows need its macros and tag in
        // place.
        EXPECT_TRUE(runUntil([&] { return container->fingerprint() == "fp"; }));
        return container;
    }
    // With a saved copy the container has something to load and reports success; without one only
    // the fetch is left, which fails. The callback is held here until the wait is over.
    void containerCallbackRow(const char* which, bool saved, const std::shared_ptr<Probe>& probe) {
        auto callback = std::make_shared<ProbingContainerCallback>(which, probe);
        manager_->openContainerById(newId(saved), callback);
        runUntil([&] { return probe->settled(); });
    }

    std::string hitsDirectory_;
    std::shared_ptr<TAGDataProvider> hits_;
    std::shared_ptr<TAGDispatcher> dispatcher_;
    std::shared_ptr<TAGManager> manager_;
    std::vector<std::string> ids_;
};

// The handlers below pass the call to a function the row supplies. It must be set before the
// handler is registered, as calling an empty std::function throws.
struct FunctionTagHandler : TAGFunctionCallTagHandler {
    std::function<void()> onExecute;
    void execute(const std::string&, const Value&) override { onExecute(); }
};
struct FunctionMacroHandler : TAGFunctionCallMacroHandler {
    std::function<void()> onValue;
    Value valueForMacro(const std::string&, const Value&) override {
        onValue();
        // Returned only after the probe has ended, so the row can also check that the macro's
        // answer gets through.
        return Value("answered");
    }
};
struct FunctionNotifier : TAGContainerOpenerNotifier {
    std::function<void(const std::shared_ptr<TAGContainer>&)> onAvailable;
    void containerAvailable(const std::shared_ptr<TAGContainer>& container) override { onAvailable(container); }
};
struct FunctionListener : TAGDataLayerListener {
    std::function<void(const Value&)> onChange;
    void changed(const Value& update) override { onChange(update); }
};
struct FunctionEvaluator : TAGCustomEvaluator {
    std::function<void()> onEvaluate;
    Value evaluate(const std::string&, const Value&) override {
        onEvaluate();
        return Value();
    }
};

TEST_F(CallbackReentryTest, EveryCallbackMayWaitForAnotherThreadUsingItsObject) {
    // The rows share one fixture, so containers opened by earlier rows stay open, and the data
    // layer keeps its content, until TearDown.
    const struct {
        const char* callback;
        std::function<void(const std::shared_ptr<Probe>&)> run; // returns once the probe settled (or never will)
    } rows[] = {
        {"TAGContainerCallback::containerRefreshBegin",
         [&](const std::shared_ptr<Probe>& probe) { containerCallbackRow("begin", false, probe); }},
        {"TAGContainerCallback::containerRefreshSuccess",
         [&](const std::shared_ptr<Probe>& probe) { containerCallbackRow("success", true, probe); }},
        {"TAGContainerCallback::containerRefreshFailure",
         [&](const std::shared_ptr<Probe>& probe) { containerCallbackRow("failure", false, probe); }},
        {"TAGContainerOpenerNotifier::containerAvailable",
         [&](const std::shared_ptr<Probe>& probe) {
             auto notifier = std::make_shared<FunctionNotifier>();
             // The worker needs both objects: the container for its macro and the manager to look
             // that container up. A lock of either held around the notification would stop it.
             notifier->onAvailable = [probe, manager = manager_](const std::shared_ptr<TAGContainer>& container) {
                 probe->from([container, manager] {
                     (void)container->stringForKey("greeting");
                     (void)manager->getContainerById(container->containerId());
                 });
             };
             TAGContainerOpener::openContainerWithId(newId(true), manager_,
                                                     TAGContainerOpener::kOpenTypePreferNonDefault, 5.0, notifier);
             runUntil([&] { return probe->settled(); });
         }},
        {"TAGFunctionCallTagHandler::execute",
         [&](const std::shared_ptr<Probe>& probe) {
             auto container = openLoaded();
             auto handler = std::make_shared<FunctionTagHandler>();
             // The container holds this handler, so a strong reference back would form a cycle and
             // neither would be freed. The lock succeeds because the container is alive while it
             // executes its tag.
             handler->onExecute = [probe, target = std::weak_ptr(container), dataLayer = manager_->dataLayer()] {
                 probe->from([container = target.lock(), dataLayer] {
                     (void)container->stringForKey("greeting");
                     // Names no event, so this push does not fire the "react" tag again.
                     dataLayer->push(Value::makeDictionary({{"fromProbe", int64_t(1)}}));
                 });
             };
             container->registerFunctionCallTagHandler(handler, "react");
             // No wait follows: the tag is expected to have run, and the probe to have ended, by
             // the time push returns.
             manager_->dataLayer()->push(Value::makeDictionary({{"event", "go"}}));
         }},
        {"TAGFunctionCallMacroHandler::valueForMacro",
         [&](const std::shared_ptr<Probe>& probe) {
             auto container = openLoaded();
             auto handler = std::make_shared<FunctionMacroHandler>();
             handler->onValue = [probe, target = std::weak_ptr(container)] {
                 probe->from([container = target.lock()] { (void)container->stringForKey("greeting"); });
             };
             container->registerFunctionCallMacroHandler(handler, "answer");
             // The macro is evaluated on this thread, which stays blocked in the handler until the
             // worker has read "greeting" from the same container.
             EXPECT_EQ(container->stringForKey("fromHandler"), "answered");
         }},
        {"TAGDataLayerListener::changed",
         [&](const std::shared_ptr<Probe>& probe) {
             auto listener = std::make_shared<FunctionListener>();
             listener->onChange = [probe, dataLayer = manager_->dataLayer()](const Value& update) {
                 // The worker's own push comes back to this listener. Without the filter, each
                 // probe would push again and start another one inside itself.
                 if (!update.contains(Value("start"))) return;
                 probe->from([dataLayer] {
                     dataLayer->push(Value::makeDictionary({{"fromProbe", int64_t(1)}}));
                     (void)dataLayer->get("start");
                 });
             };
             manager_->dataLayer()->registerListener(listener);
             manager_->dataLayer()->push(Value::makeDictionary({{"start", int64_t(1)}}));
             // The data layer is shared with the rows that follow, so the listener must not stay
             // behind.
             manager_->dataLayer()->unregisterListener(listener);
         }},
        {"TAGDataLayer::runWhilePushing",
         [&](const std::shared_ptr<Probe>& probe) {
             manager_->dataLayer()->runWhilePushing([probe, dataLayer = manager_->dataLayer()] {
                 probe->from([dataLayer] {
                     dataLayer->push(Value::makeDictionary({{"fromProbe", int64_t(1)}}));
                     // Enters runWhilePushing a second time from the other thread, which would
                     // block if the first call held the data layer's lock while running its
                     // function.
                     dataLayer->runWhilePushing([] {});
                 });
             });
         }},
        {"TAGCustomEvaluator::evaluate",
         [&](const std::shared_ptr<Probe>& probe) {
             auto evaluator = std::make_shared<FunctionEvaluator>();
             // Built directly, without a container, so that the row can pass its own evaluator;
             // one object fills both evaluator arguments.
             auto runtime = TAGRuntime::create(TAGResourceUtil::expandResource(handlerResource()),
                                               manager_->dataLayer(), evaluator, evaluator);
             evaluator->onEvaluate = [probe, target = std::weak_ptr(runtime)] {
                 // evaluateTags in the worker runs the "react" tag and so comes back here. The
                 // probe has counted itself before that worker starts, so the nested call returns
                 // at once instead of probing without end.
                 if (probe->heard() > 0) return;
                 probe->from([runtime = target.lock()] {
                     runtime->evaluateTags("fromProbe");
                     (void)runtime->evaluateMacroReference("greeting");
                 });
             };
             runtime->evaluateTags("go");
         }},
        {"TAGManager::dispatchWithCompletionHandler",
         [&](const std::shared_ptr<Probe>& probe) {
             // The outcome may come later on the main queue, so unlike the rows that finish within
             // the call, this one turns the run loop until the probe settles.
             manager_->dispatchWithCompletionHandler([probe, manager = manager_](ANLDispatchOutcome) {
                 probe->from([manager] {
                     (void)manager->containers();
                     (void)manager->dispatcher()->operationsInFlight();
                 });
             });
             runUntil([&] { return probe->settled(); });
         }},
        {"TAGDispatcher::dispatchWithCallback",
         [&](const std::shared_ptr<Probe>& probe) {
             dispatcher_->dispatchWithCallback([probe, dispatcher = dispatcher_](ANLDispatchOutcome) {
                 probe->from([dispatcher] {
                     (void)dispatcher->operationsInFlight();
                     (void)dispatcher->timerInterval();
                 });
             });
             runUntil([&] { return probe->settled(); });
         }},
    };
    for (const auto& row : rows) {
        // A new probe for each row keeps the counts apart, and shared ownership lets a late
        // callback of an earlier row still use its own.
        auto probe = std::make_shared<Probe>();
        row.run(probe);
        // A callback that never came would leave both counts at 0 and satisfy the equality below,
        // so at least one call is required. A deadlock shows as 1 heard and 0 finished. Neither
        // check ends the test, so the remaining rows still run.
        EXPECT_GE(probe->heard(), 1) << row.callback;
        EXPECT_EQ(probe->finished(), probe->heard()) << row.callback;
    }
}

} // namespace callback_reentry
