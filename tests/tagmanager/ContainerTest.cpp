// Containers end to end against the local container and pixel endpoints: the
// bundle default, then the saved copy, then the service on its schedule (12 h,
// 1 h) on the virtual clock; loader answers and failures; an invalid fetched
// container; the refresh token bucket; preview links; the manager's events
// reaching the pixel endpoint; openers' notifiers and futures.

#include "RecordingLogger.h"
#include "ResourceBuilder.h"
#include "TagManagerTestSupport.h"
#include "support/ProtoFixture.h"

#include "TagManager/Container/TAGContainer.h"
#include "TagManager/Container/TAGContainerOpener.h"
#include "TagManager/Container/TAGManager.h"
#include "TagManager/DataLayer/TAGDataLayer.h"
#include "TagManager/Delivery/TAGDataProvider.h"
#include "TagManager/Delivery/TAGDispatchUtil.h"
#include "TagManager/Delivery/TAGDispatcher.h"
#include "TagManager/Delivery/TAGNetworking.h"
#include "TagManager/Loading/TAGPreviewManager.h"
#include "TagManager/Loading/TAGResourceLoader.h"
#include "TagManager/Loading/TAGResourceStorage.h"
#include "TagManager/Util/TAGAsyncUtil.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Directories.h"
#include "platform/foundation/Exception.h"
#include "platform/runloop/RunLoop.h"
#include "platform/runloop/Thread.h"

#include "resourcewithmetadata.pb.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using platform::Value;

std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

struct Served {
    std::string greeting;
    std::string fingerprint;
    std::string version = "1";
    std::string pixel = "http://127.0.0.1:9/unused";
    int tag = 0; // an index past the tag list makes the container invalid
};

std::string servedText(const Served& served) {
    std::string text = testsupport::readFile(TAG_FIXTURE_DIR "/served.textproto");
    for (const auto& [from, to] : std::initializer_list<std::pair<std::string, std::string>>{
             {"@GREETING@", served.greeting}, {"@FINGERPRINT@", served.fingerprint}, {"@VERSION@", served.version},
             {"@PIXEL@", served.pixel}, {"@TAG@", std::to_string(served.tag)}})
        text = replaceAll(text, from, to);
    return text;
}

std::string encodeServed(const Served& served) { return testsupport::encodeTextProto("TAGPSupplementedResource", servedText(served)); }

class ContainerServer {
public:
    ContainerServer() : directory_(tagtest::scratchDirectory("containers")), process_("tagmanager/container_server.py", {directory_}) {}
    ~ContainerServer() {
        std::error_code ignored;
        std::filesystem::remove_all(directory_, ignored);
    }
    std::string address() const { return "http://127.0.0.1:" + std::to_string(process_.port()); }
    void serve(const std::string& id, const Served& served, const char* suffix = ".bin") const {
        std::ofstream(directory_ + "/" + id + suffix, std::ios::binary) << encodeServed(served);
        if (std::string(suffix) == ".bin") std::ofstream(directory_ + "/" + id + ".fingerprint") << served.fingerprint;
    }
    void script(const std::vector<std::string>& lines) const {
        std::ofstream out(directory_ + "/script");
        for (const auto& line : lines) out << line << "\n";
    }
    // Lets the requests held by "hold gate=<name>" be answered.
    void release(const std::string& gate) const { std::ofstream(directory_ + "/" + gate) << "open"; }
    std::vector<Value> requests() const {
        std::vector<Value> out;
        std::ifstream in(directory_ + "/requests.jsonl");
        for (std::string line; std::getline(in, line);) out.push_back(platform::JSON::read(std::string_view(line)));
        return out;
    }
    std::string param(size_t request, const char* name) const {
        const Value params = requests().at(request).get(Value("params"));
        const Value value = params.get(Value(name));
        return value.isString() ? *value.asString() : std::string("<absent>");
    }

private:
    std::string directory_;
    testing_support::ServerProcess process_;
};

// Records what a container callback hears: "begin 0", "success 1", "failure 4 1";
// an event heard off the main thread is recorded with " off the main thread".
class RecordingCallback : public TAGContainerCallback {
public:
    void containerRefreshBegin(TAGContainer&, int32_t type) override { add("begin " + std::to_string(type)); }
    void containerRefreshSuccess(TAGContainer&, int32_t type) override { add("success " + std::to_string(type)); }
    void containerRefreshFailure(TAGContainer&, int32_t failure, int32_t type) override {
        add("failure " + std::to_string(failure) + " " + std::to_string(type));
    }
    std::vector<std::string> events() const {
        std::lock_guard guard(lock_);
        return events_;
    }
    bool heard(const std::string& event) const {
        auto all = events();
        return std::find(all.begin(), all.end(), event) != all.end();
    }

private:
    void add(std::string event) {
        if (!platform::isMainThread()) event += " off the main thread";
        std::lock_guard guard(lock_);
        events_.push_back(std::move(event));
    }
    mutable std::mutex lock_;
    std::vector<std::string> events_;
};

// The limit (real time: the virtual clock stands) only ends a test whose
// condition never comes, however loaded the machine.
bool runUntil(const std::function<bool()>& condition, double seconds = 60) {
    return platform::RunLoop::main()->runUntil(condition, seconds);
}
void advance(double seconds) { platform::Clock::advance(int64_t(seconds * 1e9)); }
// Lets everything already due run, without waiting for time to pass: the
// background work handed over so far ends, and what it and the due timers put
// on the main queue is handled before a marker posted last. A fetch starts on
// the main thread ("begin 1"), so what did not start by then is not due.
void settle() {
    TAGAsyncUtil::waitUntilIdle();
    std::atomic<bool> reached = false;
    platform::DispatchQueue::main()->async([&] { reached = true; });
    ASSERT_TRUE(runUntil([&] { return reached.load(); }));
}

std::string cachePath(const std::string& id) {
    return TAGResourceStorageImpl::dataPath() + "/resource_" + id;
}

tagp::TAGPResourceWithMetadata savedRecord(tagp::TAGPSupplementedResource resource, double ageHours) {
    tagp::TAGPResourceWithMetadata record;
    record.set_time_stamp(int64_t(TAGContainer::currentTimeInMilliseconds() - ageHours * 3600 * 1000));
    record.mutable_resource();
    *record.mutable_supplemented_resource() = std::move(resource);
    return record;
}

void saveRecord(const std::string& id, const tagp::TAGPResourceWithMetadata& record) {
    std::ofstream(cachePath(id), std::ios::binary) << record.SerializeAsString();
}

tagp::TAGPSupplementedResource decodeServed(const Served& served) {
    tagp::TAGPSupplementedResource resource;
    EXPECT_TRUE(resource.ParseFromString(encodeServed(served)));
    return resource;
}

void saveCopy(const std::string& id, const Served& served, double ageHours) {
    saveRecord(id, savedRecord(decodeServed(served), ageHours));
}

class ContainerTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::Clock::useVirtual(1'700'000'000.0);
        TAGPreviewManager::instance().clear();
        id_ = std::string("CTR-") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::filesystem::remove(cachePath(id_));
        hitsDirectory_ = tagtest::scratchDirectory("hits-" + id_);
        hits_ = TAGDataProvider::create(hitsDirectory_ + "/TM.sql");
        dispatcher_ = TAGDispatcher::create(hits_, TAGNetworking::create("localhost"));
        dispatcher_->setDispatchInterval(0);
        manager_ = TAGManager::createSharedInstance(std::make_shared<TAGNoopDataLayerPersistentStore>(), dispatcher_);
        manager_->setCtfeServerAddress(server_.address());
    }
    void TearDown() override {
        for (const auto& container : manager_->containers()) container->close();
        TAGManager::clearManagerInstance();
        TAGPreviewManager::instance().clear();
        settle();
        hits_->waitUntilIdle();
        platform::Clock::useReal();
        std::error_code ignored;
        std::filesystem::remove_all(hitsDirectory_, ignored);
    }

    ContainerServer server_;
    std::string id_;
    std::string hitsDirectory_;
    std::shared_ptr<TAGDataProvider> hits_;
    std::shared_ptr<TAGDispatcher> dispatcher_;
    std::shared_ptr<TAGManager> manager_;
};

TEST_F(ContainerTest, LoadsTheDefaultThenTheSavedCopyThenTheServiceOnSchedule) {
    tagtest::PixelServer pixel;
    std::ofstream(platform::Bundle::main().path() + "/" + id_ + ".json") << R"({"greeting":"from the bundle"})";
    saveCopy(id_, {"from disk", "fp-disk"}, 2.0);
    server_.serve(id_, {"from the service", "fp-net", "2", pixel.url("/hit?g=1")});

    auto callback = std::make_shared<RecordingCallback>();
    auto container = manager_->openContainerById(id_, callback);
    ASSERT_TRUE(container);
    EXPECT_EQ(manager_->openContainerById(id_, nullptr), nullptr); // open already
    EXPECT_EQ(container->stringForKey("greeting"), "from the bundle");
    EXPECT_TRUE(container->isDefault());

    ASSERT_TRUE(runUntil([&] { return callback->heard("success 0"); }));
    EXPECT_EQ(callback->events(), (std::vector<std::string>{"begin 0", "success 0"}));
    EXPECT_EQ(container->stringForKey("greeting"), "from disk");
    EXPECT_EQ(container->fingerprint(), "fp-disk");
    // Saved two hours ago: the service is asked when the copy is twelve hours old.
    advance(10 * 3600 - 1);
    settle();
    EXPECT_FALSE(callback->heard("begin 1"));
    advance(1);
    ASSERT_TRUE(runUntil([&] { return callback->heard("success 1"); }));
    EXPECT_EQ(server_.param(0, "id"), id_);
    EXPECT_EQ(server_.param(0, "v"), "i92886563");
    EXPECT_EQ(server_.param(0, "pv"), "fp-disk");
    EXPECT_EQ(container->stringForKey("greeting"), "from the service");
    EXPECT_EQ(container->resourceVersion(), "2");
    EXPECT_FALSE(container->isDefault());

    // The fetched copy was saved with its arrival time; the record's own resource is empty.
    ASSERT_TRUE(runUntil([&] {
        tagp::TAGPResourceWithMetadata record;
        std::ifstream in(cachePath(id_), std::ios::binary);
        return record.ParseFromIstream(&in) && record.supplemented_resource().fingerprint() == "fp-net";
    }));
    EXPECT_NE(tagtest::shell("protoc --decode=tagp.TAGPResourceWithMetadata -I " WT_PROTO_DIR
                             " resourcewithmetadata.proto < '" + cachePath(id_) + "'")
                  .find("time_stamp: " + std::to_string(int64_t(container->lastRefreshTime()))),
              std::string::npos);

    // Twelve hours later the service answers "no change" to the fingerprint it sent.
    advance(12 * 3600);
    ASSERT_TRUE(runUntil([&] { return server_.requests().size() == 2 && callback->events().size() == 6; }));
    EXPECT_EQ(server_.param(1, "pv"), "fp-net");
    EXPECT_EQ(callback->events().back(), "success 1");
    EXPECT_EQ(container->stringForKey("greeting"), "from the service");

    // An event pushed into the data layer fires the pixel tag; the hit reaches the endpoint.
    manager_->dataLayer()->push(Value::makeDictionary({{"event", "go"}}));
    manager_->dataLayer()->push(Value::makeDictionary({{"event", "stay"}}));
    hits_->waitUntilIdle();
    // The handler is told on the main queue, so the main run loop runs until it is.
    std::optional<ANLDispatchOutcome> outcome;
    manager_->setAnalyticsDispatch([](std::function<void(ANLDispatchOutcome)> done) { done(ANLDispatchOutcome::NoData); });
    manager_->dispatchWithCompletionHandler([&](ANLDispatchOutcome value) { outcome = value; });
    ASSERT_TRUE(runUntil([&] { return outcome.has_value(); }));
    EXPECT_EQ(*outcome, ANLDispatchOutcome::Good);
    EXPECT_EQ(pixel.paths(), std::vector<std::string>{"/hit?g=1"});

    container->close();
    EXPECT_EQ(manager_->getContainerById(id_), nullptr);
    EXPECT_EQ(container->stringForKey("greeting"), "");
}

// The dispatch handler hears on the main queue, in a later turn than the
// call that asked, whichever of analytics and the tag manager's own queue
// answered, however early the answer was known and whichever thread asked.
TEST_F(ContainerTest, NumbersReadAsTheKindAskedForAndMissingKeysAsZero) {
    std::ofstream(platform::Bundle::main().path() + "/" + id_ + ".json") << R"({"ratio":2.5,"count":42})";
    auto container = manager_->openContainerById(id_, nullptr);
    ASSERT_TRUE(container);
    EXPECT_DOUBLE_EQ(container->doubleForKey("ratio"), 2.5);
    EXPECT_EQ(container->int64ForKey("count"), 42);
    EXPECT_DOUBLE_EQ(container->doubleForKey("count"), 42.0);
    EXPECT_EQ(container->int64ForKey("missing"), 0);
    EXPECT_DOUBLE_EQ(container->doubleForKey("missing"), 0.0);
    container->close();
}

TEST_F(ContainerTest, TheDispatchHandlerIsAlwaysToldOnTheMainQueue) {
    const struct {
        ANLDispatchOutcome analytics;
        ANLDispatchOutcome heard; // the own queue is empty: nothing to send
    } cases[] = {
        {ANLDispatchOutcome::Good, ANLDispatchOutcome::Good},
        {ANLDispatchOutcome::Error, ANLDispatchOutcome::Error},
        {ANLDispatchOutcome::NoData, ANLDispatchOutcome::NoData},
    };
    for (const auto& c : cases) {
        for (const bool fromWorker : {false, true}) {
            manager_->setAnalyticsDispatch(
                [answer = c.analytics](std::function<void(ANLDispatchOutcome)> done) { done(answer); });
            std::optional<ANLDispatchOutcome> heard;
            bool onMain = false, afterTheCall = false;
            bool returned = false;
            auto ask = [&] {
                manager_->dispatchWithCompletionHandler([&](ANLDispatchOutcome outcome) {
                    heard = outcome;
                    onMain = platform::isMainThread();
                    afterTheCall = returned;
                });
            };
            if (fromWorker) TAGDispatchUtil::background(ask, true);
            else ask();
            returned = true;
            ASSERT_TRUE(runUntil([&] { return heard.has_value(); }));
            const std::string row = std::to_string(int(c.analytics)) + (fromWorker ? " from the worker" : "");
            EXPECT_EQ(*heard, c.heard) << row;
            EXPECT_TRUE(onMain) << row;
            EXPECT_TRUE(afterTheCall) << row;
        }
    }
}

TEST_F(ContainerTest, FailuresAreReportedAndRetriedAfterAnHour) {
    server_.serve(id_, {"v1", "fp-1"});
    struct Case {
        const char* script;
        const char* heard;
    };
    const Case cases[] = {
        {"404", "failure 4 1"}, {"500", "failure 3 1"}, {"garbage", "failure 4 1"},
        {"truncated", "failure 4 1"}, {"huge", "failure 4 1"},
    };
    auto callback = std::make_shared<RecordingCallback>();
    server_.script({cases[0].script});
    auto container = manager_->openContainerById(id_, callback);
    // No saved copy: the service is asked at once.
    ASSERT_TRUE(runUntil([&] { return callback->heard("failure 0 0"); }));
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].script);
        if (i > 0) {
            server_.script({cases[i].script});
            advance(3600); // the retry after a failure
        }
        ASSERT_TRUE(runUntil([&] { return server_.requests().size() == i + 1 && callback->events().size() == 4 + 2 * i; }));
        EXPECT_EQ(callback->events().back(), cases[i].heard);
        EXPECT_TRUE(container->isDefault());
    }
    advance(3600);
    ASSERT_TRUE(runUntil([&] { return callback->heard("success 1"); }));
    EXPECT_EQ(container->stringForKey("greeting"), "v1");
}

TEST_F(ContainerTest, AnInvalidFetchedContainerIsAFailureAndIsNotKept) {
    saveCopy(id_, {"good", "fp-good"}, 20.0);
    Served invalid{"bad", "fp-bad"};
    invalid.tag = 7;
    server_.serve(id_, invalid);
    auto callback = std::make_shared<RecordingCallback>();
    auto container = manager_->openContainerById(id_, callback);
    ASSERT_TRUE(runUntil([&] { return callback->heard("failure 4 1"); }));
    EXPECT_EQ(container->stringForKey("greeting"), "good");
    EXPECT_EQ(container->fingerprint(), "fp-good"); // the service is not told we hold the bad one
    settle();
    tagp::TAGPResourceWithMetadata record;
    std::ifstream in(cachePath(id_), std::ios::binary);
    ASSERT_TRUE(record.ParseFromIstream(&in));
    EXPECT_EQ(record.supplemented_resource().fingerprint(), "fp-good");
    // Retried an hour later, still with the good copy's fingerprint.
    server_.serve(id_, {"fixed", "fp-fixed"});
    advance(3600);
    ASSERT_TRUE(runUntil([&] { return callback->heard("success 1"); }));
    EXPECT_EQ(server_.param(1, "pv"), "fp-good");
    EXPECT_EQ(container->stringForKey("greeting"), "fixed");
}

// A process may end as soon as it hears that a refresh is done: the saved
// copy of what the service sent is on disk by then, whole.
class SavedCopyCheck : public RecordingCallback {
public:
    SavedCopyCheck(std::string path, std::string fingerprint) : path_(std::move(path)), fingerprint_(std::move(fingerprint)) {}
    void containerRefreshSuccess(TAGContainer& container, int32_t type) override {
        if (type == kTAGRefreshTypeNetwork) {
            tagp::TAGPResourceWithMetadata record;
            std::ifstream in(path_, std::ios::binary);
            savedWhenHeard_ = record.ParseFromIstream(&in) && record.supplemented_resource().fingerprint() == fingerprint_;
        }
        RecordingCallback::containerRefreshSuccess(container, type);
    }
    bool savedWhenHeard() const { return savedWhenHeard_; }

private:
    const std::string path_, fingerprint_;
    std::atomic<bool> savedWhenHeard_ = false;
};

// Whether a process waits for an flock on the file at `path`, as the kernel lists it.
bool someoneWaitsToLock(const std::string& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) return false;
    std::ifstream locks("/proc/locks");
    const std::string inode = ":" + std::to_string(status.st_ino) + " ";
    for (std::string line; std::getline(locks, line);) {
        if (line.find("->") != std::string::npos && line.find("FLOCK") != std::string::npos &&
            line.find(inode) != std::string::npos)
            return true;
    }
    return false;
}

TEST_F(ContainerTest, TheSavedCopyIsOnDiskWhenTheRefreshIsReportedDone) {
    server_.serve(id_, {"fetched", "fp-fetched"});
    // The gate: the cache directory's lock, which every save takes before it writes its copy.
    const std::string directory = TAGResourceStorageImpl::dataPath();
    const int gate = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(gate, 0);
    ASSERT_EQ(::flock(gate, LOCK_EX), 0);
    auto callback = std::make_shared<SavedCopyCheck>(cachePath(id_), "fp-fetched");
    auto container = manager_->openContainerById(id_, callback);
    // The fetched container is applied and its save waits at the gate: the refresh is not done yet.
    ASSERT_TRUE(runUntil([&] { return someoneWaitsToLock(directory); }));
    EXPECT_EQ(container->stringForKey("greeting"), "fetched");
    EXPECT_FALSE(callback->heard("success 1"));
    ::close(gate);
    ASSERT_TRUE(runUntil([&] { return callback->heard("success 1"); }));
    EXPECT_TRUE(callback->savedWhenHeard());
}

TEST_F(ContainerTest, RefreshesWithinTheTokenBucketFetchAndOthersDoNot) {
    saveCopy(id_, {"saved", "fp-s"}, 1.0);
    server_.serve(id_, {"fresh", "fp-f"});
    auto callback = std::make_shared<RecordingCallback>();
    auto container = manager_->openContainerById(id_, callback);
    ASSERT_TRUE(runUntil([&] { return callback->heard("success 0"); }));
    container->refresh();
    ASSERT_TRUE(runUntil([&] { return callback->heard("success 1"); }));
    EXPECT_EQ(server_.requests().size(), 1u);
    container->refresh(); // within five seconds: refused
    settle();
    EXPECT_EQ(callback->events().size(), 4u); // no "begin 1" after the first fetch's
    advance(5);
    container->refresh();
    ASSERT_TRUE(runUntil([&] { return server_.requests().size() == 2; }));

    // The bucket: 30 tokens in all (one spent above), calls at least five
    // seconds apart, one token back for every full 15 minutes since the last granted call.
    LogRecording log;
    for (int i = 0; i < 28; ++i) {
        advance(5);
        container->refresh();
    }
    EXPECT_EQ(container->numTokens(), 0u);
    advance(5);
    container->refresh();
    EXPECT_TRUE(log->contains("verbose: Container refresh was called too often. Ignored."));
    EXPECT_EQ(container->numTokens(), 0u);
    advance(15 * 60 - 5 - 1);
    container->refresh();
    EXPECT_EQ(container->numTokens(), 0u);
    advance(1);
    log->clear();
    container->refresh();
    EXPECT_TRUE(log->contains("verbose: Container refresh requested."));
}

TEST_F(ContainerTest, PreviewLinksSwitchTheContainer) {
    saveCopy(id_, {"saved", "fp-s"}, 1.0);
    server_.serve(id_, {"previewed", "fp-p"}, ".preview.bin");
    server_.serve(id_, {"live", "fp-l"});
    auto callback = std::make_shared<RecordingCallback>();
    auto container = manager_->openContainerById(id_, callback);
    ASSERT_TRUE(runUntil([&] { return callback->heard("success 0"); }));

    const std::string start = "tagmanager.c.app://preview/p?id=" + id_ + "&tm_auth=secret&tm_preview=4";
    EXPECT_FALSE(manager_->previewWithUrl("tagmanager.c.app://preview/p?id=" + id_ + "&tm_auth=x&tm_preview=4a"));
    ASSERT_TRUE(manager_->previewWithUrl(start));
    EXPECT_TRUE(TAGPreviewManager::instance().isPreviewingContainer(id_));
    EXPECT_EQ(container->ctfeUrlPathAndQuery(), "/r?id=" + id_ + "&tm_auth=secret&tm_preview=4");
    ASSERT_TRUE(runUntil([&] { return callback->heard("success 1"); }));
    EXPECT_EQ(server_.param(0, "tm_auth"), "secret");
    EXPECT_EQ(container->stringForKey("greeting"), "previewed");
    settle();
    // A previewed copy is never saved.
    tagp::TAGPResourceWithMetadata record;
    std::ifstream in(cachePath(id_), std::ios::binary);
    ASSERT_TRUE(record.ParseFromIstream(&in));
    EXPECT_EQ(record.supplemented_resource().fingerprint(), "fp-s");

    advance(5);
    ASSERT_TRUE(manager_->previewWithUrl("tagmanager.c.app://preview/p?id=" + id_ + "&tm_preview="));
    EXPECT_FALSE(TAGPreviewManager::instance().isPreviewingContainer(id_));
    EXPECT_EQ(container->ctfeUrlPathAndQuery(), std::nullopt);
    ASSERT_TRUE(runUntil([&] { return server_.requests().size() == 2 && container->stringForKey("greeting") == "live"; }));
    EXPECT_EQ(server_.param(1, "tm_auth"), "<absent>");
}

TEST_F(ContainerTest, TheFetchUrlEncodesTheIdAndTheFingerprint) {
    auto callback = std::make_shared<RecordingCallback>();
    const std::string id = "CTR-a&b#c d";
    std::filesystem::remove(cachePath(id));
    auto loader = std::make_shared<TAGResourceLoader>(id);
    loader->setCtfeServerAddress(server_.address());
    loader->setPreviousVersion("fp&x=1#frag");
    EXPECT_EQ(loader->ctfeUrl(), server_.address() + "/r?id=CTR-a%26b%23c%20d&v=i92886563&pv=fp%26x%3D1%23frag");
    loader->setPreviousVersion(" \t\n");
    EXPECT_EQ(loader->ctfeUrl(), server_.address() + "/r?id=CTR-a%26b%23c%20d&v=i92886563");
    loader->setPreviousVersion("fp&x=1#frag");
    struct Recorder : TAGLoadCallback {
        std::vector<int32_t> failures;
        void startLoad() override {}
        void onFailure(int32_t failure) override { failures.push_back(failure); }
    };
    auto recorder = std::make_shared<Recorder>();
    loader->setCallback(recorder);
    loader->loadResourceAsync();
    ASSERT_TRUE(runUntil([&] { return !recorder->failures.empty(); }));
    EXPECT_EQ(recorder->failures, std::vector<int32_t>{3}); // 404: no such container
    EXPECT_EQ(server_.param(0, "id"), id);
    EXPECT_EQ(server_.param(0, "pv"), "fp&x=1#frag");

    // Nobody listening: no network, failure 1.
    auto unreachable = std::make_shared<TAGResourceLoader>(id);
    unreachable->setCtfeServerAddress("http://127.0.0.1:1");
    unreachable->setCallback(recorder);
    unreachable->loadResourceAsync();
    ASSERT_TRUE(runUntil([&] { return recorder->failures.size() == 2; }));
    EXPECT_EQ(recorder->failures.back(), 1);
}

TEST_F(ContainerTest, OpenersAnswerWithAFreshANonDefaultOrATimedOutContainer) {
    struct Notifier : TAGContainerOpenerNotifier {
        std::vector<std::shared_ptr<TAGContainer>> heard;
        void containerAvailable(const std::shared_ptr<TAGContainer>& container) override { heard.push_back(container); }
    };
    // Non-default: a saved copy of any age ends the wait; the future answers with it.
    saveCopy(id_, {"old copy", "fp-o"}, 13.0);
    server_.script({"hold gate=first"}); // the service answers only after the saved copy
    server_.serve(id_, {"fetched", "fp-f"});
    auto future = TAGContainerOpener::openContainerWithId(id_, manager_, TAGContainerOpener::kOpenTypePreferNonDefault);
    ASSERT_TRUE(future);
    auto container = future->get();
    ASSERT_TRUE(container);
    EXPECT_TRUE(future->isDone());
    EXPECT_EQ(container->stringForKey("greeting"), "old copy");
    // Open already and nobody waiting: a later opener hears at once.
    auto late = std::make_shared<Notifier>();
    TAGContainerOpener::openContainerWithId(id_, manager_, 1, std::nullopt, late);
    EXPECT_EQ(late->heard, std::vector<std::shared_ptr<TAGContainer>>{container});
    container->close();
    server_.release("first");

    // Fresh: a 13-hour-old copy is not enough; two openers share the wait and
    // the time-out answers both with what there is.
    const std::string fresh = id_ + "-fresh";
    std::filesystem::remove(cachePath(fresh));
    saveCopy(fresh, {"stale", "fp-st"}, 13.0);
    server_.serve(fresh, {"fetched", "fp-f"});
    server_.script({"hold gate=fresh"});
    auto first = std::make_shared<Notifier>(), second = std::make_shared<Notifier>();
    TAGContainerOpener::openContainerWithId(fresh, manager_, 1, 0.5, first);
    TAGContainerOpener::openContainerWithId(fresh, manager_, 1, 0.5, second);
    auto opened = manager_->getContainerById(fresh);
    ASSERT_TRUE(runUntil([&] { return opened->stringForKey("greeting") == "stale"; }));
    settle();
    EXPECT_TRUE(first->heard.empty());
    advance(0.5);
    ASSERT_TRUE(runUntil([&] { return !first->heard.empty() && !second->heard.empty(); }));
    EXPECT_EQ(first->heard.size(), 1u);
    EXPECT_EQ(second->heard, first->heard);
    // The network answer later notifies nobody again.
    server_.release("fresh");
    ASSERT_TRUE(runUntil([&] { return opened->stringForKey("greeting") == "fetched"; }));
    EXPECT_EQ(first->heard.size(), 1u);
}

TEST_F(ContainerTest, ACacheDirectoryThatCannotBeMadeIsAFailureAndTheServiceIsAsked) {
    // "TagKit" is a file: the cache directory below it cannot be made.
    const std::string kit = platform::Directories::library() + "/Application Support/TagKit";
    const std::string moved = kit + ".moved";
    std::filesystem::rename(kit, moved);
    std::ofstream(kit) << "in the way";
    server_.serve(id_, {"from the service", "fp"});
    auto callback = std::make_shared<RecordingCallback>();
    manager_->openContainerById(id_, callback);
    const bool heard = runUntil([&] { return callback->heard("success 1"); });
    // The fetched copy was handed to a background save, which tries the
    // directory again: the way is cleared only once that save has given up,
    // or it would make the directory while the test puts it back.
    TAGAsyncUtil::waitUntilIdle();
    std::filesystem::remove(kit);
    std::filesystem::rename(moved, kit);
    ASSERT_TRUE(heard);
    EXPECT_EQ(callback->events().front(), "begin 0");
    EXPECT_TRUE(callback->heard("failure 1 0"));
}

TEST_F(ContainerTest, ASavedMacroChainTooDeepToEvaluateLoadsAndTheContainerKeepsAnswering) {
    // Ten thousand levels overflowed the stack at every start once saved.
    tagp::TAGPSupplementedResource chain;
    *chain.mutable_resource() = macroChain(10'000);
    chain.set_fingerprint("fp-chain");
    saveRecord(id_, savedRecord(chain, 1.0));
    LogRecording log;
    auto callback = std::make_shared<RecordingCallback>();
    auto container = manager_->openContainerById(id_, callback);
    ASSERT_TRUE(runUntil([&] { return callback->heard("success 0"); }));
    EXPECT_FALSE(container->isDefault());
    EXPECT_EQ(container->stringForKey("m0"), "");
    EXPECT_TRUE(log->contains("error: Macro references nested deeper than 100 levels.  Current macro reference: m101."));
    EXPECT_EQ(container->stringForKey("m9950"), "end");
}

TEST_F(ContainerTest, ARejectedSavedCopyIsLoggedShortAndLeavesTheContainerDefault) {
    Served invalid{std::string(100'000, 'g'), "fp-bad"};
    invalid.tag = 7;
    saveCopy(id_, invalid, 1.0);
    server_.serve(id_, {"from the service", "fp-net"});
    server_.script({"hold gate=net"});
    LogRecording log;
    auto callback = std::make_shared<RecordingCallback>();
    auto container = manager_->openContainerById(id_, callback);
    ASSERT_TRUE(runUntil([&] { return callback->heard("success 0"); }));
    // Still reported as a success, but the empty default is what serves.
    EXPECT_TRUE(container->isDefault());
    EXPECT_EQ(container->stringForKey("greeting"), "");
    EXPECT_TRUE(log->contains("warning: The saved container was rejected; the default container stays in use."));
    auto lines = log->lines();
    auto rejected = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
        return line.rfind("error: Not loading resource: ", 0) == 0;
    });
    ASSERT_NE(rejected, lines.end());
    EXPECT_LE(rejected->size(), 4096u + 128u);
    EXPECT_NE(rejected->find("... (cut at 4096 bytes) because it is invalid: Resource is invalid"), std::string::npos);
    // The service is asked at once, and not told of the rejected copy.
    ASSERT_TRUE(runUntil([&] { return server_.requests().size() == 1; }));
    EXPECT_EQ(server_.param(0, "pv"), "<absent>");
    server_.release("net");
    ASSERT_TRUE(runUntil([&] { return callback->heard("success 1"); }));
    EXPECT_FALSE(container->isDefault());
    EXPECT_EQ(container->stringForKey("greeting"), "from the service");
}

// The saved container is read as bytes and checked as it is loaded: damage
// inside it rejects the copy like an invalid container, never a crash.
TEST_F(ContainerTest, ASavedCopyWithADamagedContainerIsRejected) {
    tagp::TAGPResourceWithMetadata record = savedRecord(decodeServed({"saved", "fp-saved"}), 1.0);
    record.mutable_supplemented_resource()->clear_resource();
    std::string bytes = record.SerializeAsString();
    tagp::TAGPRecordResourcePiece damaged;
    damaged.mutable_supplemented_resource()->set_resource(std::string("\x12\x05\x08\x01", 4));
    damaged.AppendToString(&bytes);
    std::ofstream(cachePath(id_), std::ios::binary) << bytes;
    server_.serve(id_, {"from the service", "fp-net"});
    LogRecording log;
    auto callback = std::make_shared<RecordingCallback>();
    auto container = manager_->openContainerById(id_, callback);
    ASSERT_TRUE(runUntil([&] { return callback->heard("success 0"); }));
    EXPECT_TRUE(log->contains("error: Malformed resource encoding"));
    EXPECT_TRUE(log->contains("warning: The saved container was rejected; the default container stays in use."));
    ASSERT_TRUE(runUntil([&] { return callback->heard("success 1"); }));
    EXPECT_EQ(server_.param(0, "pv"), "<absent>");
    EXPECT_EQ(container->stringForKey("greeting"), "from the service");
}

TEST_F(ContainerTest, ASavedCopyOverTheFetchLimitIsRefusedBeforeItIsRead) {
    // A record of exactly `size` bytes whose greeting fills it.
    auto recordOfSize = [](size_t size) {
        tagp::TAGPResourceWithMetadata record = savedRecord(decodeServed({"g", "fp-size"}), 1.0);
        auto* greeting = record.mutable_supplemented_resource()->mutable_resource()->mutable_value(2);
        for (int round = 0; round < 3; ++round)
            greeting->set_string(std::string(greeting->string().size() + size - record.ByteSizeLong(), 'g'));
        EXPECT_EQ(record.ByteSizeLong(), size);
        return record;
    };
    struct Case {
        size_t size;
        const char* heard;
    };
    const Case cases[] = {{TAGResourceStorageImpl::kMaximumSavedBytes, "success 0"},
                          {TAGResourceStorageImpl::kMaximumSavedBytes + 1, "failure 1 0"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        const std::string id = id_ + "-" + std::to_string(c.size);
        saveRecord(id, recordOfSize(c.size));
        LogRecording log;
        auto callback = std::make_shared<RecordingCallback>();
        auto container = manager_->openContainerById(id, callback);
        ASSERT_TRUE(runUntil([&] { return callback->heard(c.heard); }));
        const bool refused = std::string(c.heard) == "failure 1 0";
        EXPECT_EQ(container->isDefault(), refused);
        EXPECT_EQ(log->contains("warning: Resource on disk is larger than " +
                                std::to_string(TAGResourceStorageImpl::kMaximumSavedBytes) + " bytes (" +
                                std::to_string(c.size) + "); not read."),
                  refused);
        container->close();
        std::filesystem::remove(cachePath(id));
    }
}

TEST(ResourceStorageTest, ARecordEncodedFromTheKeptBytesReadsAsTheWholeRecord) {
    tagp::TAGPSupplementedResource whole = decodeServed({"kept", "fp-kept"});
    whole.add_supplemental()->set_name("anlExperiment:x");
    tagp::TAGPResourceWithMetadata expected = savedRecord(whole, 0);
    expected.set_time_stamp(1234567);
    tagp::TAGPSupplementedResource withoutResource = whole;
    withoutResource.clear_resource();
    tagp::TAGPResourceWithMetadata read;
    ASSERT_TRUE(read.ParseFromString(
        TAGResourceStorageImpl::encodeRecord(1234567, withoutResource, whole.resource().SerializeAsString())));
    EXPECT_EQ(read.SerializeAsString(), expected.SerializeAsString());
}

// The saved copy is the user's only, whatever the umask. A save that did not
// live to finish leaves nothing behind after the next one, whatever its
// process id (this process's own included, as when the application is the
// first process of its namespace at every start); a copy whose writer still
// holds its lock, and another container's, are left alone.
TEST(ResourceStorageTest, TheSavedCopyIsPrivateAndAbandonedWritesAreRemoved) {
    const std::string id = "CTR-PRIVATE";
    auto storage = TAGResourceStorageImpl::create(id);
    const std::string path = storage->resourceFilename();
    ASSERT_FALSE(path.empty());
    const std::string directory = TAGResourceStorageImpl::dataPath();
    const std::string pid = std::to_string(::getpid());
    const struct {
        std::string name;
        bool writerLives;
        bool kept;
    } leftovers[] = {
        {"resource_" + id + ".tmp-" + pid + "-77", false, false},
        {"resource_" + id + ".tmp-" + std::to_string(::getppid()) + "-77", false, false},
        {"resource_" + id + ".tmp-Qx81Za", false, false},
        {"resource_" + id + ".tmp-Lv03Hb", true, true},
        {"resource_" + id + ".tmp-" + pid + "-78", true, true},
        {"resource_CTR-OTHER.tmp-Qx81Za", false, true},
    };
    std::vector<int> liveWriters;
    for (const auto& leftover : leftovers) {
        const std::string file = directory + "/" + leftover.name;
        std::ofstream(file) << "half";
        if (!leftover.writerLives) continue;
        // Another open of the file: its lock stands against the save's as another process's would.
        const int fd = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
        liveWriters.push_back(fd);
    }
    const mode_t previous = ::umask(022);
    const bool saved = storage->saveResourceToDisk("record");
    ::umask(previous);
    ASSERT_TRUE(saved);
    struct stat status {};
    ASSERT_EQ(::stat(path.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    for (const auto& leftover : leftovers)
        EXPECT_EQ(std::filesystem::exists(directory + "/" + leftover.name), leftover.kept) << leftover.name;
    // Once their writers are gone, the next save clears those too, and leaves no copy of its own.
    for (int fd : liveWriters) ::close(fd);
    ASSERT_TRUE(storage->saveResourceToDisk("record"));
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(directory)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("resource_" + id + ".tmp-", 0) == 0 || name.rfind("resource_CTR-OTHER.tmp-", 0) == 0)
            left.push_back(name);
    }
    EXPECT_EQ(left, std::vector<std::string>{"resource_CTR-OTHER.tmp-Qx81Za"});
    for (const auto& leftover : leftovers) std::filesystem::remove(directory + "/" + leftover.name);
    std::filesystem::remove(path);
}

// A copy a save left half written when its process ended is removed as the
// container starts (its saved copy is read), not at the next save, which may
// never come; one a live writer holds stays.
TEST(ResourceStorageTest, AbandonedCopiesAreRemovedAtTheStart) {
    const std::string id = "CTR-START";
    auto storage = TAGResourceStorageImpl::create(id);
    const std::string directory = TAGResourceStorageImpl::dataPath();
    const std::string abandoned = directory + "/resource_" + id + ".tmp-Ab12Cd";
    const std::string live = directory + "/resource_" + id + ".tmp-Ef34Gh";
    std::ofstream(abandoned) << std::string(524288, 'x');
    std::ofstream(live) << "half";
    const int fd = ::open(live.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    EXPECT_EQ(storage->loadResourceFromDisk().failure, kTAGLoadFailureNotAvailable);
    EXPECT_FALSE(std::filesystem::exists(abandoned));
    EXPECT_TRUE(std::filesystem::exists(live));
    ::close(fd);
    std::filesystem::remove(live);
}

// Saves of one container from several threads at once: each holds its own
// copy's lock, so none clears another's copy in the middle of its write, and
// each save succeeds.
TEST(ResourceStorageTest, ConcurrentSavesKeepEachOthersCopies) {
    auto storage = TAGResourceStorageImpl::create("CTR-CONCURRENT");
    const std::string path = storage->resourceFilename();
    ASSERT_FALSE(path.empty());
    const std::string record(1 << 16, 'r');
    std::atomic<int> failed = 0;
    std::vector<std::thread> savers;
    for (int saver = 0; saver < 8; ++saver) {
        savers.emplace_back([&] {
            for (int save = 0; save < 25; ++save)
                if (!storage->saveResourceToDisk(record)) ++failed;
        });
    }
    for (auto& saver : savers) saver.join();
    EXPECT_EQ(failed, 0);
    std::error_code error;
    EXPECT_EQ(std::filesystem::file_size(path, error), record.size());
    for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(path).parent_path()))
        EXPECT_EQ(entry.path().filename().string().find("resource_CTR-CONCURRENT.tmp-"), std::string::npos)
            << entry.path();
    std::filesystem::remove(path);
}

// Reads of a closed container give their defaults; the first says why, the
// rest say nothing, however many threads read.
TEST_F(ContainerTest, ReadsOfAClosedContainerAreReportedOnce) {
    for (int readers : {0, 1, 16}) {
        LogRecording log;
        auto container = TAGContainer::create(id_ + "-" + std::to_string(readers), manager_);
        container->close();
        std::vector<std::thread> threads;
        for (int reader = 0; reader < readers; ++reader) {
            threads.emplace_back([&] {
                for (int read = 0; read < 200; ++read) {
                    EXPECT_EQ(container->stringForKey("k"), "");
                    EXPECT_FALSE(container->booleanForKey("k"));
                }
            });
        }
        for (std::thread& thread : threads) thread.join();
        const auto lines = log->lines();
        const auto reported = std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
            return line.find("called for closed container") != std::string::npos;
        });
        EXPECT_EQ(reported, std::min(readers, 1)) << readers;
    }
}

TEST_F(ContainerTest, PreviewAndCloseOnTwoThreadsDoNotDeadlock) {
    std::vector<std::shared_ptr<TAGContainer>> containers;
    for (int i = 0; i < 20; ++i) {
        std::string id = id_ + "-" + std::to_string(i);
        containers.push_back(TAGContainer::create(id, manager_));
    }
    std::thread closer([&] {
        for (auto& container : containers) container->close();
    });
    for (int i = 0; i < 200; ++i)
        manager_->previewWithUrl("tagmanager.c.app://preview/p?id=" + id_ + "-" + std::to_string(i % 20) +
                                 "&tm_auth=a&tm_preview=1");
    closer.join();
    EXPECT_TRUE(manager_->containers().empty());
}

// The callback is told with the container's monitor free: another thread the
// callback waits for reads the container, and the callback itself closes it.
TEST_F(ContainerTest, TheCallbackMayUseAndCloseTheContainerItHearsOf) {
    saveCopy(id_, {"from disk", "fp-disk"}, 2.0);
    struct Reentering : RecordingCallback {
        void containerRefreshSuccess(TAGContainer& container, int32_t type) override {
            // Bounded only so that a monitor held around the callback fails instead of hanging.
            auto probe = std::async(std::launch::async, [&] { return container.fingerprint(); });
            if (probe.wait_for(std::chrono::seconds(30)) == std::future_status::ready) seen = probe.get();
            container.close();
            RecordingCallback::containerRefreshSuccess(container, type);
        }
        std::string seen;
    };
    auto callback = std::make_shared<Reentering>();
    auto container = manager_->openContainerById(id_, callback);
    ASSERT_TRUE(container);
    ASSERT_TRUE(runUntil([&] { return callback->heard("success 0"); }));
    EXPECT_EQ(callback->seen, "fp-disk");
    EXPECT_TRUE(container->isClosed());
    EXPECT_EQ(manager_->getContainerById(id_), nullptr);
}

// Neither the manager nor its containers keep the other alive: both go once
// the application lets them go, closed or not, with a load under way.
TEST_F(ContainerTest, AManagerAndItsContainerDroppedWithoutClosingAreDestroyed) {
    saveCopy(id_, {"from disk", "fp-disk"}, 13.0);
    server_.serve(id_, {"from the service", "fp-net"});
    auto callback = std::make_shared<RecordingCallback>();
    std::weak_ptr<TAGManager> weakManager;
    std::weak_ptr<TAGContainer> weakContainer;
    {
        auto manager = TAGManager::createSharedInstance(std::make_shared<TAGNoopDataLayerPersistentStore>(), dispatcher_);
        manager->setCtfeServerAddress(server_.address());
        auto container = manager->openContainerById(id_, callback);
        ASSERT_TRUE(container);
        ASSERT_TRUE(runUntil([&] { return callback->heard("success 1"); }));
        weakManager = manager;
        weakContainer = container;
    }
    TAGManager::clearManagerInstance();
    settle();
    EXPECT_TRUE(weakContainer.expired());
    EXPECT_TRUE(weakManager.expired());
}

// A refresh schedules the fetch on the calling thread's run loop: one called
// off the container's loading thread is caught, naming both threads.
TEST_F(ContainerTest, ARefreshOffTheLoadingThreadIsCaught) {
#if !WT_SEQUENCE_CHECKS
    GTEST_SKIP() << "the check is compiled out of release builds";
#endif
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto container = manager_->openContainerById(id_, nullptr);
    ASSERT_TRUE(container);
    EXPECT_DEATH(std::thread([&] { container->refresh(); }).join(),
                 "TAGContainer::refresh called on thread .* but TAGContainer belongs to thread");
    container->refresh();
    EXPECT_EQ(container->numTokens(), TAGContainer::kMaximumTokenCount - 1);
}

} // namespace
