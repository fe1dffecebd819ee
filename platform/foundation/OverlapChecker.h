#pragma once
// For objects that may be used on any thread, and read by several at once,
// but never written while anyone else is inside them (the cloud models: an
// upload's steps run on whichever pool thread finished the previous request,
// and the live model is held by a cache, a chain and its caller at once).
// Binding such an object to a thread would abort on its ordinary moves, so
// this check binds nothing: each entry point declares, for as long as it
// runs, whether it reads or writes, and a call aborts when it would overlap a
// write of another thread:
//
//   "<object>::<method> called on <caller> but <object> is in use on <other>"
//
// naming the writer inside or, for a write that meets readers, the latest
// reader to have come in. A thread already inside may call in again (a write
// reading its own values, a merge from itself); a read never writes the same
// object, so a write inside a read of its own thread aborts as well.
//
//   class Model {
//   public:
//       Value get() const { WT_READING(use_, "Model"); ... }
//       void set(Value) { WT_WRITING(use_, "Model"); ... }
//   private:
//       WT_OVERLAP_CHECKER(use_);
//   };
//
// Only the second party to an overlap sees it: the check costs two atomic
// operations per call instead of a lock, and catches any overlap a test
// drives. Debug and sanitizer builds check; release builds
// (WT_SEQUENCE_CHECKS 0) compile the member to nothing, as they do the
// other thread checks. Copies and moves make a new object, with no one
// inside it.

#ifndef WT_SEQUENCE_CHECKS
#error "WT_SEQUENCE_CHECKS comes with the project's libraries (WalkieTalkie::build_mode): link one"
#endif

#if WT_SEQUENCE_CHECKS
#include <atomic>
#include <cstdint>
#endif

namespace platform {

#if WT_SEQUENCE_CHECKS

class OverlapChecker {
public:
    OverlapChecker() = default;
    OverlapChecker(const OverlapChecker&) {}
    OverlapChecker& operator=(const OverlapChecker&) { return *this; }

    // Inside for the scope's lifetime.
    class Scope {
    public:
        Scope(const OverlapChecker& checker, const char* object, const char* method, bool writes)
            : checker_(checker) {
            checker_.enter(object, method, writes);
        }
        ~Scope() { checker_.leave(); }
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        const OverlapChecker& checker_;
    };

private:
    void enter(const char* object, const char* method, bool writes) const;
    void leave() const;

    // One word, so that who is inside and how many calls deep change
    // together: the kernel thread id of the writer, or of the latest reader,
    // in the high half; a writing bit; the number of calls inside.
    mutable std::atomic<uint64_t> state_{0};
};

#define WT_OVERLAP_SCOPE_NAME_(line) wtOverlapScope##line
#define WT_OVERLAP_SCOPE_(checker, object, writes, line)                                                     \
    const ::platform::OverlapChecker::Scope WT_OVERLAP_SCOPE_NAME_(line)((checker), (object), __func__,      \
                                                                         (writes))
#define WT_READING(checker, object) WT_OVERLAP_SCOPE_(checker, object, false, __LINE__)
#define WT_WRITING(checker, object) WT_OVERLAP_SCOPE_(checker, object, true, __LINE__)

#else

class OverlapChecker {};

#define WT_READING(checker, object) ((void)0)
#define WT_WRITING(checker, object) ((void)0)

#endif

} // namespace platform

#define WT_OVERLAP_CHECKER(name) [[no_unique_address]] ::platform::OverlapChecker name
