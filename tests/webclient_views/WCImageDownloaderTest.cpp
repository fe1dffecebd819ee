/*
 * Drives a WCImageDownloader against a loopback picture server and checks merging, queue order,
 * cancelling, caching and failure handling. A test starts downloads through fetch(), whose
 * handlers write into an Outcome, then runs the main loop until the outcomes are done. Paths under
 * /gate/ hold a download in flight until the test opens that gate, which makes merging and
 * queueing predictable instead of a matter of timing. The server's request counts then tell
 * whether a picture came over the network or from one of the two caches: the picture cache made by
 * the fixture, or the URL cache behind the session.
 */
#include "ViewsTestSupport.h"

#include "platform/http/URLError.h"
#include "platform/runloop/RunLoop.h"
#include "webclient/views/WCImageDownloader.h"
#include "webclient/views/WCImageResponseSerializer.h"

#include <gtest/gtest.h>

#include <filesystem>

using platform::ErrorPtr;
using platform::URLRequest;
using platform::ui::ImagePtr;
using viewstest::runMainUntil;

namespace {

// What one caller heard.
struct Outcome {
    ImagePtr image;
    ErrorPtr error;
    bool responded = false;
    bool onMain = false;
    // Either result ends the wait, so a test that expects a picture does not hang until the time
    // limit when an error arrives instead.
    bool done() const { return image || error; }
};

// googletest builds a new fixture object for each test, so request counts and opened gates do not
// carry over from one test to the next. SetUp allows four downloads at once; tests that need a
// queue call makeDownloader() again with a maximum of 1.
class WCImageDownloaderTest : public ::testing::Test {
protected:
    void SetUp() override { makeDownloader(WCImageDownloadPrioritization::FIFO, 4); }
    void TearDown() override {
        // Let queued callbacks run, then let the session go.
        viewstest::runMainFor(0.05);
        downloader->sessionManager()->invalidateSessionCancelingTasks(true);
    }

    // Replaces the downloader together with its picture cache, so a second call within a test
    // starts with no cached pictures. The session of the previous downloader is invalidated first,
    // cancelling its tasks; on the first call from SetUp there is none yet. The URL cache comes
    // from the default configuration and is not renewed here.
    void makeDownloader(WCImageDownloadPrioritization order, int32_t maximum) {
        if (downloader) downloader->sessionManager()->invalidateSessionCancelingTasks(true);
        auto manager = WCHTTPSessionManager::create(std::nullopt, WCImageDownloader::defaultURLSessionConfiguration());
        manager->setResponseSerializer(WCImageResponseSerializer::serializer());
        cache = std::make_shared<WCAutoPurgingImageCache>();
        downloader = WCImageDownloader::create(manager, order, maximum, cache);
    }

    // Starts a download and returns its receipt, which is null when the picture cache answers. The
    // handlers keep `into` and `order` by reference, so both must stay alive until a handler has
    // run; the tests wait for done() before leaving the scope.
    WCImageDownloadReceiptPtr fetch(const std::string& path, Outcome& into,
                                    platform::URLRequestCachePolicy policy = platform::URLRequestCachePolicy::UseProtocolCachePolicy,
                                    std::vector<std::string>* order = nullptr) {
        URLRequest request(server.url(path), policy);
        return downloader->downloadImage(
            request,
            [&into, order, path](const URLRequest&, const auto& response, const ImagePtr& image) {
                into.image = image;
                into.responded = response != nullptr;
                into.onMain = platform::RunLoop::main()->isCurrent();
                // Successes alone are recorded; a failed download leaves no entry in `order`.
                if (order) order->push_back(path);
            },
            [&into](const URLRequest&, const auto&, const ErrorPtr& error) {
                into.error = error;
                into.onMain = platform::RunLoop::main()->isCurrent();
            });
    }

    // Members are destroyed in reverse order, so the server declared first outlives the cache and
    // the downloader that talks to it.
    viewstest::ImageServer server;
    std::shared_ptr<WCAutoPurgingImageCache> cache;
    std::shared_ptr<WCImageDownloader> downloader;
};

} // namespace

TEST_F(WCImageDownloaderTest, RequestsForOneURLMergeIntoOneTaskAndAreAnsweredInOrder) {
    Outcome first, second;
    std::vector<std::string> order;
    // The gate is still closed, so the first download cannot finish before the second request
    // arrives to join it.
    const auto a = fetch("/gate/merge/a", first, platform::URLRequestCachePolicy::UseProtocolCachePolicy, &order);
    const auto b = fetch("/gate/merge/a", second, platform::URLRequestCachePolicy::UseProtocolCachePolicy, &order);
    ASSERT_TRUE(a && b);
    // One shared task but two receipt IDs: that is what lets one caller cancel without taking the
    // picture from the other.
    EXPECT_EQ(a->task, b->task);
    EXPECT_FALSE(a->receiptID == b->receiptID);
    server.open("merge");
    ASSERT_TRUE(runMainUntil([&] { return first.done() && second.done(); }));
    EXPECT_TRUE(first.image && second.image && first.onMain && second.onMain && first.responded);
    EXPECT_EQ(server.count("gate/merge/a"), 1);
    EXPECT_TRUE(viewstest::eventually([&] { return downloader->activeRequestCount() == 0; })); // lowered after the callbacks

    // Now cached: answered without a receipt and without the network; a reload goes to the network again.
    Outcome cached, reloaded;
    // The handler still has to be waited for, and it gets a null response, which is why
    // `responded` stays false below.
    EXPECT_FALSE(fetch("/gate/merge/a", cached));
    ASSERT_TRUE(runMainUntil([&] { return cached.done(); }));
    EXPECT_TRUE(cached.image);
    EXPECT_FALSE(cached.responded);
    EXPECT_TRUE(fetch("/gate/merge/a", reloaded, platform::URLRequestCachePolicy::ReloadIgnoringLocalCacheData));
    ASSERT_TRUE(runMainUntil([&] { return reloaded.done(); }));
    // The merged pair made one request, the cached fetch none and the reload one, which gives 2.
    EXPECT_EQ(server.count("gate/merge/a"), 2);
}

TEST_F(WCImageDownloaderTest, APictureTheServerLetsKeepComesFromTheURLCacheOnceTheImageCacheIsEmptied) {
    const auto& urlCache = WCImageDownloader::defaultURLCache();
    EXPECT_EQ(urlCache->memoryCapacity(), 20 * 1024 * 1024);
    EXPECT_EQ(urlCache->diskCapacity(), 150 * 1024 * 1024);
    EXPECT_EQ(std::filesystem::path(urlCache->diskPath()).filename(), "walkie.webclient.imagedownloader");
    // Compares the pointers: sessions made from the default configuration must use this very
    // cache, or the limits checked above would say nothing about them.
    EXPECT_EQ(WCImageDownloader::defaultURLSessionConfiguration().urlCache(), urlCache);

    Outcome first, second;
    EXPECT_TRUE(fetch("/png/3x2/kept?max-age=3600", first));
    ASSERT_TRUE(runMainUntil([&] { return first.done(); }));
    ASSERT_TRUE(first.image);
    // The first download must be off the active list before the second starts, so that the second
    // fetch runs a task of its own.
    EXPECT_TRUE(viewstest::eventually([&] { return downloader->activeRequestCount() == 0; }));
    cache->removeAllImages();
    EXPECT_TRUE(fetch("/png/3x2/kept?max-age=3600", second)) << "the picture cache was emptied: a task runs";
    ASSERT_TRUE(runMainUntil([&] { return second.done(); }));
    ASSERT_TRUE(second.image);
    EXPECT_EQ(second.image->size().width, first.image->size().width);
    // Two tasks ran, yet the server was asked once: max-age=3600 let the URL cache keep the reply
    // and answer the second. The count is asked for without the query string.
    EXPECT_EQ(server.count("png/3x2/kept"), 1);
}

TEST_F(WCImageDownloaderTest, AtMostTheMaximumRunAndTheQueueKeepsItsOrder) {
    for (const auto order : {WCImageDownloadPrioritization::FIFO, WCImageDownloadPrioritization::LIFO}) {
        makeDownloader(order, 1);
        // The gate name also goes into the picture paths, so the second pass asks for URLs that
        // neither the URL cache nor the server's counts have seen in the first.
        const std::string gate = order == WCImageDownloadPrioritization::FIFO ? "fifo" : "lifo";
        Outcome blocker, x, y;
        std::vector<std::string> finished;
        // With a maximum of 1 this download fills the only slot, so x and y both have to queue.
        fetch("/gate/" + gate + "/first", blocker);
        fetch("/png/2x2/x-" + gate, x, platform::URLRequestCachePolicy::UseProtocolCachePolicy, &finished);
        fetch("/png/2x2/y-" + gate, y, platform::URLRequestCachePolicy::UseProtocolCachePolicy, &finished);
        EXPECT_EQ(downloader->activeRequestCount(), 1);
        EXPECT_EQ(downloader->queuedTaskCount(), 2u);
        EXPECT_EQ(server.count("png/2x2/x-" + gate), 0);
        server.open(gate);
        ASSERT_TRUE(runMainUntil([&] { return blocker.done() && x.done() && y.done(); }));
        // One download runs at a time, so the order of finishing is the order of leaving the
        // queue: x, y for FIFO and y, x for LIFO. The blocker was given no `finished` list and
        // does not appear in it.
        const std::vector<std::string> expected = order == WCImageDownloadPrioritization::FIFO
                                                      ? std::vector<std::string>{"/png/2x2/x-" + gate, "/png/2x2/y-" + gate}
                                                      : std::vector<std::string>{"/png/2x2/y-" + gate, "/png/2x2/x-" + gate};
        EXPECT_EQ(finished, expected) << gate;
        EXPECT_TRUE(viewstest::eventually([&] { return downloader->activeRequestCount() == 0; })); // lowered after the callbacks
    }
}

TEST_F(WCImageDownloaderTest, CancellingReceipts) {
    makeDownloader(WCImageDownloadPrioritization::FIFO, 1);
    Outcome blocker, queuedOnly, shared1, shared2;
    fetch("/gate/cancel/first", blocker);
    // The only receipt of a queued URL: the caller hears -999 and the task is cancelled.
    const auto lonely = fetch("/png/2x2/lonely", queuedOnly);
    downloader->cancelTask(lonely);
    ASSERT_TRUE(runMainUntil([&] { return queuedOnly.done(); }));
    ASSERT_TRUE(queuedOnly.error);
    EXPECT_EQ(queuedOnly.error->code(), platform::kURLErrorCancelled);
    EXPECT_EQ(queuedOnly.error->domain(), platform::kURLErrorDomain);
    EXPECT_NE(queuedOnly.error->userInfo()[platform::kLocalizedFailureReasonErrorKey].stringOr().find("png/2x2/lonely"),
              std::string::npos);
    // The task's state changes without waking the main loop, so it is polled.
    ASSERT_TRUE(viewstest::eventually([&] { return lonely->task->state() == platform::URLSessionTaskState::Completed; }));

    // A new request for that URL after the cancellation gets a task of its own, not the cancellation.
    Outcome again;
    const auto fresh = fetch("/png/2x2/lonely", again);
    ASSERT_TRUE(fresh);
    EXPECT_NE(fresh->task, lonely->task);

    // One of two receipts: the other still gets the picture.
    const auto s1 = fetch("/png/2x2/shared", shared1);
    fetch("/png/2x2/shared", shared2);
    // Cancels one handler of a queued task that has another. Only shared1 hears the error; the
    // task stays in the queue for shared2.
    downloader->cancelTask(s1);
    server.open("cancel");
    ASSERT_TRUE(runMainUntil([&] { return blocker.done() && again.done() && shared1.done() && shared2.done(); }));
    EXPECT_TRUE(again.image);
    EXPECT_TRUE(shared1.error);
    EXPECT_TRUE(shared2.image);
    // Just the fresh request reached the server; the cancelled one never left the queue.
    EXPECT_EQ(server.count("png/2x2/lonely"), 1);
    EXPECT_EQ(server.count("png/2x2/shared"), 1);

    // After completion a cancel changes nothing.
    downloader->cancelTask(s1);
    // Gives a late callback time to arrive, which would show up as a picture in shared1.
    viewstest::runMainFor(0.05);
    EXPECT_FALSE(shared1.image);
    EXPECT_TRUE(shared2.image);
}

// Failures reach every handler and nothing is cached; a reply with no picture is a failure too.
TEST_F(WCImageDownloaderTest, FailuresAreNeverCached) {
    // Two callers per path, so an error delivered to the first handler alone would leave the
    // second waiting.
    for (const std::string path : {"/broken.png", "/huge.png", "/error.png", "/missing.png"}) {
        Outcome one, two;
        fetch(path, one);
        fetch(path, two);
        ASSERT_TRUE(runMainUntil([&] { return one.done() && two.done(); })) << path;
        EXPECT_TRUE(one.error && two.error) << path;
        EXPECT_FALSE(one.image || two.image) << path;
        EXPECT_FALSE(cache->image(URLRequest(server.url(path)), std::nullopt)) << path;
    }
    // The four failed paths equal the maximum of four, so this download would never start if a
    // failed one kept its slot.
    Outcome jpeg;
    fetch("/jpeg", jpeg);
    ASSERT_TRUE(runMainUntil([&] { return jpeg.done(); }));
    ASSERT_TRUE(jpeg.image) << (jpeg.error ? jpeg.error->description() : "");
    EXPECT_EQ(jpeg.image->pixels()->width, 8);
}
