// A recorded message from the file to the storage server and the web API,
// both local and over TLS under production-style host names: the
// application's configuration routes those hosts to 127.0.0.1 and trusts the
// test root (the connect-to and trusted-CA keys), exactly as one points the
// application at services of one's own. The cloud SDK is configured once per
// process (CloudSetup, as the application does at start-up), so the servers
// and the configuration are set up once for the whole suite.

#include "CLDCore/Contracts/CLDEndpoint.h"
#include "CLDCore/Service/CLDServiceManager.h"
#include "CLDStorage/TransferManager/CLDStorageTransferManager.h"
#include "app/services/APIEngine.h"
#include "app/services/AppConfiguration.h"
#include "app/services/CloudSetup.h"
#include "app/services/ConnectToMap.h"
#include "app/services/VoiceMailManager.h"
#include "platform/foundation/Directories.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/UUID.h"
#include "platform/runloop/DispatchQueue.h"
#include "platform/runloop/DispatchSemaphore.h"
#include "platform/runloop/RunLoop.h"
#include "platform/security/Digest.h"
#include "platform/ui/Application.h"
#include "servers/StorageServer.h"
#include "servers/WebAPIServer.h"
#include "support/WholeSecondClock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <thread>

namespace {

using platform::Value;
using testing_support::StorageServer;
using testing_support::WebAPIServer;
using testing_support::WholeSecondClock;

struct Servers {
    StorageServer storage;
    WebAPIServer webAPI{WebAPIServer::Transport::TLS};
};
Servers* servers = nullptr;

class ServersEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        // A death test's child runs one statement that never reaches a server.
        if (!GTEST_FLAG_GET(internal_run_death_test).empty())
            return;
        servers = new Servers();
        setenv("WT_CONFIG_CloudServiceDomain", StorageServer::kDomain, 1);
        setenv("WT_CONFIG_CloudAccessKey", StorageServer::kAccessKey, 1);
        setenv("WT_CONFIG_CloudSecretKey", StorageServer::kSecretKey, 1);
        setenv("WT_CONFIG_VoiceMailBucket", "zeblo", 1);
        setenv("WT_CONFIG_WebAPIBaseURL", servers->webAPI.baseURL().c_str(), 1);
        // The production hosts of the suite reach the local servers by the configuration alone.
        const auto storage = servers->storage.sessionConfiguration();
        const auto [webHost, webAddress] = servers->webAPI.connectTo();
        setenv("WT_CONFIG_CloudConnectTo", ConnectToMap::format(storage.connectTo()).c_str(), 1);
        setenv("WT_CONFIG_CloudTrustedCAFile", storage.additionalTrustedCAFile().c_str(), 1);
        setenv("WT_CONFIG_WebAPIConnectTo", (webHost + "=" + webAddress).c_str(), 1);
        setenv("WT_CONFIG_WebAPITrustedCAFile", storage.additionalTrustedCAFile().c_str(), 1);
        CloudSetup::configure();
    }
    void TearDown() override {
        delete servers;
        servers = nullptr;
    }
};
::testing::Environment* const environment = ::testing::AddGlobalTestEnvironment(new ServersEnvironment);

// A 16-bit mono WAVE file of a second of a rising sawtooth.
platform::Data recording(uint32_t samples = 8000, int16_t start = 0) {
    const uint32_t dataBytes = samples * 2;
    platform::Data out;
    auto put = [&out](uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
    };
    auto tag = [&out](const char* text) { out.insert(out.end(), text, text + 4); };
    tag("RIFF"), put(36 + dataBytes, 4), tag("WAVE");
    tag("fmt "), put(16, 4), put(1, 2), put(1, 2), put(8000, 4), put(16000, 4), put(2, 2), put(16, 2);
    tag("data"), put(dataBytes, 4);
    for (uint32_t i = 0; i < samples; ++i) put(static_cast<uint16_t>(start + static_cast<int16_t>(i * 7)), 2);
    return out;
}

struct Outcome {
    bool success = false;
    bool onMain = false;
    int calls = 0;
    std::shared_ptr<VoiceMailManager> manager;
};

class VoiceMailManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        servers->storage.reset();
        path_ = platform::Directories::temporary() + "/message-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".wav";
        platform::FileManager::removeItem(path_);
        ASSERT_TRUE(platform::FileManager::writeAtomically(path_, recording()));
    }

    // Sends one message and runs the main loop until its completion, then a
    // little longer to catch a second call.
    Outcome send(std::shared_ptr<VoiceMailManager>& manager, const std::string& file) {
        auto outcome = std::make_shared<Outcome>();
        manager = VoiceMailManager::create();
        manager->sendMail("Anna", "parent@example.org", file, [outcome](bool success, const std::shared_ptr<VoiceMailManager>& by) {
            outcome->success = success;
            outcome->onMain = platform::RunLoop::main()->isCurrent();
            outcome->manager = by;
            ++outcome->calls;
        });
        // In short slices, for at most half a minute of real time: on a
        // virtual clock a wait's own deadline is where time would jump to
        // while an exchange runs (the transfer thread is not counted).
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (outcome->calls == 0 && std::chrono::steady_clock::now() < limit)
            platform::RunLoop::main()->runUntil([&] { return outcome->calls > 0; }, 0.05);
        EXPECT_GT(outcome->calls, 0);
        platform::RunLoop::main()->runUntil([] { return false; }, 0.3);
        return *outcome;
    }
    Outcome send(std::shared_ptr<VoiceMailManager>& manager) { return send(manager, path_); }

    // The e-mail requests naming one message: an earlier test's request
    // that reached the shared server late is never counted as this one's.
    static Value emailsNaming(const std::string& identifier) {
        const Value all = servers->webAPI.requests();
        platform::Array own;
        for (size_t i = 0; i < all.count(); ++i)
            if (all.at(i)["json"]["payload"]["voicemessageid"].stringOr() == identifier) own.push_back(all.at(i));
        return Value::makeArray(std::move(own));
    }
    // The storage server's entries for one message's object.
    static Value storageEntriesFor(const std::string& identifier) {
        const Value all = servers->storage.log();
        platform::Array own;
        for (size_t i = 0; i < all.count(); ++i)
            if (all.at(i)["key"].stringOr() == identifier + ".wav") own.push_back(all.at(i));
        return Value::makeArray(std::move(own));
    }

    std::string path_;
};

TEST_F(VoiceMailManagerTest, MessagesUseTheConfigurationOfStartUpAndNeverChangeIt) {
    const auto configuration = CLDServiceManager::defaultServiceManager().defaultServiceConfiguration();
    ASSERT_TRUE(configuration);
    EXPECT_FALSE(CloudSetup::configure()) << "a second configuration changes nothing";
    // Settings changed after start-up reach neither the SDK nor the messages.
    setenv("WT_CONFIG_CloudServiceDomain", "elsewhere.test", 1);
    for (int message = 0; message < 2; ++message) {
        std::shared_ptr<VoiceMailManager> manager;
        EXPECT_TRUE(send(manager).success);
        EXPECT_EQ(CLDServiceManager::defaultServiceManager().defaultServiceConfiguration(), configuration);
        EXPECT_EQ(CLDEndpoint::serviceDomain(), StorageServer::kDomain);
    }
    setenv("WT_CONFIG_CloudServiceDomain", StorageServer::kDomain, 1);
}

TEST_F(VoiceMailManagerTest, TheRecordingIsStoredThenOneEmailRequestNamesIt) {
    std::shared_ptr<VoiceMailManager> manager;
    const Outcome outcome = send(manager);

    EXPECT_TRUE(outcome.success);
    EXPECT_TRUE(outcome.onMain);
    EXPECT_EQ(outcome.calls, 1);
    EXPECT_EQ(outcome.manager, manager);
    EXPECT_FALSE(platform::ui::Application::shared().isNetworkActivityIndicatorVisible());

    const std::string identifier = manager->lastMessageIdentifier();
    ASSERT_EQ(identifier.size(), 36u);
    EXPECT_TRUE(platform::UUID::fromString(identifier));
    EXPECT_EQ(identifier, platform::UUID::fromString(identifier)->string()); // upper case
    const Value stored = servers->storage.object("zeblo", identifier + ".wav");
    ASSERT_TRUE(stored.isDictionary());
    EXPECT_EQ(stored["sha256"].stringOr(), platform::hexString(platform::Digest::sha256(recording())));
    // The object went to the production host's name, signed for it.
    const Value log = storageEntriesFor(identifier);
    ASSERT_EQ(log.count(), 1u);
    EXPECT_EQ(log.at(0)["operation"].stringOr(), "PutObject");
    EXPECT_EQ(log.at(0)["host"].stringOr(), std::string("storage.") + StorageServer::kDomain);
    EXPECT_EQ(log.at(0)["status"].integerValue(), 200);

    const Value requests = emailsNaming(identifier);
    ASSERT_EQ(requests.count(), 1u);
    const Value request = requests.at(0);
    // The production host's name in Host and in the TLS greeting, the bytes to 127.0.0.1.
    EXPECT_EQ(request["headers"]["Host"].stringOr(), WebAPIServer::kHost);
    EXPECT_EQ(request["serverName"].stringOr(), WebAPIServer::kHost);
    EXPECT_EQ(request["path"].stringOr(), "/api/v1/email/send");
    EXPECT_NE(request["headers"]["Content-Type"].stringOr().find("application/json"), std::string::npos);
    const Value payload = request["json"]["payload"];
    EXPECT_EQ(payload["fromname"].stringOr(), "Anna");
    EXPECT_EQ(payload["toemail"].stringOr(), "parent@example.org");
    EXPECT_EQ(payload["voicemessageid"].stringOr(), identifier);
    EXPECT_EQ(request["json"].count(), 1u);
    EXPECT_EQ(payload.count(), 3u);
    // The private copy is gone once the send has ended.
    EXPECT_FALSE(platform::FileManager::fileExists(platform::Directories::temporary() + "/voicemail/" + identifier + ".wav"));
}

TEST_F(VoiceMailManagerTest, TwoSendsHaveTheirOwnIdentifiersAndManagers) {
    std::shared_ptr<VoiceMailManager> first, second;
    const Outcome a = send(first);
    const Outcome b = send(second);
    EXPECT_TRUE(a.success && b.success);
    EXPECT_EQ(a.manager, first);
    EXPECT_EQ(b.manager, second);
    EXPECT_NE(first->lastMessageIdentifier(), second->lastMessageIdentifier());
    EXPECT_TRUE(servers->storage.object("zeblo", first->lastMessageIdentifier() + ".wav").isDictionary());
    EXPECT_TRUE(servers->storage.object("zeblo", second->lastMessageIdentifier() + ".wav").isDictionary());
}

// The web API's answer decides; the body of a non-2xx answer is never read.
TEST_F(VoiceMailManagerTest, TheWebAPIsAnswerDecidesTheOutcome) {
    struct Case {
        const char* name;
        const char* script;
        bool success;
    };
    const Case cases[] = {
        {"success true", R"([{"status": 200, "body": "{\"success\": true}"}])", true},
        {"success false", R"([{"status": 200, "body": "{\"success\": false, \"error\": \"no such address\"}"}])", false},
        {"empty object", R"([{"status": 200, "body": "{}"}])", false},
        {"empty body", R"([{"status": 200, "body": ""}])", false},
        {"500 saying success", R"([{"status": 500, "body": "{\"success\": true}"}])", false},
        {"not JSON", R"([{"status": 200, "body": "{\"success\": tr"}])", false},
        {"array", R"([{"status": 200, "body": "[true]"}])", false},
        {"success null", R"([{"status": 200, "body": "{\"success\": null}"}])", false},
        {"success text", R"([{"status": 200, "body": "{\"success\": \"yes\"}"}])", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        servers->webAPI.script(c.script);
        std::shared_ptr<VoiceMailManager> manager;
        const Outcome outcome = send(manager);
        EXPECT_EQ(outcome.success, c.success);
        EXPECT_EQ(outcome.calls, 1);
        EXPECT_TRUE(outcome.onMain);
        EXPECT_EQ(emailsNaming(manager->lastMessageIdentifier()).count(), 1u);
        EXPECT_FALSE(platform::ui::Application::shared().isNetworkActivityIndicatorVisible());
    }
}

TEST_F(VoiceMailManagerTest, ARefusedConnectionFails) {
    // A port that was just free: nothing listens there.
    std::string refused;
    {
        WebAPIServer gone;
        refused = gone.baseURL();
    }
    auto engine = APIEngine::withBaseURL(refused);
    ASSERT_TRUE(engine);
    std::optional<bool> outcome;
    bool onMain = false;
    int calls = 0;
    engine->emailSend(
        Value::makeDictionary({{Value("fromname"), Value("Anna")}}),
        [&] { outcome = true, onMain = platform::RunLoop::main()->isCurrent(), ++calls; },
        [&](const Value& error) {
            outcome = false, onMain = platform::RunLoop::main()->isCurrent(), ++calls;
            EXPECT_FALSE(error.stringOr().empty());
        });
    ASSERT_TRUE(platform::RunLoop::main()->runUntil([&] { return outcome.has_value(); }, 30));
    platform::RunLoop::main()->runUntil([] { return false; }, 0.2);
    EXPECT_EQ(outcome, false);
    EXPECT_TRUE(onMain);
    EXPECT_EQ(calls, 1);
    engine.reset();
    platform::RunLoop::main()->runUntil([] { return false; }, 0.2);
}

TEST_F(VoiceMailManagerTest, AFailedUploadSendsNoEmailRequest) {
    // Every storage request fails.
    servers->storage.addFault(R"({"operation": "PutObject", "action": "status", "status": 403, "body": true, "code": "AccessDenied", "count": 100})");
    std::shared_ptr<VoiceMailManager> manager;
    const Outcome outcome = send(manager);
    EXPECT_FALSE(outcome.success);
    EXPECT_EQ(outcome.calls, 1);
    EXPECT_TRUE(outcome.onMain);
    ASSERT_FALSE(manager->lastMessageIdentifier().empty());
    EXPECT_GE(storageEntriesFor(manager->lastMessageIdentifier()).count(), 1u); // tried, and refused
    EXPECT_EQ(emailsNaming(manager->lastMessageIdentifier()).count(), 0u);
    EXPECT_FALSE(servers->storage.object("zeblo", manager->lastMessageIdentifier() + ".wav").isDictionary());
    EXPECT_FALSE(platform::ui::Application::shared().isNetworkActivityIndicatorVisible());

    // A missing file fails on the spot, still once and on the main thread.
    const Outcome missing = send(manager, path_ + ".absent");
    EXPECT_FALSE(missing.success);
    EXPECT_EQ(missing.calls, 1);
    EXPECT_TRUE(missing.onMain);
    EXPECT_EQ(storageEntriesFor(manager->lastMessageIdentifier()).count(), 0u);
    EXPECT_EQ(emailsNaming(manager->lastMessageIdentifier()).count(), 0u);
}

// The storage service stores the message and its answer is lost on the way
// (a proxy dropping a connection idle while the service works), at fewer
// sends than the storage client's own tries or more: the message goes again
// until an answer comes, is reported sent, and its e-mail goes out once.
// Lost at every send, the stored object is found to be the recording's: the
// message is sent, once.
TEST_F(VoiceMailManagerTest, AMessageStoredWhoseAnswerIsLostIsSentOnce) {
    for (const int lost : {1, 6, 1000}) {
        SCOPED_TRACE(lost);
        servers->storage.reset();
        servers->storage.addFault(R"({"operation": "PutObject", "action": "lose-answer", "count": )" + std::to_string(lost) + "}");
        std::shared_ptr<VoiceMailManager> manager;
        WholeSecondClock clock;
        const Outcome outcome = send(manager);
        EXPECT_TRUE(outcome.success);
        EXPECT_EQ(outcome.calls, 1);
        const std::string identifier = manager->lastMessageIdentifier();
        const Value stored = servers->storage.object("zeblo", identifier + ".wav");
        ASSERT_TRUE(stored.isDictionary());
        EXPECT_EQ(stored["sha256"].stringOr(), platform::hexString(platform::Digest::sha256(recording())));
        EXPECT_EQ(emailsNaming(identifier).count(), 1u);
        const Value log = storageEntriesFor(identifier);
        ASSERT_GE(log.count(), 1u);
        EXPECT_EQ(log.at(0)["answer"].stringOr(), "lost");
    }
}

// A long message goes in parts; the service takes seconds to complete it,
// and every completion sent meanwhile loses its answer. The message is
// reported sent once the service has completed it, with one e-mail, and is
// stored once.
TEST_F(VoiceMailManagerTest, ALongMessageWhoseCompletionIsSlowIsSentOnce) {
    const platform::Data longRecording = recording(3'000'000);
    ASSERT_TRUE(platform::FileManager::writeAtomically(path_, longRecording));
    for (const int seconds : {2, 3, 10}) {
        SCOPED_TRACE(seconds);
        servers->storage.reset();
        servers->storage.addFault(R"({"operation": "CompleteMultipartUpload", "action": "slow-complete", "count": 1000, "seconds": )" +
                                  std::to_string(seconds) + "}");
        std::shared_ptr<VoiceMailManager> manager;
        WholeSecondClock clock;
        const Outcome outcome = send(manager);
        EXPECT_TRUE(outcome.success);
        EXPECT_EQ(outcome.calls, 1);
        const std::string identifier = manager->lastMessageIdentifier();
        EXPECT_EQ(servers->storage.object("zeblo", identifier + ".wav")["sha256"].stringOr(),
                  platform::hexString(platform::Digest::sha256(longRecording)));
        EXPECT_EQ(emailsNaming(identifier).count(), 1u);
        size_t creates = 0;
        const Value log = storageEntriesFor(identifier);
        for (size_t i = 0; i < log.count(); ++i)
            creates += log.at(i)["operation"].stringOr() == "CreateMultipartUpload";
        EXPECT_EQ(creates, 1u) << "the message is stored once";
        EXPECT_EQ(servers->storage.uploads().count(), 0u);
    }
}

// A long message the service cannot finish (its completion fails every
// time) or takes no part of: it is reported failed, no e-mail goes out, and
// no upload is left open at the service, the message's copy being gone.
TEST_F(VoiceMailManagerTest, ALongMessageThatFailsLeavesNoUploadOpen) {
    const platform::Data longRecording = recording(3'000'000);
    ASSERT_TRUE(platform::FileManager::writeAtomically(path_, longRecording));
    for (const char* fault : {R"({"operation": "CompleteMultipartUpload", "action": "status", "status": 500, "count": 1000})",
                              R"({"operation": "UploadPart", "action": "status", "status": 403, "code": "AccessDenied", "count": 1000})"}) {
        SCOPED_TRACE(fault);
        servers->storage.reset();
        servers->storage.addFault(fault);
        std::shared_ptr<VoiceMailManager> manager;
        WholeSecondClock clock;
        const Outcome outcome = send(manager);
        EXPECT_FALSE(outcome.success);
        EXPECT_EQ(outcome.calls, 1);
        EXPECT_EQ(emailsNaming(manager->lastMessageIdentifier()).count(), 0u);
        EXPECT_TRUE(platform::RunLoop::main()->runUntil([&] { return servers->storage.uploads().count() == 0; }, 30))
            << "the upload was aborted";
    }
}

// The message is sent, but the look that would confirm it is refused: the
// send is reported failed with no e-mail, and nothing of it is lost: the
// recording stays as it was for the user to send again, which then goes
// through; only the send's own copy is gone.
TEST_F(VoiceMailManagerTest, AnUnconfirmedMessageKeepsItsRecordingToSendAgain) {
    servers->storage.addFault(R"({"operation": "PutObject", "action": "drop", "count": 1000})");
    servers->storage.addFault(R"({"operation": "HeadObject", "action": "status", "body": false, "status": 403, "count": 1000})");
    std::shared_ptr<VoiceMailManager> manager;
    Outcome outcome;
    {
        WholeSecondClock clock;
        outcome = send(manager);
    }
    EXPECT_FALSE(outcome.success);
    EXPECT_EQ(outcome.calls, 1);
    const std::string first = manager->lastMessageIdentifier();
    EXPECT_EQ(emailsNaming(first).count(), 0u);
    EXPECT_EQ(platform::FileManager::contents(path_), std::optional<platform::Data>(recording())) << "the recording is kept";
    EXPECT_TRUE(platform::RunLoop::main()->runUntil(
        [&] { return !platform::FileManager::fileExists(platform::Directories::temporary() + "/voicemail/" + first + ".wav"); }, 30))
        << "the send's copy is gone";

    servers->storage.reset();
    const Outcome again = send(manager);
    EXPECT_TRUE(again.success);
    EXPECT_EQ(emailsNaming(manager->lastMessageIdentifier()).count(), 1u);
}

// A failed long message leaves an upload its manager keeps to resume; the
// message's copy being gone, the voice-mail manager gives it up on the
// transfer manager's own queue, never on the main thread: with that queue
// held, the failure is reported on the main thread and nothing has been
// given up yet; once the queue runs, the upload is aborted.
TEST_F(VoiceMailManagerTest, AFailedMessageIsGivenUpOnTheTransferManagersQueue) {
    ASSERT_TRUE(platform::FileManager::writeAtomically(path_, recording(3'000'000)));
    servers->storage.addFault(R"({"operation": "UploadPart", "action": "status", "status": 403, "code": "AccessDenied", "count": 1000})");
    auto gate = std::make_shared<platform::DispatchSemaphore>(0);
    CLDStorageTransferManager::defaultStorageTransferManager()->queue()->async(
        [gate] { gate->wait(platform::deadlineAfter(60)); });
    std::shared_ptr<VoiceMailManager> manager;
    const Outcome outcome = send(manager);
    EXPECT_FALSE(outcome.success);
    EXPECT_EQ(outcome.calls, 1);
    EXPECT_TRUE(outcome.onMain);
    EXPECT_EQ(servers->storage.uploads().count(), 1u) << "nothing given up on the main thread";
    gate->signal();
    EXPECT_TRUE(platform::RunLoop::main()->runUntil([&] { return servers->storage.uploads().count() == 0; }, 30))
        << "the upload was aborted";
}

TEST_F(VoiceMailManagerTest, TheMessageIsTheRecordingAsItWasWhenSent) {
    std::shared_ptr<VoiceMailManager> manager;
    auto outcome = std::make_shared<Outcome>();
    manager = VoiceMailManager::create();
    manager->sendMail("Anna", "parent@example.org", path_, [outcome](bool success, const std::shared_ptr<VoiceMailManager>&) {
        outcome->success = success;
        ++outcome->calls;
    });
    // A new recording replaces the file while the first message is on its way.
    ASSERT_TRUE(platform::FileManager::removeItem(path_));
    ASSERT_TRUE(platform::FileManager::writeAtomically(path_, recording(4000, 1234)));
    ASSERT_TRUE(platform::RunLoop::main()->runUntil([&] { return outcome->calls > 0; }, 30));
    EXPECT_TRUE(outcome->success);
    const Value stored = servers->storage.object("zeblo", manager->lastMessageIdentifier() + ".wav");
    EXPECT_EQ(stored["sha256"].stringOr(), platform::hexString(platform::Digest::sha256(recording())));
}

TEST(APIEngineTest, TheDefaultBaseAddressIsSecureAndUnusableOnesAreRefused) {
    EXPECT_EQ(std::string(APIEngine::kDefaultBaseURL).rfind("https://", 0), 0u);
    // The shipped file (the suite overrides it through the environment).
    const char* source = std::getenv("WT_SOURCE_DIR");
    const auto bytes = platform::FileManager::contents(std::string(source ? source : ".") + "/resources/bundle/AppConfiguration.plist");
    ASSERT_TRUE(bytes);
    const Value defaults = platform::PropertyList::read(*bytes);
    EXPECT_EQ(defaults[AppConfiguration::kWebAPIBaseURLKey].stringOr().rfind("https://", 0), 0u);
    EXPECT_EQ(defaults[AppConfiguration::kVoiceMailBucketKey].stringOr(), "zeblo");
    EXPECT_EQ(defaults[AppConfiguration::kCloudAccessKeyKey].stringOr().size(), 20u);
    EXPECT_EQ(defaults[AppConfiguration::kCloudSecretKeyKey].stringOr().size(), 40u);
    EXPECT_FALSE(APIEngine::withBaseURL("ftp://host"));
    EXPECT_FALSE(APIEngine::withBaseURL("not a url"));
    EXPECT_TRUE(APIEngine::withBaseURL("https://api.walkietalkie.example"));
}

} // namespace
