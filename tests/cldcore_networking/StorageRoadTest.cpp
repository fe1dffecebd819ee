// The whole road of a signed storage request through the session driver to
// the local storage server over TLS, with the production host names: signing,
// chunked uploads, retries, clock skew, faults, cancel and pause. The server
// checks every signature independently of this code.

#include "StorageFixture.h"

#include "CLDCore/Networking/CLDNetworkingErrors.h"
#include "CLDCore/Signing/CLDSignatureV4Signer.h"
#include "CLDCore/Utility/CLDDateExtensions.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Directories.h"
#include "platform/foundation/FileManager.h"
#include "platform/http/URLError.h"
#include "platform/security/Digest.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

using namespace storage_test;
using platform::Value;

namespace {

// Sends hand-made object requests through a StorageClient to the local server and checks the
// outcome from three sides: the task's result or error, the server's own log of requests, and the
// object the server has stored. Faults, clock offsets and virtual time are set up before the send
// they are meant to affect. The fixture resets the server and the clock skew between tests, so a
// test that loops over several cases resets the server itself where its cases share a key. Two
// tests change the configuration after the client is built, and they build a second networking
// object from it to send with.
class StorageRoadTest : public StorageFixture {};

// The quotes are part of the ETag header, and ErrorDocumentSerializer returns that header
// unchanged, so the expected value has to carry them too.
std::string quotedMD5(const platform::Bytes& data) { return "\"" + platform::Digest::hex(platform::Digest::md5(data)) + "\""; }

TEST_F(StorageRoadTest, SignedChunkedPutsOfEverySizeAreAcceptedWithEveryChunkVerified) {
    // One client serves all the uploads here, so the chunk size learned from the first upload
    // holds for the ones that follow.
    StorageClient client(server());
    // The chunk size follows the transport's read buffer: learn it from a large upload.
    const auto large = patternBytes(5 << 20);
    // At 5 MiB the body is meant to be longer than one read buffer, so that its first chunk is a
    // full one and not the remainder.
    const auto first = client.send(client.putObject("large.bin", large));
    ASSERT_FALSE(first->error()) << first->error()->description();
    EXPECT_EQ(first->result().stringOr(), quotedMD5(large));
    const Value firstEntry = lastEntry("PutObject");
    ASSERT_EQ(firstEntry["signature"].stringOr(), "ok");
    // The log lists the payload length of each chunk in order. Entry 0 is taken as the full chunk
    // size, and the sizes and counts below are derived from it.
    const int64_t chunk = firstEntry["chunks"].at(0).integerValue();
    // The loop relies on this: with a tiny chunk, sizes such as 1 and chunk - 1 would fall
    // together and the boundary cases would test nothing new.
    ASSERT_GT(chunk, 1000);

    // These are the edges of the chunking: no payload at all, a single byte, one byte short of a
    // full chunk, exactly one chunk, and one byte spilling into a second.
    for (const int64_t size : {int64_t{0}, int64_t{1}, chunk - 1, chunk, chunk + 1}) {
        SCOPED_TRACE(size);
        const auto data = patternBytes(static_cast<size_t>(size));
        const std::string key = "object-" + std::to_string(size) + ".wav";
        const auto task = client.send(client.putObject(key, data));
        ASSERT_FALSE(task->error()) << task->error()->description();
        EXPECT_EQ(task->result().stringOr(), quotedMD5(data));
        const Value entry = lastEntry("PutObject");
        EXPECT_EQ(entry["signature"].stringOr(), "ok");
        // The decoded length is the payload without the chunk framing, so it must equal the plain
        // size even though more bytes travel.
        EXPECT_EQ(entry["decodedLength"].integerValue(), size);
        const Value chunks = entry["chunks"];
        ASSERT_TRUE(chunks.isArray());
        EXPECT_EQ(chunks.at(chunks.count() - 1).integerValue(), 0) << "the body ends with the empty chunk";
        // Full chunks, plus one for a remainder, plus the closing empty one: size 0 gives 0 + 0 +
        // 1 = 1, chunk - 1 gives 0 + 1 + 1 = 2, chunk gives 1 + 0 + 1 = 2, and chunk + 1 gives 1 +
        // 1 + 1 = 3.
        EXPECT_EQ(static_cast<int64_t>(chunks.count()), size / chunk + (size % chunk ? 1 : 0) + 1);
        // This compares the stored bytes themselves, so framing left in the object or a chunk lost
        // on the way would show here.
        EXPECT_EQ(server().object("zeblo", key)["sha256"].stringOr(), platform::Digest::hex(platform::Digest::sha256(data)));
    }
    const Value all = server().log();
    // lastEntry sees just the final send, so a first send that failed through a fault and was then
    // repeated would otherwise pass unnoticed.
    for (size_t i = 0; i < all.count(); ++i) EXPECT_EQ(all.at(i)["fault"].stringOr(), "") << "no request of this test was retried";
}

TEST_F(StorageRoadTest, DataBodiesAreSignedByTheirHash) {
    StorageClient client(server());
    const auto data = patternBytes(3000);
    const auto task = client.send(client.putObject("data.bin", data, BodyKind::Data));
    ASSERT_FALSE(task->error()) << task->error()->description();
    const Value entry = lastEntry("PutObject");
    EXPECT_EQ(entry["signature"].stringOr(), "ok");
    // A body held as data is hashed whole before it is sent and that one hash is signed, so the
    // server logs no list of chunks, unlike for a stream.
    EXPECT_FALSE(entry["chunks"].isArray());
    EXPECT_EQ(server().object("zeblo", "data.bin")["size"].integerValue(), 3000);
}

// Every signed header reaches the server as it was signed, a blank one
// included: the server refuses a request whose signed header is missing.
TEST_F(StorageRoadTest, BlankHeaderValuesAreSentAsTheEmptyValueSigned) {
    StorageClient client(server());
    // The values range from empty through spaces and tabs to text with a space on either side,
    // because signing and sending must agree on how blanks at the ends are trimmed.
    for (const std::string value : {"", " ", "   ", "\t", " \t ", " a "}) {
        SCOPED_TRACE("[" + value + "]");
        auto request = client.putObject("blank.bin", patternBytes(100), BodyKind::Data);
        // The dictionary is given whole, so Content-Length is stated again beside the test header
        // and must match the 100 bytes of the body.
        request->setHeaders(CLDHeaderDictionary{{"Content-Length", "100"}, {"x-cld-meta-note", value}});
        const auto task = client.send(request);
        ASSERT_FALSE(task->error()) << task->error()->description();
        EXPECT_EQ(lastEntry("PutObject")["signature"].stringOr(), "ok");
    }
}

TEST_F(StorageRoadTest, OneChangedByteOfPathHeaderOrBodyIsRejected) {
    const auto data = patternBytes(100000);
    struct Case {
        Tamper tamper;
        BodyKind body;
        const char* error;
    };
    // Path flips the low bit of the URL's last character, so a request signed for tampered.bin
    // goes out for tampered.bio. Body flips the byte at offset 200 of a stream, or byte 50000 of
    // the data body. The data body gets an error of its own because its signed headers still match
    // and only the hash of the content differs.
    const Case cases[] = {
        {Tamper::Path, BodyKind::Stream, "SignatureDoesNotMatch"},
        {Tamper::SignedHeader, BodyKind::Stream, "SignatureDoesNotMatch"},
        {Tamper::Body, BodyKind::Stream, "SignatureDoesNotMatch"},
        {Tamper::Body, BodyKind::Data, "XCldContentSHA256Mismatch"},
    };
    for (const Case& c : cases) {
        // The trace number packs both enums: 31 is Tamper::Body (3) with BodyKind::Data (1), and
        // 10 is Tamper::Path with a stream.
        SCOPED_TRACE(static_cast<int>(c.tamper) * 10 + static_cast<int>(c.body));
        // All cases use the same key, so without a reset the log entry and the stored object of
        // one case could be taken for those of the next.
        server().reset();
        StorageClient client(server(), c.tamper);
        const auto task = client.send(client.putObject("tampered.bin", data, c.body));
        ASSERT_TRUE(task->error()) << "a changed request must never be stored";
        EXPECT_EQ(lastEntry("PutObject")["error"].stringOr(), c.error);
        EXPECT_TRUE(server().object("zeblo", "tampered.bin").isNil());
        // The skew is global to the process, and a correction made during one case would shift the
        // date signed in the next.
        cld_setRuntimeClockSkew(0);
    }
}

TEST_F(StorageRoadTest, AServerTwentyMinutesAheadIsMetWithOneCorrectedRetry) {
    // The offset is in seconds: 1200 is twenty minutes.
    server().setClockOffset(1200);
    StorageClient client(server());
    const auto task = client.send(client.putObject("skewed.wav", patternBytes(40000)));
    ASSERT_FALSE(task->error()) << task->error()->description();
    const Value puts = entries("PutObject");
    // The first send is refused with the server's time in the answer, the client corrects its skew
    // from it, and the second send is signed with the corrected date.
    ASSERT_EQ(puts.count(), 2u);
    EXPECT_EQ(puts.at(0)["error"].stringOr(), "RequestTimeTooSkewed");
    EXPECT_EQ(puts.at(1)["signature"].stringOr(), "ok");
    // The skew is local time minus server time, hence negative when the server is ahead. The
    // margin of 5 seconds allows for time passing between the answer and its reading.
    EXPECT_NEAR(cld_getRuntimeClockSkew(), -1200, 5);
    EXPECT_FALSE(client.retryHandler->isClockSkewRetried()) << "cleared once a request ends without asking";
}

// The one clock-skew correction granted whatever a request's count is
// granted again once any other request of the client ends well. A service
// that answers one request "too skewed" every time, while the client's
// other requests succeed in between, must still see it sent a bounded
// number of times: the first send, three retries and one correction.
TEST_F(StorageRoadTest, ASkewedRequestIsSentAtMostFiveTimesWhileOtherRequestsSucceed) {
    StorageClient client(server());
    // This object is stored before the fault is set and while the clock is still real. The GET
    // further down needs it to succeed.
    ASSERT_FALSE(client.send(client.putObject("fine.wav", patternBytes(10)))->error());
    // The fault matches PutObject alone, so the GET requests in between still succeed. Its count
    // of 50 is far above the five sends expected, so it cannot run out and let the upload through.
    server().addFault(
        R"({"operation": "PutObject", "action": "status", "status": 403, "code": "RequestTimeTooSkewed", "count": 50})");
    // Time stands until the test moves it: every resend waits for the test.
    platform::Clock::useVirtual(platform::Clock::unixNow());
    // A failed ASSERT returns from the test at once, so the real clock is restored in a destructor
    // and not by a last statement.
    struct RealClockAgain {
        ~RealClockAgain() { platform::Clock::useReal(); }
    } realClockAgain;
    auto fetch = std::make_shared<CLDNetworkingRequest>();
    fetch->setURLString("/zeblo/fine.wav");
    fetch->setHTTPMethod(CLDHTTPMethodGET);

    const auto request = client.putObject("skewed-always.wav", patternBytes(10));
    // Sent directly and not through client.send, which would block on the task while nothing moves
    // the virtual clock.
    const auto skewed = client.networking->sendRequest(request);
    // Virtual time stands still here, so the guard against hanging has to be measured on the real
    // clock.
    const int64_t limit = platform::Clock::realMonotonicNanos() + 60 * platform::Clock::kNanosPerSecond;
    int corrections = 0;
    // The bound of 8 is above the 4 corrections expected. A request that is resent without end
    // therefore leaves the loop and fails below with its count.
    while (corrections < 8 && !skewed->isCompleted()) {
        // The answer's decision made: a correction granted (its resend waits
        // for time to move), or the request ended.
        while (!client.retryHandler->isClockSkewRetried() && !skewed->isCompleted() &&
               platform::Clock::realMonotonicNanos() < limit)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // Completion is tested before the time limit, because the inner loop ends for either
        // reason and a finished request is no failure to decide.
        if (skewed->isCompleted()) break;
        ASSERT_LT(platform::Clock::realMonotonicNanos(), limit) << "no decision came";
        ++corrections;
        // This success on the same client is what clears the grant, so the next refusal of the
        // skewed request could earn another one.
        const auto other = client.send(fetch);
        ASSERT_FALSE(other->error()) << other->error()->description();
        ASSERT_FALSE(client.retryHandler->isClockSkewRetried()) << "a request that ends well clears the grant";
        // Advancing must come last: it releases the waiting resend, whose refusal may set the
        // grant again and spoil the check above.
        platform::Clock::advance(60 * platform::Clock::kNanosPerSecond);
    }
    if (!skewed->isCompleted()) {
        // The objects used by the pending request live in this scope, so it is cancelled and
        // waited for before the test fails.
        request->cancel(); // ends its back-off wait
        wait(skewed);
        FAIL() << "the request was still being sent after " << corrections << " corrections";
    }
    ASSERT_TRUE(skewed->error());
    EXPECT_EQ(skewed->error()->domain(), CLDGeneralErrorDomain);
    EXPECT_EQ(skewed->error()->code(), CLDGeneralErrorRequestTimeTooSkewed);
    // Sends one to four are each refused and then sent again, which makes 4 corrections. The fifth
    // send is refused as well and ends the request.
    EXPECT_EQ(corrections, 4) << "one for each send the count allows";
    EXPECT_EQ(entries("PutObject").count(), 1u + 5u) << "the first object, then five sends of the skewed one";
}

TEST_F(StorageRoadTest, AnUnreadableDateLeavesTheClockSkewAlone) {
    // The answer asks for a clock correction but carries a date that cannot be parsed. The request
    // must still be sent again, with the skew left at 0.
    server().addFault(R"({"operation": "PutObject", "action": "status", "status": 403, "code": "RequestTimeTooSkewed", "date": "not a date"})");
    cld_setRuntimeClockSkew(0);
    StorageClient client(server());
    const auto task = client.send(client.putObject("date.wav", patternBytes(10)));
    ASSERT_FALSE(task->error()) << task->error()->description();
    EXPECT_EQ(cld_getRuntimeClockSkew(), 0);
    EXPECT_EQ(entries("PutObject").count(), 2u);
}

TEST_F(StorageRoadTest, TwoServiceUnavailableAnswersThenSuccessWaitGrowingDelaysOnTheVirtualClock) {
    server().addFault(R"({"operation": "PutObject", "action": "status", "status": 503, "count": 2})");
    VirtualClockScope clock;
    StorageClient client(server());
    // Time is read from the virtual clock, so the difference holds the back-off waits and not the
    // real duration of the transfers.
    const int64_t start = platform::Clock::monotonicNanos();
    const auto task = client.send(client.putObject("busy.wav", patternBytes(20000)));
    const int64_t waited = platform::Clock::monotonicNanos() - start;
    ASSERT_FALSE(task->error()) << task->error()->description();
    EXPECT_EQ(entries("PutObject").count(), 3u);
    // The delay doubles from 0.1 s, so two refusals cost 0.1 + 0.2 = 0.3 s, checked to within a
    // millisecond.
    EXPECT_NEAR(static_cast<double>(waited) / 1e9, 0.1 + 0.2, 0.001) << "0.1 s after the first answer, 0.2 s after the second";
}

TEST_F(StorageRoadTest, ServerErrorsWithoutABodyEndInAnErrorAfterTheRetries) {
    // With no body there is no error document, and the test serializer accepts any response, so it
    // reports no error of its own. The failure has to come from the driver's check of the status.
    // The count of 100 outlasts the four sends.
    server().addFault(R"({"operation": "PutObject", "action": "status", "status": 500, "body": false, "count": 100})");
    VirtualClockScope clock;
    StorageClient client(server());
    const auto task = client.send(client.putObject("broken.wav", patternBytes(100)));
    ASSERT_TRUE(task->error()) << "an empty 500 must never read as success";
    EXPECT_EQ(task->error()->domain(), CLDNetworkingErrorDomain);
    EXPECT_EQ(task->error()->code(), CLDNetworkingErrorHTTPStatus);
    EXPECT_EQ(task->error()->userInfoValue("statusCode").integerValue(), 500);
    EXPECT_EQ(entries("PutObject").count(), 4u) << "the first send and three retries";
}

TEST_F(StorageRoadTest, ADroppedConnectionIsRetried) {
    // The connection is cut after 1000 of the 300000 bytes, so the first send fails without an
    // HTTP answer and the retry has to be decided from the transport error.
    server().addFault(R"({"operation": "PutObject", "action": "drop", "after": 1000})");
    StorageClient client(server());
    const auto data = patternBytes(300000);
    const auto task = client.send(client.putObject("dropped.wav", data));
    ASSERT_FALSE(task->error()) << task->error()->description();
    const Value puts = entries("PutObject");
    ASSERT_EQ(puts.count(), 2u);
    EXPECT_EQ(puts.at(0)["fault"].stringOr(), "drop");
    EXPECT_EQ(server().object("zeblo", "dropped.wav")["size"].integerValue(), 300000);
}

TEST_F(StorageRoadTest, CancelAndPauseMidUpload) {
    for (const bool pause : {false, true}) {
        SCOPED_TRACE(pause ? "pause" : "cancel");
        server().reset();
        // The slowed body keeps the upload under way long enough for the first progress call to
        // halt it before the 4 MiB are through.
        server().addFault(R"({"operation": "PutObject", "action": "slow-body", "rate": 262144})");
        StorageClient client(server());
        const auto data = patternBytes(4 << 20);
        auto request = client.putObject("halted.wav", data);
        // The progress block may run on another thread than the test, so what it writes is atomic.
        std::atomic<int64_t> progress{0};
        std::atomic<bool> halted{false};
        request->setUploadProgress([&](int64_t, int64_t total, int64_t expected) {
            EXPECT_EQ(expected, static_cast<int64_t>(data.size()));
            EXPECT_LE(total, expected);
            progress = total;
            // More progress calls can arrive after the first. The exchange returns the old value,
            // so exactly one of them halts the request.
            if (total > 0 && !halted.exchange(true)) pause ? request->pause() : request->cancel();
        });
        const auto task = client.send(request);
        ASSERT_TRUE(task->error());
        EXPECT_EQ(task->error()->domain(), platform::kURLErrorDomain);
        EXPECT_EQ(task->error()->code(), platform::kURLErrorCancelled);
        // Pause and cancel both end the task with the same transport error, and this flag is what
        // tells them apart.
        EXPECT_EQ(request->isCancelled(), !pause);
        EXPECT_LT(progress.load(), static_cast<int64_t>(data.size()));
        // A body that stops short must not leave a partial object behind.
        EXPECT_TRUE(server().object("zeblo", "halted.wav").isNil());
        if (pause) {
            request->setUploadProgress(nullptr);
            // A paused request can be sent again as the same object. The full size shows that the
            // second send carries the body from its start and not just the rest.
            const auto resumed = client.send(request);
            ASSERT_FALSE(resumed->error()) << resumed->error()->description();
            EXPECT_EQ(server().object("zeblo", "halted.wav")["size"].integerValue(), static_cast<int64_t>(data.size()));
        }
    }
}

TEST_F(StorageRoadTest, RequestsThatCannotBeSentEndWithAnErrorAndNeverReachTheServer) {
    {
        // Without an access key the signer fails, so the error comes from the signature domain and
        // the transport is not reached.
        StorageClient client(server(), Tamper::None, CLDStaticCredentialsProvider::credentialsWithAccessKey(std::nullopt, "secret"));
        const auto task = client.send(client.putObject("unsigned.wav", patternBytes(10)));
        ASSERT_TRUE(task->error());
        EXPECT_EQ(task->error()->domain(), CLDSignatureErrorDomain);
    }
    {
        StorageClient client(server());
        auto request = client.putObject("cancelled.wav", patternBytes(10));
        // A cancel before the send is caught by the networking layer and reported in its domain,
        // whereas a cancel in mid-upload ends in the URL error domain.
        request->cancel();
        const auto task = client.send(request);
        ASSERT_TRUE(task->error());
        EXPECT_EQ(task->error()->domain(), CLDNetworkingErrorDomain);
        EXPECT_EQ(task->error()->code(), CLDNetworkingErrorCancelled);
    }
    {
        StorageClient client(server());
        auto request = client.putObject("no-method.wav", patternBytes(10));
        request->setHTTPMethod(CLDHTTPMethodUnknown);
        const auto task = client.send(request);
        ASSERT_TRUE(task->error()) << "a request without a method is never handed to the transport";
        EXPECT_EQ(task->error()->code(), CLDNetworkingErrorInvalidMethod);
    }
    {
        // The provider has no keys yet and its refresh fails. The refresh error must come back
        // unchanged, with its own domain.
        StorageClient client(server(), Tamper::None, std::make_shared<FailingRefreshProvider>());
        const auto task = client.send(client.putObject("refresh.wav", patternBytes(10)));
        ASSERT_TRUE(task->error()) << "a failing refresh ends the request";
        EXPECT_EQ(task->error()->domain(), "test.refresh");
    }
    // An earlier test's upload cut off on its way may be logged late, so only
    // this test's own keys count.
    const Value log = server().log();
    for (size_t i = 0; i < log.count(); ++i) {
        const std::string key = log.at(i)["key"].stringOr();
        for (const char* own : {"unsigned.wav", "cancelled.wav", "no-method.wav", "refresh.wav"})
            EXPECT_NE(key, own) << "a request that cannot be sent reached the server";
    }
}

TEST_F(StorageRoadTest, AnUnknownRetryDecisionCompletesWithTheError) {
    server().addFault(R"({"operation": "PutObject", "action": "status", "status": 500})");
    StorageClient client(server());
    client.configuration->setRetryHandler(std::make_shared<UnknownDecisionHandler>());
    // The networking object inside the client was built with the earlier retry handler, so a new
    // one is built once the configuration has been changed.
    StorageClient::Networking networking(client.configuration);
    auto request = client.putObject("unknown.wav", patternBytes(10));
    const auto task = wait(networking.sendRequest(request));
    ASSERT_TRUE(task->error());
    // One entry means that an unknown decision is not treated as a reason to send again.
    EXPECT_EQ(entries("PutObject").count(), 1u);
}

TEST_F(StorageRoadTest, ResendsGetAFreshBodyStreamAndResetProgress) {
    server().addFault(R"({"operation": "PutObject", "action": "status", "status": 503})");
    StorageClient client(server());
    const auto data = patternBytes(200000);
    auto request = client.putObject("progress.wav", data);
    std::mutex mutex;
    std::vector<int64_t> totals;
    request->setUploadProgress([&](int64_t, int64_t total, int64_t) {
        // Progress calls may come from another thread, and the vector is read by the test below
        // under the same lock.
        std::lock_guard lock(mutex);
        totals.push_back(total);
    });
    const auto task = client.send(request);
    ASSERT_FALSE(task->error()) << task->error()->description();
    std::lock_guard lock(mutex);
    ASSERT_FALSE(totals.empty());
    // If the count went on from the refused first send, the totals of the second would pass
    // 200000.
    EXPECT_LE(*std::max_element(totals.begin(), totals.end()), static_cast<int64_t>(data.size()));
    // A stream already read by the first send would leave the second short, so the full size shows
    // that the body was opened afresh.
    EXPECT_EQ(server().object("zeblo", "progress.wav")["size"].integerValue(), 200000);
}

} // namespace

namespace {

TEST_F(StorageRoadTest, DownloadsGoToTheTargetFileAndErrorBodiesStayInMemory) {
    StorageClient client(server());
    const auto data = patternBytes(150000);
    ASSERT_FALSE(client.send(client.putObject("download.bin", data))->error());
    // The process id keeps test runs going on at the same time from writing to the same file.
    const std::string target = "/tmp/cld-download-" + std::to_string(::getpid()) + ".bin";
    auto get = [&](const std::string& key) {
        auto request = std::make_shared<CLDNetworkingRequest>();
        request->setURLString("/zeblo/" + key);
        request->setHTTPMethod(CLDHTTPMethodGET);
        request->setDownloadingFileURL(target);
        return client.send(request);
    };
    const auto found = get("download.bin");
    ASSERT_FALSE(found->error()) << found->error()->description();
    EXPECT_EQ(platform::FileManager::contents(target), data);
    // Both requests share one target, so it is removed here. Otherwise the last check could not
    // tell whether the failed download had written it.
    platform::FileManager::removeItem(target);

    const auto missing = get("missing.bin");
    ASSERT_TRUE(missing->error());
    // The code can only be read if the body reached the serializer as data, although the request
    // named a target file.
    EXPECT_EQ(missing->error()->userInfoValue("Code").stringOr(), "NoSuchKey") << "the error document reached the serializer";
    EXPECT_FALSE(platform::FileManager::fileExists(target));
}

// A body bound for a file comes into a temporary file first; when it cannot
// be moved to its target (the target's folder is gone) the request fails
// and the temporary file goes with it, as it does for a failed send.
TEST_F(StorageRoadTest, ADownloadWhoseTargetCannotBeWrittenLeavesNoTemporaryFile) {
    StorageClient client(server());
    ASSERT_FALSE(client.send(client.putObject("download.bin", patternBytes(150000)))->error());
    const std::string cache = platform::Directories::temporary() + "/com.walkietalkie.cld.CLDURLSessionManager.fileCache";
    const auto leftovers = [&cache] {
        // With the error code overload a folder that does not exist gives the end iterator and a
        // count of 0 where the plain one would throw.
        std::error_code ignored;
        size_t count = 0;
        for (auto it = std::filesystem::directory_iterator(cache, ignored); it != std::filesystem::directory_iterator(); ++it) ++count;
        return count;
    };
    // The folder may hold files left by other runs, so the test compares counts before and after
    // and does not expect it to be empty.
    const size_t before = leftovers();
    auto request = std::make_shared<CLDNetworkingRequest>();
    request->setURLString("/zeblo/download.bin");
    request->setHTTPMethod(CLDHTTPMethodGET);
    request->setDownloadingFileURL("/tmp/cld-no-such-folder-" + std::to_string(::getpid()) + "/download.bin");
    const auto sent = client.send(request);
    ASSERT_TRUE(sent->error());
    EXPECT_EQ(leftovers(), before) << "the body's temporary file stayed behind";
    // The download itself went well and only the move failed, so fetching the body again would not
    // help: one GET and no retry.
    EXPECT_EQ(entries("GetObject").count(), 1u) << sent->error()->description();
}

// A request that is not idempotent reaches the service at most once: after a
// lost answer, a time-out, a 5xx or an error inside a 200 the service may
// have carried it out, so the driver never sends it again, whatever the retry
// policy says. A refusal the service gives before acting (a 4xx: here the
// clock) and a connection that was never made send it again; a PUT whose
// answer is lost goes again as before.
TEST_F(StorageRoadTest, ARequestThatIsNotIdempotentIsSentAgainOnlyWhenItCannotHaveBeenCarriedOut) {
    struct Case {
        const char* name;
        CLDHTTPMethod method;
        const char* fault;
        // The sends the server should log for the row's key, the first one included.
        size_t sends;
        bool succeeds;
    };
    // The count of 9 outlasts the four sends the policy would allow, so a POST or PATCH that was
    // wrongly repeated would show up as extra entries. The rows that expect success have a fault
    // for one request, and their second send gets through.
    const Case cases[] = {
        {"POST, answer lost", CLDHTTPMethodPOST, R"({"operation": "*", "action": "lose-answer"})", 1, false},
        {"POST, 500", CLDHTTPMethodPOST, R"({"operation": "*", "action": "status", "status": 500, "count": 9})", 1, false},
        {"POST, 503", CLDHTTPMethodPOST, R"({"operation": "*", "action": "status", "status": 503, "count": 9})", 1, false},
        {"POST, clock refused", CLDHTTPMethodPOST,
         R"({"operation": "*", "action": "status", "status": 403, "code": "RequestTimeTooSkewed"})", 2, true},
        {"PATCH, 500", CLDHTTPMethodPATCH, R"({"operation": "*", "action": "status", "status": 500, "count": 9})", 1, false},
        {"PUT, answer lost", CLDHTTPMethodPUT, R"({"operation": "*", "action": "lose-answer"})", 2, true},
        {"PUT, 500", CLDHTTPMethodPUT, R"({"operation": "*", "action": "status", "status": 500})", 2, true},
    };
    // The back-off waits of the rows that are sent again pass in virtual time, so the test does
    // not sit through them.
    VirtualClockScope clock;
    int row = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server().reset();
        server().addFault(c.fault);
        StorageClient client(server());
        // Each row has a key of its own, so the count below cannot take in a late entry from
        // another row.
        const std::string key = "once-" + std::to_string(++row) + ".wav";
        auto request = client.putObject(key, patternBytes(c.method == CLDHTTPMethodPUT ? 100 : 0));
        request->setHTTPMethod(c.method);
        // The uploads query makes the POST one that starts a multipart upload, which leaves a
        // trace on the server that can be counted.
        if (c.method == CLDHTTPMethodPOST) request->setURLString("/zeblo/" + key + "?uploads");
        const auto task = client.send(request);
        EXPECT_EQ(!task->error(), c.succeeds) << (task->error() ? task->error()->description() : "");
        const Value log = server().log();
        size_t sends = 0;
        for (size_t i = 0; i < log.count(); ++i) sends += log.at(i)["key"].stringOr() == key;
        EXPECT_EQ(sends, c.sends);
        if (c.method == CLDHTTPMethodPOST) {
            // A lost answer means that the server did the work and the client saw an error, so one
            // upload exists although the task failed. For the refused clock there are two sends
            // but still one upload, since the first was turned away before it acted.
            const bool created = c.succeeds || std::string_view(c.fault).find("lose") != std::string_view::npos;
            EXPECT_EQ(server().uploads().count(), created ? 1u : 0u);
        }
    }
}

// Counts the policy's decisions: how often a failed send was judged.
class CountingHandler : public CLDURLRequestRetryHandler {
public:
    CountingHandler() : CLDURLRequestRetryHandler(3) {}
    CLDRetryType shouldRetry(uint32_t count, const std::shared_ptr<const platform::HTTPURLResponse>& response,
                             const platform::Value& data, const platform::ErrorPtr& error) override {
        // The call is counted and then passed to the default policy, so watching it does not
        // change the decision.
        ++asked;
        return CLDURLRequestRetryHandler::shouldRetry(count, response, data, error);
    }
    std::atomic<int> asked{0};
};

// A POST whose connection could not be made never left the client: it goes
// again as the policy says (the first send and three more).
TEST_F(StorageRoadTest, APostThatFoundNoServerIsSentAgain) {
    const int closedPort = [] {
        const int probe = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // The zeroed address leaves the port at 0, which asks the system to pick a free one. The
        // name is read back before the socket is closed. Nothing listens on that port afterwards,
        // so a connection to it is refused.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
        ::close(probe);
        return static_cast<int>(ntohs(address.sin_port));
    }();
    VirtualClockScope clock;
    StorageClient client(server());
    auto handler = std::make_shared<CountingHandler>();
    client.configuration->setRetryHandler(handler);
    auto session = server().sessionConfiguration();
    // The request keeps its production host name, and only the connection is led to the closed
    // port.
    session.setConnectTo({{std::string("storage.") + StorageServer::kDomain + ":443", "127.0.0.1:" + std::to_string(closedPort)}});
    client.configuration->setSessionConfiguration(session);
    // Built after both the handler and the session have been replaced, so that it works with the
    // two of them.
    StorageClient::Networking networking(client.configuration);
    auto request = client.putObject("nowhere.wav", patternBytes(0));
    request->setHTTPMethod(CLDHTTPMethodPOST);
    request->setURLString("/zeblo/nowhere.wav?uploads");
    const auto task = wait(networking.sendRequest(request));
    ASSERT_TRUE(task->error());
    EXPECT_EQ(task->error()->code(), platform::kURLErrorCannotConnectToHost);
    // The fourth send is judged as well, and that decision ends the request. The server's log
    // cannot be used for this count, because no send reached it.
    EXPECT_EQ(handler->asked.load(), 4) << "the policy judged every send: the first and its three retries";
}

} // namespace
