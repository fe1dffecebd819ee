#pragma once
// Objects whose methods promise a thread or a serial queue ("main thread
// only", "runs on the engine's queue") state the promise with these macros.
// Debug and sanitizer builds abort on a call from elsewhere, naming the
// object, the method, the calling thread and the sequence the object belongs
// to. Where the build leaves them out (WT_SEQUENCE_CHECKS 0: the modes whose
// flags define NDEBUG) the member is compiled to nothing and the checks away.
// The build decides, not the including file's NDEBUG: the member changes the
// objects' size, and a program sees them as the libraries were built
// (cmake/Project.cmake passes the setting on with every library).
//
//   class Player {
//   public:
//       void play() { WT_ASSERT_ON_SEQUENCE(sequence_, "Player"); ... }
//   private:
//       WT_SEQUENCE_AFFINITY(sequence_);
//   };
//
// The sequence is a capability of the lock analysis (ThreadSafety.h): state
// only the sequence touches is WT_GUARDED_BY(sequence_), helpers that run
// only there are WT_REQUIRES(sequence_), and an entry point holds it from its
// WT_ASSERT_ON_SEQUENCE on. A helper called, or a member touched, from code
// that checked no sequence (a block posted to another queue, an unchecked
// getter) then fails to build under Clang, in every build mode.
//
//   class Player {
//   public:
//       void play() { WT_ASSERT_ON_SEQUENCE(sequence_, "Player"); start(); }
//   private:
//       void start() WT_REQUIRES(sequence_) { playing_ = true; }
//       WT_SEQUENCE_AFFINITY(sequence_);
//       bool playing_ WT_GUARDED_BY(sequence_) = false;
//   };
//
// Singletons and static entry points that only the main thread may call use
// WT_ASSERT_ON_MAIN_THREAD("Object") instead; it needs no member.
//
// The object belongs to the sequence that creates it (the serial queue whose
// block is running, else the thread). An object legitimately handed to
// another thread calls WT_DETACH_SEQUENCE at the hand-over; it then belongs
// to its next checked caller.
//
// Objects used one sequence at a time that move (a store opened on the main
// thread and handed to its worker, a database connection a pool hands out,
// a writer) belong to no one until first used: they declare
// WT_SEQUENCE_AFFINITY_AT_FIRST_USE, and the side that hands them over calls
// WT_DETACH_SEQUENCE. Destruction is not checked: the last owner may let go
// of the object on any thread once it is done with it.
//
// Objects built on one sequence and then read anywhere (the cloud models: a
// response built on the session's queue, read by whichever thread runs the
// next step of its task chain) bind at their first write, not their first
// use: writes check with WT_ASSERT_ON_SEQUENCE, reads with
// WT_ASSERT_READ_ON_SEQUENCE, which aborts only while another sequence owns
// the object and binds nothing. The writer hands the object over
// (WT_DETACH_SEQUENCE) when its part of the chain is done; from then on any
// thread may read it and the next writer owns it. A read or write meeting
// another sequence's unfinished writes aborts, whether or not the two calls
// happen to overlap in time. Every check aborts with one message
// (ThreadCheckAbort.h).

#ifndef WT_SEQUENCE_CHECKS
#error "WT_SEQUENCE_CHECKS comes with the project's libraries (WalkieTalkie::build_mode): link one"
#endif

#include "platform/foundation/ThreadSafety.h"

#if WT_SEQUENCE_CHECKS
#include "platform/foundation/Mutex.h"
#include <memory>
#include <string>
#include <sys/types.h>
#endif

namespace platform {

#if WT_SEQUENCE_CHECKS

class DispatchQueue;

class WT_CAPABILITY("sequence") SequenceAffinity {
public:
    // Bound to the calling sequence: the serial queue whose block is running
    // (not the main queue: the main thread also serves run-loop callbacks),
    // else the calling thread.
    SequenceAffinity();
    // Bound to no sequence until its first checked caller.
    struct AtFirstUse {};
    explicit SequenceAffinity(AtFirstUse) : atFirstUse_(true) {}
    // A copy is a new object: it belongs to the sequence that makes it, or
    // to its own first user.
    SequenceAffinity(const SequenceAffinity& other);
    SequenceAffinity& operator=(const SequenceAffinity&) { return *this; }

    // Aborts, after writing "<object>::<method> called on <caller> but <object>
    // belongs to <owner>" to standard error, when called off the sequence;
    // the owner is "queue '<label>'" or a thread's description.
    // To the lock analysis the caller holds the sequence from here on.
    void assertOnSequence(const char* object, const char* method) const WT_ASSERT_CAPABILITY(this);
    // The same abort, for a read: it passes on the owner's sequence and while
    // no sequence owns the object, and binds nothing.
    void assertReadOnSequence(const char* object, const char* method) const WT_ASSERT_CAPABILITY(this);
    // Lets the object move: its next binding caller's sequence owns it.
    void detach() const;

private:
    void bindToCaller() const WT_REQUIRES(lock_);
    // Empty on the owner's sequence, else the owner's description.
    std::string ownerElsewhere() const WT_REQUIRES(lock_);

    const bool atFirstUse_ = false;
    mutable platform::Mutex lock_;
    mutable bool bound_ WT_GUARDED_BY(lock_) = false;
    mutable pid_t thread_ WT_GUARDED_BY(lock_) = 0;
    mutable std::weak_ptr<DispatchQueue> queue_ WT_GUARDED_BY(lock_);
};

// The same abort, for a call off the process's main thread.
void assertOnMainThread(const char* object, const char* method);

#define WT_ASSERT_ON_SEQUENCE(affinity, object) (affinity).assertOnSequence((object), __func__)
#define WT_ASSERT_READ_ON_SEQUENCE(affinity, object) (affinity).assertReadOnSequence((object), __func__)
#define WT_ASSERT_ON_MAIN_THREAD(object) ::platform::assertOnMainThread((object), __func__)

#else

class WT_CAPABILITY("sequence") SequenceAffinity {
public:
    struct AtFirstUse {};
    SequenceAffinity() = default;
    explicit SequenceAffinity(AtFirstUse) {}
    // Checks nothing here; the lock analysis still sees the sequence held.
    void assertOnSequence(const char*, const char*) const WT_ASSERT_CAPABILITY(this) {}
    void assertReadOnSequence(const char*, const char*) const WT_ASSERT_CAPABILITY(this) {}
    void detach() const {}
};

#define WT_ASSERT_ON_SEQUENCE(affinity, object) (affinity).assertOnSequence((object), __func__)
#define WT_ASSERT_READ_ON_SEQUENCE(affinity, object) (affinity).assertReadOnSequence((object), __func__)
#define WT_ASSERT_ON_MAIN_THREAD(object) ((void)0)

#endif

} // namespace platform

#define WT_SEQUENCE_AFFINITY(name) [[no_unique_address]] ::platform::SequenceAffinity name
#define WT_SEQUENCE_AFFINITY_AT_FIRST_USE(name)                                                              \
    [[no_unique_address]] ::platform::SequenceAffinity name { ::platform::SequenceAffinity::AtFirstUse{} }
#define WT_DETACH_SEQUENCE(affinity) (affinity).detach()
