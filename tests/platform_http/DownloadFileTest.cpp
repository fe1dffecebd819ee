// A download task's file has one owner at a time: the task while it loads,
// then its completion, which hands the file to the delegate and removes what
// is left. The task itself, let go later, removes nothing: by then the name
// may be another download's.

#include "platform/http/TaskDriver.h"
#include "platform/http/WorkerThread.h"
#include "HandTransport.h"
#include "SessionFixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <unistd.h>

using namespace platform;
using namespace platform::http_detail;
using testing_support::HandTransport;
using testing_support::RecordingDelegate;

TEST(DownloadFile, ATaskLetGoAfterItsCompletionRemovesNoFile) {
    namespace fs = std::filesystem;
    auto transport = std::make_shared<HandTransport>();
    auto delegate = std::make_shared<RecordingDelegate>();
    // The delegate moves the file away, as it is meant to.
    delegate->onDownloaded = [](const std::string& location) { fs::rename(location, location + ".moved"); };
    auto session = TaskDriver::makeSession(URLSessionConfiguration::ephemeralConfiguration(), delegate, transport);
    auto task = session->downloadTask(URLRequest("http://127.0.0.1:1/object"));
    task->resume();
    auto client = transport->client();
    ASSERT_TRUE(client);
    workerThread.runsHere(); // the test plays the transfer thread
    TransferHead head;
    head.status = 200;
    head.url = "http://127.0.0.1:1/object";
    client->transferReceivedHead(head);
    client->transferFinished(TransferOutcome{});
    ASSERT_TRUE(delegate->waitForCompletions(1));
    // The completion's turn on the delegate queue is over (and what it held
    // let go) once this listing runs.
    std::promise<void> drained;
    session->getTasks([&](URLSession::TaskLists) { drained.set_value(); });
    drained.get_future().wait();
    std::string location;
    {
        std::lock_guard lock(delegate->mutex);
        location = delegate->downloadLocation;
        delegate->completed.clear();
    }
    ASSERT_FALSE(location.empty());
    fs::remove(location + ".moved");

    // Another download has the name now.
    std::ofstream(location) << "another download";
    const std::weak_ptr<URLSessionTask> watched = task;
    client.reset();
    task.reset();
    ASSERT_TRUE(watched.expired());
    EXPECT_TRUE(fs::exists(location));
    fs::remove(location);
    session->invalidateAndCancel();
}

namespace {

namespace fs = std::filesystem;

constexpr const char* kObject = "http://127.0.0.1:1/object";
const std::string kKept(1000, 'k');

// A download file holding kKept, as a cancelled task leaves it, and the
// resume data that continues it.
struct KeptDownload {
    KeptDownload() {
        DownloadState made;
        EXPECT_TRUE(makeDownloadFile(made)); // let go at once: the file is the resume data's
        path = made.path;
        std::ofstream(path, std::ios::binary) << kKept;
        resumeData = ResumeData{kObject, path, static_cast<int64_t>(kKept.size()), "\"v1\""}.encoded();
    }
    ~KeptDownload() { fs::remove(path); }
    KeptDownload(const KeptDownload&) = delete;
    KeptDownload& operator=(const KeptDownload&) = delete;

    std::string contents() const {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    std::string path;
    Data resumeData;
};

struct HandSession {
    std::shared_ptr<HandTransport> transport = std::make_shared<HandTransport>();
    std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
    std::shared_ptr<URLSession> session =
        TaskDriver::makeSession(URLSessionConfiguration::ephemeralConfiguration(), delegate, transport);
    ~HandSession() {
        session->invalidateAndCancel();
        EXPECT_TRUE(delegate->waitFor([&] { return delegate->invalidated; }));
    }

    // Waits for `count` completions, and for the delegate queue to let go of what they held.
    void settle(size_t count) {
        ASSERT_TRUE(delegate->waitForCompletions(count));
        std::promise<void> drained;
        session->getTasks([&](URLSession::TaskLists) { drained.set_value(); });
        drained.get_future().wait();
    }
    // The errors of the tasks completed so far, in order; the delegate lets go of those tasks.
    std::vector<int64_t> takeErrors() {
        std::lock_guard lock(delegate->mutex);
        std::vector<int64_t> codes;
        for (const auto& task : delegate->completed) codes.push_back(task->error() ? task->error()->code() : 0);
        delegate->completed.clear();
        return codes;
    }
};

} // namespace

// Two tasks continued from one resume data would both append to its file.
// Whichever is resumed first owns the file; the other is refused before it
// sends, and neither its refusal nor its end touches the file.
TEST(DownloadFile, OfTwoContinuationsOfOneFileTheSecondToStartIsRefused) {
    for (const bool laterMadeStartsFirst : {false, true}) {
        SCOPED_TRACE(laterMadeStartsFirst ? "the later made starts first" : "the earlier made starts first");
        const KeptDownload kept;
        HandSession hand;
        auto made = std::vector{hand.session->downloadTaskWithResumeData(kept.resumeData),
                                hand.session->downloadTaskWithResumeData(kept.resumeData)};
        if (laterMadeStartsFirst) std::swap(made[0], made[1]);
        auto owner = made[0];
        auto refused = made[1];

        owner->resume();
        ASSERT_EQ(hand.transport->starts(), 1);
        refused->resume();
        hand.settle(1);
        EXPECT_EQ(hand.takeErrors(), std::vector<int64_t>{kURLErrorCannotResumeDownload});
        EXPECT_EQ(hand.transport->starts(), 1);
        const std::weak_ptr<URLSessionTask> watched = refused;
        made.clear();
        refused.reset();
        ASSERT_TRUE(watched.expired());
        EXPECT_EQ(kept.contents(), kKept);
        EXPECT_EQ(owner->state(), URLSessionTaskState::Running);

        // The owner's own end removes it: it was the owner's.
        owner->cancel();
        hand.settle(1);
        EXPECT_EQ(hand.takeErrors(), std::vector<int64_t>{kURLErrorCancelled});
        EXPECT_FALSE(fs::exists(kept.path));
    }
}

// What the file's last owner did with it decides whether another task may
// continue it from the same (older) resume data.
TEST(DownloadFile, AContinuationAfterTheFilesOwnerEndedFollowsWhatTheOwnerLeft) {
    struct Case {
        const char* name;
        std::function<void(URLSessionTask& owner, HandSession& hand)> end;
        int64_t laterError; // the continuation's, 0 when it may start
    };
    const Case cases[] = {
        {"the owner finished and its file was handed over",
         [](URLSessionTask&, HandSession& hand) {
             auto client = hand.transport->client();
             workerThread.runsHere(); // the test plays the transfer thread
             TransferHead head;
             head.status = 200;
             head.url = kObject;
             client->transferReceivedHead(head);
             client->transferFinished(TransferOutcome{});
         },
         kURLErrorCannotResumeDownload},
        {"the owner was cancelled", [](URLSessionTask& owner, HandSession&) { owner.cancel(); }, kURLErrorCannotResumeDownload},
        {"the owner was cancelled for resume data",
         [](URLSessionTask& owner, HandSession& hand) {
             // It had received a part the server lets it continue.
             const auto task = std::static_pointer_cast<URLSessionTask>(owner.shared_from_this());
             HTTPHeaders headers;
             headers.set("ETag", "\"v1\"");
             TaskDriver::setResponse(task, std::make_shared<HTTPURLResponse>(kObject, 206, headers));
             TaskDriver::setCounter(task, TaskCounter::BytesReceived, static_cast<int64_t>(kKept.size()) + 10);
             std::optional<Data> resumeData;
             owner.cancelByProducingResumeData([&](std::optional<Data> data) { resumeData = std::move(data); });
             ASSERT_TRUE(hand.delegate->waitFor([&] { return !hand.delegate->completed.empty(); }));
             EXPECT_TRUE(resumeData);
         },
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const KeptDownload kept;
        HandSession hand;
        auto owner = hand.session->downloadTaskWithResumeData(kept.resumeData);
        auto later = hand.session->downloadTaskWithResumeData(kept.resumeData);
        owner->resume();
        c.end(*owner, hand);
        hand.settle(1);
        hand.takeErrors();
        later->resume();
        EXPECT_EQ(hand.transport->starts(), c.laterError ? 1 : 2);
        if (c.laterError) {
            hand.settle(1);
            EXPECT_EQ(hand.takeErrors(), std::vector<int64_t>{c.laterError});
        } else {
            EXPECT_EQ(later->state(), URLSessionTaskState::Running);
            EXPECT_EQ(kept.contents(), kKept);
        }
    }
}

// A new download whose file gets the name a continuation's resume data
// names (the first owner's file was handed over and removed) holds it: the
// continuation is refused, and the new download's file is left alone.
TEST(DownloadFile, AContinuationNeverTakesANewDownloadsFile) {
    HandSession hand;
    auto fresh = hand.session->downloadTask(URLRequest(kObject));
    fresh->resume();
    ASSERT_EQ(hand.transport->starts(), 1);
    std::string path;
    {
        platform::MutexLock lock(TaskDriver::mutex(fresh));
        path = TaskDriver::runtime(fresh).download.path;
    }
    ASSERT_FALSE(path.empty());
    std::ofstream(path, std::ios::binary) << kKept;
    auto continuation = hand.session->downloadTaskWithResumeData(ResumeData{kObject, path, 10, "\"v1\""}.encoded());
    continuation->resume();
    hand.settle(1);
    EXPECT_EQ(hand.takeErrors(), std::vector<int64_t>{kURLErrorCannotResumeDownload});
    EXPECT_EQ(hand.transport->starts(), 1);
    continuation.reset();
    std::ifstream in(path, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()), kKept);
}

// While a finishing task hands its file over and removes what is left, the
// name stays its own: a new download drawing that name passes it over, so
// the removal never takes the new download's file. Once the completion is
// done the name is free.
TEST(DownloadFile, ANewDownloadPassesOverTheNameOfAFileBeingHandedOver) {
    HandSession hand;
    DownloadState fresh;
    std::string location;
    std::vector<std::string> asked;
    hand.delegate->onDownloaded = [&](const std::string& handed) {
        location = handed;
        fs::rename(handed, handed + ".moved");
        const std::string freshName = "download-fresh-" + std::to_string(::getpid());
        EXPECT_TRUE(makeDownloadFile(fresh, [&] {
            asked.push_back(asked.empty() ? fs::path(handed).filename().string() : freshName);
            return asked.back();
        }));
    };
    auto task = hand.session->downloadTask(URLRequest(kObject));
    task->resume();
    auto client = hand.transport->client();
    ASSERT_TRUE(client);
    workerThread.runsHere(); // the test plays the transfer thread
    TransferHead head;
    head.status = 200;
    head.url = kObject;
    client->transferReceivedHead(head);
    client->transferFinished(TransferOutcome{});
    hand.settle(1);
    EXPECT_EQ(hand.takeErrors(), std::vector<int64_t>{0});

    ASSERT_FALSE(location.empty());
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(fresh.path, (fs::path(location).parent_path() / asked[1]).string());
    EXPECT_TRUE(fs::exists(fresh.path));
    EXPECT_FALSE(fs::exists(location));
    EXPECT_TRUE(DownloadFileClaim::take(location));
    fs::remove(location + ".moved");
    fs::remove(fresh.path);
}

// A continuation ended before it was ever resumed never claimed its file:
// its end leaves the file to the task continuing it, or to the resume data
// that names it.
TEST(DownloadFile, AContinuationEndedBeforeItStartedLeavesItsFile) {
    using Answer = std::optional<std::optional<Data>>; // a resume-data answer, when one was asked for
    struct Case {
        const char* name;
        bool owned; // another task is continuing the file
        std::function<void(URLSessionTask& later, HandSession& hand, Answer& answer)> end;
        size_t completions;
    };
    const auto cancel = [](URLSessionTask& later, HandSession&, Answer&) { later.cancel(); };
    const Case cases[] = {
        {"cancelled while another task has the file", true, cancel, 1},
        {"cancelled for resume data while another task has the file", true,
         [](URLSessionTask& later, HandSession&, Answer& answer) {
             later.cancelByProducingResumeData([&answer](std::optional<Data> data) { answer = std::move(data); });
         },
         1},
        {"cancelled while the file is the resume data's", false, cancel, 1},
        {"its session invalidated while the file is the resume data's", false,
         [](URLSessionTask&, HandSession& hand, Answer&) { hand.session->invalidateAndCancel(); }, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const KeptDownload kept;
        Answer answer;
        HandSession hand;
        auto owner = hand.session->downloadTaskWithResumeData(kept.resumeData);
        auto later = hand.session->downloadTaskWithResumeData(kept.resumeData);
        if (c.owned) owner->resume();
        c.end(*later, hand, answer);
        hand.settle(c.completions);
        hand.takeErrors();
        if (answer) {
            EXPECT_FALSE(*answer); // nothing was loaded to continue from
        }
        EXPECT_EQ(kept.contents(), kKept);
        if (c.owned) {
            EXPECT_EQ(owner->state(), URLSessionTaskState::Running);
            EXPECT_FALSE(DownloadFileClaim::take(kept.path));
        }
    }
}
