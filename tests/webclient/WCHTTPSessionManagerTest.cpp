#include "ManagerFixture.h"
#include "RecordingServer.h"

#include "platform/foundation/JSON.h"
#include "platform/foundation/ProcessInfo.h"
#include "platform/foundation/PropertyList.h"
#include "platform/http/URLError.h"
#include "platform/runloop/RunLoop.h"
#include "webclient/WCHTTPSessionManager.h"
#include "webclient/WCSecurityPolicy.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>

using platform::ErrorPtr;
using platform::URLSessionTaskState;
using platform::Value;
using testing_support::ManagerUnderTest;
using testing_support::RecordingServer;
using testing_support::runMainUntil;
using TaskPtr = WCHTTPSessionManager::TaskPtr;

namespace {

// The main bundle of this test program names an executable with an accent,
// so the User-Agent has something to transliterate. Set before anything asks
// for the main bundle.
const bool kTestBundle = [] {
    setenv("WT_BUNDLE", (testing_support::sourceDir() + "/tests/webclient/resources").c_str(), 1);
    return true;
}();

// What one verb call led to.
struct Outcome {
    bool done = false;
    TaskPtr task;
    Value object;
    ErrorPtr error;
    bool onMain = false;
    int calls = 0;
};

WCHTTPSessionManager::SuccessBlock succeed(Outcome& outcome) {
    return [&outcome](const TaskPtr& task, const Value& object) {
        outcome = {true, task, object, nullptr, platform::RunLoop::main()->isCurrent(), outcome.calls + 1};
    };
}

WCHTTPSessionManager::FailureBlock fail(Outcome& outcome) {
    return [&outcome](const TaskPtr& task, const ErrorPtr& error) {
        outcome = {true, task, Value(), error, platform::RunLoop::main()->isCurrent(), outcome.calls + 1};
    };
}

class WCHTTPSessionManagerTest : public ::testing::Test {
protected:
    std::shared_ptr<WCHTTPSessionManager> makeManager(const std::string& base) {
        auto manager = WCHTTPSessionManager::create(platform::URL::parse(base));
        managers.push_back(std::make_unique<ManagerUnderTest>(manager));
        return manager;
    }
    static void await(const Outcome& outcome) { EXPECT_TRUE(runMainUntil([&] { return outcome.done; })); }

    RecordingServer& server = RecordingServer::shared();
    std::string origin = server.url("");
    std::vector<std::unique_ptr<ManagerUnderTest>> managers;
};

} // namespace

TEST_F(WCHTTPSessionManagerTest, TheApplicationsEmailRequestOnTheWire) {
    (void)kTestBundle;
    setenv("LANGUAGE", "en:fr", 1);
    setenv("LC_ALL", "en_US.UTF-8", 1); // LANGUAGE counts only beside a locale other than C
    const auto manager = makeManager(origin); // scheme and host only
    manager->setRequestSerializer(WCJSONRequestSerializer::serializer());
    manager->setResponseSerializer(WCJSONResponseSerializer::serializer());
    unsetenv("LANGUAGE");
    unsetenv("LC_ALL");

    const Value payload = Value::makeDictionary(
        {{"payload", Value::makeDictionary({{"fromname", "Zoë"}, {"toemail", "a@b.example"}, {"voicemessageid", "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0"}})}});
    Outcome outcome;
    const auto task = manager->POST("api/v1/" + std::string("email/send"), payload, [](const platform::Progress&) {}, succeed(outcome),
                                    fail(outcome));
    ASSERT_TRUE(task);
    await(outcome);
    EXPECT_FALSE(outcome.error) << outcome.error->description();
    EXPECT_EQ(outcome.object, Value::makeDictionary({{"success", true}}));
    EXPECT_EQ(outcome.task, task);
    EXPECT_TRUE(outcome.onMain);

    const auto request = server.last();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.target, "/api/v1/email/send");
    EXPECT_EQ(request.header("Content-Type"), "application/json");
    EXPECT_EQ(request.header("Accept-Language"), "en;q=1, fr;q=0.9");
    EXPECT_EQ(request.header("User-Agent"), "Cafe Talkie/2.1 (" + platform::ProcessInfo::machineModel() + "; iOS " +
                                                platform::ProcessInfo::operatingSystemVersion() + "; Scale/1.00)");
    EXPECT_EQ(request.header("Content-Length"), std::to_string(request.body.size()));
    EXPECT_EQ(platform::JSON::read(request.body), payload);
}

TEST_F(WCHTTPSessionManagerTest, EachVerbSendsItsMethodAndPutsParametersWhereTheyBelong) {
    const auto manager = makeManager(origin + "/v2");
    manager->requestSerializer()->setAuthorizationHeaderFieldWithUsername("user", "pass word");
    const Value parameters = Value::makeDictionary({{"b", 1}, {"a", Value::makeArray({"x", "y"})}});
    const std::string query = "a%5B%5D=x&a%5B%5D=y&b=1";
    using Call = std::function<TaskPtr(Outcome&)>;
    const struct {
        const char* method;
        Call call;
        std::string target;
        std::string body;
    } cases[] = {
        {"GET", [&](Outcome& o) { return manager->GET("items", parameters, succeed(o), fail(o)); }, "/v2/items?" + query, ""},
        {"HEAD", [&](Outcome& o) {
             return manager->HEAD("items", parameters, [&o](const TaskPtr& task) { o = {true, task, Value(), nullptr, true, o.calls + 1}; },
                                  fail(o));
         },
         "/v2/items?" + query, ""},
        {"DELETE", [&](Outcome& o) { return manager->DELETE("items/1?soft=1", parameters, succeed(o), fail(o)); },
         "/v2/items/1?soft=1&" + query, ""},
        {"POST", [&](Outcome& o) { return manager->POST("items", parameters, succeed(o), fail(o)); }, "/v2/items", query},
        {"PUT", [&](Outcome& o) { return manager->PUT("items/1", parameters, succeed(o), fail(o)); }, "/v2/items/1", query},
        {"PATCH", [&](Outcome& o) { return manager->PATCH("/root", Value(), succeed(o), fail(o)); }, "/root", ""},
    };
    for (const auto& c : cases) {
        Outcome outcome;
        const auto task = c.call(outcome);
        ASSERT_TRUE(task) << c.method;
        EXPECT_NE(task->state(), URLSessionTaskState::Suspended) << c.method << " returns its task running";
        await(outcome);
        EXPECT_FALSE(outcome.error) << c.method;
        EXPECT_EQ(outcome.calls, 1) << c.method;
        const auto request = server.last();
        EXPECT_EQ(request.method, c.method);
        EXPECT_EQ(request.target, c.target) << c.method;
        EXPECT_EQ(request.bodyText(), c.body) << c.method;
        EXPECT_EQ(request.header("Authorization"), "Basic dXNlcjpwYXNzIHdvcmQ=") << c.method;
        if (!c.body.empty()) {
            EXPECT_EQ(request.header("Content-Type"), "application/x-www-form-urlencoded");
        }
    }

    // A property-list body.
    manager->setRequestSerializer(WCPropertyListRequestSerializer::serializer());
    Outcome outcome;
    manager->POST("plist", parameters, succeed(outcome), fail(outcome));
    await(outcome);
    const auto request = server.last();
    EXPECT_EQ(request.header("Content-Type"), "application/x-plist");
    EXPECT_EQ(platform::PropertyList::read(request.body), parameters);
}

TEST_F(WCHTTPSessionManagerTest, RelativeStringsResolveBelowTheBaseURL) {
    const struct {
        const char* base;
        const char* stored;
        const char* relative;
        const char* resolved;
    } cases[] = {
        {"http://h.example/api", "http://h.example/api/", "items", "http://h.example/api/items"},
        {"http://h.example/api/", "http://h.example/api/", "items?x=1", "http://h.example/api/items?x=1"},
        {"http://h.example", "http://h.example", "api/v1/email/send", "http://h.example/api/v1/email/send"},
        {"http://h.example/a/b", "http://h.example/a/b/", "../c", "http://h.example/a/c"},
        {"http://h.example/api", "http://h.example/api/", "https://other.example/x", "https://other.example/x"},
    };
    for (const auto& c : cases) {
        const auto manager = makeManager(c.base);
        ASSERT_TRUE(manager->baseURL());
        EXPECT_EQ(manager->baseURL()->absoluteString(), c.stored) << c.base;
        const auto task = manager->dataTaskWithHTTPMethod("GET", c.relative, Value(), nullptr, nullptr, nullptr, nullptr);
        ASSERT_TRUE(task);
        EXPECT_EQ(task->state(), URLSessionTaskState::Suspended) << "the factory leaves the task to its caller";
        EXPECT_EQ(task->originalRequest().url(), c.resolved) << c.base << " + " << c.relative;
    }
}

TEST_F(WCHTTPSessionManagerTest, RequestsThatCannotBeBuiltFailWithoutATask) {
    const auto manager = makeManager(origin);
    manager->setRequestSerializer(WCJSONRequestSerializer::serializer());
    const struct {
        const char* what;
        std::function<TaskPtr(Outcome&)> call;
        int64_t code;
    } cases[] = {
        {"URL string that does not parse", [&](Outcome& o) { return manager->GET("a b", Value(), succeed(o), fail(o)); }, -1000},
        {"parameters JSON cannot hold",
         [&](Outcome& o) { return manager->POST("x", Value::makeDictionary({{"d", platform::Date()}}), succeed(o), fail(o)); },
         platform::kPropertyListWriteInvalidError},
        {"a failing query callback",
         [&](Outcome& o) {
             manager->requestSerializer()->setQueryStringSerializationWithBlock(
                 [](const platform::URLRequest&, const Value&, ErrorPtr* error) {
                     *error = platform::Error::make("test", 42);
                     return std::nullopt;
                 });
             return manager->GET("x", Value::makeDictionary({{"a", 1}}), succeed(o), fail(o));
         },
         42},
        {"a query callback that returns nothing and no error",
         [&](Outcome& o) {
             manager->requestSerializer()->setQueryStringSerializationWithBlock(
                 [](const platform::URLRequest&, const Value&, ErrorPtr*) { return std::nullopt; });
             return manager->GET("x", Value::makeDictionary({{"a", 1}}), succeed(o), fail(o));
         },
         platform::kURLErrorCannotDecodeRawData},
    };
    for (const auto& c : cases) {
        Outcome outcome;
        EXPECT_FALSE(c.call(outcome)) << c.what;
        EXPECT_FALSE(outcome.done) << c.what << ": failure is reported later, on the completion queue";
        await(outcome);
        EXPECT_EQ(outcome.calls, 1) << c.what;
        EXPECT_FALSE(outcome.task) << c.what;
        EXPECT_TRUE(outcome.onMain) << c.what;
        ASSERT_TRUE(outcome.error) << c.what;
        EXPECT_EQ(outcome.error->code(), c.code) << c.what;
    }
}

TEST_F(WCHTTPSessionManagerTest, ServerAndTransportFailuresReachFailureWithTheTask) {
    const auto manager = makeManager(origin);
    Outcome outcome;
    // A JSON body on a 500: failure only, with the -1011 error.
    const auto task = manager->GET("respond?status=500&type=application%2Fjson&body=eyJzdWNjZXNzIjp0cnVlfQ%3D%3D", Value(),
                                   succeed(outcome), fail(outcome));
    await(outcome);
    EXPECT_EQ(outcome.task, task);
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(outcome.error->code(), platform::kURLErrorBadServerResponse);
    EXPECT_FALSE(outcome.object.hasValue());

    // Nothing listens on port 1.
    Outcome refused;
    manager->GET("http://127.0.0.1:1/", Value(), succeed(refused), fail(refused));
    await(refused);
    ASSERT_TRUE(refused.error);
    EXPECT_EQ(refused.error->domain(), platform::kURLErrorDomain);
    EXPECT_TRUE(refused.task);
}

TEST_F(WCHTTPSessionManagerTest, ProgressFollowsTheDirectionOfTheBody) {
    const auto manager = makeManager(origin);
    std::atomic<int> downloads = 0, uploads = 0;
    Outcome get, post;
    manager->GET("get", Value(), [&](const platform::Progress&) { ++downloads; }, succeed(get), fail(get));
    await(get);
    manager->POST("post", Value::makeDictionary({{"k", std::string(4096, 'v')}}), [&](const platform::Progress&) { ++uploads; },
                  succeed(post), fail(post));
    await(post);
    EXPECT_GT(downloads.load(), 0);
    EXPECT_GT(uploads.load(), 0);
}

TEST_F(WCHTTPSessionManagerTest, CopiesHaveTheirOwnSerializersAndPolicy) {
    const auto manager = makeManager("http://h.example/api");
    manager->setRequestSerializer(WCJSONRequestSerializer::serializer());
    manager->requestSerializer()->setValue("1", "X-Copied");
    const auto copy = std::dynamic_pointer_cast<WCHTTPSessionManager>(manager->copy());
    ASSERT_TRUE(copy);
    managers.push_back(std::make_unique<ManagerUnderTest>(copy));
    EXPECT_EQ(copy->baseURL()->absoluteString(), "http://h.example/api/");
    EXPECT_NE(copy->requestSerializer(), manager->requestSerializer());
    EXPECT_TRUE(std::dynamic_pointer_cast<WCJSONRequestSerializer>(copy->requestSerializer()));
    EXPECT_EQ(copy->requestSerializer()->valueForHTTPHeaderField("X-Copied"), "1");
    EXPECT_NE(copy->responseSerializer(), manager->responseSerializer());
    EXPECT_TRUE(std::dynamic_pointer_cast<WCJSONResponseSerializer>(copy->responseSerializer()));
    EXPECT_NE(copy->securityPolicy(), manager->securityPolicy());
    EXPECT_NE(copy->description().find("baseURL: http://h.example/api/"), std::string::npos);
}
