/*
 * Checks that an object tied to a sequence accepts calls from its owner and aborts with a telling
 * message when another thread calls it. The death tests are built only where WT_SEQUENCE_CHECKS is
 * on, since nothing would abort without the checks; the hand-over test runs in both builds.
 * Detaching clears the owner, and the next checked call binds the object to its caller.
 */
#include "platform/runloop/DispatchQueue.h"
#include "platform/runloop/SequenceAffinity.h"

#include <gtest/gtest.h>

#include <thread>

using namespace platform;

namespace {

// An object that promises its owner's sequence, as the UI and app classes do.
class Owned {
public:
    void touch() const { WT_ASSERT_ON_SEQUENCE(sequence_, "Owned"); }
    void handOver() { WT_DETACH_SEQUENCE(sequence_); }

private:
    WT_SEQUENCE_AFFINITY(sequence_);
};

// The thread names itself before the call because the abort message quotes that name. The join
// keeps the captured references valid.
void touchFrom(const char* threadName, const Owned& owned) {
    std::thread([&] {
        pthread_setname_np(pthread_self(), threadName);
        owned.touch();
    }).join();
}

} // namespace

#if WT_SEQUENCE_CHECKS

namespace {
void mainThreadOnly() { WT_ASSERT_ON_MAIN_THREAD("Registry"); }
} // namespace

TEST(SequenceAffinityDeathTest, WrongThreadCallAbortsNamingObjectMethodAndBothThreads) {
    // The threadsafe style runs the test again in a fresh process up to the death statement,
    // rather than going on in a bare fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Owned owned;
    owned.touch();
    EXPECT_DEATH(touchFrom("intruder", owned),
                 "Owned::touch called on thread 'intruder' \\(tid [0-9]+\\) but Owned belongs to "
                 "thread '[^']+' \\(tid [0-9]+, the main thread\\)");
}

TEST(SequenceAffinityDeathTest, QueueBoundObjectNamesItsQueue) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto queue = DispatchQueue::createSerial("engine queue");
    std::unique_ptr<Owned> owned;
    // Constructed inside a queue block, so the owner is the queue and not the thread that happens
    // to run it.
    queue->sync([&] { owned = std::make_unique<Owned>(); });
    queue->async([&] { owned->touch(); }); // another worker thread, same queue: accepted
    // On a serial queue this empty block runs after the async one, so the accepted touch is over
    // before the main thread tries.
    queue->sync([] {});
    EXPECT_DEATH(owned->touch(), "Owned::touch called on thread '[^']+' \\(tid [0-9]+, the main "
                                 "thread\\) but Owned belongs to queue 'engine queue'");
}

TEST(SequenceAffinityDeathTest, MainThreadOnlyEntryRefusesAWorker) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    mainThreadOnly(); // accepted here
    EXPECT_DEATH(std::thread([] {
                     pthread_setname_np(pthread_self(), "worker");
                     mainThreadOnly();
                 }).join(),
                 "Registry::mainThreadOnly called on thread 'worker' \\(tid [0-9]+\\) but Registry belongs to "
                 "thread '[^']+' \\(tid [0-9]+, the main thread\\)");
}

#endif

TEST(SequenceAffinity, HandedOverObjectBelongsToItsNextCaller) {
    Owned owned;
    owned.handOver();
    touchFrom("new owner", owned); // binds the object to that thread
    owned.handOver();
    owned.touch(); // and back
#if WT_SEQUENCE_CHECKS
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(touchFrom("third", owned), "Owned::touch called on thread 'third'");
#else
    // An empty class has size 1 in C++, so the macro must have added no data.
    static_assert(sizeof(Owned) == 1, "release builds carry no checker");
#endif
}
