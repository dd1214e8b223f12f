#include "engine/ordered_work.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace zantrel::pdf {
namespace {

struct Trace {
    std::vector<std::size_t> prepared, taken;
    std::set<std::thread::id> work_threads;
    std::size_t most_ahead = 0;
    std::mutex mutex;
};

// Later items finish first, so results come back out of order.
void run_traced(Trace& trace, std::size_t count, unsigned workers, std::size_t stop_after) {
    const auto caller = std::this_thread::get_id();
    run_in_order<std::size_t, std::size_t>(
        count, workers,
        [&](std::size_t i) {
            EXPECT_EQ(std::this_thread::get_id(), caller);
            trace.prepared.push_back(i);
            trace.most_ahead = std::max(trace.most_ahead, i - trace.taken.size());
            return i;
        },
        [&](std::size_t i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2 * ((count - i) % 5)));
            std::lock_guard lock(trace.mutex);
            trace.work_threads.insert(std::this_thread::get_id());
            return i * 10;
        },
        [&] { return trace.taken.size() == stop_after; },
        [&](std::size_t i, std::size_t result) {
            EXPECT_EQ(std::this_thread::get_id(), caller);
            EXPECT_EQ(result, i * 10);
            trace.taken.push_back(i);
            return true;
        });
}

std::vector<std::size_t> up_to(std::size_t n) {
    std::vector<std::size_t> items(n);
    for (std::size_t i = 0; i < n; ++i) items[i] = i;
    return items;
}

TEST(OrderedWork, ResultsAreTakenInOrderWhateverTheWorkerCount) {
    for (unsigned workers : {1u, 2u, 4u}) {
        SCOPED_TRACE(workers);
        Trace trace;
        run_traced(trace, 40, workers, 1000);
        EXPECT_EQ(trace.prepared, up_to(40));
        EXPECT_EQ(trace.taken, up_to(40));
        EXPECT_LE(trace.most_ahead, std::size_t{workers} + 1);
        if (workers > 1) {
            EXPECT_FALSE(trace.work_threads.count(std::this_thread::get_id()));
        }
    }
}

// Workers are started only for items to work on: a single item is worked on by
// the calling thread, as with one worker.
TEST(OrderedWork, ASingleItemIsWorkedOnByTheCallingThread) {
    Trace trace;
    run_traced(trace, 1, 4, 1000);
    EXPECT_EQ(trace.taken, up_to(1));
    EXPECT_EQ(trace.work_threads, std::set<std::thread::id>{std::this_thread::get_id()});
    Trace none;
    run_traced(none, 0, 4, 1000);
    EXPECT_TRUE(none.prepared.empty() && none.work_threads.empty());
}

TEST(OrderedWork, StopEndsTakingAtOnce) {
    for (unsigned workers : {1u, 4u}) {
        SCOPED_TRACE(workers);
        Trace trace;
        run_traced(trace, 40, workers, 7);
        EXPECT_EQ(trace.taken, up_to(7));
        EXPECT_LE(trace.prepared.size(), 7 + std::size_t{workers} + 1);
    }
}

// Work whose items reserve memory as they are prepared: the items in flight
// never hold more than the budget together, and one larger than the budget is
// worked on alone.
TEST(OrderedWork, ItemsInFlightStayWithinTheirMemoryBudget) {
    struct Case {
        std::uint64_t budget;
        std::vector<std::uint64_t> sizes;
        std::uint64_t most_held;  // at most, by the items whose work runs at once
    };
    const Case cases[] = {
        {100, {40, 40, 40, 40, 40, 40}, 80},
        {100, {30, 250, 30, 30, 30, 30}, 250},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.budget);
        MemoryBudget budget(c.budget);
        struct Item {
            std::uint64_t size;
            MemoryBudget::Reservation memory;
        };
        std::mutex mutex;
        std::uint64_t held = 0, most = 0;
        run_in_order<Item, int>(
            c.sizes.size(), 4,
            [&](std::size_t i) {
                return Item{c.sizes[i], budget.reserve(c.sizes[i])};
            },
            [&](Item item) {
                {
                    std::lock_guard lock(mutex);
                    held += item.size;
                    most = std::max(most, held);
                }
                // Long enough for every item the budget lets in to start meanwhile.
                std::this_thread::sleep_for(std::chrono::milliseconds(30));
                std::lock_guard lock(mutex);
                held -= item.size;
                return 0;
            },
            [] { return false; }, [](std::size_t, int) { return true; });
        EXPECT_LE(most, c.most_held);
    }
}

// A reservation that gives back part of itself, from another thread, lets in
// the one waiting for that room; keeping more than it holds changes nothing.
TEST(OrderedWork, AReservationThatGivesBackPartOfItselfLetsTheNextIn) {
    MemoryBudget budget(100);
    MemoryBudget::Reservation first = budget.reserve(80);
    std::promise<MemoryBudget::Reservation> granted;
    std::future<MemoryBudget::Reservation> second = granted.get_future();
    std::thread waiting([&] { granted.set_value(budget.reserve(60)); });
    EXPECT_EQ(second.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    std::thread([&] {
        first.keep(500);
        first.keep(40);
    }).join();
    const bool let_in = second.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    EXPECT_TRUE(let_in) << "60 of 100 after the first kept 40 of its 80";
    if (!let_in) first = {};
    waiting.join();
}

TEST(OrderedWork, WorkerCountStaysWithinItsLimit) {
    EXPECT_GE(worker_count(8), 1u);
    EXPECT_LE(worker_count(8), 8u);
    EXPECT_EQ(worker_count(1), 1u);
    EXPECT_EQ(worker_count(0), 1u);
}

}  // namespace
}  // namespace zantrel::pdf
