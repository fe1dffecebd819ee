// The client context of this machine: its document, its installation id
// kept across contexts, and its base64 header form.

#include "CLDCore/Service/CLDClientContext.h"
#include "CLDCore/Networking/CLDUserAgent.h"
#include "platform/foundation/JSON.h"
#include "platform/foundation/ProcessInfo.h"
#include "platform/foundation/UUID.h"
#include "platform/security/Base64.h"
#include "platform/security/KeychainItemStore.h"

#include "support/AbortingCalls.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/utsname.h>
#include <unistd.h>

using platform::Value;

namespace {

// Checks client contexts against the machine they run on, with the keychain moved to a temporary
// directory for the length of a test. Machine facts, setters and the stored installation id meet
// in dictionaryRepresentation, from which the JSON text and then the base64 header are made. The
// later tests cover ownership: the first thread to use a context becomes its owner, and where
// sequence checks are built in, a call from a second thread aborts.
class ClientContext : public ::testing::Test {
protected:
    // The path carries the process id but no test name, so tests in one process share it and
    // depend on the removal to start without an installation id. The override must be in place
    // before a test makes a context.
    void SetUp() override {
        directory_ = testing::TempDir() + "/client-context-" + std::to_string(::getpid());
        std::filesystem::remove_all(directory_);
        platform::KeychainItemStore::setPathOverride(directory_ + "/items.sqlite");
    }
    void TearDown() override {
        // The override is lifted before the directory goes, so the store is not left pointing at a
        // deleted path.
        platform::KeychainItemStore::setPathOverride(std::nullopt);
        std::filesystem::remove_all(directory_);
    }

private:
    std::string directory_;
};

} // namespace

TEST_F(ClientContext, TheDocumentDescribesThisMachine) {
    CLDClientContext context;
    // Taken once and kept, because the decoded header is compared with this same value below.
    const Value document = context.dictionaryRepresentation();
    EXPECT_EQ(document["version"], Value("1.0"));
    utsname names{};
    ASSERT_EQ(uname(&names), 0);
    const Value env = document["env"];
    EXPECT_EQ(env["platform"], Value(names.sysname));
    EXPECT_EQ(env["platform_version"], Value(names.release));
    EXPECT_EQ(env["model_version"], Value(names.machine));
    EXPECT_FALSE(env["make"].stringOr().empty()); // the firmware's vendor, else "unknown"
    const std::string locale = cld_user_agent::localeIdentifier();
    // An empty locale becomes "Unknown" with a capital, unlike the lower-case fallback for the
    // make.
    EXPECT_EQ(env["locale"], Value(locale.empty() ? "Unknown" : locale));
    const Value client = document["client"];
    // The id must parse as a UUID; being non-empty would not do.
    EXPECT_TRUE(platform::UUID::fromString(client["installation_id"].stringOr()));
    for (const char* key : {"app_package_name", "app_version_name", "app_version_code", "app_title"})
        EXPECT_FALSE(client[key].stringOr().empty()) << key;
    EXPECT_TRUE(document["custom"].isDictionary());
    EXPECT_TRUE(document["services"].isDictionary());

    // The header form is the document's JSON text in base64.
    const auto header = context.base64EncodedJSONString();
    ASSERT_TRUE(header);
    const auto decoded = platform::Base64::decode(*header);
    ASSERT_TRUE(decoded);
    // Parsed again before comparing, so the order of keys and the spacing of the text do not
    // matter.
    const Value parsed = platform::JSON::read(std::string(decoded->begin(), decoded->end()));
    EXPECT_EQ(parsed, document);
    EXPECT_NE(context.JSONString()->find("\"version\":\"1.0\""), std::string::npos);
}

// Each context is a temporary that is gone after its statement, so the second can match only
// through something kept outside the object. The ASSERT matters: two empty optionals would compare
// equal.
TEST_F(ClientContext, TheInstallationIdIsMadeOnceAndKept) {
    const auto first = CLDClientContext().installationId();
    ASSERT_TRUE(first);
    EXPECT_EQ(CLDClientContext().installationId(), first);
}

TEST_F(ClientContext, SettersAndServiceDetails) {
    CLDClientContext context;
    context.setAppVersion(std::nullopt);
    EXPECT_EQ(context.appVersion(), "Unknown");
    context.setDetails(Value::makeDictionary({{"app_id", "42"}}), "mobileanalytics");
    EXPECT_EQ(context.dictionaryRepresentation()["services"]["mobileanalytics"]["app_id"], Value("42"));
    // A null value removes the service's entry.
    context.setDetails(Value(), "mobileanalytics");
    EXPECT_FALSE(context.dictionaryRepresentation()["services"].contains("mobileanalytics"));
    context.setDetails(Value::makeDictionary(), "");
    // Zero needs both earlier steps: the removal of "mobileanalytics" and the refusal of an empty
    // service name.
    EXPECT_EQ(context.serviceDetails().count(), 0u);
    context.setCustomAttributes(Value());
    EXPECT_TRUE(context.dictionaryRepresentation()["custom"].isDictionary());
}

// A context is made on one thread and used on another: it belongs to the
// thread that first reads or changes it, not to its maker.
TEST_F(ClientContext, BelongsToItsFirstUserNotItsMaker) {
    CLDClientContext context;
    testing_support::callFromWorker([&] {
        // This first use binds the context to the worker, so the main thread must not touch it
        // beforehand.
        context.setAppName("worker's");
        EXPECT_EQ(context.dictionaryRepresentation()["client"]["app_title"], Value("worker's"));
    });
}

#if WT_SEQUENCE_CHECKS

TEST_F(ClientContext, SecondThreadAbortsNamingTheContextAndItsOwner) {
    CLDClientContext context;
    // Makes the main thread the owner. Without this call the worker would be the first user and
    // nothing would abort.
    context.setAppName("main's");
    using testing_support::callFromWorker;
    // The texts are patterns, hence the escaped brackets. JSONString is reported as
    // dictionaryRepresentation, since the ownership check it trips is in that method.
    testing_support::expectEachAborts({
        {"CLDClientContext::dictionaryRepresentation called on thread 'worker' \\(tid [0-9]+\\) but "
         "CLDClientContext belongs to thread '[^']+' \\(tid [0-9]+, the main thread\\)",
         [&] { callFromWorker([&] { context.JSONString(); }); }},
        {"CLDClientContext::setAppVersion called on thread 'worker'",
         [&] { callFromWorker([&] { context.setAppVersion("2"); }); }},
        {"CLDClientContext::setDetails called on thread 'worker'",
         [&] { callFromWorker([&] { context.setDetails(Value::makeDictionary(), "mobileanalytics"); }); }},
        {"CLDClientContext::setCustomAttributes called on thread 'worker'",
         [&] { callFromWorker([&] { context.setCustomAttributes(Value()); }); }},
    });
}

#endif
