#pragma once
// Lock contracts the compiler checks. Built with Clang and -Wthread-safety,
// a member marked WT_GUARDED_BY(m) read or written without m held, a helper
// marked WT_REQUIRES(m) called without it, or an entry point that calls out
// of its library, marked WT_EXCLUDES(m), called with m held, fails the build.
// Other compilers see nothing: the run-time checks stay as they are.

#if defined(__clang__)
#define WT_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define WT_THREAD_ANNOTATION(x)
#endif

#define WT_CAPABILITY(name) WT_THREAD_ANNOTATION(capability(name))
#define WT_SCOPED_CAPABILITY WT_THREAD_ANNOTATION(scoped_lockable)
#define WT_GUARDED_BY(m) WT_THREAD_ANNOTATION(guarded_by(m))
#define WT_PT_GUARDED_BY(m) WT_THREAD_ANNOTATION(pt_guarded_by(m))
#define WT_REQUIRES(...) WT_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define WT_EXCLUDES(...) WT_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define WT_ACQUIRE(...) WT_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define WT_RELEASE(...) WT_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define WT_TRY_ACQUIRE(...) WT_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define WT_ASSERT_CAPABILITY(m) WT_THREAD_ANNOTATION(assert_capability(m))
#define WT_RETURN_CAPABILITY(m) WT_THREAD_ANNOTATION(lock_returned(m))
#define WT_REQUIRES_SHARED(...) WT_THREAD_ANNOTATION(requires_shared_capability(__VA_ARGS__))
#define WT_ACQUIRE_SHARED(...) WT_THREAD_ANNOTATION(acquire_shared_capability(__VA_ARGS__))
#define WT_RELEASE_SHARED(...) WT_THREAD_ANNOTATION(release_shared_capability(__VA_ARGS__))
#define WT_RELEASE_GENERIC(...) WT_THREAD_ANNOTATION(release_generic_capability(__VA_ARGS__))
#define WT_TRY_ACQUIRE_SHARED(...) WT_THREAD_ANNOTATION(try_acquire_shared_capability(__VA_ARGS__))
#define WT_ASSERT_SHARED_CAPABILITY(m) WT_THREAD_ANNOTATION(assert_shared_capability(m))
// Lock order: a mutex marked WT_ACQUIRED_AFTER(m) (or m marked
// WT_ACQUIRED_BEFORE it) is never taken while it is held and m is then
// taken. The build passes -Wthread-safety-beta, which checks the order
// within every function that takes both, also for the mutexes of two
// classes (named Class::member).
#define WT_ACQUIRED_AFTER(...) WT_THREAD_ANNOTATION(acquired_after(__VA_ARGS__))
#define WT_ACQUIRED_BEFORE(...) WT_THREAD_ANNOTATION(acquired_before(__VA_ARGS__))
// For the few functions whose locking the analysis cannot follow (a lock
// handed between functions by reference); say why beside each use.
#define WT_NO_THREAD_SAFETY_ANALYSIS WT_THREAD_ANNOTATION(no_thread_safety_analysis)

// One thread as a capability: what only that thread touches is
// WT_GUARDED_BY its role, what runs only there WT_REQUIRES it, and code that
// has made sure at run time that it runs there (or that is the thread's
// entry) says so with runsHere(). Nothing is locked: the role is a name for
// the analysis and costs nothing at run time.
namespace platform {

class WT_CAPABILITY("thread") ThreadRole {
public:
    void runsHere() const WT_ASSERT_CAPABILITY(this) {}
};

} // namespace platform
