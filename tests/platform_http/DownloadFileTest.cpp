// A download task's file has one owner at a time: the task while it loads,
// then its completion, which hands the file to the delegate and removes what
// is left. The task itself, let go later, removes nothing: by then the name
// may be another download's.

#include "platform/http/TaskDriver.h"
#include "HandTransport.h"
#include "SessionFixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>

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
