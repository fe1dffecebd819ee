/*
 * Drives the image view, button, spinner, refresh control, progress view and web view extensions
 * against a test server, with the tests pumping the main loop themselves. The image view and
 * button tests share one downloader and its cache, while the spinner, refresh and progress tests
 * use plain data tasks from a second session manager. A check straight after a call covers what
 * that call does at once; a check after runMainUntil or runMainFor covers what arrives later.
 * Replies for a path such as /gate/same/a wait until server.open("same"), which is how a test
 * fixes the order of two loads or keeps a task running.
 */
#include "ViewsTestSupport.h"

#include "platform/http/URLError.h"
#include "platform/ui/Application.h"
#include "webclient/WCURLSessionNotifications.h"
#include "webclient/views/WCButtonExtension.h"
#include "webclient/views/WCImageResponseSerializer.h"
#include "webclient/views/WCImageViewExtension.h"
#include "webclient/views/WCProgressViewExtension.h"
#include "webclient/views/WCTaskStateObservers.h"
#include "webclient/views/WCWebViewExtension.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace platform::ui;
using platform::URLRequest;
using viewstest::runMainFor;
using viewstest::runMainUntil;

namespace {

// Builds a 2x2 picture of one colour: 4 bytes a pixel give a stride of 8 and 16 bytes in all, and
// the loop writes the pixels at offsets 0, 4, 8 and 12. The value is copied in the machine's own
// byte order.
ImagePtr solid(uint32_t argb) {
    PixelBuffer pixels;
    pixels.width = pixels.height = 2;
    pixels.stride = 8;
    pixels.bytes.resize(16);
    for (int i = 0; i < 4; ++i) std::memcpy(pixels.bytes.data() + i * 4, &argb, 4);
    return Image::fromPixels(std::move(pixels));
}

// Gives each test a fresh server, downloader and image cache, so cached pictures and request
// counts do not carry over from one test to the next.
class ViewExtensionsTest : public ::testing::Test {
protected:
    // Both extensions get the same downloader, so cached() can find a picture whichever of them
    // asked for it.
    void SetUp() override {
        auto manager = WCHTTPSessionManager::create(std::nullopt, WCImageDownloader::defaultURLSessionConfiguration());
        manager->setResponseSerializer(WCImageResponseSerializer::serializer());
        downloader = WCImageDownloader::create(manager, WCImageDownloadPrioritization::FIFO, 4, std::make_shared<WCAutoPurgingImageCache>());
        WCImageViewExtension::setSharedImageDownloader(downloader);
        WCButtonExtension::setSharedImageDownloader(downloader);
    }
    // The order matters. Callbacks already queued run first, then the extensions let go of the
    // downloader before its session is invalidated. The last run of the loop lets callbacks caused
    // by the cancelling arrive while the fixture's members still exist.
    void TearDown() override {
        runMainFor(0.05);
        WCImageViewExtension::setSharedImageDownloader(nullptr);
        WCButtonExtension::setSharedImageDownloader(nullptr);
        downloader->sessionManager()->invalidateSessionCancelingTasks(true);
        if (tasks) tasks->invalidateSessionCancelingTasks(true);
        runMainFor(0.05);
    }
    // Returns null while nothing is cached for the path, which lets tests poll it. Tests compare
    // its result with a view's image to prove that the view shows that very download.
    ImagePtr cached(const std::string& path) { return downloader->imageCache()->image(URLRequest(server.url(path)), std::nullopt); }
    // A plain data task of a manager that reports its tasks' notifications, not resumed.
    std::shared_ptr<platform::URLSessionTask> dataTask(const std::string& path) {
        // Made on first use, so it stays null in tests that need no data task; TearDown checks for
        // that.
        if (!tasks) tasks = WCURLSessionManager::create();
        return tasks->dataTaskWithRequest(URLRequest(server.url(path)), [](auto, auto, auto) {});
    }

    // Declared first and so destroyed last, after both session managers that talk to it.
    viewstest::ImageServer server;
    std::shared_ptr<WCImageDownloader> downloader;
    std::shared_ptr<WCURLSessionManager> tasks;
};

} // namespace

TEST_F(ViewExtensionsTest, AnImageViewKeepsOnlyItsNewestRequest) {
    auto view = std::make_shared<ImageView>();
    const ImagePtr placeholder = solid(0xff808080);

    // The same URL twice while it loads: one download.
    WCImageViewExtension::setImageWithURL(view, server.url("/gate/same/a"), placeholder);
    // The main loop has not run yet, so the placeholder must have been set within the call itself.
    EXPECT_EQ(view->image(), placeholder);
    const auto first = WCImageViewExtension::activeImageDownloadReceipt(*view);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->task->originalRequest().valueForHTTPHeaderField("Accept"), "image/*");
    WCImageViewExtension::setImageWithURL(view, server.url("/gate/same/a"));
    // An unchanged receipt shows that the repeated call joined the running load instead of
    // cancelling and restarting it.
    EXPECT_EQ(WCImageViewExtension::activeImageDownloadReceipt(*view), first);

    // Then B: A is withdrawn for this view; only B's picture is shown, even when A arrives later.
    WCImageViewExtension::setImageWithURL(view, server.url("/png/3x3/b"));
    // The receipt is cleared when the load ends, so its absence serves as the signal that B is
    // done.
    ASSERT_TRUE(runMainUntil([&] { return !WCImageViewExtension::activeImageDownloadReceipt(*view); }));
    ASSERT_TRUE(view->image());
    EXPECT_EQ(view->image(), cached("/png/3x3/b"));
    server.open("same");
    ASSERT_TRUE(viewstest::eventually([&] { return cached("/gate/same/a") != nullptr; })); // a running task finishes and is cached
    // A reaches the cache before any late callback for the view need have run. This pause gives
    // such a callback time to overwrite B; without it the next check could pass too early.
    runMainFor(0.05);
    EXPECT_EQ(view->image(), cached("/png/3x3/b"));
    // Counted only after A has finished: two calls for the same URL, one request at the server.
    EXPECT_EQ(server.count("gate/same/a"), 1);

    // A cached picture: at once, no placeholder, no receipt.
    auto other = std::make_shared<ImageView>();
    WCImageViewExtension::setImageWithURL(other, server.url("/png/3x3/b"), placeholder);
    EXPECT_EQ(other->image(), cached("/png/3x3/b"));
    EXPECT_FALSE(WCImageViewExtension::activeImageDownloadReceipt(*other));

    // No URL: the placeholder and nothing else.
    WCImageViewExtension::setImageWithURLRequest(other, URLRequest(), placeholder, nullptr, nullptr);
    // The view was showing B's picture until this call, so finding the placeholder proves that it
    // was replaced and not merely left alone.
    EXPECT_EQ(other->image(), placeholder);
}

TEST_F(ViewExtensionsTest, AFailedPictureLeavesThePlaceholderAndTellsTheCaller) {
    auto view = std::make_shared<ImageView>();
    const ImagePtr placeholder = solid(0xff808080);
    WCImageViewExtension::setImageWithURL(view, server.url("/broken.png"), placeholder);
    platform::ErrorPtr heard;
    auto second = std::make_shared<ImageView>();
    WCImageViewExtension::setImageWithURLRequest(second, URLRequest(server.url("/missing.png")), placeholder, nullptr,
                                                 [&](const URLRequest&, const auto&, const platform::ErrorPtr& error) { heard = error; });
    // Waits for two separate loads: the second view reports through its failure callback, the
    // first has none and shows its end only by losing its receipt.
    ASSERT_TRUE(runMainUntil([&] { return heard && !WCImageViewExtension::activeImageDownloadReceipt(*view); }));
    EXPECT_EQ(view->image(), placeholder);
    EXPECT_EQ(second->image(), placeholder);

    // A cancelled download tells no one: the view no longer holds its receipt.
    bool told = false;
    WCImageViewExtension::setImageWithURLRequest(
        view, URLRequest(server.url("/gate/never/c")), nullptr, nullptr, [&](const URLRequest&, const auto&, const auto&) { told = true; });
    WCImageViewExtension::cancelImageDownloadTask(*view);
    // Proving that nothing happens needs time for it to happen, so the loop runs for a while
    // before told is checked. The gate is opened only afterwards, so a normal reply cannot be
    // mistaken for the effect of the cancel.
    runMainFor(0.2);
    EXPECT_FALSE(told);
    server.open("never");
}

TEST_F(ViewExtensionsTest, AButtonLoadsPicturesPerStateIndependently) {
    auto button = std::make_shared<Button>(Rect(0, 0, 60, 40));
    // The picture is gated and the background is not, so the background finishes first on every
    // run and the two receipts can be told apart.
    WCButtonExtension::setImageForState(button, kStateNormal, server.url("/gate/button/image"));
    WCButtonExtension::setBackgroundImageForState(button, kStateNormal, server.url("/png/4x2/background"));
    const auto imageReceipt = WCButtonExtension::imageDownloadReceiptForState(*button, kStateNormal);
    ASSERT_TRUE(imageReceipt);
    ASSERT_TRUE(runMainUntil([&] { return button->backgroundImageForState(kStateNormal) != nullptr; }));
    // The background finished; the picture's receipt is still in place.
    EXPECT_EQ(WCButtonExtension::imageDownloadReceiptForState(*button, kStateNormal), imageReceipt);
    EXPECT_FALSE(WCButtonExtension::backgroundImageDownloadReceiptForState(*button, kStateNormal));

    // Highlighted and selected together (5) share the normal slot.
    EXPECT_STREQ(WCButtonExtension::slotNameForState(kStateHighlighted | kStateSelected), "normal");
    // The lookup goes by the whole state value, not by its separate bits: the combination finds
    // the receipt stored for normal, while selected alone has its own, still empty slot.
    EXPECT_EQ(WCButtonExtension::imageDownloadReceiptForState(*button, kStateHighlighted | kStateSelected), imageReceipt);
    EXPECT_FALSE(WCButtonExtension::imageDownloadReceiptForState(*button, kStateSelected));

    server.open("button");
    ASSERT_TRUE(runMainUntil([&] { return button->imageForState(kStateNormal) != nullptr; }));
    EXPECT_EQ(button->imageForState(kStateNormal), cached("/gate/button/image"));
}

TEST_F(ViewExtensionsTest, SpinnerAndRefreshControlFollowTheirTask) {
    auto spinner = std::make_shared<ActivityIndicatorView>();
    spinner->startAnimating();
    auto refresh = std::make_shared<RefreshControl>();
    refresh->beginRefreshing();

    auto task = dataTask("/gate/follow/x");
    WCActivityIndicatorViewExtension::setAnimatingWithStateOfTask(spinner, task); // suspended: stops
    WCRefreshControlExtension::setRefreshingWithStateOfTask(refresh, task);       // not running: ends, not followed
    EXPECT_FALSE(spinner->isAnimating());
    EXPECT_FALSE(refresh->isRefreshing());
    const auto observer = WCActivityIndicatorViewExtension::notificationObserver(spinner);
    task->resume();
    // Resuming the task starts the spinner through its observer. The refresh control was given the
    // same task while it was suspended, so it stays still.
    ASSERT_TRUE(runMainUntil([&] { return spinner->isAnimating(); }));
    EXPECT_FALSE(refresh->isRefreshing());
    EXPECT_EQ(WCActivityIndicatorViewExtension::notificationObserver(spinner), observer); // reused

    // A running task: the refresh control follows it to its end.
    WCRefreshControlExtension::setRefreshingWithStateOfTask(refresh, task);
    // The gate still holds the reply, so the task is running and the control starts within the
    // call.
    EXPECT_TRUE(refresh->isRefreshing());
    server.open("follow");
    ASSERT_TRUE(runMainUntil([&] { return !spinner->isAnimating() && !refresh->isRefreshing(); }));

    // A view that goes away first: its observer goes with it and later notifications touch nothing.
    auto gone = std::make_shared<ActivityIndicatorView>();
    auto later = dataTask("/png/2x2/later");
    WCActivityIndicatorViewExtension::setAnimatingWithStateOfTask(gone, later);
    gone.reset();
    later->resume();
    // No expectation follows: this part fails only if a notification reaches the destroyed view
    // and crashes.
    runMainFor(0.3);
}

TEST_F(ViewExtensionsTest, AProgressViewFollowsItsTaskForItsLifetimeOnly) {
    auto view = std::make_shared<ProgressView>();
    auto task = dataTask("/png/600x600/progress");
    WCProgressViewExtension::setProgressWithDownloadProgressOfTask(view, task, true);
    WCProgressViewExtension::setProgressWithDownloadProgressOfTask(view, task, true); // replaces, never doubles
    EXPECT_TRUE(WCProgressViewExtension::isFollowingDownload(*view));
    EXPECT_TRUE(WCProgressViewExtension::downloadProgressAnimated(*view));
    // The animated flag is kept per direction, so asking for animated download progress leaves the
    // upload flag unset.
    EXPECT_FALSE(WCProgressViewExtension::uploadProgressAnimated(*view));
    task->resume();
    ASSERT_TRUE(runMainUntil([&] { return !WCProgressViewExtension::isFollowingDownload(*view); })); // ended by the completion
    EXPECT_FLOAT_EQ(view->progress(), 1.0f);

    // A completed task is not followed at all.
    WCProgressViewExtension::setProgressWithUploadProgressOfTask(view, task, false);
    EXPECT_FALSE(WCProgressViewExtension::isFollowingUpload(*view));

    // A view destroyed while its task runs leaves nothing behind that could be called.
    auto shortLived = std::make_shared<ProgressView>();
    auto running = dataTask("/gate/progress/y");
    WCProgressViewExtension::setProgressWithDownloadProgressOfTask(shortLived, running, false);
    running->resume();
    // The gate keeps the task unfinished while the view is destroyed, so progress and completion
    // both come after the view is gone.
    shortLived.reset();
    server.open("progress");
    ASSERT_TRUE(runMainUntil([&] { return running->state() == platform::URLSessionTaskState::Completed; }));
    // Completed state can be seen before the last queued callbacks have run, so the loop is given
    // a little longer to deliver them.
    runMainFor(0.1);
}

namespace {
// Implements only the finish of a load.
struct FinishOnly : WebViewDelegate {
    int finished = 0;
    void didFinishLoad(WebView&) override { ++finished; }
};
// The counters add up over all loads made while this delegate is set, so later checks expect
// running totals.
struct Both : WebViewDelegate {
    int started = 0, finished = 0;
    void didStartLoad(WebView&) override { ++started; }
    void didFinishLoad(WebView&) override { ++finished; }
};
} // namespace

TEST_F(ViewExtensionsTest, AWebViewLoadsThroughTheClient) {
    auto view = std::make_shared<WebView>(Rect(0, 0, 320, 400));
    auto finishOnly = std::make_shared<FinishOnly>();
    view->setDelegate(finishOnly);

    // The success callback rewrites what is shown.
    std::shared_ptr<platform::Progress> progress;
    WCWebViewExtension::loadRequest(view, URLRequest(server.url("/page.html")), &progress,
                                    [](const auto&, const std::string& text) { return text + "<p>Added by the caller</p>"; }, nullptr);
    // Checked before the loop runs: the progress object is handed out by the call, not on
    // completion.
    EXPECT_TRUE(progress);
    ASSERT_TRUE(runMainUntil([&] { return finishOnly->finished == 1; }));
    EXPECT_NE(view->pageText().find("Grüße"), std::string::npos) << view->pageText();
    EXPECT_NE(view->pageText().find("Added by the caller"), std::string::npos);

    // A page in Latin-1 is decoded in its own encoding.
    auto both = std::make_shared<Both>();
    view->setDelegate(both);
    WCWebViewExtension::loadRequest(view, URLRequest(server.url("/page-latin1.html")), nullptr, nullptr, nullptr);
    // The start is reported within loadRequest, whereas the finish needs the main loop.
    EXPECT_EQ(both->started, 1);
    ASSERT_TRUE(runMainUntil([&] { return both->finished == 1; }));
    EXPECT_NE(view->pageText().find("Café olé"), std::string::npos) << view->pageText();

    // The data form shows what the callback returns, of the given type.
    WCWebViewExtension::loadRequest(view, URLRequest(server.url("/data.xml")), "text/plain", "UTF-8", nullptr,
                                    [](const auto&, const platform::Data&) { return platform::dataFromString("replaced"); }, nullptr);
    ASSERT_TRUE(runMainUntil([&] { return both->finished == 2; }));
    EXPECT_EQ(view->pageText(), "replaced");

    // A failure reaches only the failure callback; a new load cancels the running one.
    platform::ErrorPtr failed;
    WCWebViewExtension::loadRequest(view, URLRequest(server.url("/gate/web/z")), nullptr, nullptr, nullptr);
    // Keeps hold of the gated task so its state can still be read after the next load has taken
    // its place in the view.
    const auto held = WCWebViewExtension::URLSessionTask(*view);
    ASSERT_TRUE(held);
    WCWebViewExtension::loadRequest(view, URLRequest(server.url("/missing")), nullptr, nullptr,
                                    [&](const platform::ErrorPtr& error) { failed = error; });
    ASSERT_TRUE(runMainUntil([&] { return failed != nullptr; }));
    EXPECT_EQ(failed->code(), platform::kURLErrorBadServerResponse);
    // Only Running is ruled out, because a cancelled task may be seen either still cancelling or
    // already completed.
    EXPECT_NE(held->state(), platform::URLSessionTaskState::Running);
    EXPECT_EQ(both->finished, 2);
    // Four loads have started under this delegate: the Latin-1 page, the data form, the gated page
    // and the missing one. Only the first two finished, so finished stays at 2.
    EXPECT_EQ(both->started, 4);
    server.open("web");

    // A page larger than the view shows is refused, not held.
    failed = nullptr;
    WCWebViewExtension::loadRequest(view, URLRequest(server.url("/big.html")), nullptr, nullptr,
                                    [&](const platform::ErrorPtr& error) { failed = error; });
    // The error from the previous load was cleared beforehand; otherwise this wait would end at
    // once on the old value.
    ASSERT_TRUE(runMainUntil([&] { return failed != nullptr; }));
    EXPECT_EQ(failed->code(), platform::kURLErrorDataLengthExceedsMaximum);
    // The text still comes from the data form, the last load that succeeded, so neither failure
    // touched what is shown.
    EXPECT_EQ(view->pageText(), "replaced");
}
