#pragma once

// kyr::Mutex and kyr::LockGuard: a std::mutex and its scoped lock that Clang's
// thread-safety analysis (-Wthread-safety) knows as a capability, so that the
// lock rules written on data (KYR_GUARDED_BY) and on functions (KYR_REQUIRES,
// KYR_EXCLUDES) are checked at compile time. Other compilers see a plain
// std::mutex and attributes that expand to nothing. A caller may rely on
// exactly what std::mutex and std::lock_guard give.
//
// Macros, since an attribute that only one compiler knows cannot be spelled
// otherwise.

#include <mutex>

#if defined(__clang__)
#define KYR_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define KYR_THREAD_ANNOTATION(x)
#endif

#define KYR_CAPABILITY(x) KYR_THREAD_ANNOTATION(capability(x))
#define KYR_SCOPED_CAPABILITY KYR_THREAD_ANNOTATION(scoped_lockable)
#define KYR_GUARDED_BY(x) KYR_THREAD_ANNOTATION(guarded_by(x))
#define KYR_ACQUIRE(x) KYR_THREAD_ANNOTATION(acquire_capability(x))
#define KYR_RELEASE(x) KYR_THREAD_ANNOTATION(release_capability(x))
#define KYR_REQUIRES(x) KYR_THREAD_ANNOTATION(requires_capability(x))
#define KYR_EXCLUDES(x) KYR_THREAD_ANNOTATION(locks_excluded(x))

namespace kyr {

class KYR_CAPABILITY("mutex") Mutex {
public:
    Mutex() = default;
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;
    Mutex(Mutex&&) = delete;
    Mutex& operator=(Mutex&&) = delete;
    ~Mutex() = default;

    void lock() KYR_ACQUIRE() { mutex_.lock(); }
    void unlock() KYR_RELEASE() { mutex_.unlock(); }

private:
    std::mutex mutex_;
};

class KYR_SCOPED_CAPABILITY LockGuard {
public:
    explicit LockGuard(Mutex& mutex) KYR_ACQUIRE(mutex) : mutex_(mutex) { mutex_.lock(); }
    ~LockGuard() KYR_RELEASE() { mutex_.unlock(); }
    LockGuard(const LockGuard&) = delete;
    LockGuard& operator=(const LockGuard&) = delete;
    LockGuard(LockGuard&&) = delete;
    LockGuard& operator=(LockGuard&&) = delete;

private:
    Mutex& mutex_;
};

}  // namespace kyr
