// Uploads whose answer is lost on the way (a proxy closing a connection that
// stays idle while the service works), settled by the upload's own state on
// the virtual clock: a slow completion is waited for and reported once it
// takes effect, a completion that never arrives is never taken for an older
// object and leaves no upload open, a PutObject goes again instead of being
// judged by whatever sits at the key, and a paused upload is never sent again.

#include "TransferFixture.h"

#include "CLDCore/Utility/CLDLogger.h"
#include "CLDStorage/Client/CLDStorageErrors.h"
#include "CLDStorage/TransferManager/CLDStorageTransferManagerErrors.h"
#include "CLDStorage/TransferManager/CLDStorageTransferSteps.h"
#include "platform/foundation/Clock.h"
#include "platform/http/URLError.h"
#include "support/LogCapture.h"
#include "support/WholeSecondClock.h"


using namespace transfer_test;
using storage_test::patternBytes;
using storage_test::wait;
using testing_support::WholeSecondClock;

namespace {

constexpr double kLimit = CLDStorageTransferManagerLostAnswerWaitLimit;

double secondsSince(int64_t start) {
    return static_cast<double>(platform::Clock::monotonicNanos() - start) / 1e9;
}

// The tag the service gives an object made of these parts of `data`.
std::string multipartTag(const platform::Data& data) {
    platform::Data digests;
    size_t parts = 0;
    for (size_t offset = 0; offset < data.size(); offset += kPart, ++parts) {
        const platform::Data part(data.begin() + offset, data.begin() + std::min<size_t>(data.size(), offset + kPart));
        const auto digest = platform::Digest::md5(part);
        digests.insert(digests.end(), digest.begin(), digest.end());
    }
    return "\"" + platform::Digest::hex(platform::Digest::md5(digests)) + "-" + std::to_string(parts) + "\"";
}

class LostAnswerTest : public TransferFixture {
protected:
    // A row of a table starts on a server with no faults and no objects, and
    // has a key of its own ("NAME-1.wav", "NAME-2.wav", ...).
    std::string startRow(const std::string& name) {
        server().reset();
        return name + "-" + std::to_string(++rows_) + ".wav";
    }
    static bool uploadOpenFor(const std::string& key) {
        const Value open = server().uploads();
        for (size_t i = 0; i < open.count(); ++i)
            if (open.at(i)["key"].stringOr() == key)
                return true;
        return false;
    }
    static size_t count(const std::string& operation, const std::string& key) {
        size_t n = 0;
        for (const auto& name : operationsFor(key))
            n += name == operation;
        return n;
    }
    // Stores `data` under `key` as an earlier, complete upload of the same
    // file would have, with the content type given.
    void storeOlderObject(const std::string& key, const platform::Data& data, const std::string& contentType = "") {
        auto older = uploadRequest(key, writeFile("older-" + key, data));
        if (!contentType.empty())
            older->contentType = Value(contentType);
        const CLDTaskPtr stored = wait(makeManager()->upload(older));
        ASSERT_FALSE(stored->error()) << stored->error()->description();
    }

    // The row's upload ended stored: its data whole at its key.
    static void expectStored(const CLDTaskPtr& task, const std::string& key, const platform::Data& data) {
        ASSERT_FALSE(task->error()) << task->error()->description();
        EXPECT_EQ(server().object("zeblo", key)["sha256"].stringOr(), sha256(data));
    }
    // The row's upload ended not stored, saying `why`: its error's text.
    static std::string notStoredSaying(const CLDTaskPtr& task, std::string_view why) {
        if (!task->error()) {
            ADD_FAILURE() << "an upload not stored is never a success";
            return {};
        }
        EXPECT_EQ(task->error()->code(), CLDStorageTransferManagerErrorNotStored);
        std::string text = task->error()->localizedDescription();
        EXPECT_NE(text.find(why), std::string::npos) << text;
        return text;
    }

private:
    int rows_ = 0;
};

// The service takes a while to carry out the completion; every completion sent
// meanwhile loses its answer. While the upload is listed it has not been
// completed, and the completion goes again; once it is gone, the object its
// parts make is at the key: a success. Rows a second under, at and over the
// wait limit: over it, the upload is given up and aborted, and the late
// completion finds nothing to complete.
TEST_F(LostAnswerTest, ASlowCompletionIsReportedOnceItTakesEffect) {
    const auto data = patternBytes(kPart + 1000);
    struct Case {
        double serviceSeconds;
        bool stored;
    };
    const Case cases[] = {{2, true}, {3, true}, {10, true}, {kLimit - 1, true}, {kLimit, true}, {kLimit + 1, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.serviceSeconds);
        const std::string key = startRow("slow-complete");
        server().addFault(R"({"operation": "CompleteMultipartUpload", "action": "slow-complete", "count": 1000, "seconds": )" +
                          std::to_string(c.serviceSeconds) + "}");
        auto request = uploadRequest(key, writeFile(key, data));
        WholeSecondClock clock;
        const int64_t start = platform::Clock::monotonicNanos();
        const CLDTaskPtr task = wait(manager().upload(request));
        const double waited = secondsSince(start);
        EXPECT_EQ(count("UploadPart", key), 2u) << "no part went out twice";
        EXPECT_GE(count("CompleteMultipartUpload", key), 2u);
        if (c.stored) {
            ASSERT_FALSE(task->error()) << task->error()->description();
            const auto output = task->result().as<CLDStorageTransferManagerUploadOutput>();
            ASSERT_TRUE(output);
            EXPECT_EQ(output->ETag.stringOr(), multipartTag(data));
            EXPECT_EQ(request->state.load(), CLDStorageTransferManagerRequestStateCompleted);
            EXPECT_EQ(server().object("zeblo", key)["sha256"].stringOr(), sha256(data));
            EXPECT_GE(waited, c.serviceSeconds - 1) << "the service's time passed on the virtual clock";
            EXPECT_LE(waited, c.serviceSeconds + CLDStorageTransferManagerLongestLostAnswerWait + 1);
        } else {
            ASSERT_TRUE(task->error()) << "a completion that never took effect is never a success";
            EXPECT_TRUE(eventually([&] { return count("AbortMultipartUpload", key) == 1; }));
            EXPECT_FALSE(uploadOpenFor(key)) << "no parts are left open";
            EXPECT_TRUE(server().object("zeblo", key).isNil());
            EXPECT_NEAR(waited, kLimit, 0.5) << "the service was waited for up to the limit, by the manager's waits alone";
        }
        EXPECT_FALSE(uploadOpenFor(key));
        EXPECT_TRUE(manager().cache()->objectForKey(request->cacheIdentifier.stringOr()).isNil());
    }
}

// No completion reaches the service, or the upload is gone and the key holds
// another object: whatever sits at the key, even the same bytes, is not this
// upload's unless it is the object of its parts with the representation asked
// for. A failure leaves no upload open.
TEST_F(LostAnswerTest, AnObjectThatIsNotTheUploadsIsNeverItsSuccess) {
    const auto data = patternBytes(kPart + 1000);
    const std::string tag = multipartTag(data);
    const std::string gone =
        R"({"operation": "CompleteMultipartUpload", "action": "status", "status": 404, "code": "NoSuchUpload", "count": 1})";
    const std::string listedGone = R"({"operation": "ListParts", "action": "status", "status": 404, "code": "NoSuchUpload", "count": 1000})";
    // A HeadObject answer naming the upload's tag and `size` bytes.
    const auto headAnswer = [&tag](size_t size) {
        return R"({"operation": "HeadObject", "action": "respond", "status": 200, "count": 1000, "headers": {"ETag": "\")" +
               tag.substr(1, tag.size() - 2) + R"(\"", "Content-Length": ")" + std::to_string(size) + R"("}})";
    };
    struct Case {
        const char* name;
        std::vector<std::string> faults;
        const char* olderContentType; // nullptr: no older object
        const char* contentType;      // asked for by the upload
        bool success;
        bool uploadAborted;
    };
    const Case cases[] = {
        {"the completion never arrives, an identical older object at the key",
         {R"({"operation": "CompleteMultipartUpload", "action": "drop", "count": 1000})"}, "", "", false, true},
        {"the completion never arrives, new metadata over an older identical object",
         {R"({"operation": "CompleteMultipartUpload", "action": "drop", "count": 1000})"}, "text/plain", "audio/wav", false, true},
        {"the upload is gone, another representation at the key", {gone, listedGone}, "text/plain", "audio/wav", false, false},
        {"the upload is gone, nothing at the key", {gone, listedGone}, nullptr, "", false, false},
        {"the upload is gone, the key answers the upload's tag with another size", {gone, listedGone, headAnswer(data.size() - 1)},
         nullptr, "", false, false},
        {"the upload is gone, the key answers the upload's tag and size", {gone, listedGone, headAnswer(data.size())}, nullptr, "",
         true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string key = startRow("not-ours");
        if (c.olderContentType)
            storeOlderObject(key, data, c.olderContentType);
        const Value before = server().object("zeblo", key);
        for (const auto& fault : c.faults)
            server().addFault(fault);
        auto request = uploadRequest(key, writeFile(key, data));
        if (*c.contentType)
            request->contentType = Value(c.contentType);
        WholeSecondClock clock;
        const CLDTaskPtr task = wait(manager().upload(request));
        if (c.success) {
            ASSERT_FALSE(task->error()) << task->error()->description();
            continue;
        }
        ASSERT_TRUE(task->error()) << "reported as this upload's success";
        EXPECT_NE(request->state.load(), CLDStorageTransferManagerRequestStateCompleted);
        EXPECT_EQ(server().object("zeblo", key), before) << "what was at the key stays";
        if (c.uploadAborted) {
            EXPECT_TRUE(eventually([&] { return count("AbortMultipartUpload", key) == 1; }));
            EXPECT_EQ(count("HeadObject", key), 0u) << "an upload still open was not completed, whatever the key holds";
        }
        EXPECT_FALSE(uploadOpenFor(key) && c.uploadAborted) << "no parts are left open";
        EXPECT_TRUE(manager().cache()->objectForKey(request->cacheIdentifier.stringOr()).isNil())
            << "an upload that cannot be taken up again keeps no resume entry";
    }
}

// Neither the completion nor any look at the upload gets an answer, or the
// service fails every look: nothing is known, the log says which, and the
// upload is aborted at the limit.
TEST_F(LostAnswerTest, AnUploadWhoseStateNeverAnswersIsLoggedUnconfirmedAndAborted) {
    struct Case {
        const char* listing;
        const char* logged;
    };
    const Case cases[] = {
        {R"({"operation": "ListParts", "action": "drop", "count": 1000})",
         "could not be confirmed within 60 s (the check of the upload got no answer"},
        {R"({"operation": "ListParts", "action": "status", "status": 500, "count": 1000})",
         "could not be confirmed within 60 s (the service failed to list the upload's parts"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.listing);
        const std::string key = startRow("unanswered");
        testsupport::LogCapture log;
        server().addFault(R"({"operation": "CompleteMultipartUpload", "action": "drop", "count": 1000})");
        server().addFault(c.listing);
        auto request = uploadRequest(key, writeFile(key, patternBytes(kPart + 10)));
        CLDTaskPtr task;
        {
            WholeSecondClock clock;
            task = wait(manager().upload(request));
        }
        ASSERT_TRUE(task->error());
        EXPECT_TRUE(log.contains(c.logged)) << log.text();
        EXPECT_EQ(log.contains("got no answer"), &c == &cases[0]) << "an answer of the service is never called no answer";
        EXPECT_FALSE(log.contains("was still open")) << "nothing told it was";
        EXPECT_TRUE(eventually([&] { return count("AbortMultipartUpload", key) == 1; }));
        EXPECT_FALSE(uploadOpenFor(key));
        EXPECT_TRUE(server().object("zeblo", key).isNil());
    }
}

// The sends the wait schedule allows within the limit: the first and one
// after each wait (sends taking no virtual time).
size_t sendsWithinTheLimit() {
    size_t sends = 1;
    double waited = 0;
    for (uint32_t attempt = 0; auto wait = cld_lostAnswerWait(attempt, waited); ++attempt) {
        waited += *wait;
        ++sends;
    }
    return sends;
}

// A PutObject whose answer is lost goes again, its file read from the start,
// after waits that double (the client's own retries do not add sends of their
// own), until an answer comes. At the limit the object at the key decides:
// it is the upload's only with the file's size and MD5 tag and the
// representation asked for (metadata names in any case; metadata asked for
// and missing is a difference). Rows one under, at and over the sends the
// limit allows.
TEST_F(LostAnswerTest, APutObjectWhoseAnswersAreLostIsSentAgainUpToTheLimitThenConfirmedByItsDigest) {
    const auto data = patternBytes(100000);
    const size_t most = sendsWithinTheLimit();
    ASSERT_EQ(most, 12u);
    const auto drops = [](size_t count) {
        return R"({"operation": "PutObject", "action": "drop", "count": )" + std::to_string(count) + "}";
    };
    const std::string lostForever = R"({"operation": "PutObject", "action": "lose-answer", "count": 1000})";
    struct Case {
        const char* name;
        std::string fault;
        const char* older;        // the content type of an older identical object at the key; nullptr: none
        bool olderMetadata;       // the older object has the metadata asked for
        const char* contentType;  // asked for by the upload
        const char* metadataName; // the metadata asked for ("" none), value "7"
        size_t sends;
        size_t heads;
        bool stored;
    };
    const Case cases[] = {
        {"one answer lost", R"({"operation": "PutObject", "action": "lose-answer", "count": 1})", nullptr, false, "", "", 2, 0, true},
        {"one drop under the sends allowed", drops(most - 1), nullptr, false, "", "", most, 0, true},
        {"drops at the sends allowed", drops(most), nullptr, false, "", "", most, 1, false},
        {"drops over the sends allowed", drops(most + 1), nullptr, false, "", "", most, 1, false},
        {"every answer lost, the object stored", lostForever, nullptr, false, "", "", most, 1, true},
        {"every answer lost, metadata named in another case", lostForever, nullptr, false, "", "Voice-ID", most, 1, true},
        {"never arrives, an identical older object", drops(1000), "", false, "", "", most, 1, true},
        {"never arrives, an identical older object of another type", drops(1000), "text/plain", false, "audio/wav", "", most, 1,
         false},
        {"never arrives, an identical older object without the metadata", drops(1000), "", false, "", "Voice-ID", most, 1, false},
        {"never arrives, an identical older object with the metadata", drops(1000), "", true, "", "voice-id", most, 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string key = startRow("put-lost");
        if (c.older) {
            auto older = uploadRequest(key, writeFile("older-" + key, data));
            if (*c.older)
                older->contentType = Value(c.older);
            if (c.olderMetadata)
                older->metadata = Value::makeDictionary({{"VOICE-id", "7"}});
            ASSERT_FALSE(wait(makeManager()->upload(older))->error());
        }
        server().addFault(c.fault);
        // A manager of its own: a request that dies on a kept connection is
        // sent again by the transport (it is idempotent), which would add a
        // send the manager never made.
        restartManager();
        auto request = uploadRequest(key, writeFile(key, data));
        if (*c.contentType)
            request->contentType = Value(c.contentType);
        if (*c.metadataName)
            request->metadata = Value::makeDictionary({{c.metadataName, "7"}});
        CLDLogger::defaultLogger()->setLogLevel(CLDLogLevelInfo);
        testsupport::LogCapture log;
        WholeSecondClock clock;
        // The upload begins seconds after any older object was stored.
        platform::Clock::advance(3 * platform::Clock::kNanosPerSecond);
        const int64_t start = platform::Clock::monotonicNanos();
        const CLDTaskPtr task = wait(manager().upload(request));
        CLDLogger::defaultLogger()->setLogLevel(CLDLogLevelError);
        EXPECT_EQ(count("PutObject", key), c.sends + (c.older ? 1 : 0));
        EXPECT_EQ(log.contains("predates this upload"), c.stored && c.older != nullptr)
            << "an older object alike is reported as found, and the log says it is older";
        EXPECT_EQ(count("HeadObject", key), c.heads);
        if (c.stored) {
            ASSERT_FALSE(task->error()) << task->error()->description();
            const auto output = task->result().as<CLDStorageTransferManagerUploadOutput>();
            ASSERT_TRUE(output);
            EXPECT_EQ(output->ETag.stringOr(), "\"" + platform::Digest::hex(platform::Digest::md5(data)) + "\"");
            EXPECT_EQ(server().object("zeblo", key)["sha256"].stringOr(), sha256(data));
        } else {
            ASSERT_TRUE(task->error()) << "a PutObject that never arrived is never a success";
            EXPECT_EQ(task->error()->domain(), CLDStorageTransferManagerErrorDomain);
            EXPECT_EQ(task->error()->code(), CLDStorageTransferManagerErrorNotStored);
            EXPECT_NE(task->error()->localizedDescription().find("no answer came to 12 sends in 60 s"), std::string::npos)
                << task->error()->localizedDescription();
            EXPECT_NEAR(secondsSince(start), kLimit, 0.5) << "the sends were spaced by the manager's waits alone";
        }
        EXPECT_TRUE(manager().cache()->objectForKey(request->cacheIdentifier.stringOr()).isNil());
    }
}

// The service fails every completion (an empty 500, or an error inside a
// 200): the completion goes again after each wait, the upload still listed,
// and once the limit is reached the upload is given up, aborted, its resume
// entry removed, and the error says why. Rows one under, at and over the
// completions the limit allows; an empty 500 is never a success.
TEST_F(LostAnswerTest, ACompletionTheServiceFailsIsSentAgainUpToTheLimitThenAborted) {
    const auto data = patternBytes(kPart + 1000);
    const size_t most = sendsWithinTheLimit();
    const auto failures = [](size_t count, const char* action) {
        return std::string(R"({"operation": "CompleteMultipartUpload", "action": ")") + action +
               R"(", "status": 500, "body": false, "count": )" + std::to_string(count) + "}";
    };
    const std::string gaveUp = "given up and aborted: the upload was still open after 12 completions in 60 s";
    struct Case {
        std::string fault;
        bool stored;
        size_t sends;
        std::string why;
    };
    const Case cases[] = {
        {failures(most - 1, "status"), true, most, ""},
        {failures(most, "status"), false, most, gaveUp},
        {failures(most + 1, "status"), false, most, gaveUp},
        {failures(1000, "error-200"), false, most, gaveUp},
        // A refusal is the service's answer: the parts will not make the object.
        {R"({"operation": "CompleteMultipartUpload", "action": "status", "status": 400, "code": "InvalidPart", "count": 1})", false,
         1, "given up and aborted: the service refused the completion"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        const std::string key = startRow("complete-failed");
        server().addFault(c.fault);
        auto request = uploadRequest(key, writeFile(key, data));
        WholeSecondClock clock;
        const int64_t start = platform::Clock::monotonicNanos();
        const CLDTaskPtr task = wait(manager().upload(request));
        EXPECT_EQ(count("CompleteMultipartUpload", key), c.sends) << "the sends are the manager's alone";
        EXPECT_EQ(count("CreateMultipartUpload", key), 1u);
        EXPECT_EQ(count("UploadPart", key), 2u);
        if (c.stored) {
            ASSERT_FALSE(task->error()) << task->error()->description();
            EXPECT_EQ(server().object("zeblo", key)["sha256"].stringOr(), sha256(data));
            EXPECT_EQ(count("AbortMultipartUpload", key), 0u);
        } else {
            ASSERT_TRUE(task->error()) << "a completion the service failed is never a success";
            EXPECT_TRUE(task->result().isNil());
            EXPECT_EQ(task->error()->domain(), CLDStorageTransferManagerErrorDomain);
            EXPECT_EQ(task->error()->code(), CLDStorageTransferManagerErrorNotStored);
            EXPECT_NE(task->error()->localizedDescription().find(c.why), std::string::npos)
                << task->error()->localizedDescription();
            EXPECT_TRUE(eventually([&] { return count("AbortMultipartUpload", key) == 1; }));
            EXPECT_TRUE(server().object("zeblo", key).isNil());
            EXPECT_NEAR(secondsSince(start), c.sends > 1 ? kLimit : 0, 0.5);
        }
        EXPECT_FALSE(uploadOpenFor(key)) << "nothing is left open";
        EXPECT_TRUE(manager().cache()->objectForKey(request->cacheIdentifier.stringOr()).isNil());
    }
}

// The wait schedule: the first wait doubling up to the longest, the last one
// cut to end at the limit; none once the limit is reached (a hundredth of a
// second under, at and over it).
TEST(LostAnswerWaitTest, WaitsDoubleUpToTheLongestAndEndAtTheLimit) {
    double waited = 0;
    std::vector<double> waits;
    for (uint32_t attempt = 0; auto wait = cld_lostAnswerWait(attempt, waited); ++attempt) {
        waits.push_back(*wait);
        waited += *wait;
        ASSERT_LT(attempt, 100u);
    }
    EXPECT_EQ(waits, (std::vector<double>{0.5, 1, 2, 4, 8, 8, 8, 8, 8, 8, 4.5}));
    EXPECT_DOUBLE_EQ(waited, kLimit);
    EXPECT_NEAR(cld_lostAnswerWait(50, kLimit - 0.01).value_or(-1), 0.01, 1e-9);
    EXPECT_FALSE(cld_lostAnswerWait(50, kLimit));
    EXPECT_FALSE(cld_lostAnswerWait(50, kLimit + 0.01));
}

// Paused while it waits to go again, an upload is not sent again: the pause
// is reported and the service sees nothing more of it. The clock moves only
// when the test moves it, so the pause comes inside the wait.
TEST_F(LostAnswerTest, AnUploadPausedWhileItWaitsToGoAgainIsNotSentAgain) {
    CLDLogger::defaultLogger()->setLogLevel(CLDLogLevelInfo);
    testsupport::LogCapture log;
    server().addFault(R"({"operation": "PutObject", "action": "lose-answer", "count": 1000})");
    auto request = uploadRequest("paused-wait.wav", writeFile("paused-wait.wav", patternBytes(5000)));
    platform::Clock::useVirtual(platform::Clock::unixNow());
    const CLDTaskPtr task = manager().upload(request);
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!log.contains("it is sent again in") && std::chrono::steady_clock::now() < limit) {
        platform::Clock::advance(10 * platform::Clock::kNanosPerMillisecond);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_TRUE(log.contains("it is sent again in"));
    const size_t sent = count("PutObject", "paused-wait.wav");
    EXPECT_FALSE(request->pause()->error());
    // Past the wait, and on while anything still goes out (bounded: a fault
    // that sends the upload again must fail the test, not hang it).
    while (!task->isCompleted() && std::chrono::steady_clock::now() < limit) {
        platform::Clock::advance(100 * platform::Clock::kNanosPerMillisecond);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    platform::Clock::useReal();
    ASSERT_TRUE(task->isCompleted());
    CLDLogger::defaultLogger()->setLogLevel(CLDLogLevelError);
    ASSERT_TRUE(task->error()) << "a paused upload is never reported stored";
    EXPECT_EQ(task->error()->domain(), CLDStorageTransferManagerErrorDomain);
    EXPECT_EQ(task->error()->code(), CLDStorageTransferManagerErrorPaused);
    EXPECT_EQ(count("PutObject", "paused-wait.wav"), sent) << "nothing went out after the pause";
    EXPECT_EQ(count("HeadObject", "paused-wait.wav"), 0u);
}

// Credentials that may upload but not list parts: ListParts answers 403.
// The refusal is an answer, and the object at the key tells what it can: the
// object of the parts with the metadata asked for (named in another case by
// the service) is the upload's; no object there yet sends the completion
// again (a completion that never took effect), and one that never does is
// given up and aborted at the limit, the log saying why.
TEST_F(LostAnswerTest, AListingOfPartsThatIsRefusedIsSettledByTheObject) {
    CLDLogger::defaultLogger()->setLogLevel(CLDLogLevelInfo);
    const auto data = patternBytes(kPart + 1000);
    const size_t most = sendsWithinTheLimit();
    const std::string denied =
        R"({"operation": "ListParts", "action": "status", "status": 403, "code": "AccessDenied", "count": 1000})";
    struct Case {
        const char* name;
        std::string completeFault;
        size_t completions;
        bool stored;
    };
    const Case cases[] = {
        {"the completion took effect, its answer lost",
         R"({"operation": "CompleteMultipartUpload", "action": "lose-answer", "count": 1})", 1, true},
        {"the first completion never arrived", R"({"operation": "CompleteMultipartUpload", "action": "drop", "count": 1})", 2, true},
        {"no completion ever arrives", R"({"operation": "CompleteMultipartUpload", "action": "drop", "count": 1000})", most, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string key = startRow("list-denied");
        testsupport::LogCapture log;
        server().addFault(c.completeFault);
        server().addFault(denied);
        restartManager();
        auto request = uploadRequest(key, writeFile(key, data));
        request->metadata = Value::makeDictionary({{"Voice-ID", "7"}});
        WholeSecondClock clock;
        const CLDTaskPtr task = wait(manager().upload(request));
        EXPECT_EQ(count("CompleteMultipartUpload", key), c.completions);
        EXPECT_EQ(count("ListParts", key), 1u) << "a refused listing is not asked again";
        if (c.stored) {
            ASSERT_FALSE(task->error()) << task->error()->description();
            EXPECT_EQ(task->result().as<CLDStorageTransferManagerUploadOutput>()->ETag.stringOr(), multipartTag(data));
            EXPECT_EQ(server().object("zeblo", key)["sha256"].stringOr(), sha256(data));
            EXPECT_EQ(count("AbortMultipartUpload", key), 0u);
        } else {
            notStoredSaying(task, "could not be confirmed: listing parts is not allowed");
            EXPECT_TRUE(eventually([&] { return count("AbortMultipartUpload", key) == 1; }));
            EXPECT_TRUE(server().object("zeblo", key).isNil());
        }
        if (c.completions > 1) {
            EXPECT_TRUE(log.contains("could not be confirmed: listing parts is not allowed, and the key holds no object"))
                << log.text();
        }
        EXPECT_FALSE(log.contains("got no answer")) << "a refusal is an answer";
        EXPECT_FALSE(uploadOpenFor(key));
        EXPECT_TRUE(manager().cache()->objectForKey(request->cacheIdentifier.stringOr()).isNil());
    }
    CLDLogger::defaultLogger()->setLogLevel(CLDLogLevelError);
}

// The look at the object that settles an upload is refused (credentials that
// may upload but not read), fails, or gets no answer: only a 404 tells that
// the key holds no object. Anything else leaves the upload unconfirmed: the
// error says so with the look's error beneath it, and the resume entry stays
// so that the upload can be taken up and confirmed later; it is never called
// not stored, and an upload that is gone is not aborted.
TEST_F(LostAnswerTest, AnObjectThatCannotBeLookedAtLeavesTheUploadUnconfirmed) {
    const auto head = [](int status) {
        return R"({"operation": "HeadObject", "action": "status", "body": false, "count": 1000, "status": )" +
               std::to_string(status) + "}";
    };
    const std::string headDropped = R"({"operation": "HeadObject", "action": "drop", "count": 1000})";
    const std::string putLost = R"({"operation": "PutObject", "action": "drop", "count": 1000})";
    const std::string completeGone =
        R"({"operation": "CompleteMultipartUpload", "action": "status", "status": 404, "code": "NoSuchUpload", "count": 1})";
    const std::string listedGone =
        R"({"operation": "ListParts", "action": "status", "status": 404, "code": "NoSuchUpload", "count": 1000})";
    const std::string listingDenied =
        R"({"operation": "ListParts", "action": "status", "status": 403, "code": "AccessDenied", "count": 1000})";
    const size_t most = sendsWithinTheLimit();
    struct Case {
        const char* name;
        size_t size;
        std::vector<std::string> faults;
        int64_t lookStatus; // of the look's error beneath; -1: no look error (a 404 says no object)
        size_t completions;
        bool aborted;
    };
    const Case cases[] = {
        {"a single upload, the look refused", 5000, {putLost, head(403)}, 403, 0, false},
        {"a single upload, the look failed", 5000, {putLost, head(500)}, 500, 0, false},
        {"a single upload, the look unanswered", 5000, {putLost, headDropped}, 0, 0, false},
        {"a single upload, no object at the key", 5000, {putLost, head(404)}, -1, 0, false},
        {"a gone upload, the look refused", kPart + 1000, {completeGone, listedGone, head(403)}, 403, 1, false},
        {"a gone upload, no object at the key", kPart + 1000, {completeGone, listedGone, head(404)}, -1, 1, false},
        {"listing parts denied, the completion stored, the look refused", kPart + 1000,
         {R"({"operation": "CompleteMultipartUpload", "action": "lose-answer", "count": 1})", listingDenied, head(403)}, 403, 2,
         false},
        {"listing parts denied, no completion arrives, the look refused", kPart + 1000,
         {R"({"operation": "CompleteMultipartUpload", "action": "drop", "count": 1000})", listingDenied, head(403)}, 403, most,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string key = startRow("look-refused");
        testsupport::LogCapture log;
        for (const auto& fault : c.faults)
            server().addFault(fault);
        restartManager();
        auto request = uploadRequest(key, writeFile(key, patternBytes(c.size)));
        WholeSecondClock clock;
        const CLDTaskPtr task = wait(manager().upload(request));
        ASSERT_TRUE(task->error());
        const auto& error = task->error();
        const std::string text = error->localizedDescription();
        EXPECT_EQ(error->domain(), CLDStorageTransferManagerErrorDomain);
        EXPECT_EQ(count("CompleteMultipartUpload", key), c.completions);
        EXPECT_TRUE(eventually([&] { return count("AbortMultipartUpload", key) == (c.aborted ? 1u : 0u); }));
        // A gone upload is the server's scripted answer: the real one stays.
        const bool saidGone = std::find(c.faults.begin(), c.faults.end(), completeGone) != c.faults.end();
        EXPECT_FALSE(uploadOpenFor(key) && !saidGone) << "nothing is left open";
        const bool kept = !manager().cache()->objectForKey(request->cacheIdentifier.stringOr()).isNil();
        if (c.lookStatus < 0) {
            EXPECT_EQ(error->code(), CLDStorageTransferManagerErrorNotStored) << text;
            EXPECT_NE(text.find("the key holds no object"), std::string::npos) << text;
            EXPECT_FALSE(kept) << "an upload known not stored keeps no resume entry";
            continue;
        }
        EXPECT_EQ(error->code(), CLDStorageTransferManagerErrorUnconfirmed) << text;
        EXPECT_NE(text.find("could not be confirmed"), std::string::npos) << text;
        EXPECT_EQ(text.find("holds no object"), std::string::npos) << "a refused look is not an empty key: " << text;
        const auto beneath = error->underlyingError();
        ASSERT_TRUE(beneath) << "the look's error is beneath";
        EXPECT_EQ(cld_answerStatus(beneath), c.lookStatus);
        EXPECT_EQ(cld_answerMissing(beneath), c.lookStatus == 0);
        EXPECT_TRUE(kept) << "the upload can be taken up and confirmed later";
        EXPECT_TRUE(log.contains("could not be confirmed")) << log.text();
    }
}

// An upload left unconfirmed keeps its resume entry so that it is taken up
// and confirmed later: taken up once the look answers, it ends stored,
// without starting another upload or keeping its entry. A single upload
// sends its file again (the object is the same whoever wrote it last); a
// multipart one goes on with the upload it had, never creating another.
TEST_F(LostAnswerTest, AnUnconfirmedUploadTakenUpAgainEndsStored) {
    const size_t most = sendsWithinTheLimit();
    struct Case {
        const char* name;
        size_t size;
        std::vector<std::string> faults; // spent by the first run
        const char* sent;                // the operation that carries the file
        size_t sends;
    };
    const Case cases[] = {
        {"a single upload whose look was refused", 5000,
         {R"({"operation": "PutObject", "action": "drop", "count": )" + std::to_string(most) + "}",
          R"({"operation": "HeadObject", "action": "status", "body": false, "status": 403, "count": 1})"},
         "PutObject", most + 1},
        {"a multipart upload said gone whose look was refused", kPart + 1000,
         {R"({"operation": "CompleteMultipartUpload", "action": "status", "status": 404, "code": "NoSuchUpload", "count": 1})",
          R"({"operation": "ListParts", "action": "status", "status": 404, "code": "NoSuchUpload", "count": 1})",
          R"({"operation": "HeadObject", "action": "status", "body": false, "status": 403, "count": 1})"},
         "CompleteMultipartUpload", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string key = startRow("unconfirmed-again");
        for (const auto& fault : c.faults)
            server().addFault(fault);
        const auto data = patternBytes(c.size);
        auto request = uploadRequest(key, writeFile(key, data));
        WholeSecondClock clock;
        const CLDTaskPtr first = wait(manager().upload(request));
        ASSERT_TRUE(first->error());
        ASSERT_EQ(first->error()->code(), CLDStorageTransferManagerErrorUnconfirmed) << first->error()->description();
        const CLDTaskPtr again = wait(manager().upload(request));
        ASSERT_FALSE(again->error()) << again->error()->description();
        EXPECT_EQ(server().object("zeblo", key)["sha256"].stringOr(), sha256(data));
        EXPECT_EQ(count(c.sent, key), c.sends);
        EXPECT_LE(count("CreateMultipartUpload", key), 1u) << "the upload it had is taken up";
        EXPECT_FALSE(uploadOpenFor(key));
        EXPECT_TRUE(manager().cache()->objectForKey(request->cacheIdentifier.stringOr()).isNil());
    }
}

// The answer to creating the upload is lost (or the service fails at it):
// the key's uploads begun within the window around the send are this
// client's. One is taken up and the upload goes on; several cannot be told
// apart: one of them is another client's, still sending its parts, and none
// is aborted (the failure says an upload may be left open); none means
// nothing was started. An upload of another client begun one second before
// the window stays open. Rows one over, at and under the window.
TEST_F(LostAnswerTest, ALostAnswerToStartingTheUploadIsSettledByTheKeysUploads) {
    const auto data = patternBytes(kPart + 1000);
    const int window = static_cast<int>(CLDStorageTransferManagerStartedUploadWindow);
    const auto lost = [](int before) {
        return R"({"operation": "CreateMultipartUpload", "action": "lose-answer", "others": [)" +
               (before < 0 ? std::string() : std::to_string(before)) + "]}";
    };
    struct Case {
        const char* name;
        std::string fault;
        bool stored;
        size_t leftOpen; // another client's upload, and this one's when they cannot be told apart
    };
    const Case cases[] = {
        {"lost, no other upload", lost(-1), true, 0},
        {"lost, another begun a second before the window", lost(window + 1), true, 1},
        {"lost, another begun at the window's start", lost(window), false, 2},
        {"lost, another begun inside the window", lost(window - 1), false, 2},
        {"the service failed and started nothing",
         R"({"operation": "CreateMultipartUpload", "action": "status", "status": 500, "count": 1})", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string key = startRow("create-lost");
        server().addFault(c.fault);
        auto request = uploadRequest(key, writeFile(key, data));
        WholeSecondClock clock;
        const CLDTaskPtr task = wait(manager().upload(request));
        EXPECT_EQ(count("CreateMultipartUpload", key), 1u) << "never sent twice";
        if (c.stored) {
            expectStored(task, key, data);
        } else {
            const std::string text = notStoredSaying(task, "could not be started");
            EXPECT_EQ(text.find("may be left open") != std::string::npos, c.leftOpen == 2) << text;
            EXPECT_EQ(count("UploadPart", key), 0u);
            EXPECT_EQ(count("AbortMultipartUpload", key), 0u) << "another client's upload is never aborted as this one's";
        }
        EXPECT_TRUE(eventually([&] {
            const Value open = server().uploads();
            size_t ofKey = 0;
            for (size_t i = 0; i < open.count(); ++i)
                ofKey += open.at(i)["key"].stringOr() == key;
            return ofKey == c.leftOpen;
        })) << "no upload this client started is left open";
        EXPECT_TRUE(manager().cache()->objectForKey(request->cacheIdentifier.stringOr()).isNil());
    }
}

// The key's uploads run over several pages of the listing (other clients'
// uploads begun before this one's window come first): the search follows the
// pages to the upload this client started, up to a number of pages and of
// uploads listed. Past either bound it stops, logs it, and fails saying an
// upload may be left open, never a success; so do pages that do not go on
// (a truncated page naming no next position, or the same one again). Rows
// one under, at and one over each bound, this client's upload the last one.
TEST_F(LostAnswerTest, TheSearchForAStartedUploadFollowsThePagesWithinItsBounds) {
    const auto data = patternBytes(kPart + 1000);
    const uint32_t pages = CLDStorageTransferManagerStartedUploadPageLimit;
    const uint32_t listed = CLDStorageTransferManagerStartedUploadListLimit;
    const uint32_t pageSize = CLDStorageTransferManagerStartedUploadPageSize;
    ASSERT_EQ(listed % pageSize, 0u);
    ASSERT_LT(listed / pageSize, pages) << "the bound on uploads listed comes first with full pages";
    const std::string shortPages =
        R"({"operation": "ListMultipartUploads", "action": "short-pages", "size": 1, "count": 100000})";
    const auto stuck = [](const char* next) {
        return R"({"operation": "ListMultipartUploads", "action": "respond", "status": 200, "count": 1000, "body": )"
               R"("<ListMultipartUploadsResult><Bucket>zeblo</Bucket><IsTruncated>true</IsTruncated>)" +
               std::string(next) + R"(</ListMultipartUploadsResult>"})";
    };
    struct Case {
        const char* name;
        uint32_t uploads; // of the key, this client's the last one
        std::string listing;
        bool stored;
        size_t listings;
        const char* why;
    };
    const Case cases[] = {
        {"one page short of the page bound", pages - 1, shortPages, true, pages - 1, ""},
        {"at the page bound", pages, shortPages, true, pages, ""},
        {"one page over the page bound", pages + 1, shortPages, false, pages, "run past 20 pages"},
        {"one upload short of the listing bound", listed - 1, "", true, listed / pageSize, ""},
        {"at the listing bound", listed, "", true, listed / pageSize, ""},
        {"one upload over the listing bound", listed + 1, "", false, listed / pageSize, "run past 5000 uploads"},
        {"a truncated page naming no next position", 1, stuck(""), false, 1, "do not go on"},
        {"a truncated page naming the same position again", 1,
         stuck("<NextKeyMarker>a</NextKeyMarker><NextUploadIdMarker>u</NextUploadIdMarker>"), false, 2, "do not go on"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string key = startRow("create-paged");
        testsupport::LogCapture log;
        // The other clients' uploads began a second before the window.
        std::string others;
        for (uint32_t n = 1; n < c.uploads; ++n)
            others += (others.empty() ? "" : ",") + std::to_string(static_cast<int>(CLDStorageTransferManagerStartedUploadWindow) + 1);
        server().addFault(R"({"operation": "CreateMultipartUpload", "action": "lose-answer", "others": [)" + others + "]}");
        if (!c.listing.empty())
            server().addFault(c.listing);
        auto request = uploadRequest(key, writeFile(key, data));
        WholeSecondClock clock;
        const CLDTaskPtr task = wait(manager().upload(request));
        EXPECT_EQ(count("CreateMultipartUpload", key), 1u) << "never sent twice";
        EXPECT_EQ(count("ListMultipartUploads", ""), c.listings);
        if (c.stored) {
            expectStored(task, key, data);
            EXPECT_EQ(server().uploads().count(), c.uploads - 1) << "the other clients' uploads stay";
        } else {
            const std::string text = notStoredSaying(task, c.why);
            EXPECT_NE(text.find("an upload may be left open"), std::string::npos) << text;
            EXPECT_TRUE(log.contains(c.why)) << "the bound is logged";
            EXPECT_EQ(count("UploadPart", key), 0u);
        }
        EXPECT_TRUE(manager().cache()->objectForKey(request->cacheIdentifier.stringOr()).isNil());
    }
}

// Pages whose next position goes back: the listing serves this client's
// upload again on a later page. It is still one upload, taken up and
// completed, never taken for two and aborted. Positions that come round
// again (a cycle) are never followed a second time: the search stops at the
// first one already asked from and fails saying an upload may be left open,
// aborting nothing (the pages not read could hold another client's upload
// begun within the window), nor with another client's upload found too. A
// next position past the key (the listing goes by key) leaves none of its
// uploads to look for.
TEST_F(LostAnswerTest, TheSearchTakesAnUploadListedTwiceForOne) {
    const auto data = patternBytes(kPart + 1000);
    const auto rewind = [](const char* keyMarker, const char* uploadIdMarker) {
        return R"({"operation": "ListMultipartUploads", "action": "rewind", "count": 1, "keyMarker": ")" +
               std::string(keyMarker) + R"(", "uploadIdMarker": ")" + uploadIdMarker + R"("})";
    };
    // Positions before every key of the test: a page from them lists the key's uploads again.
    std::vector<std::string> cycle;
    for (uint32_t n = 0; n < CLDStorageTransferManagerStartedUploadPageLimit + 5; ++n)
        cycle.push_back(n % 2 ? rewind("1", "y") : rewind("0", "x"));
    struct Case {
        const char* name;
        std::vector<std::string> listing;
        bool stored;
        size_t listings;
        size_t aborts;
        bool another = false; // another client's upload begun within the window, left open
    };
    const Case cases[] = {
        {"the next position goes back before the key once", {rewind("0", "x")}, true, 2, 0},
        {"the next position goes back twice", {rewind("0", "x"), rewind("1", "y")}, true, 3, 0},
        {"positions that come round again", cycle, false, 3, 0},
        {"positions that come round again, another client's upload within the window", cycle, false, 3, 0, true},
        {"the next position is past the key", {rewind("create-rewound-~", "")}, true, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string key = startRow("create-rewound");
        server().addFault(R"({"operation": "CreateMultipartUpload", "action": "lose-answer", "others": [)" +
                          std::string(c.another ? "1" : "") + "]}");
        for (const auto& fault : c.listing)
            server().addFault(fault);
        auto request = uploadRequest(key, writeFile(key, data));
        WholeSecondClock clock;
        const CLDTaskPtr task = wait(manager().upload(request));
        EXPECT_EQ(count("CreateMultipartUpload", key), 1u);
        EXPECT_EQ(count("ListMultipartUploads", ""), c.listings);
        EXPECT_TRUE(eventually([&] { return count("AbortMultipartUpload", key) == c.aborts; }));
        if (c.stored) {
            expectStored(task, key, data);
        } else {
            const std::string text = notStoredSaying(task, "do not go on");
            EXPECT_NE(text.find("an upload may be left open"), std::string::npos) << text;
        }
        EXPECT_TRUE(eventually([&] { return server().uploads().count() == (c.stored ? 0u : c.another ? 2u : 1u); }))
            << "nothing is left open but what cannot be told another client's";
    }
}

// The search stops before the last page of the key's uploads (past its page
// bound, or at a listing that fails): the pages not read may hold another
// upload begun within the window, so the one found cannot be told this
// client's. Another client's upload begun within the window comes last on
// the pages read, this client's on the first page not read: neither is
// aborted, and the failure says an upload may be left open. Rows one page
// under the bound (both read: neither taken, neither aborted), at it and
// past it by a failing listing.
TEST_F(LostAnswerTest, ASearchThatStopsEarlyAbortsNoUploadItCannotTellItsOwn) {
    const auto data = patternBytes(kPart + 1000);
    const uint32_t pages = CLDStorageTransferManagerStartedUploadPageLimit;
    const int window = static_cast<int>(CLDStorageTransferManagerStartedUploadWindow);
    const std::string shortPages =
        R"({"operation": "ListMultipartUploads", "action": "short-pages", "size": 1, "count": 100000})";
    struct Case {
        const char* name;
        uint32_t older; // other clients' uploads begun before the window, listed first
        std::vector<std::string> listing;
        const char* why;
    };
    const Case cases[] = {
        {"both read within the page bound", pages - 2, {shortPages}, "cannot be told"},
        {"this client's upload one page past the bound", pages - 1, {shortPages}, "run past 20 pages"},
        {"the listing fails after the other's page", 0,
         {R"({"operation": "ListMultipartUploads", "action": "short-pages", "size": 1, "count": 1})",
          R"({"operation": "ListMultipartUploads", "action": "status", "status": 403, "count": 1})"},
         "could not be listed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string key = startRow("create-stopped");
        std::string others;
        for (uint32_t n = 0; n < c.older; ++n)
            others += std::to_string(window + 1) + ",";
        server().addFault(R"({"operation": "CreateMultipartUpload", "action": "lose-answer", "others": [)" + others + "1]}");
        for (const auto& fault : c.listing)
            server().addFault(fault);
        auto request = uploadRequest(key, writeFile(key, data));
        WholeSecondClock clock;
        const CLDTaskPtr task = wait(manager().upload(request));
        EXPECT_EQ(count("CreateMultipartUpload", key), 1u);
        const std::string text = notStoredSaying(task, c.why);
        EXPECT_NE(text.find("may be left open"), std::string::npos) << text;
        EXPECT_EQ(count("UploadPart", key), 0u);
        EXPECT_EQ(count("AbortMultipartUpload", key), 0u) << "another client's upload is never aborted as this one's";
        EXPECT_TRUE(eventually([&] { return server().uploads().count() == c.older + 2; }));
    }
}

// The service answers the creation with success but no upload named in it
// (an empty answer, a document without the identifier, or one that does not
// parse): the upload was created all the same, and is found as after a lost
// answer, taken up and completed, never left open.
TEST_F(LostAnswerTest, ACreationAnsweredWithoutItsUploadIsSettledByTheKeysUploads) {
    const auto data = patternBytes(kPart + 1000);
    const char* bodies[] = {
        "",
        "<InitiateMultipartUploadResult><Bucket>zeblo</Bucket></InitiateMultipartUploadResult>",
        "<InitiateMultipartUploadResult><Bucket>zeblo</Buck",
        "not a document",
    };
    for (const char* body : bodies) {
        SCOPED_TRACE(body);
        const std::string key = startRow("create-unnamed");
        server().addFault(R"({"operation": "CreateMultipartUpload", "action": "replace-answer", "status": 200, "body": ")" +
                          std::string(body) + R"("})");
        auto request = uploadRequest(key, writeFile(key, data));
        WholeSecondClock clock;
        const CLDTaskPtr task = wait(manager().upload(request));
        ASSERT_FALSE(task->error()) << task->error()->description();
        EXPECT_EQ(count("CreateMultipartUpload", key), 1u);
        EXPECT_EQ(count("ListMultipartUploads", ""), 1u);
        EXPECT_EQ(server().object("zeblo", key)["sha256"].stringOr(), sha256(data));
        EXPECT_EQ(server().uploads().count(), 0u) << "nothing is left open";
    }
}

// Paused while part 1 is in flight (held at the server), the upload is taken
// up again from part 1 of the same service-side upload: one upload is
// created, and none is left open.
TEST_F(LostAnswerTest, AnUploadPausedInItsFirstPartResumesTheSameUpload) {
    const auto data = patternBytes(kPart + 1000);
    server().addFault(R"({"operation": "UploadPart", "partNumber": 1, "action": "hold", "gate": "first-part"})");
    auto request = uploadRequest("paused-first.wav", writeFile("paused-first.wav", data));
    const CLDTaskPtr task = manager().upload(request);
    ASSERT_TRUE(eventually([&] { return server().heldAt("first-part") == 1; }));
    EXPECT_FALSE(request->pause()->error());
    wait(task);
    server().openGate("first-part");
    ASSERT_TRUE(task->error());
    EXPECT_EQ(task->error()->code(), CLDStorageTransferManagerErrorPaused);
    EXPECT_FALSE(manager().cache()->objectForKey(request->cacheIdentifier.stringOr()).isNil()) << "kept to be resumed";

    const CLDTaskPtr resumed = wait(manager().upload(request));
    ASSERT_FALSE(resumed->error()) << resumed->error()->description();
    EXPECT_EQ(count("CreateMultipartUpload", "paused-first.wav"), 1u);
    EXPECT_EQ(server().object("zeblo", "paused-first.wav")["sha256"].stringOr(), sha256(data));
    EXPECT_FALSE(uploadOpenFor("paused-first.wav"));
}

// Paused while its completion is on the way and the answer is then lost, an
// upload asks nothing more of the service (no ListParts) and reports the
// pause; taken up again, it finds the upload completed and the object its
// parts make. Paused or cancelled while it waits to send the completion
// again (its ListParts held at the server), it ends with the manager's own
// code: a paused upload stays open and resumable, a cancelled one is aborted.
TEST_F(LostAnswerTest, APauseOrCancelWhileTheCompletionIsSettledEndsWithTheManagersCode) {
    const auto data = patternBytes(kPart + 1000);
    {
        SCOPED_TRACE("paused while the completion's answer is on its way");
        const std::string key = "paused-complete.wav";
        server().addFault(R"({"operation": "CompleteMultipartUpload", "action": "hold", "gate": "complete", "lose": true})");
        auto request = uploadRequest(key, writeFile(key, data));
        const CLDTaskPtr task = manager().upload(request);
        ASSERT_TRUE(eventually([&] { return server().heldAt("complete") == 1; }));
        EXPECT_FALSE(request->pause()->error());
        server().openGate("complete");
        wait(task);
        ASSERT_TRUE(task->error());
        EXPECT_EQ(task->error()->domain(), CLDStorageTransferManagerErrorDomain);
        EXPECT_EQ(task->error()->code(), CLDStorageTransferManagerErrorPaused);
        EXPECT_EQ(count("ListParts", key), 0u) << "a paused upload asks nothing more";
        EXPECT_EQ(count("HeadObject", key), 0u);

        const CLDTaskPtr resumed = wait(manager().upload(request));
        ASSERT_FALSE(resumed->error()) << resumed->error()->description();
        EXPECT_EQ(resumed->result().as<CLDStorageTransferManagerUploadOutput>()->ETag.stringOr(), multipartTag(data));
        EXPECT_EQ(count("ListParts", key), 1u);
        EXPECT_EQ(count("HeadObject", key), 1u);
    }
    for (const bool cancel : {false, true}) {
        SCOPED_TRACE(cancel ? "cancelled while it waits" : "paused while it waits");
        server().reset();
        const std::string key = std::string(cancel ? "cancelled" : "paused") + "-waiting.wav";
        server().addFault(R"({"operation": "CompleteMultipartUpload", "action": "slow-complete", "seconds": 10000, "count": 1000})");
        server().addFault(R"({"operation": "ListParts", "action": "hold", "gate": "listing"})");
        auto request = uploadRequest(key, writeFile(key, data));
        const CLDTaskPtr task = manager().upload(request);
        ASSERT_TRUE(eventually([&] { return server().heldAt("listing") == 1; }));
        EXPECT_FALSE((cancel ? request->cancel() : request->pause())->error());
        server().openGate("listing");
        wait(task);
        ASSERT_TRUE(task->error());
        EXPECT_EQ(task->error()->domain(), CLDStorageTransferManagerErrorDomain);
        EXPECT_EQ(task->error()->code(),
                  cancel ? CLDStorageTransferManagerErrorCancelled : CLDStorageTransferManagerErrorPaused);
        EXPECT_EQ(count("CompleteMultipartUpload", key), 1u) << "not sent again";
        if (cancel) {
            EXPECT_TRUE(eventually([&] { return !uploadOpenFor(key); })) << "a cancelled upload is aborted";
            EXPECT_TRUE(manager().cache()->objectForKey(request->cacheIdentifier.stringOr()).isNil());
        } else {
            EXPECT_TRUE(uploadOpenFor(key)) << "a paused upload stays to be resumed";
            EXPECT_FALSE(manager().cache()->objectForKey(request->cacheIdentifier.stringOr()).isNil());
            EXPECT_FALSE(request->cancel()->error());
        }
    }
}

} // namespace
