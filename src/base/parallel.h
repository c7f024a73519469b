// Work spread over the processor's cores with the outcome of a one-thread run:
// each item's result lands in its own place, and what is consumed in order is
// consumed in order. The first exception stops the work and is rethrown on the
// calling thread once every thread has stopped.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

namespace kolvari {

// How many threads to use: `wanted`, or with 0 one per processor this process
// may run on (files().usable_processors()); at least 1. A count asked for is
// taken as asked: the tests ask for more threads than they may be given, to
// show that the outcome does not depend on them.
unsigned thread_count(unsigned wanted);

// The processors of an affinity mask that the machine has (bits set in both
// masks, one bit a processor, as Windows gives them), at least 1: a mask
// that names processors the machine lacks gets no thread for them.
unsigned processors_allowed(std::uint64_t process_mask, std::uint64_t system_mask);

// The items of a parallel_for(), handed out to its threads one at a time.
class ParallelItems {
public:
    explicit ParallelItems(std::size_t count) : count_(count) {}
    // Sets `i` to the next item no thread has taken; false once none is left
    // or the work has stopped.
    bool take(std::size_t& i) {
        if (stop_.load()) return false;
        i = next_.fetch_add(1);
        return i < count_;
    }
    void stop() { stop_ = true; }

private:
    const std::size_t count_;
    std::atomic<std::size_t> next_{0};
    std::atomic<bool> stop_{false};
};

// Runs each_thread(items) on up to `threads` threads (no more than there are
// items), the calling one among them, and returns once all have returned. A
// throw stops the others taking items; the first is rethrown.
void on_threads(std::size_t count, unsigned threads, const std::function<void(ParallelItems&)>& each_thread);

// Calls work(state, i) once for every i below `count`, on up to `threads`
// threads, the calling one among them. Items are taken in order but may
// finish in any order: `work` writes only what belongs to its item. Each
// thread makes a State of its own, which it hands to every item it does (a
// parser whose buffers are reused, say) and destroys before it is done: no
// per-thread object outlives the thread's own function, so none is left for
// the thread's exit to destroy, which the Windows build cannot be trusted with.
template <class State>
void parallel_for(std::size_t count, unsigned threads, const std::function<void(State&, std::size_t)>& work) {
    on_threads(count, threads, [&](ParallelItems& items) {
        State state{};
        for (std::size_t i = 0; items.take(i);) work(state, i);
    });
}

// Calls produce(state, i) for every i below `count` on a thread of its own
// and consume() with each result, in order, on the calling thread. At most
// `ahead` results wait between the two, so what is held stays bounded
// however far the consumer is behind. With `threads` below 2 both run on the
// calling thread, one item at a time. The producing thread's State is made
// and destroyed by the function it runs, as parallel_for() makes its threads'.
template <class T, class State>
void produce_in_order(std::size_t count, std::size_t ahead, unsigned threads,
                      const std::function<T(State&, std::size_t)>& produce, const std::function<void(T&)>& consume) {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<T> ready;
    // What the consumer is done with goes back to the producer's thread to be
    // destroyed: memory is freed by the thread that took it, as the
    // allocator serves best, and not on the consumer's time.
    std::deque<T> spent;
    std::exception_ptr failed;
    bool stop = false, done = false;

    std::thread producer;
    auto run_alone = [&] {
        State state{};
        for (std::size_t i = 0; i < count; ++i) {
            T item = produce(state, i);
            consume(item);
        }
    };
    if (threads < 2 || count < 2) return run_alone();
    try {
        producer = std::thread([&] {
            try {
                State state{};
                for (std::size_t i = 0; i < count; ++i) {
                    T item = produce(state, i);
                    std::deque<T> done_with;  // destroyed after the lock is let go
                    std::unique_lock<std::mutex> lock(mutex);
                    changed.wait(lock, [&] { return stop || ready.size() < ahead; });
                    if (stop) break;
                    ready.push_back(std::move(item));
                    done_with.swap(spent);
                    changed.notify_all();
                    lock.unlock();
                }
            } catch (...) {
                const std::lock_guard<std::mutex> lock(mutex);
                failed = std::current_exception();
            }
            const std::lock_guard<std::mutex> lock(mutex);
            done = true;
            changed.notify_all();
        });
    } catch (const std::system_error&) {
        return run_alone();  // no second thread to be had: the work is still done
    }
    // Whatever way the consumer leaves, the producer is told to stop and is waited for.
    struct Stopper {
        std::thread& thread;
        std::mutex& mutex;
        std::condition_variable& changed;
        bool& stop;
        ~Stopper() {
            {
                const std::lock_guard<std::mutex> lock(mutex);
                stop = true;
                changed.notify_all();
            }
            thread.join();
        }
    } stopper{producer, mutex, changed, stop};

    for (std::size_t i = 0; i < count; ++i) {
        std::optional<T> item;
        {
            std::unique_lock<std::mutex> lock(mutex);
            changed.wait(lock, [&] { return !ready.empty() || done; });
            if (ready.empty()) break;  // the producer failed: what it made before is consumed
            item.emplace(std::move(ready.front()));
            ready.pop_front();
            changed.notify_all();
        }
        consume(*item);
        const std::lock_guard<std::mutex> lock(mutex);
        spent.push_back(std::move(*item));
    }
    std::exception_ptr error;
    {
        const std::lock_guard<std::mutex> lock(mutex);
        error = failed;
    }
    if (error) std::rethrow_exception(error);
}

// Calls work(state, item) for each item handed to push(), in the order
// handed, on a thread of its own; with `threads` below 2, or without a
// second thread to be had, at once on the pushing thread. push() never waits
// for the work: what is handed waits in a queue, and the pusher bounds it as
// it sees fit by waiting(). finish() returns once every item is done, and
// rethrows the work's first failure (the items after it are not worked).
// Destroyed without finish(), it stops after the item at hand. The thread's
// State is made and destroyed by the function it runs.
template <class T, class State>
class InOrderWorker {
public:
    InOrderWorker(unsigned threads, std::function<void(State&, T&)> work) : work_(std::move(work)) {
        if (threads < 2) return;
        try {
            thread_ = std::thread([this] { run(); });
        } catch (const std::system_error&) {
            // Worked on the pushing thread instead.
        }
    }
    ~InOrderWorker() {
        if (!thread_.joinable()) return;
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
            changed_.notify_all();
        }
        thread_.join();
    }
    InOrderWorker(const InOrderWorker&) = delete;
    InOrderWorker& operator=(const InOrderWorker&) = delete;

    void push(T item) {
        if (!thread_.joinable()) return work_(alone_, item);
        const std::lock_guard<std::mutex> lock(mutex_);
        if (failed_) return;  // nothing more is worked: finish() tells why
        queue_.push_back(std::move(item));
        changed_.notify_all();
    }

    // How many items are handed and not yet done.
    std::size_t waiting() {
        const std::lock_guard<std::mutex> lock(mutex_);
        return queue_.size();
    }

    // Returns once fewer than `n` items wait (at once without a thread of its
    // own, or once the work has failed), for a pusher that would rather wait
    // than hold more.
    void wait_fewer_than(std::size_t n) {
        if (!thread_.joinable()) return;
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return queue_.size() < n || failed_; });
    }

    void finish() {
        if (!thread_.joinable()) return;
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            done_ = true;
            changed_.notify_all();
        }
        thread_.join();
        if (failed_) std::rethrow_exception(failed_);
    }

private:
    void run() {
        try {
            State state{};
            for (;;) {
                std::optional<T> item;
                {
                    std::unique_lock<std::mutex> lock(mutex_);
                    changed_.wait(lock, [&] { return stop_ || done_ || !queue_.empty(); });
                    if (stop_ || queue_.empty()) return;
                    item.emplace(std::move(queue_.front()));
                }
                work_(state, *item);
                const std::lock_guard<std::mutex> lock(mutex_);
                queue_.pop_front();  // counted as waiting until done
                changed_.notify_all();
            }
        } catch (...) {
            const std::lock_guard<std::mutex> lock(mutex_);
            failed_ = std::current_exception();
            queue_.clear();
            changed_.notify_all();
        }
    }

    std::function<void(State&, T&)> work_;
    State alone_{};  // the work's state when it runs on the pushing thread
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<T> queue_;
    std::exception_ptr failed_;
    bool stop_ = false, done_ = false;
    std::thread thread_;
};

}  // namespace kolvari
