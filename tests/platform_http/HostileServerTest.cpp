// The URL-loading client against a server that answers carelessly or with
// intent: oversized and compressed-bomb bodies, compressed streams cut short,
// redirects that lead credentials elsewhere, ranges that do not continue a
// download. Each case names what the client must do.

#include "platform/http/TaskDownload.h"
#include "platform/http/URLSession.h"
#include "servers/HostileServer.h"
#include "SessionFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <unistd.h>
#include <fstream>

using namespace platform;
using testing_support::HostileServer;
using testing_support::pattern;
using testing_support::SessionUnderTest;

namespace {

// Three servers live for the whole suite and are shared by its tests; what differs from case to
// case travels in the request's path and query, so cases need no server of their own.
class HostileServerTest : public ::testing::Test {
protected:
    // Called by GoogleTest once before the suite's first test, not before each one. It is static,
    // which is why the servers are static members as well.
    static void SetUpTestSuite() {
        server_ = new HostileServer();
        other_ = new HostileServer();
        tls_ = new HostileServer("chain", "leaf");
    }
    // The suite owns the servers through raw pointers, so they are deleted here, after its last
    // test.
    static void TearDownTestSuite() {
        delete server_;
        delete other_;
        delete tls_;
    }
    static HostileServer* server_;
    static HostileServer* other_; // another port on the same host
    static HostileServer* tls_;
};

HostileServer* HostileServerTest::server_ = nullptr;
HostileServer* HostileServerTest::other_ = nullptr;
HostileServer* HostileServerTest::tls_ = nullptr;

// 1,048,576 bytes. The error text checked below spells this number out, so the two must change
// together.
constexpr int64_t kLimit = 1 << 20;

// A download file holding the first `have` bytes of the pattern object at
// `url`, and the client's own resume data that continues it there.
struct PartialDownload {
    // Builds the state in the order it depends on: the file gives the path, the path receives the
    // kept bytes, and the resume data names both path and count. EXPECT is used because
    // GoogleTest's ASSERT macros cannot return from a constructor.
    PartialDownload(const std::string& url, size_t have) {
        platform::http_detail::DownloadState file;
        EXPECT_TRUE(platform::http_detail::makeDownloadFile(file));
        path = file.path;
        const Data kept = pattern(have);
        // The stream is a temporary, destroyed at the end of this statement, so the bytes are
        // flushed and the file closed before a task opens it.
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(kept.data()), static_cast<std::streamsize>(kept.size()));
        // The count recorded here must match the bytes just written, as it is the offset from
        // which the download is to continue.
        resumeData = platform::http_detail::ResumeData{url, path, static_cast<int64_t>(have), "\"object-1\""}.encoded();
    }
    // The result of remove is ignored, so a file that is already gone by now causes no failure.
    ~PartialDownload() { std::remove(path.c_str()); }
    // A copy would share the path, and whichever object was destroyed first would delete the file
    // under the other.
    PartialDownload(const PartialDownload&) = delete;
    PartialDownload& operator=(const PartialDownload&) = delete;

    std::string path;
    Data resumeData;
};

} // namespace

TEST_F(HostileServerTest, BodiesAreBoundedAndCompressedStreamsMustEnd) {
    // The three sizes are 1,048,577, 1,048,576 and 1,048,575, so an off-by-one in either direction
    // fails a row.
    const std::string past = std::to_string(kLimit + 1), at = std::to_string(kLimit), under = std::to_string(kLimit - 1);
    struct Case {
        const char* name;
        std::string path;
        URLSessionTaskKind kind;
        int64_t error;          // 0 for success
        size_t expectedBody;    // on success: decoded bytes the delegate (or the file) got; on
                                // failure: the most the delegate may have been handed
        int64_t taskBound = -1; // the task's own bound (of memory, or of its file), when it sets one
    };
    // Sizes for the gzip paths are decoded sizes: the first row would unpack to 33,554,432 bytes
    // against a bound of 1,048,576. Failing downloads expect 0 bytes because the delegate gets a
    // download's content only from a finished file, while a failing data task may already have
    // handed over pieces up to the bound.
    const Case cases[] = {
        {"a gzip bomb ends at the session's bound", "/gzip-bomb?size=" + std::to_string(32 << 20), URLSessionTaskKind::Data,
         kURLErrorDataLengthExceedsMaximum, size_t(kLimit)},
        {"a declared length past the bound is refused before the body", "/plain?size=" + past, URLSessionTaskKind::Data,
         kURLErrorDataLengthExceedsMaximum, 0},
        {"a body of no declared length past the bound", "/chunked?size=" + past, URLSessionTaskKind::Data,
         kURLErrorDataLengthExceedsMaximum, size_t(kLimit)},
        {"a body one under the bound", "/plain?size=" + under, URLSessionTaskKind::Data, 0, size_t(kLimit - 1)},
        {"a body exactly at the bound", "/plain?size=" + at, URLSessionTaskKind::Data, 0, size_t(kLimit)},
        {"a body of no declared length one under the bound", "/chunked?size=" + under, URLSessionTaskKind::Data, 0,
         size_t(kLimit - 1)},
        {"a body of no declared length exactly at the bound", "/chunked?size=" + at, URLSessionTaskKind::Data, 0,
         size_t(kLimit)},
        {"a gzip body decoding to one under the bound", "/gzip-bomb?size=" + under, URLSessionTaskKind::Data, 0,
         size_t(kLimit - 1)},
        {"a gzip body decoding to exactly the bound", "/gzip-bomb?size=" + at, URLSessionTaskKind::Data, 0, size_t(kLimit)},
        {"a gzip body decoding to one over the bound", "/gzip-bomb?size=" + past, URLSessionTaskKind::Data,
         kURLErrorDataLengthExceedsMaximum, size_t(kLimit)},
        {"a well-formed gzip body", "/gzip?size=300000", URLSessionTaskKind::Data, 0, 300000},
        {"a gzip body cut short, data task", "/gzip-cut?size=300000", URLSessionTaskKind::Data, kURLErrorCannotDecodeRawData,
         300000},
        {"a gzip body cut short, download task", "/gzip-cut?size=300000", URLSessionTaskKind::Download,
         kURLErrorCannotDecodeRawData, 0},
        {"a download is not bounded by the memory bound, nor by default by its own",
         "/gzip-bomb?size=" + std::to_string(4 << 20), URLSessionTaskKind::Download, 0, size_t(4 << 20)},
        {"a task whose caller lifted the bound", "/gzip-bomb?size=" + std::to_string(4 << 20), URLSessionTaskKind::Data, 0,
         size_t(4 << 20), 0},
        {"a gzip bomb past a download's own bound", "/gzip-bomb?size=" + std::to_string(4 << 20),
         URLSessionTaskKind::Download, kURLErrorDataLengthExceedsMaximum, 0, kLimit},
        {"a declared length past a download's own bound", "/plain?size=" + past, URLSessionTaskKind::Download,
         kURLErrorDataLengthExceedsMaximum, 0, kLimit},
        {"a streamed download past its own bound", "/chunked?size=" + past, URLSessionTaskKind::Download,
         kURLErrorDataLengthExceedsMaximum, 0, kLimit},
        {"a download exactly at its own bound", "/chunked?size=" + at, URLSessionTaskKind::Download, 0, size_t(kLimit),
         kLimit},
        {"a download one under its own bound", "/chunked?size=" + under, URLSessionTaskKind::Download, 0,
         size_t(kLimit - 1), kLimit},
    };
    auto configuration = URLSessionConfiguration::defaultConfiguration();
    configuration.setMaximumResponseBodyBytes(kLimit);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SessionUnderTest s(configuration);
        const URLRequest request(server_->url(c.path));
        const bool download = c.kind == URLSessionTaskKind::Download;
        auto task = download ? s.session->downloadTask(request) : s.session->dataTask(request);
        // A new task starts with the session's memory bound, and with a file bound of 0, which
        // means none: that is how the 4,194,304-byte download succeeds.
        EXPECT_EQ(task->maximumResponseBodyBytes(), kLimit);
        EXPECT_EQ(task->maximumDownloadFileBytes(), 0);
        // 0 has to pass this test, as it is the value that lifts a bound; only -1 leaves the task
        // as the session made it.
        if (c.taskBound >= 0) {
            // The two bounds are separate settings: a download is held to its file bound, a data
            // task to its memory bound.
            if (download) {
                task->setMaximumDownloadFileBytes(c.taskBound);
            } else {
                task->setMaximumResponseBodyBytes(c.taskBound);
            }
        }
        EXPECT_EQ(s.run(task), c.error);
        // The check above does not stop the test, so the error may be absent here and is tested
        // before it is used.
        if (c.error == kURLErrorDataLengthExceedsMaximum && task->error()) {
            EXPECT_NE(task->error()->localizedDescription().find("larger than the 1048576 bytes"), std::string::npos)
                << task->error()->localizedDescription();
        }
        // Held while the body is read. Being declared after the session fixture, the lock is
        // released before the fixture is destroyed.
        std::lock_guard lock(s.delegate->mutex);
        if (c.error == 0) {
            EXPECT_EQ(s.delegate->body.size(), c.expectedBody);
        } else {
            // How much arrives before a failure depends on how the body was split up, so only the
            // most allowed is checked.
            EXPECT_LE(s.delegate->body.size(), c.expectedBody);
        }
    }
    // A session's download bound is where its download tasks start.
    configuration.setMaximumDownloadFileBytes(kLimit);
    // The task sets no bound itself, so stopping at one byte over 1,048,576 shows that the
    // session's value reached it.
    SessionUnderTest bounded(configuration);
    auto task = bounded.session->downloadTask(URLRequest(server_->url("/chunked?size=" + past)));
    EXPECT_EQ(task->maximumDownloadFileBytes(), kLimit);
    EXPECT_EQ(bounded.run(task), kURLErrorDataLengthExceedsMaximum);
}

// An origin is scheme, host and port together, and a change in one of them is enough to drop both
// headers.
TEST_F(HostileServerTest, CredentialsStayWithTheirOrigin) {
    struct Case {
        const char* name;
        std::string start; // redirects to a page that shows the headers it got
        bool keeps;
    };
    const std::string headers = "/headers";
    // The second row leads back to the same server under another host name: names are what is
    // compared, not the machine reached.
    const Case cases[] = {
        {"same origin", server_->url("/redirect?to=/headers"), true},
        {"another host", server_->url("/redirect?to=" + server_->url(headers, "localhost")), false},
        {"another port", server_->url("/redirect?to=" + other_->url(headers)), false},
        {"https down to http", tls_->url("/redirect?to=" + server_->url(headers), "localhost"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SessionUnderTest s;
        // Accepts each challenge, so that one met on the way does not end the run before the
        // redirect is followed.
        s.delegate->onChallenge = [](const AuthenticationChallenge&) {
            return std::optional(AuthChallengeDisposition::UseCredential);
        };
        URLRequest request(c.start);
        request.setValue("Bearer secret", "Authorization");
        request.setValue("session=secret", "Cookie");
        // Must stop the test on failure: an empty body holds no secret either, and the rows that
        // expect the headers dropped would pass without proving anything.
        ASSERT_EQ(s.run(s.session->dataTask(request)), 0);
        const std::string body = s.delegate->bodyText();
        EXPECT_EQ(body.find("Bearer secret") != std::string::npos, c.keeps) << body;
        EXPECT_EQ(body.find("session=secret") != std::string::npos, c.keeps) << body;
    }
}

TEST_F(HostileServerTest, AContinuedDownloadTakesOnlyARangeThatContinuesIt) {
    // The client's own resume data for an object of which the first part is
    // already in the file; the server answers the continuation with a part
    // that starts where it was asked to, or somewhere else.
    constexpr size_t kSize = 300'000;
    constexpr size_t kHave = 100'000;
    struct Case {
        const char* name;
        int skew;
        bool resumed;
    };
    const Case cases[] = {
        {"the range continues the file", 0, true},
        {"the range starts further on: the download starts over", 50'000, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Made afresh for each case, since a run changes the file. Declared before the session
        // fixture, it is destroyed after it, so the file is not removed while the session still
        // exists.
        const PartialDownload partial(server_->url("/object?size=" + std::to_string(kSize) + "&skew=" + std::to_string(c.skew)), kHave);
        SessionUnderTest s;
        auto task = s.session->downloadTaskWithResumeData(partial.resumeData);
        EXPECT_EQ(s.run(task), 0);
        // The content must be whole in both rows. Appending a part that begins 50,000 bytes too
        // far on would leave the file with the wrong bytes after the first 100,000.
        EXPECT_EQ(s.delegate->body, pattern(kSize));
        const auto events = s.delegate->eventsCopy();
        // The event text contains the value of kHave, so changing that constant means changing
        // this string too.
        EXPECT_EQ(std::count(events.begin(), events.end(), "resumed at 100000"), c.resumed ? 1 : 0);
    }
}

TEST_F(HostileServerTest, AContinuedDownloadsBoundCountsThePartItKept) {
    // The file would hold the kept 100,000 bytes and the 200,000 that
    // continue them: a bound on the file is on all 300,000.
    constexpr size_t kSize = 300'000;
    constexpr size_t kHave = 100'000;
    struct Case {
        int64_t bound;
        int64_t error;
    };
    // The 200,000 bytes still to come fit under all three bounds, so counting only what this
    // transfer receives would let the first row succeed. With the kept part the total is 300,000,
    // one over 299,999.
    const Case cases[] = {
        {kSize - 1, kURLErrorDataLengthExceedsMaximum},
        {kSize, 0},
        {kSize + 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bound);
        const PartialDownload partial(server_->url("/object?size=" + std::to_string(kSize)), kHave);
        SessionUnderTest s;
        auto task = s.session->downloadTaskWithResumeData(partial.resumeData);
        // Set before the run, so the bound already applies when the server's answer arrives.
        task->setMaximumDownloadFileBytes(c.bound);
        EXPECT_EQ(s.run(task), c.error);
        if (c.error == 0) {
            EXPECT_EQ(s.delegate->body, pattern(kSize));
        }
    }
}
