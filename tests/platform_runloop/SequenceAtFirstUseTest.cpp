// An object whose sequence is bound at first use belongs to its first user,
// moves only where it is handed over, and aborts naming the object, the
// method and both threads when a second thread reaches it.
#include "platform/runloop/SequenceAffinity.h"

#include "support/OtherThread.h"

#include <gtest/gtest.h>

#include <functional>
#include <latch>
#include <pthread.h>
#include <thread>

namespace {

class Store {
public:
    void save() const { WT_ASSERT_ON_SEQUENCE(thread_, "Store"); }
    void handOver() { WT_DETACH_SEQUENCE(thread_); }

private:
    WT_SEQUENCE_AFFINITY_AT_FIRST_USE(thread_);
};

// A named thread that does its work and then stays until the test ends, so
// that a message can still name it as the owner.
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

private:
    std::latch worked_{1};
    std::latch released_{1};
    std::thread thread_;
};

} // namespace

#if WT_SEQUENCE_CHECKS

TEST(SequenceAtFirstUseDeathTest, BelongsToItsFirstUserNotItsMaker) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Store store; // made here, on the main thread
    ParkedThread firstUser("first user", [&] { store.save(); });
    EXPECT_DEATH(store.save(), "Store::save called on thread '[^']+' \\(tid [0-9]+, the main thread\\) but "
                               "Store belongs to thread 'first user' \\(tid [0-9]+\\)");
}

TEST(SequenceAtFirstUseDeathTest, SecondThreadAbortsNamingBothThreads) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Store store;
    store.save();
    EXPECT_DEATH(testing_support::callFromWorker([&] { store.save(); }),
                 "Store::save called on thread 'worker' \\(tid [0-9]+\\) but Store belongs to "
                 "thread '[^']+' \\(tid [0-9]+, the main thread\\)");
}

TEST(SequenceAtFirstUseDeathTest, DetachedObjectBelongsToItsNextCaller) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Store store;
    store.save();
    store.handOver();
    ParkedThread next("next owner", [&] { store.save(); }); // bound to it now
    EXPECT_DEATH(store.save(), "Store::save called on thread '[^']+' \\(tid [0-9]+, the main thread\\) but "
                               "Store belongs to thread 'next owner'");
    EXPECT_DEATH(testing_support::callFromThread("third", [&] { store.save(); }),
                 "Store::save called on thread 'third' \\(tid [0-9]+\\) but Store belongs to thread 'next owner'");
}

#endif

TEST(SequenceAtFirstUse, HandOversAndCopiesMoveTheObjectWithoutAborting) {
    Store store;
    store.save();
    store.handOver();
    testing_support::callFromThread("worker", [&] { store.save(); });
    store.handOver();
    store.save(); // and back
    Store copy = store; // a new object: unbound until its first use
    testing_support::callFromThread("copy's user", [&] { copy.save(); });
    store.save(); // the original stays with its owner
    Store moved = std::move(copy);
    testing_support::callFromThread("mover", [&] { moved.save(); });
#if !WT_SEQUENCE_CHECKS
    static_assert(sizeof(Store) == 1, "release builds carry no checker");
#endif
}
