// Independent pieces of work done on several threads, handed back in order.
// The calling thread prepares each item and takes each result itself, so
// whatever it alone may touch (a document's object model, progress calls)
// stays on it; only the `work` step runs elsewhere.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <memory>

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

// For items 0 … count − 1: `prepare(i)` on the calling thread, in order;
// `work(job)` on up to `workers` threads; `take(i, result)` on the calling
// thread, in order. `stop()` is asked on the calling thread before each item
// is taken (once its work is done); when it answers yes, or `take` answers no,
// nothing more is taken and the items still queued are dropped. No more than `workers` + 1 items are
// prepared ahead of the one being taken, which bounds the memory that waiting
// items hold. With one worker everything runs on the calling thread, one item
// after the other.
template <class Job, class Output>
void run_in_order(std::size_t count, unsigned workers, const std::function<Job(std::size_t)>& prepare,
                  const std::function<Output(Job)>& work, const std::function<bool()>& stop,
                  const std::function<bool(std::size_t, Output)>& take) {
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
