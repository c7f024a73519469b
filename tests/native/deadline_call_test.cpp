// A call waited on with a deadline: its result or its failure when it
// returns in time, nothing when it hangs, and a hung call that finishes later
// touches nothing of the caller's.
#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/deadline_call.h"

namespace kolvari {
namespace {

using namespace std::chrono_literals;

// A gate a hung call waits at until the test opens it, and a record of
// whether the call has ended since.
struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    bool open = false, ended = false;

    void wait_open() {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return open; });
    }
    void let_through() {
        const std::lock_guard<std::mutex> lock(mutex);
        open = true;
        changed.notify_all();
    }
    void end() {
        const std::lock_guard<std::mutex> lock(mutex);
        ended = true;
        changed.notify_all();
    }
    void wait_ended() {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return ended; });
    }
};

TEST(DeadlineCall, GivesTheResultOrTheFailureOfACallThatReturns) {
    const auto caller = std::this_thread::get_id();
    DeadlineCall<std::vector<std::string>> call(
        [caller] {
            if (std::this_thread::get_id() == caller) throw std::logic_error("ran on the caller's thread");
            return std::vector<std::string>{"KB5048685", "KB5046617"};
        },
        10s);
    EXPECT_EQ(call.wait(), (std::vector<std::string>{"KB5048685", "KB5046617"}));

    try {
        DeadlineCall<int>([]() -> int { throw std::runtime_error("Class not registered (0x80040154)"); }, 10s).wait();
        ADD_FAILURE() << "no failure";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Class not registered (0x80040154)");
    }
}

TEST(DeadlineCall, AHungCallIsLeftBehindAndEndsOnItsOwnWithWhatItHolds) {
    auto gate = std::make_shared<Gate>();
    // The result the hung call makes at last is its own to destroy: under the
    // address sanitizer a result or a `work` destroyed twice, or touched after
    // the caller's frame is gone, fails the test.
    auto held = std::make_shared<std::string>("the agent's session");
    std::optional<std::vector<std::string>> got;
    {
        const std::function<std::vector<std::string>()> work = [gate, held] {
            gate->wait_open();
            std::vector<std::string> late{*held, std::string(1000, 'x')};
            gate->end();
            return late;
        };
        DeadlineCall<std::vector<std::string>> call(work, 20ms);
        got = call.wait();
    }
    EXPECT_EQ(got, std::nullopt);
    EXPECT_EQ(held.use_count(), 2) << "the hung call keeps its own copy of what it uses";
    gate->let_through();
    gate->wait_ended();
    // The thread lets go of its copy as it ends: only the test's is left.
    while (held.use_count() != 1) std::this_thread::yield();
    EXPECT_EQ(*held, "the agent's session");
}

TEST(DeadlineCall, ACallNeverWaitedForIsWaitedForAsItGoes) {
    auto gate = std::make_shared<Gate>();
    {
        DeadlineCall<int> returns([gate] {
            gate->wait_open();
            return 1;
        }, 10s);
        gate->let_through();
    }  // joined here: the call had returned by its deadline
    EXPECT_EQ(gate.use_count(), 1) << "the thread was joined, and its copy of the work destroyed";
    auto hung = std::make_shared<Gate>();
    { DeadlineCall<int> never([hung] { hung->wait_open(); return 2; }, 10ms); }
    EXPECT_EQ(hung.use_count(), 2) << "left to run with its own copy";
    hung->let_through();
    while (hung.use_count() != 1) std::this_thread::yield();
}

}  // namespace
}  // namespace kolvari
