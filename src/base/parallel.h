// Work spread over the processor's cores with the outcome of a one-thread run:
// each item's result lands in its own place, and what is consumed in order is
// consumed in order. The first exception stops the work and is rethrown on the
// calling thread once every thread has stopped.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

namespace kolvari {

// How many threads to use: `wanted`, or with 0 one per processor; at least 1.
unsigned thread_count(unsigned wanted);

// Calls work(i) once for every i below `count`, on up to `threads` threads,
// the calling one among them. Items are taken in order but may finish in any
// order: `work` writes only what belongs to its item.
void parallel_for(std::size_t count, unsigned threads, const std::function<void(std::size_t)>& work);

// Calls produce(i) for every i below `count` on a thread of its own and
// consume() with each result, in order, on the calling thread. At most
// `ahead` results wait between the two, so what is held stays bounded
// however far the consumer is behind. With `threads` below 2 both run on the
// calling thread, one item at a time.
template <class T>
void produce_in_order(std::size_t count, std::size_t ahead, unsigned threads,
                      const std::function<T(std::size_t)>& produce, const std::function<void(T&)>& consume) {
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
        for (std::size_t i = 0; i < count; ++i) {
            T item = produce(i);
            consume(item);
        }
    };
    if (threads < 2 || count < 2) return run_alone();
    try {
        producer = std::thread([&] {
            try {
                for (std::size_t i = 0; i < count; ++i) {
                    T item = produce(i);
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

}  // namespace kolvari
