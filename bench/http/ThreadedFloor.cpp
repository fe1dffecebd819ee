#include "ThreadedFloor.h"

#include <curl/curl.h>

#include <cstdint>
#include <mutex>
#include <poll.h>
#include <sys/eventfd.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace bench {

namespace {

struct Completion {
    bool ok = false;
};

// One exchange's easy handle and the bytes its body brought, kept across requests.
struct Exchange {
    CURL* easy = nullptr;
    size_t bytes = 0;
};

size_t countBody(char*, size_t size, size_t count, void* exchange)
{
    static_cast<Exchange*>(exchange)->bytes += size * count;
    return size * count;
}

class FloorLoop {
public:
    FloorLoop(std::string url, long connectionsPerHost, size_t bodyBytes)
        : url_(std::move(url)), bodyBytes_(bodyBytes), connectionsPerHost_(connectionsPerHost),
          multi_(curl_multi_init()), callerWake_(::eventfd(0, EFD_CLOEXEC))
    {
        curl_multi_setopt(multi_, CURLMOPT_MAX_HOST_CONNECTIONS, connectionsPerHost);
        thread_ = std::thread([this] { transferLoop(); });
    }

    ~FloorLoop()
    {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        curl_multi_wakeup(multi_);
        thread_.join();
        for (Exchange* exchange : idle_) {
            curl_easy_cleanup(exchange->easy);
            delete exchange;
        }
        curl_multi_cleanup(multi_);
        ::close(callerWake_);
    }

    // On the caller's thread: one more request to the transfer thread.
    void post()
    {
        {
            std::lock_guard lock(mutex_);
            ++posted_;
        }
        curl_multi_wakeup(multi_);
    }

    // On the caller's thread: sleeps until completions came, then takes them.
    std::vector<Completion> awaitCompletions()
    {
        pollfd readable{callerWake_, POLLIN, 0};
        while (::poll(&readable, 1, -1) != 1) {
        }
        uint64_t count = 0;
        [[maybe_unused]] const ssize_t read = ::read(callerWake_, &count, sizeof count);
        std::vector<Completion> taken;
        std::lock_guard lock(mutex_);
        taken.swap(completed_);
        return taken;
    }

private:
    Exchange* takeExchange()
    {
        Exchange* exchange = nullptr;
        if (idle_.empty()) {
            exchange = new Exchange{curl_easy_init(), 0};
            curl_easy_setopt(exchange->easy, CURLOPT_WRITEFUNCTION, countBody);
            curl_easy_setopt(exchange->easy, CURLOPT_WRITEDATA, exchange);
            curl_easy_setopt(exchange->easy, CURLOPT_PRIVATE, exchange);
        } else {
            exchange = idle_.back();
            idle_.pop_back();
        }
        exchange->bytes = 0;
        // Every request names its URL, as every request of a session does.
        curl_easy_setopt(exchange->easy, CURLOPT_URL, url_.c_str());
        return exchange;
    }

    // Takes up what the caller posted; false once stopping with nothing out.
    bool takePosted(int running)
    {
        {
            std::lock_guard lock(mutex_);
            if (stopping_ && running == 0 && waiting_ == 0)
                return false;
            waiting_ += posted_;
            posted_ = 0;
        }
        admitWaiting();
        return true;
    }

    // Requests beyond the host's connections wait here, out of the multi
    // handle, as the session keeps them (its pool's turns per origin): in
    // libcurl's own queue each would be taken up again, to find no
    // connection free, every time any transfer moves.
    void admitWaiting()
    {
        for (; waiting_ > 0 && inMulti_ < connectionsPerHost_; --waiting_, ++inMulti_)
            curl_multi_add_handle(multi_, takeExchange()->easy);
    }

    void transferLoop()
    {
        int running = 0;
        std::vector<Completion> done;
        while (takePosted(running)) {
            curl_multi_perform(multi_, &running);
            int queued = 0;
            while (CURLMsg* message = curl_multi_info_read(multi_, &queued)) {
                if (message->msg != CURLMSG_DONE)
                    continue;
                CURL* easy = message->easy_handle;
                Exchange* exchange = nullptr;
                long status = 0;
                curl_easy_getinfo(easy, CURLINFO_PRIVATE, &exchange);
                curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
                done.push_back({message->data.result == CURLE_OK && status == 200 && exchange->bytes == bodyBytes_});
                curl_multi_remove_handle(multi_, easy);
                idle_.push_back(exchange);
                --inMulti_;
                admitWaiting();
            }
            const bool left = !done.empty();
            if (left) {
                {
                    std::lock_guard lock(mutex_);
                    completed_.insert(completed_.end(), done.begin(), done.end());
                }
                done.clear();
                const uint64_t one = 1;
                [[maybe_unused]] const ssize_t written = ::write(callerWake_, &one, sizeof one);
            }
            // An exchange that left may have freed a connection for one
            // waiting in libcurl's queue: it moves in the next perform.
            if (!(left && running > 0))
                curl_multi_poll(multi_, nullptr, 0, 1000, nullptr);
        }
    }

    const std::string url_;
    const size_t bodyBytes_;
    const long connectionsPerHost_;
    CURLM* const multi_;
    const int callerWake_;
    std::thread thread_;
    std::vector<Exchange*> idle_; // the transfer thread's only
    long inMulti_ = 0;            // the transfer thread's only
    long waiting_ = 0;            // the transfer thread's only

    std::mutex mutex_;
    int posted_ = 0;                    // guarded by mutex_
    std::vector<Completion> completed_; // guarded by mutex_
    bool stopping_ = false;             // guarded by mutex_
};

} // namespace

bool threadedFloorRun(const std::string& url, int outstanding, int requests, long connectionsPerHost,
    size_t bodyBytes)
{
    FloorLoop loop(url, connectionsPerHost, bodyBytes);
    int started = 0;
    int completed = 0;
    bool failed = false;
    for (; started < outstanding && started < requests; ++started)
        loop.post();
    while (completed < requests) {
        for (const Completion& completion : loop.awaitCompletions()) {
            failed = failed || !completion.ok;
            ++completed;
            if (started < requests) {
                ++started;
                loop.post();
            }
        }
    }
    return !failed;
}

} // namespace bench
