/*
 * Counts the threads to start, bounds the memory that work in flight holds, and runs a fixed pool
 * of threads. A reservation blocks in reserve until enough is given back through give_back, which
 * wakes every waiter. The pool's threads share one State through a raw pointer, which stays valid
 * because the destructor sets closing, wakes them all and joins each thread before State is freed.
 */
#include "engine/ordered_work.h"

#include <sched.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace zantrel::pdf {

unsigned worker_count(unsigned limit) {
    unsigned available = 0;
    cpu_set_t set;
    // Counts the processors this process may run on; if that call fails or finds none,
    // hardware_concurrency is used, and a 0 from it is raised to 1 by the clamp.
    if (sched_getaffinity(0, sizeof set, &set) == 0) available = static_cast<unsigned>(CPU_COUNT(&set));
    if (available == 0) available = std::thread::hardware_concurrency();
    return std::clamp(available, 1u, std::max(limit, 1u));
}

MemoryBudget::Reservation MemoryBudget::reserve(std::uint64_t bytes) {
    std::unique_lock lock(mutex_);
    // held_ == 0 lets a request larger than the budget through once nothing is held; held_ <=
    // capacity_ keeps capacity_ - held_ from wrapping while such a request is held. With capacity
    // 48, held 30 and a request of 24, it waits until held drops to 24.
    returned_.wait(lock, [&] { return held_ == 0 || (held_ <= capacity_ && bytes <= capacity_ - held_); });
    held_ += bytes;
    return Reservation(this, bytes);
}

void MemoryBudget::give_back(std::uint64_t bytes) {
    {
        std::lock_guard lock(mutex_);
        held_ -= bytes;
    }
    returned_.notify_all();
}

struct WorkerPool::State {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void()>> tasks;
    bool closing = false;
    std::vector<std::thread> threads;

    void serve() {
        for (;;) {
            std::function<void()> task;
            {
                std::unique_lock lock(mutex);
                wake.wait(lock, [&] { return closing || !tasks.empty(); });
                // Closing is checked before the queue, so tasks still queued are dropped rather
                // than run.
                if (closing) return;
                task = std::move(tasks.front());
                tasks.pop_front();
            }
            // Runs outside the lock so the other threads can take tasks meanwhile.
            task();
        }
    }
};

WorkerPool::WorkerPool(unsigned threads) : state_(std::make_unique<State>()) {
    for (unsigned i = 0; i < std::max(threads, 1u); ++i)
        state_->threads.emplace_back([s = state_.get()] { s->serve(); });
}

WorkerPool::~WorkerPool() {
    {
        std::lock_guard lock(state_->mutex);
        state_->closing = true;
    }
    state_->wake.notify_all();
    for (std::thread& thread : state_->threads) thread.join();
}

void WorkerPool::post(std::function<void()> task) {
    {
        std::lock_guard lock(state_->mutex);
        state_->tasks.push_back(std::move(task));
    }
    state_->wake.notify_one();
}

}  // namespace zantrel::pdf
