// A whole process around URL-session requests, so that the session is timed
// the way the curl tool is, start-up included:
//
//   http_fetch get COUNT URL        COUNT GETs of URL, one after another
//   http_fetch download URL         one download task of URL (to a file)
//
// The session is configured as the in-process benchmark's: no response cache,
// every request goes to the server. Exits 0 once every request completed with
// status 200 and a body (a download's file as long as its body said), 1 after
// saying why not, 2 on a usage error.

#include "platform/http/HTTPURLResponse.h"
#include "platform/http/URLSession.h"

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <sys/stat.h>

using namespace platform;

namespace {

// Counts completions and checks each one; main waits for the last.
class CheckingDelegate : public URLSessionDelegate {
public:
    void didReceiveData(const SessionPtr&, const TaskPtr&, const Data& data) override { bytes_ += data.size(); }
    void didFinishDownloading(const SessionPtr&, const TaskPtr&, const std::string& location) override {
        struct stat status {};
        bytes_ += ::stat(location.c_str(), &status) == 0 ? size_t(status.st_size) : 0;
    }
    void didCompleteWithError(const SessionPtr&, const TaskPtr& task, const ErrorPtr& error) override {
        const auto response = task->response();
        std::lock_guard lock(mutex_);
        if (error)
            failure_ = error->description();
        else if (!response || response->statusCode() != 200)
            failure_ = "status " + std::to_string(response ? response->statusCode() : 0);
        else if (bytes_ == 0)
            failure_ = "an empty body";
        bytes_ = 0;
        ++completed_;
        done_.notify_all();
    }
    // The failure of the requests so far, or empty.
    std::string waitFor(int count) {
        std::unique_lock lock(mutex_);
        done_.wait(lock, [&] { return completed_ >= count; });
        return failure_;
    }

private:
    std::mutex mutex_;
    std::condition_variable done_;
    int completed_ = 0;
    std::string failure_;
    size_t bytes_ = 0; // on the delegate queue only
};

int usage() {
    std::fprintf(stderr, "usage: http_fetch get COUNT URL | http_fetch download URL\n");
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    const bool get = argc == 4 && std::strcmp(argv[1], "get") == 0;
    const bool download = argc == 3 && std::strcmp(argv[1], "download") == 0;
    if (!get && !download)
        return usage();
    const int count = get ? std::atoi(argv[2]) : 1;
    const std::string url = argv[argc - 1];
    if (count <= 0)
        return usage();
    auto configuration = URLSessionConfiguration::defaultConfiguration();
    configuration.setURLCache(nullptr);
    configuration.setRequestCachePolicy(URLRequestCachePolicy::ReloadIgnoringLocalCacheData);
    auto delegate = std::make_shared<CheckingDelegate>();
    auto session = URLSession::create(configuration, delegate);
    std::string failure;
    for (int i = 1; i <= count && failure.empty(); ++i) {
        (download ? session->downloadTask(URLRequest(url)) : session->dataTask(URLRequest(url)))->resume();
        failure = delegate->waitFor(i);
    }
    session->invalidateAndCancel();
    if (!failure.empty()) {
        std::fprintf(stderr, "http_fetch: %s: %s\n", url.c_str(), failure.c_str());
        return 1;
    }
    return 0;
}
