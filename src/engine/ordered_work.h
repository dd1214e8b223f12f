// Independent pieces of work done on several threads, handed back in order.
// The calling thread prepares each item and takes each result itself, so
// whatever it alone may touch (a document's object model, progress calls)
// stays on it; only the `work` step runs elsewhere.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <utility>

namespace zantrel::pdf {

// Threads worth starting for CPU-bound work on this machine: the processors
// this process may run on, at least 1 and at most `limit`.
unsigned worker_count(unsigned limit);

// A fixed set of threads running tasks in the order they were queued. Tasks
// still queued when it goes are dropped; running ones are waited for.
class WorkerPool {
public:
    explicit WorkerPool(unsigned threads);
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    void post(std::function<void()> task);

private:
    struct State;
    std::unique_ptr<State> state_;
};

// Memory that the work in flight may hold together. A reservation waits until
// the reservations still held leave room for it; one larger than the whole budget
// waits until none is held, so that its work runs alone. Reservations are made
// on one thread (the calling thread of run_in_order, as it prepares each item)
// and given back on any, so they are granted in the order asked.
class MemoryBudget {
public:
    explicit MemoryBudget(std::uint64_t bytes) : capacity_(bytes) {}
    MemoryBudget(const MemoryBudget&) = delete;
    MemoryBudget& operator=(const MemoryBudget&) = delete;

    // Held until it is destroyed; an empty one holds nothing.
    class Reservation {
    public:
        Reservation() = default;
        Reservation(Reservation&& other) noexcept
            : budget_(std::exchange(other.budget_, nullptr)), bytes_(other.bytes_) {}
        Reservation& operator=(Reservation&& other) noexcept {
            if (this != &other) {
                release();
                budget_ = std::exchange(other.budget_, nullptr);
                bytes_ = other.bytes_;
            }
            return *this;
        }
        ~Reservation() { release(); }

        // Gives back what it holds beyond `bytes`, as soon as the work needs no
        // more, so that the items waiting may start; it never takes more. On the
        // thread that holds it, whichever that is.
        void keep(std::uint64_t bytes) {
            if (!budget_ || bytes >= bytes_) return;
            budget_->give_back(bytes_ - bytes);
            bytes_ = bytes;
        }

    private:
        friend class MemoryBudget;
        Reservation(MemoryBudget* budget, std::uint64_t bytes) : budget_(budget), bytes_(bytes) {}
        void release() {
            if (budget_) budget_->give_back(bytes_);
            budget_ = nullptr;
        }
        MemoryBudget* budget_ = nullptr;
        std::uint64_t bytes_ = 0;
    };

    Reservation reserve(std::uint64_t bytes);

private:
    void give_back(std::uint64_t bytes);

    const std::uint64_t capacity_;
    std::uint64_t held_ = 0;
    std::mutex mutex_;
    std::condition_variable returned_;
};

// For items 0 … count − 1: `prepare(i)` on the calling thread, in order;
// `work(job)` on up to `workers` threads; `take(i, result)` on the calling
// thread, in order. `stop()` is asked on the calling thread before each item
// is taken (once its work is done); when it answers yes, or `take` answers no,
// nothing more is taken and the items still queued are dropped. No more than `workers` + 1 items are
// prepared ahead of the one being taken, which bounds the memory that waiting
// items hold. No more workers start than there are items; with one worker (or
// one item, or none) everything runs on the calling thread, one item after the
// other.
template <class Job, class Output>
void run_in_order(std::size_t count, unsigned workers, const std::function<Job(std::size_t)>& prepare,
                  const std::function<Output(Job)>& work, const std::function<bool()>& stop,
                  const std::function<bool(std::size_t, Output)>& take) {
    workers = static_cast<unsigned>(std::min<std::size_t>(workers, count));
    if (workers <= 1) {
        for (std::size_t i = 0; i < count; ++i) {
            if (stop()) return;
            Output output = work(prepare(i));
            if (stop() || !take(i, std::move(output))) return;
        }
        return;
    }
    const std::size_t ahead = std::size_t{workers} + 1;
    std::deque<std::future<Output>> pending;
    WorkerPool pool(workers);
    std::size_t prepared = 0;
    for (std::size_t i = 0; i < count; ++i) {
        while (prepared < count && prepared < i + ahead) {
            auto task = std::make_shared<std::packaged_task<Output()>>(
                [&work, job = prepare(prepared)]() mutable { return work(std::move(job)); });
            pending.push_back(task->get_future());
            pool.post([task] { (*task)(); });
            ++prepared;
        }
        std::future<Output> next = std::move(pending.front());
        pending.pop_front();
        Output output = next.get();
        if (stop() || !take(i, std::move(output))) return;
    }
}

}  // namespace zantrel::pdf
