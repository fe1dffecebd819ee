#pragma once
// For objects used by one thread at a time that may move between threads (a
// store, a database connection, a model, a writer): the object belongs to
// the first thread that uses it, and a call from any other thread aborts,
// writing "<object>::<method> called on <caller> but <object> belongs to
// <owner>" to standard error, as the sequence checks of the run loop do
// (ThreadCheckAbort.h writes it for every check).
// Where an object legitimately moves (a pool hands a connection out, a queue
// runs its work on whichever thread serves it, a maker hands its store to a
// worker), the side that hands it over calls WT_DETACH_ONE_THREAD; the object
// then belongs to its next checked caller.
//
//   class Store {
//   public:
//       void save() { WT_ASSERT_ONE_THREAD(thread_, "Store"); ... }
//       void handOver() { WT_DETACH_ONE_THREAD(thread_); }
//   private:
//       WT_ONE_THREAD_CHECKER(thread_);
//   };
//
// Unlike WT_SEQUENCE_AFFINITY (platform/runloop/SequenceAffinity.h), making
// the object binds nothing: a store opened on the main thread and handed to
// its worker belongs to the worker. Destruction is not checked: the last
// owner may let go of the object on any thread once it is done with it.
//
// Debug and sanitizer builds check; release builds (WT_SEQUENCE_CHECKS 0)
// compile the member to nothing, as they do the sequence checks: a hand-over
// a caller makes under a lock of its own is still one thread at a time, and a
// shipped program must not abort on it. Copies and moves make a new object,
// bound to its own first user.

#ifndef WT_SEQUENCE_CHECKS
#error "WT_SEQUENCE_CHECKS comes with the project's libraries (WalkieTalkie::build_mode): link one"
#endif

#if WT_SEQUENCE_CHECKS
#include <atomic>
#include <sys/types.h>
#endif

namespace platform {

#if WT_SEQUENCE_CHECKS

class OneThreadChecker {
public:
    OneThreadChecker() = default;
    OneThreadChecker(const OneThreadChecker&) {}
    OneThreadChecker& operator=(const OneThreadChecker&) { return *this; }

    // Binds an unbound checker to the calling thread; aborts when it belongs
    // to another.
    void assertOnOwner(const char* object, const char* method) const;
    // The next checked caller becomes the owner.
    void detach() const { owner_.store(0, std::memory_order_release); }

private:
    mutable std::atomic<pid_t> owner_{0}; // the owner's kernel thread id, 0 when unbound
};

#define WT_ASSERT_ONE_THREAD(checker, object) (checker).assertOnOwner((object), __func__)

#else

class OneThreadChecker {
public:
    void detach() const {}
};

#define WT_ASSERT_ONE_THREAD(checker, object) ((void)0)

#endif

} // namespace platform

#define WT_ONE_THREAD_CHECKER(name) [[no_unique_address]] ::platform::OneThreadChecker name
#define WT_DETACH_ONE_THREAD(checker) (checker).detach()
