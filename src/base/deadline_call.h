// A call that may never return (a COM server that hangs inside a request),
// made on a thread of its own and waited for only until a deadline, so that
// the caller goes on without it, and meanwhile does other work.
#pragma once

#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

namespace kolvari {

// Starts work() on a new thread; wait() gives what it returned, or rethrows
// what it threw, once it has, or nullopt when it has not by its deadline
// (counted from the start). The thread is then left to finish (or hang) on
// its own: it holds its own copy of `work` and the place for its result, and
// nothing of the caller's, so `work` must capture by value whatever it uses.
// The thread destroys the result and `work` itself when it ends, and uses no
// per-thread object whose destructor its exit would run. Where no thread can
// be had, work() runs at the start on the calling thread, without a deadline.
template <class T>
class DeadlineCall {
public:
    DeadlineCall(const std::function<T()>& work, std::chrono::milliseconds deadline)
        : outcome_(std::make_shared<Outcome>()), deadline_(std::chrono::steady_clock::now() + deadline) {
        try {
            worker_ = std::thread([outcome = outcome_, work] {
                std::optional<T> result;
                std::exception_ptr error;
                try {
                    result.emplace(work());
                } catch (...) {
                    error = std::current_exception();
                }
                const std::lock_guard<std::mutex> lock(outcome->mutex);
                outcome->result = std::move(result);
                outcome->error = error;
                outcome->done = true;
                outcome->ended.notify_all();
            });
        } catch (const std::system_error&) {
            try {
                outcome_->result.emplace(work());
            } catch (...) {
                outcome_->error = std::current_exception();
            }
            outcome_->done = true;
        }
    }
    DeadlineCall(const DeadlineCall&) = delete;
    DeadlineCall& operator=(const DeadlineCall&) = delete;
    // A call not waited for is waited for as wait() waits, its outcome dropped.
    ~DeadlineCall() { let_go(); }

    // Once only.
    std::optional<T> wait() {
        if (!let_go()) return std::nullopt;
        if (outcome_->error) std::rethrow_exception(outcome_->error);
        return std::move(outcome_->result);
    }

private:
    struct Outcome {
        std::mutex mutex;
        std::condition_variable ended;
        bool done = false;
        std::optional<T> result;
        std::exception_ptr error;
    };

    // Waits for the thread until the deadline; joins it when it ended, else
    // leaves it to run. Whether it ended.
    bool let_go() {
        if (!worker_.joinable()) return outcome_->done;
        std::unique_lock<std::mutex> lock(outcome_->mutex);
        const bool ended = outcome_->ended.wait_until(lock, deadline_, [&] { return outcome_->done; });
        lock.unlock();
        if (ended) worker_.join();
        else worker_.detach();
        return ended;
    }

    std::shared_ptr<Outcome> outcome_;
    std::chrono::steady_clock::time_point deadline_;
    std::thread worker_;
};

}  // namespace kolvari
