// An object whose sequence is bound at first use belongs to its first user,
// moves only where it is handed over, and aborts naming the object, the
// method and both threads when a second thread reaches it. Reads bind
// nothing: they pass anywhere while no sequence owns the object.
#include "platform/runloop/SequenceAffinity.h"

#include "support/OtherThread.h"

#include <gtest/gtest.h>

namespace {

using testing_support::ParkedThread;

class Store {
public:
    void save() const { WT_ASSERT_ON_SEQUENCE(thread_, "Store"); }
    void load() const { WT_ASSERT_READ_ON_SEQUENCE(thread_, "Store"); }
    void handOver() { WT_DETACH_SEQUENCE(thread_); }

private:
    WT_SEQUENCE_AFFINITY_AT_FIRST_USE(thread_);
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

TEST(SequenceAtFirstUseDeathTest, AReadMeetingAnotherSequencesWritesAborts) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Store store;
    testing_support::callFromThread("reader", [&] { store.load(); }); // binds nothing
    ParkedThread writer("writer", [&] { store.save(); });
    EXPECT_DEATH(store.load(), "Store::load called on thread '[^']+' \\(tid [0-9]+, the main thread\\) but "
                               "Store belongs to thread 'writer' \\(tid [0-9]+\\)");
}

#endif

TEST(SequenceAtFirstUse, ReadsPassAnywhereWhileNoSequenceOwnsTheObject) {
    Store store;
    store.load();
    testing_support::callFromThread("first reader", [&] { store.load(); });
    testing_support::callFromThread("writer", [&] { store.save(); }); // the reads bound nothing
    store.handOver();
    store.load();
    testing_support::callFromThread("second reader", [&] { store.load(); });
    store.save(); // the next writer owns it
    store.load();
}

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
