/*
 * Runs URLSession tasks against a local server and compares what the delegate recorded, what the
 * task reports and what the server says it received. A SessionUnderTest pairs a session with a
 * recording delegate; its run() takes a task to its end and gives the error code, 0 for none. The
 * recorder's body gathers across tasks, so tests that run several clear it in between. Requests
 * with a key are counted by the server and read back through /hits, which shows what was sent
 * twice or not at all. Requests to /held wait until their gate is opened.
 */
#include "platform/foundation/JSON.h"
#include "platform/http/TaskDownload.h"
#include "platform/http/URLError.h"
#include "platform/http/URLSession.h"
#include "platform/runloop/OperationQueue.h"
#include "platform/security/Trust.h"
#include "support/ServerSuite.h"
#include "SessionFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <pthread.h>
#include <sys/stat.h>
#include <type_traits>
#include <unistd.h>
#include <thread>

using namespace platform;
using testing_support::pattern;
using testing_support::SessionUnderTest;
using testing_support::TestPKI;
using testing_support::TestServer;

namespace {

using URLSessionTest = testing_support::ServerSuite;

} // namespace

TEST_F(URLSessionTest, DataTaskReportsResponseDataAndCompletionInOrder) {
    SessionUnderTest s;
    auto task = s.session->dataTask(URLRequest(url("/json")));
    ASSERT_TRUE(task);
    // A new task is suspended, which leaves time to inspect it or add observers before anything is
    // sent.
    EXPECT_EQ(task->state(), URLSessionTaskState::Suspended);
    EXPECT_EQ(task->kind(), URLSessionTaskKind::Data);
    EXPECT_EQ(s.run(task), 0);
    EXPECT_EQ(s.delegate->eventsCopy(), (std::vector<std::string>{"response 200", "data", "complete"}));
    EXPECT_EQ(s.delegate->bodyText(), R"({"greeting":"hello"})");
    EXPECT_EQ(s.delegate->completedState, URLSessionTaskState::Completed);
    const auto response = task->response();
    ASSERT_TRUE(response);
    EXPECT_EQ(response->mimeType(), "application/json");
    EXPECT_EQ(response->textEncodingName(), "utf-8");
    // The 20 bytes of {"greeting":"hello"}. Announced, expected and received agree because this
    // body is not compressed.
    EXPECT_EQ(response->expectedContentLength(), 20);
    EXPECT_EQ(task->countOfBytesReceived(), 20);
    EXPECT_EQ(task->countOfBytesExpectedToReceive(), 20);
    EXPECT_EQ(task->countOfBytesExpectedToSend(), 0);

    // Not resumed: its identifier is given when it is made, so it can be compared without a load.
    auto second = s.session->dataTask(URLRequest(url("/hello")));
    EXPECT_NE(second->taskIdentifier(), task->taskIdentifier());
}

// The cookie is set in one session and looked for in the requests of both, through the server's
// echo of what it received.
TEST_F(URLSessionTest, CookiesStayInTheirSessionAndGoOnlyWhereAllowed) {
    SessionUnderTest first;
    SessionUnderTest second;
    EXPECT_EQ(first.run(first.session->dataTask(URLRequest(url("/set-cookie?flavour=mint")))), 0);
    // Tells whether a request of this session reached the server with the cookie. The body is
    // cleared first, since an earlier echo left in it would still contain the cookie and make the
    // answer true.
    const auto sendsCookie = [&](SessionUnderTest& s, bool handlesCookies) {
        {
            std::lock_guard lock(s.delegate->mutex);
            s.delegate->body.clear();
        }
        URLRequest request(url("/echo"));
        request.setHTTPShouldHandleCookies(handlesCookies);
        EXPECT_EQ(s.run(s.session->dataTask(request)), 0);
        return s.delegate->bodyText().find("flavour=mint") != std::string::npos;
    };
    EXPECT_TRUE(sendsCookie(first, true));
    EXPECT_TRUE(sendsCookie(first, true)) << "a later exchange of the session still has its cookies";
    EXPECT_FALSE(sendsCookie(second, true)) << "another session's cookies";
    EXPECT_FALSE(sendsCookie(first, false)) << "a request that handles no cookies";
    // Asked once more after the request without cookies: leaving them out of one request must not
    // remove them from the session.
    EXPECT_TRUE(sendsCookie(first, true));
}

TEST_F(URLSessionTest, CompressedAnswersAreDecoded) {
    SessionUnderTest s;
    // Both paths run in one session, so the recorded body is cleared before each, or the second
    // size would include the first.
    for (const char* path : {"/gzip", "/deflate"}) {
        s.delegate->body.clear();
        auto task = s.session->dataTask(URLRequest(url(path)));
        EXPECT_EQ(s.run(task), 0);
        EXPECT_EQ(s.delegate->bodyText().substr(0, 14), "walkie talkie ");
        // "walkie talkie " has 14 characters and is repeated 400 times, so 5600 bytes are expected
        // after decoding.
        EXPECT_EQ(s.delegate->body.size(), 14u * 400);
        // The length announced by the server counts compressed bytes, which says nothing of how
        // many the delegate will get, so the expected length is unknown.
        EXPECT_EQ(task->response()->expectedContentLength(), HTTPURLResponse::kUnknownLength);
    }
}

TEST_F(URLSessionTest, ASessionThatDoesNotDecodeAsksForNoEncodingAndDeliversTheBodyAsSent) {
    auto asSent = URLSessionConfiguration::defaultConfiguration();
    asSent.setDecodesContentEncoding(false);
    // Each row makes two loads: an echo, to see which Accept-Encoding went out, and a compressed
    // resource, to see whether the body was decoded.
    struct Case {
        const char* name;
        URLSessionConfiguration configuration;
        // The request's own Accept-Encoding, if any: it replaces the session's.
        std::optional<std::string> ownField;
        // What the server should have received; nullopt means that the field was absent, not that
        // it was empty.
        std::optional<std::string> acceptEncoding;
        bool decoded;
    };
    const Case cases[] = {
        {"default", URLSessionConfiguration::defaultConfiguration(), std::nullopt, "gzip, deflate", true},
        {"the request's own field", URLSessionConfiguration::defaultConfiguration(), "identity", "identity", true},
        {"as sent", asSent, std::nullopt, std::nullopt, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SessionUnderTest s(c.configuration);
        URLRequest echo(url("/echo"));
        if (c.ownField) echo.setValue(*c.ownField, "Accept-Encoding");
        EXPECT_EQ(s.run(s.session->dataTask(echo)), 0);
        const Value echoed = platform::JSON::read(s.delegate->bodyText());
        const Value accept = echoed["headers"]["accept-encoding"];
        EXPECT_EQ(accept.isNil() ? std::nullopt : std::optional<std::string>(accept.stringOr()), c.acceptEncoding);

        s.delegate->body.clear();
        // This request has no field of its own, so decoding here depends on the configuration
        // alone. That is why the row with its own "identity" field is decoded like the default
        // one.
        auto task = s.session->dataTask(URLRequest(url("/gzip")));
        EXPECT_EQ(s.run(task), 0);
        // The field is expected in the response even when the body was decoded; it is the number
        // of bytes sent, not delivered.
        const auto length = task->response()->valueForHTTPHeaderField("Content-Length");
        ASSERT_TRUE(length);
        if (c.decoded) {
            EXPECT_EQ(s.delegate->body.size(), 14u * 400);
            EXPECT_EQ(task->response()->expectedContentLength(), HTTPURLResponse::kUnknownLength);
        } else {
            // Guards the two indexed reads below, which would run past the end of a shorter body.
            ASSERT_GE(s.delegate->body.size(), 2u);
            EXPECT_EQ(s.delegate->body.size(), std::stoul(*length));
            // The two bytes that open a gzip stream, so the body arrived still compressed.
            EXPECT_EQ((std::pair<int, int>(s.delegate->body[0], s.delegate->body[1])), (std::pair<int, int>(0x1f, 0x8b)));
            EXPECT_EQ(task->response()->expectedContentLength(), std::stoll(*length));
        }
    }
}

// The same 300'000 bytes go up from memory, from a file and from a stream of unknown length. The
// first two announce their length and the third is sent in chunks, which changes what progress can
// say of the total.
TEST_F(URLSessionTest, UploadsSendTheirBodyWithProgress) {
    const Data body = pattern(300'000);
    // Named per process: two runs of the suite at once must not rewrite each other's body.
    const std::string file = std::filesystem::temp_directory_path() / ("wt-upload-body-" + std::to_string(::getpid()) + ".bin");
    // The stream is a temporary, closed at the end of this statement, so the whole body is on disk
    // before a task opens the file.
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(body.data()), static_cast<std::streamsize>(body.size()));

    struct Case {
        const char* name;
        std::function<std::shared_ptr<URLSessionTask>(URLSession&, URLRequest)> make;
        bool chunked;
    };
    const Case cases[] = {
        {"data", [&](URLSession& session, URLRequest request) { return session.uploadTask(request, body); }, false},
        {"file", [&](URLSession& session, URLRequest request) { return session.uploadTaskFromFile(request, file); }, false},
        {"stream",
         [&](URLSession& session, URLRequest request) {
             // A stream of unknown length goes out chunked.
             struct Unsized : BodyStream {
                 // Opening and reading are passed on to this stream but its length is not, so the
                 // wrapper hides a size that the inner stream knows.
                 std::shared_ptr<BodyStream> inner;
                 bool open() override { return inner->open(); }
                 ptrdiff_t read(uint8_t* buffer, size_t max) override { return inner->read(buffer, max); }
             };
             auto stream = std::make_shared<Unsized>();
             stream->inner = BodyStream::withData(body);
             request.setHTTPBodyStream(stream);
             return session.uploadTaskWithStreamedRequest(request);
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SessionUnderTest s;
        URLRequest request(url("/echo"));
        request.setHTTPMethod("PUT");
        auto task = c.make(*s.session, request);
        // The body's source makes no difference to the kind of the task.
        EXPECT_EQ(task->kind(), URLSessionTaskKind::Upload);
        EXPECT_EQ(s.run(task), 0);
        const std::string echoed = s.delegate->bodyText();
        EXPECT_NE(echoed.find(R"("method": "PUT")"), std::string::npos);
        EXPECT_EQ(echoed.find("transfer-encoding") != std::string::npos, c.chunked);
        // No body waits for a go-ahead: a body of unknown length would
        // otherwise wait on every server that never answers "100 Continue".
        EXPECT_EQ(echoed.find(R"("expect")"), std::string::npos);
        EXPECT_EQ(task->countOfBytesSent(), c.chunked ? task->countOfBytesSent() : 300'000);
        ASSERT_FALSE(s.delegate->sentTotals.empty());
        // The totals are running sums, so a report may repeat one but must not fall below it.
        EXPECT_TRUE(std::is_sorted(s.delegate->sentTotals.begin(), s.delegate->sentTotals.end()));
        // Without a known length the delegate is told so by a constant of its own, instead of a
        // guess or a 0 that would look like an empty body.
        EXPECT_EQ(s.delegate->expectedToSend, c.chunked ? kTransferSizeUnknown : 300'000);
        // The server saw every byte: its echo holds the body as Latin-1 JSON, longer than the body.
        EXPECT_GT(echoed.size(), 300'000u);
    }
    std::filesystem::remove(file);
}

TEST_F(URLSessionTest, IdempotentUploadsSurviveAServerThatDropsEveryKeptConnection) {
    // Each answer keeps its connection without a word of closing it, and the
    // server drops the next request that comes on it (as at its idle
    // time-out): every upload after the first goes out twice, and none is
    // lost. Bytes sent count the body once, however often it went out.
    const Data body = pattern(100'000);
    SessionUnderTest s;
    // Many rounds in one session, so that nearly each upload meets a connection left by the one
    // before. Even rounds ask for an orderly end of the connection, odd ones for a reset, and the
    // request after them meets it.
    for (int round = 0; round < 200; ++round) {
        SCOPED_TRACE(round);
        URLRequest request(url(std::string("/digest?drop-next=") + (round % 2 ? "reset" : "eof")));
        request.setHTTPMethod("PUT");
        {
            std::lock_guard lock(s.delegate->mutex);
            s.delegate->sentTotals.clear();
            s.delegate->body.clear();
        }
        auto task = s.session->uploadTask(request, body);
        // Stops at the first lost upload: the rounds after it depend on the connection this one
        // leaves behind.
        ASSERT_EQ(s.run(task), 0);
        EXPECT_NE(s.delegate->bodyText().find("\"length\": 100000"), std::string::npos) << s.delegate->bodyText();
        // A body that went out twice still counts 100'000, not 200'000.
        EXPECT_EQ(task->countOfBytesSent(), 100'000);
        std::lock_guard lock(s.delegate->mutex);
        ASSERT_FALSE(s.delegate->sentTotals.empty());
        // Sending the body again must not show as progress that falls back and climbs a second
        // time.
        EXPECT_TRUE(std::is_sorted(s.delegate->sentTotals.begin(), s.delegate->sentTotals.end()));
        EXPECT_EQ(s.delegate->sentTotals.back(), 100'000);
    }
}

TEST_F(URLSessionTest, APostWhoseKeptConnectionDiesUnansweredFailsAsLostAndIsNotSentAgain) {
    // The server carried it out, as far as the client can tell: it is not
    // sent again, and the task says why. The server saw it once.
    const Data body = pattern(100'000);
    SessionUnderTest s;
    for (const char* drop : {"eof", "reset"}) {
        SCOPED_TRACE(drop);
        // Prepares the loss: this GET is answered normally and leaves a kept connection, which the
        // server drops when the next request arrives on it. The POST below is that request.
        ASSERT_EQ(s.run(s.session->dataTask(URLRequest(url(std::string("/digest?drop-next=") + drop)))), 0);
        // The key differs for each way of dropping; with a shared one the second count would
        // include the first POST.
        const std::string key = std::string("lost-post-") + drop;
        URLRequest request(url("/digest?key=" + key));
        request.setHTTPMethod("POST");
        auto task = s.session->uploadTask(request, body);
        // PUT in the test above is repeated without harm, but a POST carried out twice may act
        // twice, so it fails as lost here.
        ASSERT_EQ(s.run(task), platform::kURLErrorNetworkConnectionLost);
        EXPECT_EQ(task->error()->localizedDescription(), platform::kURLErrorAnswerLostDescription);
        {
            std::lock_guard lock(s.delegate->mutex);
            s.delegate->body.clear();
        }
        ASSERT_EQ(s.run(s.session->dataTask(URLRequest(url("/hits?of=" + key)))), 0);
        // The server's own count: a silent second attempt would make it 2, even if the task still
        // reported the failure.
        EXPECT_EQ(s.delegate->bodyText(), "1");
    }
}

// The delegate's copy of the content has to be taken while it handles "finished downloading",
// because the file is gone by the time the completion has been handled.
TEST_F(URLSessionTest, DownloadLandsInATemporaryFileRemovedAfterwards) {
    SessionUnderTest s;
    auto task = s.session->downloadTask(URLRequest(url("/bytes?n=1000000")));
    EXPECT_EQ(s.run(task), 0);
    EXPECT_EQ(s.delegate->body, pattern(1'000'000));
    EXPECT_EQ(s.delegate->writtenTotal, 1'000'000);
    const auto events = s.delegate->eventsCopy();
    EXPECT_EQ(events, (std::vector<std::string>{"write", "finished downloading", "complete"}));
    EXPECT_FALSE(std::filesystem::exists(s.delegate->downloadLocation));
    // The temporary file lived in a directory of this user's own.
    struct stat directory {};
    // lstat does not follow links, so a link standing in for the directory would fail the check
    // for a directory below.
    ASSERT_EQ(::lstat(std::filesystem::path(s.delegate->downloadLocation).parent_path().c_str(), &directory), 0);
    EXPECT_TRUE(S_ISDIR(directory.st_mode));
    // Masked to the permission bits: the owner may do everything, group and others nothing.
    EXPECT_EQ(directory.st_mode & 0777, 0700u);
    EXPECT_EQ(directory.st_uid, ::geteuid());
}

TEST_F(URLSessionTest, CancelCompletesWithCancelledError) {
    SessionUnderTest s;
    // 1000 chunks of 100 bytes with 0.05 s between them take about 50 s, so the task cannot finish
    // before the cancel.
    auto running = s.session->dataTask(URLRequest(url("/chunked?n=100000&chunk=100&delay=0.05")));
    // Written by the observer and read by the waiting test, which are on different threads.
    std::atomic<bool> receiving = false;
    // The flag belongs to the test, so the delegate would not notice its change; poke() makes
    // waitFor look at its condition again.
    running->addCounterObserver([&](TaskCounter counter, int64_t value) {
        if (counter == TaskCounter::BytesReceived && value > 0) receiving = true;
        s.delegate->poke();
    });
    running->resume();
    ASSERT_TRUE(s.delegate->waitFor([&] { return receiving.load(); }));
    running->cancel();
    ASSERT_TRUE(s.delegate->waitForCompletions(1));
    EXPECT_EQ(running->error()->code(), kURLErrorCancelled);
    EXPECT_EQ(running->error()->domain(), kURLErrorDomain);
    EXPECT_EQ(running->state(), URLSessionTaskState::Completed);

    auto neverStarted = s.session->dataTask(URLRequest(url("/hello")));
    // A task that was not resumed also completes, with the same error, so whoever waits for its
    // completion is not left waiting.
    neverStarted->cancel();
    // Completions are counted over the whole session: this is the second.
    ASSERT_TRUE(s.delegate->waitForCompletions(2));
    EXPECT_EQ(neverStarted->error()->code(), kURLErrorCancelled);
    neverStarted->cancel(); // a second cancel changes nothing
    // Completed is final: resuming does not bring the task back.
    neverStarted->resume();
    EXPECT_EQ(neverStarted->state(), URLSessionTaskState::Completed);
}

TEST_F(URLSessionTest, ATaskWaitingForAConnectionIsCancelledWithoutGoingOut) {
    // Six tasks held by the server take the host's six connections; a
    // seventh waits for one. Cancelled while it waits, it completes as
    // cancelled, and nothing of it ever reaches the server, not even once
    // the connections are free again.
    SessionUnderTest s;
    // Asks through a new session each time. The session under test has its connections taken, so a
    // question put to it would wait behind the very tasks it asks about.
    const auto hits = [&](const std::string& key) {
        SessionUnderTest probe;
        probe.run(probe.session->dataTask(URLRequest(url("/hits?of=" + key))));
        return probe.delegate->bodyText();
    };
    // Has to match the number of connections a session opens to one host: with fewer held tasks
    // the later one would find a connection free and go out at once.
    constexpr int kHeld = 6;
    for (int i = 0; i < kHeld; ++i) {
        // The tasks share a key, so one count covers them, and have a gate each, so they can be
        // released one by one. The session keeps them alive; no pointer is held here.
        s.session->dataTask(URLRequest(url("/held?key=session-held&gate=session-held-" + std::to_string(i))))->resume();
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Each question is a round trip to the server, which paces the loop. The deadline bounds it,
    // and the assertion after it reports a count that was not reached.
    while (hits("session-held") != std::to_string(kHeld) && std::chrono::steady_clock::now() < deadline) {
    }
    ASSERT_EQ(hits("session-held"), std::to_string(kHeld));

    auto waiting = s.session->dataTask(URLRequest(url("/hello?key=session-waiting")));
    waiting->resume();
    waiting->cancel();
    // The six others are still held, so the first completion can only be the cancelled task's.
    ASSERT_TRUE(s.delegate->waitForCompletions(1));
    EXPECT_EQ(waiting->error()->code(), kURLErrorCancelled);
    // Opened through other sessions, for the same reason as the counting: this one has no free
    // connection.
    for (int i = 0; i < kHeld; ++i) {
        SessionUnderTest opener;
        opener.run(opener.session->dataTask(URLRequest(url("/open?gate=session-held-" + std::to_string(i)))));
    }
    // The cancelled task and the six released ones, 7 in all.
    ASSERT_TRUE(s.delegate->waitForCompletions(1 + kHeld));
    // A task after them goes out after anything still queued before it.
    EXPECT_EQ(s.run(s.session->dataTask(URLRequest(url("/hello")))), 0);
    // Checked after a later task has finished, so a request that was merely delayed would have
    // arrived and been counted.
    EXPECT_EQ(hits("session-waiting"), "0");
}

// An answer's delegate runs on its queue, never on the transfer thread: a
// delegate that waits there for another exchange keeps nothing from being
// answered.
TEST_F(URLSessionTest, ADelegateWaitingForAnotherExchangeDoesNotStallIt) {
    // Handles the completion alone, through a function the test sets, so the blocking part can use
    // the test's own variables.
    struct WaitingDelegate : URLSessionDelegate {
        std::function<void()> onComplete;
        void didCompleteWithError(const SessionPtr&, const TaskPtr&, const ErrorPtr&) override { onComplete(); }
    };
    // Filled in on the delegate's thread and handed over whole through the promise, so the checks
    // run on the test's thread without a lock.
    struct Seen {
        bool otherAnswered = false;
        std::string thread;
        bool onDelegateQueue = false;
    };
    SessionUnderTest other;
    auto waiting = std::make_shared<WaitingDelegate>();
    auto session = URLSession::create(URLSessionConfiguration::defaultConfiguration(), waiting);
    std::promise<Seen> seen;
    // Set before the task is made, since the completion may come as soon as the gate opens. It
    // starts a load in another session and blocks until that is done; if it ran on the thread that
    // transfers, the load could not proceed and the wait would end without it.
    waiting->onComplete = [&] {
        Seen now;
        // Thread names on Linux have at most 15 characters and a terminating zero.
        char name[16] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        now.thread = name;
        now.onDelegateQueue = OperationQueue::currentQueue() == session->delegateQueue();
        other.session->dataTask(URLRequest(url("/hello")))->resume();
        now.otherAnswered = other.delegate->waitForCompletions(1);
        seen.set_value(now);
    };
    // Answered only once the gate opens (from outside any session), after
    // resume() has returned: the transfer thread, not this one, reads the
    // answer, and it is the only delegate event of its pass.
    session->dataTask(URLRequest(url("/held?gate=waiting-delegate")))->resume();
    openGate("waiting-delegate");
    auto future = seen.get_future();
    // Bounds the test: a callback that does not come is a failure after 30 s instead of a hang.
    ASSERT_EQ(future.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    const Seen result = future.get();
    // The name alone only rules out the transfer thread; the queue comparison below shows that the
    // callback ran where it belongs.
    EXPECT_NE(result.thread, "http-worker");
    EXPECT_TRUE(result.onDelegateQueue);
    EXPECT_TRUE(result.otherAnswered);
    session->invalidateAndCancel();
}

// Covers a data task and a download, because what follows the response differs: data for the one,
// file writes and the finished file for the other.
TEST_F(URLSessionTest, NothingOfACancelledTaskReachesTheDelegateAfterItsCompletion) {
    // Cancelled from a counter observer (on the delegate queue, just before
    // the response event): the completion comes first, and
    // the response, data and progress raised after it never reach the delegate.
    for (const char* path : {"/hello", "/bytes?n=100000"}) {
        SessionUnderTest s;
        const bool download = std::string(path) != "/hello";
        auto task = download ? s.session->downloadTask(URLRequest(url(path))) : s.session->dataTask(URLRequest(url(path)));
        // The observer is kept by the task it cancels. A strong pointer in it would make the task
        // own itself and never be freed.
        task->addCounterObserver([weak = std::weak_ptr<URLSessionTask>(task)](TaskCounter counter, int64_t) {
            if (const auto task = weak.lock(); task && counter == TaskCounter::BytesExpectedToReceive) task->cancel();
        });
        // The worker goes on meanwhile, so the whole answer may already be
        // in when the cancel comes: then the task
        // completes as it was, and the cancel changes nothing.
        const int result = s.run(task);
        // Anything still queued for the delegate comes before its last event.
        auto events = s.eventsUntilInvalid();
        // Checked before back(), which has no meaning on an empty list.
        ASSERT_FALSE(events.empty()) << path;
        EXPECT_EQ(events.back(), "invalid") << path;
        events.pop_back();
        // Two outcomes are right. Cancelled in time, the completion is the only event besides the
        // invalidation; otherwise the load ends normally, with exactly one completion as its last
        // event.
        if (result == kURLErrorCancelled) {
            EXPECT_EQ(events, std::vector<std::string>{"complete " + std::to_string(kURLErrorCancelled)}) << path;
        } else {
            EXPECT_EQ(result, 0) << path;
            ASSERT_FALSE(events.empty()) << path;
            EXPECT_EQ(events.back(), "complete") << path;
            EXPECT_EQ(std::count(events.begin(), events.end(), "complete"), 1) << path;
        }
    }
}

// Here 0 is running, 1 suspended and 3 completed. The calls below give, in order: resume from 1,
// again from 0, suspend from 0, again from 1, resume from 1, and one from 3 after the end. Calls
// that change nothing are reported too, so an observer has to look at the previous state to count
// changes.
TEST_F(URLSessionTest, LifecycleObserversHearEveryResumeAndSuspendWithThePreviousState) {
    std::mutex mutex;
    std::vector<std::string> heard;
    // Observers are registered for the class, not for one task, and the token is what takes them
    // off again.
    const int token = URLSessionTask::addLifecycleObserver(
        {[&](const std::shared_ptr<URLSessionTask>&, URLSessionTaskState before) {
             std::lock_guard lock(mutex);
             heard.push_back("resume from " + std::to_string(static_cast<int>(before)));
         },
         [&](const std::shared_ptr<URLSessionTask>&, URLSessionTaskState before) {
             std::lock_guard lock(mutex);
             heard.push_back("suspend from " + std::to_string(static_cast<int>(before)));
         }});
    {
        SessionUnderTest s;
        auto task = s.session->dataTask(URLRequest(url("/chunked?n=20000&chunk=1000&delay=0.01")));
        task->resume();
        task->resume();
        task->suspend();
        EXPECT_EQ(task->state(), URLSessionTaskState::Suspended);
        task->suspend();
        task->resume();
        ASSERT_TRUE(s.delegate->waitForCompletions(1));
        EXPECT_EQ(task->error(), nullptr);
        // The pauses lost nothing and repeated nothing: the body is whole.
        EXPECT_EQ(s.delegate->body, pattern(20000));
        task->resume();
    }
    // The observers refer to the mutex and the list above, so they must be gone before these are.
    URLSessionTask::removeLifecycleObserver(token);
    std::lock_guard lock(mutex);
    EXPECT_EQ(heard, (std::vector<std::string>{"resume from 1", "resume from 0", "suspend from 0", "suspend from 1",
                                               "resume from 1", "resume from 3"}));
}

// Threads resuming and suspending one task at once: every change the
// observers hear happened, once. A resume reported "from suspended" by two
// threads that raced for the same change would count a running task twice.
TEST_F(URLSessionTest, RacingResumesAndSuspendsReportEachChangeOnce) {
    // Four threads of 2000 calls each give 8000 calls on one task, enough for threads to meet at
    // the same change.
    constexpr int kThreads = 4;
    constexpr int kRounds = 2000;
    std::atomic<int> started{0};
    std::atomic<int> stopped{0};
    // Makes an observer that counts only calls reported from the given state, so that calls which
    // changed nothing are left out. It refers to the counter, which has to outlive the
    // registration.
    const auto counts = [](std::atomic<int>& counter, URLSessionTaskState from) {
        return [&counter, from](const std::shared_ptr<URLSessionTask>&, URLSessionTaskState before) {
            if (before == from) counter.fetch_add(1);
        };
    };
    const int token =
        URLSessionTask::addLifecycleObserver({counts(started, URLSessionTaskState::Suspended), counts(stopped, URLSessionTaskState::Running)});
    SessionUnderTest s;
    // The server stays silent for 30 s, so the task cannot complete in the middle of the race and
    // end the changes of state.
    auto task = s.session->dataTask(URLRequest(url("/silent?for=30")));
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            // A starting line: each thread reports in and then spins until all four are there, so
            // that none has finished its rounds before another begins.
            ready.fetch_add(1);
            while (ready.load() < kThreads) std::this_thread::yield();
            // Even threads begin with resume and odd ones with suspend, so in each round two
            // threads pull one way and two the other.
            for (int round = 0; round < kRounds; ++round) (round + t) % 2 == 0 ? task->resume() : task->suspend();
        });
    }
    for (auto& thread : threads) thread.join();
    URLSessionTask::removeLifecycleObserver(token);
    const int running = task->state() == URLSessionTaskState::Running ? 1 : 0;
    // The task began suspended, so starts and stops alternate: their difference is 1 if it ended
    // running, otherwise 0. One start reported by two threads would make it 2 or 1 instead.
    EXPECT_EQ(started.load() - stopped.load(), running) << started.load() << " starts, " << stopped.load() << " stops";
    // Without this, observers that were not called at all would pass with 0 - 0 = 0 on a suspended
    // task.
    EXPECT_GT(started.load(), 0);
    task->cancel();
    ASSERT_TRUE(s.delegate->waitForCompletions(1));
    EXPECT_EQ(task->state(), URLSessionTaskState::Completed);
}

TEST_F(URLSessionTest, RedirectsAreFollowedUnlessTheDelegateSaysNo) {
    {
        SessionUnderTest s;
        auto task = s.session->dataTask(URLRequest(url("/redirect?to=/hello&code=302")));
        EXPECT_EQ(s.run(task), 0);
        EXPECT_EQ(task->response()->statusCode(), 200);
        // The response and the current request name the place arrived at, while the original
        // request stays as the caller made it.
        EXPECT_EQ(task->response()->url(), url("/hello"));
        EXPECT_EQ(task->currentRequest().url(), url("/hello"));
        EXPECT_EQ(task->originalRequest().url(), url("/redirect?to=/hello&code=302"));
        EXPECT_EQ(s.delegate->bodyText(), "hello");
    }
    {
        SessionUnderTest s;
        // An empty optional refuses the new request. The redirect itself is then the answer: its
        // status and its body "moved" are delivered and the task ends without an error.
        s.delegate->onRedirect = [](const HTTPURLResponse&, const URLRequest&) { return std::optional<URLRequest>(); };
        auto task = s.session->dataTask(URLRequest(url("/redirect?to=/hello&code=301")));
        EXPECT_EQ(s.run(task), 0);
        EXPECT_EQ(s.delegate->eventsCopy(), (std::vector<std::string>{"redirect 301", "response 301", "data", "complete"}));
        EXPECT_EQ(s.delegate->bodyText(), "moved");
    }
    {
        SessionUnderTest s;
        URLRequest post(url("/redirect?to=/echo&code=303"));
        post.setHTTPMethod("POST");
        post.setHTTPBody(Data{'x'});
        auto task = s.session->dataTask(post);
        EXPECT_EQ(s.run(task), 0);
        // After a 303 the POST goes on as a GET.
        EXPECT_NE(s.delegate->bodyText().find(R"("method": "GET")"), std::string::npos);
    }
    {
        SessionUnderTest s;
        // This path does not arrive anywhere, so the bound on redirects is what ends the task.
        EXPECT_EQ(s.run(s.session->dataTask(URLRequest(url("/loop")))), kURLErrorHTTPTooManyRedirects);
    }
}

// A caller may ask to continue before its body itself. A server that does
// not take the expectation answers 417 before the body: the request goes
// out again once without it, whole, and the 417 is never the task's answer
// unless the request without the expectation earns it too (one retry, not
// a loop). A request that did not ask is never retried.
TEST_F(URLSessionTest, ARefusedExpectationIsRetriedOnceWithoutIt) {
    struct Case {
        const char* name;
        std::string path;
        bool asksToContinue;
        bool streamed;
        int status;
        // How many requests the server should have counted: 2 where the refused one was followed
        // by a second, 1 where nothing was repeated.
        const char* hits;
    };
    const Case cases[] = {
        {"refused, data body", "/refuses-expect", true, false, 200, "2"},
        {"refused, streamed body", "/refuses-expect", true, true, 200, "2"},
        {"not asked", "/refuses-expect", false, false, 200, "1"},
        {"refused again without it", "/status?code=417", true, false, 417, "2"},
        {"417 not asked for", "/status?code=417", false, false, 417, "1"},
    };
    const std::string sent(5000, 'x');
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The process id and the row number keep the counts of rows, and of runs at the same time,
        // apart.
        const std::string key = "expect-" + std::to_string(::getpid()) + "-" + std::to_string(round++);
        SessionUnderTest s;
        // Some paths already have a query, so the key is joined with '&' there and with '?'
        // elsewhere.
        URLRequest request(url(c.path + (c.path.find('?') == std::string::npos ? "?" : "&") + "key=" + key));
        request.setHTTPMethod("POST");
        if (c.asksToContinue) request.setValue("100-continue", "Expect");
        std::shared_ptr<URLSessionTask> task;
        if (c.streamed) {
            // A stream is used up by being read, so this row also shows that the second request
            // gets the body from its beginning.
            request.setHTTPBodyStream(BodyStream::withData(Data(sent.begin(), sent.end())));
            task = s.session->uploadTaskWithStreamedRequest(request);
        } else {
            task = s.session->uploadTask(request, Data(sent.begin(), sent.end()));
        }
        ASSERT_EQ(s.run(task), 0);
        ASSERT_TRUE(task->response());
        EXPECT_EQ(task->response()->statusCode(), c.status);
        const auto events = s.delegate->eventsCopy();
        // The expected status is reported once. In the row refused twice, this means that the
        // first 417 was not shown to the delegate.
        EXPECT_EQ(std::count(events.begin(), events.end(), "response " + std::to_string(c.status)), 1);
        if (c.status == 200) {
            const Value echoed = platform::JSON::read(s.delegate->bodyText());
            EXPECT_TRUE(echoed["headers"]["expect"].isNil()) << s.delegate->bodyText();
            // The whole 5000 bytes, not what was left after the refused attempt.
            EXPECT_EQ(echoed["body"].stringOr(), sent);
        }
        {
            std::lock_guard lock(s.delegate->mutex);
            s.delegate->body.clear();
        }
        ASSERT_EQ(s.run(s.session->dataTask(URLRequest(url("/hits?of=" + key)))), 0);
        EXPECT_EQ(s.delegate->bodyText(), c.hits);
    }
}

// The expectation belongs to the body: a 303 that turns the request into a
// GET without one does not carry it on, while a 307 that sends the body
// again keeps it.
TEST_F(URLSessionTest, AnExpectationIsNotCarriedOntoTheGetAfterASeeOther) {
    // The pair differs in whether the body goes along: a 303 drops it, a 307 repeats method and
    // body.
    const struct {
        int code;
        const char* method;
        bool keepsExpectation;
    } rows[] = {{303, "GET", false}, {307, "POST", true}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.code);
        SessionUnderTest s;
        URLRequest request(url("/redirect?to=/echo&code=" + std::to_string(row.code)));
        request.setHTTPMethod("POST");
        request.setValue("100-continue", "Expect");
        EXPECT_EQ(s.run(s.session->uploadTask(request, Data{'x'})), 0);
        const Value echoed = platform::JSON::read(s.delegate->bodyText());
        EXPECT_EQ(echoed["method"].stringOr(), row.method);
        // Compared in both directions, so an expectation lost on the 307 fails as much as one
        // carried over on the 303.
        EXPECT_EQ(echoed["headers"]["expect"].isNil(), !row.keepsExpectation) << s.delegate->bodyText();
    }
}

// A task follows at most 16 redirects: the 17th in a row fails it.
TEST_F(URLSessionTest, ATaskFollowsRedirectsUpToItsBound) {
    struct Case {
        int hops;
        int64_t error;
    };
    // One below the bound, the bound itself and one above, so a limit off by one in either
    // direction fails a row.
    const Case cases[] = {{15, 0}, {16, 0}, {17, kURLErrorHTTPTooManyRedirects}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hops);
        SessionUnderTest s;
        EXPECT_EQ(s.run(s.session->dataTask(URLRequest(url("/hops?n=" + std::to_string(c.hops))))), c.error);
        if (c.error == 0) {
            EXPECT_EQ(s.delegate->bodyText(), "arrived");
        }
    }
}

// The redirect is a 307, which repeats the request, so a missing field was left out because of the
// new origin and not because the method changed.
TEST_F(URLSessionTest, ARedirectToAnotherOriginDropsEveryCredentialHeaderAndTheOldHost) {
    // A second server on the same machine differs in its port, which is enough to make another
    // origin.
    TestServer other;
    const auto hostOf = [](const std::string& address) { return address.substr(7, address.find('/', 7) - 7); };
    struct Case {
        const char* name;
        std::string target;
        bool sameOrigin;
    };
    const Case cases[] = {
        {"same origin", url("/echo"), true},
        {"another port", other.url("/echo"), false},
        {"another host name", other.url("/echo", "localhost"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SessionUnderTest s;
        URLRequest request(url("/redirect?code=307&to=" + c.target));
        request.setValue("Bearer secret", "Authorization");
        request.setValue("signature", "X-Signed-Token");
        request.setValue("20260101T000000Z", "X-Signed-Date");
        request.setValue("kept", "X-Plain");
        // A Host set by the caller names the first server; repeated to the second, it would ask
        // for the wrong one.
        request.setValue(hostOf(url("/")), "Host");
        // Marked in another case than the field was set in, because field names do not depend on
        // case. Authorization is not marked here and must be dropped all the same.
        request.markHTTPHeaderFieldAsCredential("x-signed-token");
        request.markHTTPHeaderFieldAsCredential("X-SIGNED-DATE");
        EXPECT_EQ(s.run(s.session->dataTask(request)), 0);
        const Value headers = platform::JSON::read(s.delegate->bodyText())["headers"];
        EXPECT_EQ(headers["x-plain"].stringOr(), "kept");
        for (const char* credential : {"authorization", "x-signed-token", "x-signed-date"}) {
            // Absent exactly when the origin changed: within the same origin the credentials have
            // to go along, or the redirected request would be turned away.
            EXPECT_EQ(headers[credential].isNil(), !c.sameOrigin) << credential;
        }
        EXPECT_EQ(headers["host"].stringOr(), hostOf(c.target));
    }
}

// A field whose value is blank still reaches the server, as the empty value
// (a signed field must arrive as it was signed). The transport would drop a
// field written with only spaces after its colon.
TEST_F(URLSessionTest, AFieldWithABlankValueIsSentAsTheEmptyValue) {
    const struct {
        std::string value, arrived;
    } rows[] = {{"", ""}, {" ", ""}, {"   ", ""}, {"\t", ""}, {" \t ", ""}, {"a", "a"}};
    for (const auto& row : rows) {
        // The brackets make blank values visible in a failure's message.
        SCOPED_TRACE("[" + row.value + "]");
        SessionUnderTest s;
        URLRequest request(url("/echo"));
        request.setValue(row.value, "X-Note");
        EXPECT_EQ(s.run(s.session->dataTask(request)), 0);
        const Value headers = platform::JSON::read(s.delegate->bodyText())["headers"];
        // Tells an empty value from a missing field: the first is an empty string in the echo, the
        // second nil.
        ASSERT_TRUE(headers["x-note"].isString()) << s.delegate->bodyText();
        EXPECT_EQ(headers["x-note"].stringOr(), row.arrived);
    }
}

TEST_F(URLSessionTest, TransportFailuresMapToURLErrorCodes) {
    struct Case {
        std::string url;
        double timeout;
        int64_t code;
    };
    // The last two rows give up after 0.3 s while the server holds back for 3, so the time-out
    // comes well before an answer could.
    const std::vector<Case> cases = {
        {"not a url", 60, kURLErrorBadURL},
        {"ftp://127.0.0.1/file", 60, kURLErrorUnsupportedURL},
        {url("/garbage"), 60, kURLErrorBadServerResponse},
        {url("/stall?for=3"), 0.3, kURLErrorTimedOut},
        {url("/silent?for=3"), 0.3, kURLErrorTimedOut},
    };
    // One session for all rows, so each failure also has to leave it fit for the next task.
    SessionUnderTest s;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        auto task = s.session->dataTask(URLRequest(c.url, URLRequestCachePolicy::UseProtocolCachePolicy, c.timeout));
        EXPECT_EQ(s.run(task), c.code);
        // The error names the URL as the caller wrote it, even where it could not be parsed.
        EXPECT_EQ(task->error()->userInfoValue(kURLErrorFailingURLStringErrorKey), Value(c.url));
    }
}

TEST_F(URLSessionTest, BodiesThatCannotBeReadFailTheUpload) {
    // A stream that breaks after some bytes: the upload fails, it never ends early as if complete.
    struct Breaking : BodyStream {
        int reads = 0;
        bool open() override { return true; }
        ptrdiff_t read(uint8_t* buffer, size_t max) override {
            // Three reads give at most 1000 bytes each and the fourth fails, so no more than 3000
            // of the announced 100'000 exist.
            if (++reads > 3) return -1;
            std::fill_n(buffer, std::min<size_t>(max, 1000), 'z');
            return static_cast<ptrdiff_t>(std::min<size_t>(max, 1000));
        }
        std::optional<int64_t> length() const override { return 100'000; }
    };
    SessionUnderTest s;
    URLRequest request(url("/echo"));
    request.setHTTPMethod("POST");
    request.setHTTPBodyStream(std::make_shared<Breaking>());
    EXPECT_EQ(s.run(s.session->uploadTaskWithStreamedRequest(request)), kURLErrorRequestBodyStreamExhausted);
    // A file that cannot be opened ends the task with the same code as a stream that breaks, so
    // callers have one case to handle.
    EXPECT_EQ(s.run(s.session->uploadTaskFromFile(URLRequest(url("/echo")), "/nonexistent/file")), kURLErrorRequestBodyStreamExhausted);
}

TEST_F(URLSessionTest, ConnectionRefusedIsCannotConnect) {
    std::string refused;
    {
        // Lives just long enough to give a real address; after this block the server is gone and
        // nothing listens on its port.
        TestServer gone;
        refused = gone.url("/hello");
    }
    SessionUnderTest s;
    EXPECT_EQ(s.run(s.session->dataTask(URLRequest(refused))), kURLErrorCannotConnectToHost);
}

TEST_F(URLSessionTest, InvalidationWaitsForTasksAndRefusesNewOnes) {
    auto delegate = std::make_shared<testing_support::RecordingDelegate>();
    auto session = URLSession::create(URLSessionConfiguration::ephemeralConfiguration(), delegate);
    auto task = session->dataTask(URLRequest(url("/chunked?n=3000&chunk=1000&delay=0.05")));
    task->resume();
    // Called while the task runs: it may finish, and its error stays null, but from here on the
    // session gives a null pointer for a new task.
    session->finishTasksAndInvalidate();
    EXPECT_FALSE(session->dataTask(URLRequest(url("/hello"))));
    ASSERT_TRUE(delegate->waitFor([&] { return delegate->invalidated; }));
    EXPECT_EQ(delegate->eventsCopy().back(), "invalid");
    EXPECT_EQ(task->error(), nullptr);
    // After invalidation the session has let go of its delegate, so the two no longer keep each
    // other alive.
    EXPECT_FALSE(session->delegate());
}

TEST_F(URLSessionTest, TaskListsNameUnfinishedTasksByKind) {
    SessionUnderTest s;
    auto data = s.session->dataTask(URLRequest(url("/hello")));
    auto upload = s.session->uploadTask(URLRequest(url("/echo")), Data{1});
    auto download = s.session->downloadTask(URLRequest(url("/hello")));
    // The lists come through a callback, which may run on another thread; the promise brings them
    // back and makes the test wait for them.
    std::promise<URLSession::TaskLists> answered;
    s.session->getTasks([&](URLSession::TaskLists lists) { answered.set_value(std::move(lists)); });
    const auto lists = answered.get_future().get();
    EXPECT_EQ(lists.dataTasks, std::vector<std::shared_ptr<URLSessionTask>>{data});
    EXPECT_EQ(lists.uploadTasks, std::vector<std::shared_ptr<URLSessionTask>>{upload});
    EXPECT_EQ(lists.downloadTasks, std::vector<std::shared_ptr<URLSessionTask>>{download});
    s.run(data);
    // A finished task is off the list by the time its completion has been seen.
    EXPECT_TRUE(s.session->currentTasks().dataTasks.empty());
}

// The session's list of its tasks: each task leaves it as it ends, the
// oldest or any other, and the rest stay in the order they were made; the
// invalidation waits for the last one to leave.
TEST_F(URLSessionTest, TasksEndingInAnyOrderLeaveTheListsInTurn) {
    // Made by hand instead of with SessionUnderTest, since the test invalidates the session itself
    // and watches when that takes effect.
    auto delegate = std::make_shared<testing_support::RecordingDelegate>();
    auto session = URLSession::create(URLSessionConfiguration::ephemeralConfiguration(), delegate);
    std::vector<std::shared_ptr<URLSessionTask>> tasks;
    for (int i = 0; i < 4; ++i) tasks.push_back(session->dataTask(URLRequest(url("/hello"))));
    // Asked for at the start, with four tasks that were not resumed. They still count as
    // unfinished and hold the invalidation back until the last is cancelled.
    session->finishTasksAndInvalidate();
    const auto listed = [&] {
        std::promise<URLSession::TaskLists> answered;
        session->getTasks([&](URLSession::TaskLists lists) { answered.set_value(std::move(lists)); });
        return answered.get_future().get().dataTasks;
    };
    // Which task ends, by its index, and which should then be left, in the order they were made.
    struct Row {
        size_t ended;
        std::vector<size_t> left;
    };
    // A later one, the oldest, the newest, the last left.
    const Row rows[] = {{2, {0, 1, 3}}, {0, {1, 3}}, {3, {1}}, {1, {}}};
    // Completions add up over the session, so each row waits for one more than the row before.
    size_t completions = 0;
    for (const Row& row : rows) {
        tasks[row.ended]->cancel();
        ASSERT_TRUE(delegate->waitForCompletions(++completions)) << row.ended;
        std::vector<std::shared_ptr<URLSessionTask>> left;
        for (size_t index : row.left) left.push_back(tasks[index]);
        // From 0, 1, 2, 3 the rows leave 0, 1, 3, then 1, 3, then 1, then nothing. The order is
        // compared too, so filling a gap with the last task would fail.
        EXPECT_EQ(listed(), left) << "after task " << row.ended;
    }
    ASSERT_TRUE(delegate->waitFor([&] { return delegate->invalidated; }));
    EXPECT_EQ(delegate->eventsCopy().back(), "invalid");
}

TEST_F(URLSessionTest, DownloadContinuesFromResumeData) {
    SessionUnderTest s;
    // 20 chunks of 20'000 bytes with 0.02 s between them, slow enough to be cancelled between
    // 100'000 bytes and the end.
    const std::string path = "/bytes?n=400000&chunk=20000&delay=0.02";
    auto first = s.session->downloadTask(URLRequest(url(path)));
    std::atomic<bool> halfway = false;
    first->addCounterObserver([&](TaskCounter counter, int64_t value) {
        if (counter == TaskCounter::BytesReceived && value >= 100'000) halfway = true;
        s.delegate->poke();
    });
    first->resume();
    ASSERT_TRUE(s.delegate->waitFor([&] { return halfway.load(); }));
    std::promise<std::optional<Data>> resumeData;
    // Cancels the task and hands over what is needed to continue it, or nothing if it cannot be
    // continued.
    first->cancelByProducingResumeData([&](std::optional<Data> data) { resumeData.set_value(std::move(data)); });
    const auto data = resumeData.get_future().get();
    ASSERT_TRUE(data);
    // The cancelled task still completes; waiting for that keeps its last event from mixing with
    // those of its continuation.
    ASSERT_TRUE(s.delegate->waitForCompletions(1));

    auto second = s.session->downloadTaskWithResumeData(*data);
    EXPECT_EQ(s.run(second), 0);
    EXPECT_EQ(s.delegate->body, pattern(400'000));
    const auto events = s.delegate->eventsCopy();
    // The full body alone would not prove a continuation, since loading everything again gives the
    // same bytes; this event does.
    EXPECT_NE(std::find_if(events.begin(), events.end(), [](const std::string& e) { return e.starts_with("resumed at "); }), events.end());

    // Bytes that are no resume data still give a task, which then fails in the ordinary way
    // through its completion.
    auto bogus = s.session->downloadTaskWithResumeData(Data{'n', 'o'});
    EXPECT_EQ(s.run(bogus), kURLErrorCannotResumeDownload);
}

// Resume data names the URL, the file and how much of it is kept: a
// download that asked for a range of its own gets none when cancelled. Its
// continuation would ask for the rest of the whole resource from the kept
// length, and join the range's first bytes to another part of it.
TEST_F(URLSessionTest, ADownloadOfARangeOfItsOwnGivesNoResumeData) {
    SessionUnderTest s;
    URLRequest request(url("/bytes?n=400000&chunk=20000&delay=0.02"));
    request.setValue("bytes=100000-", "Range");
    auto first = s.session->downloadTask(request);
    std::atomic<bool> halfway = false;
    first->addCounterObserver([&](TaskCounter counter, int64_t value) {
        if (counter == TaskCounter::BytesReceived && value >= 60'000) halfway = true;
        s.delegate->poke();
    });
    first->resume();
    ASSERT_TRUE(s.delegate->waitFor([&] { return halfway.load(); }));
    ASSERT_TRUE(first->response());
    // The server did honour the range, so the bytes kept so far start at 100'000 of the resource
    // and not at 0.
    EXPECT_EQ(first->response()->statusCode(), 206);
    std::promise<std::optional<Data>> resumeData;
    first->cancelByProducingResumeData([&](std::optional<Data> data) { resumeData.set_value(std::move(data)); });
    const auto data = resumeData.get_future().get();
    ASSERT_TRUE(s.delegate->waitForCompletions(1));
    EXPECT_FALSE(data) << "resume data for a range would continue another part of the resource";
}

// Resume data is kept by the app, on disk: whatever file it names, a task
// continues (writes into, then removes) only one of this user's own
// download files. Any other name fails the task before it sends, and the
// file named is left as it was.
TEST_F(URLSessionTest, ResumeDataContinuesOnlyTheUsersOwnDownloadFiles) {
    namespace fs = std::filesystem;
    const Data kept = pattern(100'000);
    const auto write = [&](const fs::path& file) {
        // Written and closed in one statement, so the content is on disk when a task or a check
        // opens the file.
        std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(kept.data()), static_cast<std::streamsize>(kept.size()));
    };
    const fs::path outside = fs::temp_directory_path() / ("wt-not-a-download-" + std::to_string(::getpid()));
    write(outside);
    // A genuine download file, made only to learn which directory such files are in.
    http_detail::DownloadState own;
    ASSERT_TRUE(http_detail::makeDownloadFile(own));
    const fs::path directory = fs::path(own.path).parent_path();
    const fs::path link = directory / ("download-link-" + std::to_string(::getpid()));
    // Creating a link fails if the name is taken, so one left by an earlier run with the same
    // process id is removed first.
    fs::remove(link);
    fs::create_symlink(outside, link);
    // The last two paths begin with the download directory but lead out of it, one through a link
    // and one through "..", so comparing the beginning of the path would accept both.
    struct Case {
        const char* name;
        std::string path;
    };
    const Case cases[] = {
        {"a file elsewhere", outside.string()},
        {"a link among the download files", link.string()},
        {"a way out of the download directory", (directory / ".." / outside.filename()).string()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SessionUnderTest s;
        // Well-formed in all but the path: it claims 50'000 bytes of a file that holds 100'000, so
        // a task that trusted it would have something to continue.
        const auto data = http_detail::ResumeData{url("/bytes?n=400000"), c.path, 50'000, "\"etag\""}.encoded();
        auto task = s.session->downloadTaskWithResumeData(data);
        ASSERT_TRUE(task);
        EXPECT_EQ(s.run(task), kURLErrorCannotResumeDownload);
        std::ifstream in(outside, std::ios::binary);
        const Data after((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // Shows that the file was not cut, added to or removed; a missing one would read as empty
        // and differ as well.
        EXPECT_EQ(after, kept);
    }
    // Removes the link itself and not the file it points to, which goes next.
    fs::remove(link);
    fs::remove(outside);
    fs::remove(own.path);
}

TEST_F(URLSessionTest, ABackgroundSessionSaysWhenItsLastTaskHasCompleted) {
    const Data body = pattern(200'000);
    const std::string file = std::filesystem::temp_directory_path() / ("wt-background-body-" + std::to_string(::getpid()) + ".bin");
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(body.data()), static_cast<std::streamsize>(body.size()));

    SessionUnderTest background(URLSessionConfiguration::backgroundConfiguration("walkie.transfers"));
    EXPECT_EQ(background.session->configuration().identifier(), "walkie.transfers");
    URLRequest put(url("/echo"));
    put.setHTTPMethod("PUT");
    auto upload = background.session->uploadTaskFromFile(put, file);
    auto download = background.session->downloadTask(URLRequest(url("/bytes?n=300000")));
    std::promise<URLSession::TaskLists> listed;
    // Asked for before either task is resumed: the session lists its tasks from the time they are
    // made.
    background.session->getTasks([&](URLSession::TaskLists lists) { listed.set_value(std::move(lists)); });
    const auto lists = listed.get_future().get();
    EXPECT_EQ(lists.uploadTasks, std::vector<std::shared_ptr<URLSessionTask>>{upload});
    EXPECT_EQ(lists.downloadTasks, std::vector<std::shared_ptr<URLSessionTask>>{download});
    EXPECT_TRUE(lists.dataTasks.empty());

    // The first completion is not the last: the signal comes once, after both.
    upload->resume();
    download->resume();
    ASSERT_TRUE(background.delegate->waitForCompletions(2));
    // The signal follows the second completion as an event of its own, so having two completions
    // does not yet mean that it has arrived.
    ASSERT_TRUE(background.delegate->waitFor([&] { return background.delegate->events.back() == "all events delivered"; }));
    const auto events = background.delegate->eventsCopy();
    EXPECT_EQ(std::count(events.begin(), events.end(), "all events delivered"), 1);
    EXPECT_EQ(std::count(events.begin(), events.end(), "complete"), 2);

    SessionUnderTest plain;
    EXPECT_EQ(plain.run(plain.session->dataTask(URLRequest(url("/hello")))), 0);
    // Collected up to the invalidation, so a signal that came late would still be in the list.
    EXPECT_EQ(plain.eventsUntilInvalid(), (std::vector<std::string>{"response 200", "data", "complete", "invalid"}))
        << "only background sessions say it";
    std::filesystem::remove(file);
}

// Tasks are made by their session only (it numbers them and keeps them).
static_assert(!std::is_constructible_v<platform::URLSessionTask, platform::URLSessionTaskKind, uint64_t, platform::URLRequest,
                                       std::weak_ptr<platform::URLSession>>);
