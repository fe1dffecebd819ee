#pragma once
// Work that a callback hands to another thread and waits for, a bounded
// time. The thread is joined only when this object goes, after the callback
// has returned: a lock held across the callback then fails the test (the
// wait runs out) instead of hanging it. Declare it after whatever the work
// uses, so that it goes first.

#include <chrono>
#include <functional>
#include <future>
#include <latch>
#include <pthread.h>
#include <thread>

namespace testing_support {

class OtherThread {
public:
    // Starts the work and waits for it; false when it did not end in time.
    bool runAndWait(std::function<void()> work) {
        done_ = std::async(std::launch::async, std::move(work));
        return done_.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    }

private:
    std::future<void> done_;
};

// Runs `call` on a thread named `name` and waits for it: what a check of
// the calling thread names in its message.
inline void callFromThread(const char* name, const std::function<void()>& call) {
    std::thread([&] {
        pthread_setname_np(pthread_self(), name);
        call();
    }).join();
}

inline void callFromWorker(const std::function<void()>& call) {
    callFromThread("worker", call);
}

// A named thread that does its work and then stays until this object goes,
// so that a message can still name it as the owner of what it used.
class ParkedThread {
public:
    ParkedThread(const char* name, std::function<void()> work)
        : thread_([this, name, work = std::move(work)] {
              pthread_setname_np(pthread_self(), name);
              work();
              worked_.count_down();
              released_.wait();
          }) {
        worked_.wait();
    }
    ~ParkedThread() {
        released_.count_down();
        thread_.join();
    }
    ParkedThread(const ParkedThread&) = delete;
    ParkedThread& operator=(const ParkedThread&) = delete;

private:
    std::latch worked_{1};
    std::latch released_{1};
    std::thread thread_;
};

} // namespace testing_support
