// Work spread over threads: every item once, results in order, a bounded
// number waiting, and the first failure reported once everything stopped.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/parallel.h"
#include "fake_platform.h"

namespace kolvari {
namespace {

struct NoState {};

// A thread's state that keeps the books on itself: which thread made it, how
// many items it was handed, and whether it is still alive.
struct Ledger {
    std::mutex mutex;
    std::size_t alive = 0, made = 0, items = 0;
    std::vector<std::string> faults;
    void fault(std::string what) {
        const std::lock_guard<std::mutex> lock(mutex);
        faults.push_back(std::move(what));
    }
};
Ledger* ledger = nullptr;  // of the running test

struct KeptState {
    KeptState() : made_on(std::this_thread::get_id()) {
        const std::lock_guard<std::mutex> lock(ledger->mutex);
        ++ledger->alive;
        ++ledger->made;
    }
    ~KeptState() {
        if (std::this_thread::get_id() != made_on) ledger->fault("destroyed on another thread than made it");
        const std::lock_guard<std::mutex> lock(ledger->mutex);
        --ledger->alive;
        ledger->items += items;
    }
    KeptState(const KeptState&) = delete;
    KeptState& operator=(const KeptState&) = delete;

    void use() {
        if (std::this_thread::get_id() != made_on) ledger->fault("used on another thread than made it");
        ++items;
    }
    const std::thread::id made_on;
    std::size_t items = 0;
};

TEST(ParallelFor, DoesEveryItemOnceAndReportsTheFirstFailure) {
    for (const unsigned threads : {1u, 2u, 7u}) {
        std::vector<std::atomic<int>> done(1000);
        parallel_for<NoState>(done.size(), threads, [&](NoState&, std::size_t i) { ++done[i]; });
        for (std::size_t i = 0; i < done.size(); ++i) ASSERT_EQ(done[i].load(), 1) << i << " with " << threads;

        try {
            parallel_for<NoState>(1000, threads, [&](NoState&, std::size_t i) {
                if (i == 10) throw std::runtime_error("item 10 failed");
            });
            ADD_FAILURE() << "no failure reported with " << threads;
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "item 10 failed");
        }
    }
}

// Each thread is handed one state of its own for all its items, made and
// destroyed by the thread itself before the call returns, failing or not.
TEST(ParallelFor, EachThreadKeepsAStateOfItsOwnUntilItsShareIsDone) {
    for (const unsigned threads : {1u, 2u, 7u}) {
        for (const bool fails : {false, true}) {
            Ledger books;
            ledger = &books;
            std::atomic<std::size_t> done{0};
            try {
                parallel_for<KeptState>(1000, threads, [&](KeptState& state, std::size_t i) {
                    state.use();
                    ++done;
                    if (fails && i == 500) throw std::runtime_error("item 500 failed");
                });
                EXPECT_FALSE(fails);
            } catch (const std::runtime_error&) {
                EXPECT_TRUE(fails);
            }
            ledger = nullptr;
            EXPECT_EQ(books.faults, std::vector<std::string>{}) << threads;
            EXPECT_EQ(books.alive, 0u) << "a thread's state outlived the call with " << threads;
            EXPECT_GE(books.made, 1u);
            EXPECT_LE(books.made, threads);
            EXPECT_EQ(books.items, done.load()) << "every item was handed its thread's state";
            if (!fails) EXPECT_EQ(done.load(), 1000u);
        }
    }
}

TEST(ProduceInOrder, TheProducerKeepsAStateOfItsOwnUntilItsWorkIsDone) {
    for (const unsigned threads : {1u, 2u}) {
        Ledger books;
        ledger = &books;
        std::vector<std::thread::id> made_on;
        produce_in_order<std::thread::id, KeptState>(
            50, 3, threads,
            [](KeptState& state, std::size_t) {
                state.use();
                return state.made_on;
            },
            [&](std::thread::id& id) { made_on.push_back(id); });
        ledger = nullptr;
        EXPECT_EQ(books.faults, std::vector<std::string>{}) << threads;
        EXPECT_EQ(books.alive, 0u) << "the producer's state outlived the call with " << threads;
        EXPECT_EQ(books.made, 1u);
        EXPECT_EQ(books.items, 50u);
        ASSERT_EQ(made_on.size(), 50u);
        EXPECT_EQ(made_on.front(), made_on.back()) << "one state for every item";
        EXPECT_EQ(made_on.front() == std::this_thread::get_id(), threads < 2);
    }
}

// The consumer is held at the first item until the producer has gone as far
// ahead as it may: it then waits, so what is held never grows past the bound.
TEST(ProduceInOrder, ConsumesInOrderWithABoundedNumberWaiting) {
    constexpr std::size_t kAhead = 3, kCount = 200;
    std::mutex mutex;
    std::condition_variable produced_more;
    std::size_t produced = 0, consumed = 0, most_held = 0;
    std::vector<std::size_t> order;
    produce_in_order<std::size_t, NoState>(
        kCount, kAhead, 2,
        [&](NoState&, std::size_t i) {
            const std::lock_guard<std::mutex> lock(mutex);
            ++produced;
            most_held = std::max(most_held, produced - consumed);
            produced_more.notify_all();
            return i;
        },
        [&](std::size_t& i) {
            std::unique_lock<std::mutex> lock(mutex);
            if (i == 0) produced_more.wait(lock, [&] { return produced >= kAhead + 2; });
            order.push_back(i);
            ++consumed;
        });
    ASSERT_EQ(order.size(), kCount);
    for (std::size_t i = 0; i < kCount; ++i) ASSERT_EQ(order[i], i);
    // The one being consumed, those waiting, and the one the producer holds.
    EXPECT_EQ(most_held, kAhead + 2);
}

TEST(ProduceInOrder, AFailureOnEitherSideEndsTheRunWithIt) {
    for (const unsigned threads : {1u, 2u}) {
        // The producer fails at item 5: the items before it are consumed first.
        std::vector<int> consumed;
        EXPECT_THROW((produce_in_order<int, NoState>(
                         20, 2, threads,
                         [](NoState&, std::size_t i) {
                             if (i == 5) throw std::runtime_error("cannot read item 5");
                             return static_cast<int>(i);
                         },
                         [&](int& i) { consumed.push_back(i); })),
                     std::runtime_error);
        EXPECT_EQ(consumed, (std::vector<int>{0, 1, 2, 3, 4})) << threads;

        // The consumer fails: the producer, blocked or not, stops and is waited for.
        std::atomic<std::size_t> made{0};
        EXPECT_THROW((produce_in_order<int, NoState>(
                         1000, 2, threads,
                         [&](NoState&, std::size_t i) {
                             ++made;
                             return static_cast<int>(i);
                         },
                         [](int& i) {
                             if (i == 3) throw std::logic_error("cannot write item 3");
                         })),
                     std::logic_error);
        EXPECT_LE(made.load(), 3u + 2 + 2) << threads;
    }
}

TEST(ProduceInOrder, OnOneThreadEachItemIsConsumedBeforeTheNextIsMade) {
    const std::thread::id caller = std::this_thread::get_id();
    std::vector<std::string> steps;
    produce_in_order<int, NoState>(
        3, 4, 1,
        [&](NoState&, std::size_t i) {
            EXPECT_EQ(std::this_thread::get_id(), caller);
            steps.push_back("make " + std::to_string(i));
            return static_cast<int>(i);
        },
        [&](int& i) { steps.push_back("use " + std::to_string(i)); });
    EXPECT_EQ(steps, (std::vector<std::string>{"make 0", "use 0", "make 1", "use 1", "make 2", "use 2"}));
}

// The processors a mask allows are those the machine has: one bit, one
// thread; bits for processors the machine lacks count for nothing; and some
// thread always runs.
TEST(ThreadCount, ComesFromTheProcessorsTheAffinityMaskAllows) {
    struct Case {
        std::uint64_t process, system;
        unsigned processors;
    } const cases[] = {
        {0x1, 0xF, 1},                 // held to one core
        {0x4, 0xF, 1},                 // to one that is not the first
        {0xA, 0xF, 2},                 // two cores apart
        {0xF, 0xF, 4},                 // the whole machine
        {~std::uint64_t{0}, 0xF, 4},   // a mask wider than the machine
        {0xF0, 0xF, 1},                // none the machine has
        {0, 0, 1},                     // nothing at all
        {~std::uint64_t{0}, ~std::uint64_t{0}, 64},
    };
    for (const Case& c : cases)
        EXPECT_EQ(processors_allowed(c.process, c.system), c.processors) << std::hex << c.process << " " << c.system;

    twin::FakePlatform machine;
    twin::ScopedPlatform use(machine);
    for (const unsigned processors : {1u, 3u}) {
        machine.processors = processors;
        EXPECT_EQ(thread_count(0), processors) << "one thread per usable processor";
        EXPECT_EQ(thread_count(5), 5u) << "a count asked for is taken as asked";
    }
}

// The worker does the items in the order handed, on a thread of its own;
// handing never waits for it, however long an item takes; its failure is
// rethrown by finish(), and the items after it are not worked.
TEST(InOrderWorker, WorksInOrderOnItsOwnThreadAndHandingNeverWaits) {
    std::mutex mutex;
    std::condition_variable changed;
    bool released = false;
    std::vector<int> done;
    std::set<std::thread::id> on;
    {
        InOrderWorker<int, NoState> worker(2, [&](NoState&, int& i) {
            std::unique_lock<std::mutex> lock(mutex);
            changed.wait(lock, [&] { return released; });
            done.push_back(i);
            on.insert(std::this_thread::get_id());
        });
        for (int i = 0; i < 50; ++i) worker.push(int{i});  // returns with the first item still held
        EXPECT_GE(worker.waiting(), 49u);
        {
            const std::lock_guard<std::mutex> lock(mutex);
            released = true;
            changed.notify_all();
        }
        worker.finish();
        EXPECT_EQ(worker.waiting(), 0u);
    }
    std::vector<int> order(50);
    for (int i = 0; i < 50; ++i) order[i] = i;
    EXPECT_EQ(done, order);
    EXPECT_EQ(on.size(), 1u);
    EXPECT_EQ(on.count(std::this_thread::get_id()), 0u);

    for (const unsigned threads : {1u, 2u}) {
        std::vector<int> worked;
        InOrderWorker<int, NoState> failing(threads, [&](NoState&, int& i) {
            if (i == 3) throw std::runtime_error("item 3");
            worked.push_back(i);
        });
        auto hand_all = [&] {
            for (int i = 0; i < 6; ++i) failing.push(int{i});
            failing.finish();
        };
        EXPECT_THROW(hand_all(), std::runtime_error) << threads;
        EXPECT_EQ(worked, (std::vector<int>{0, 1, 2})) << threads;
    }

    // Destroyed without finish(): it stops after the item at hand.
    std::atomic<int> count{0};
    {
        InOrderWorker<int, NoState> abandoned(2, [&](NoState&, int&) { ++count; });
        for (int i = 0; i < 1000; ++i) abandoned.push(int{i});
    }
    EXPECT_LE(count.load(), 1000);
}

// A pusher that waits for fewer than n waiting items never has more than n
// handed: while the worker holds an item, it waits behind that item and one
// more. A failed worker lets it go on; without a thread of its own the work
// is done at push, so it never waits.
TEST(InOrderWorker, APusherThatWaitsHoldsNoMoreThanItsBound) {
    std::mutex mutex;
    std::condition_variable changed;
    int pushed = 0;
    std::vector<int> handed_ahead;  // at each item's start, how many were handed from it on
    {
        InOrderWorker<int, NoState> worker(2, [&](NoState&, int& i) {
            std::unique_lock<std::mutex> lock(mutex);
            // Held until the pusher has handed all it may: were it not bound, it would hand them all.
            changed.wait(lock, [&] { return pushed >= std::min(i + 2, 20); });
            handed_ahead.push_back(pushed - i);
        });
        for (int i = 0; i < 20; ++i) {
            worker.wait_fewer_than(2);
            worker.push(int{i});
            const std::lock_guard<std::mutex> lock(mutex);
            ++pushed;
            changed.notify_all();
        }
        worker.finish();
    }
    ASSERT_EQ(handed_ahead.size(), 20u);
    for (const int ahead : handed_ahead) EXPECT_LE(ahead, 2);

    for (const unsigned threads : {1u, 2u}) {
        InOrderWorker<int, NoState> failing(threads, [&](NoState&, int&) { throw std::runtime_error("always"); });
        auto hand = [&] {
            failing.push(0);
            failing.wait_fewer_than(1);  // returns: the work failed
            failing.finish();
        };
        EXPECT_THROW(hand(), std::runtime_error) << threads;
    }
}

}  // namespace
}  // namespace kolvari
