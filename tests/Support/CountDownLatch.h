#pragma once

// A one-shot latch on a mutex and a condition variable, for tests that force
// an interleaving of threads. std::latch of the MinGW-w64 runtime (GCC 12) can
// lose a wake-up when several threads wait (its waits share a pool of
// condition variables), and the Windows suite would hang.

#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace kyr::test {

class CountDownLatch {
public:
    explicit CountDownLatch(std::ptrdiff_t count) : count_(count) {}
    CountDownLatch(const CountDownLatch&) = delete;
    CountDownLatch& operator=(const CountDownLatch&) = delete;

    void count_down() {
        const std::lock_guard lock(mutex_);
        if (count_ > 0 && --count_ == 0) {
            opened_.notify_all();
        }
    }
    bool try_wait() {
        const std::lock_guard lock(mutex_);
        return count_ == 0;
    }
    void wait() {
        std::unique_lock lock(mutex_);
        opened_.wait(lock, [this] { return count_ == 0; });
    }
    void arrive_and_wait() {
        std::unique_lock lock(mutex_);
        if (count_ > 0 && --count_ == 0) {
            opened_.notify_all();
        }
        opened_.wait(lock, [this] { return count_ == 0; });
    }

private:
    std::mutex mutex_;
    std::condition_variable opened_;
    std::ptrdiff_t count_;
};

}  // namespace kyr::test
