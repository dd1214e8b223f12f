/*
 * Runs tasks on a fixed set of worker threads, and blocking jobs on a pool that grows on demand up
 * to a bound and retires threads left idle past a timeout. One mutex guards both queues, the
 * thread lists and the stop flags; task_ready_ wakes workers and blocking_ready_ wakes blocking
 * threads. A blocking job's result returns as a continuation posted to the workers, or run inline
 * once they have stopped. Shutdown stops the blocking side first, so the continuations it posts
 * still reach live workers.
 */
#include "platform/async_runtime.h"

#include <algorithm>

namespace zantrel::platform {

// Rethrows only to read what(); a null pointer, or an exception not derived from std::exception,
// gives the bare text.
std::string describe_task_failure(std::exception_ptr error) {
    try {
        if (error) std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return std::string("task panicked: ") + e.what();
    } catch (...) {}
    return "task panicked";
}

AsyncRuntime::AsyncRuntime(AsyncRuntimeOptions options) : options_(options) {
    std::size_t count = options_.workers;
    // With workers at 0 and eight processors this makes eight workers; when the processor count is
    // unknown (0), it makes two.
    if (count == 0) count = std::max(2u, std::thread::hardware_concurrency());
    // A bound of 0 would stop enqueue_blocking from ever starting a thread, so it is raised to 1.
    options_.max_blocking_threads = std::max<std::size_t>(1, options_.max_blocking_threads);
    workers_.reserve(count);
    for (std::size_t i = 0; i < count; ++i) workers_.emplace_back([this] { worker_loop(); });
}

AsyncRuntime::~AsyncRuntime() {
    std::deque<BlockingJob> dropped;
    std::vector<std::thread> blocking;
    {
        std::lock_guard lock(mutex_);
        blocking_stopped_ = true;
        // Queued jobs are taken out under the lock but abandoned after it, because abandoning
        // posts a continuation, which takes the same mutex.
        dropped.swap(blocking_jobs_);
        blocking.swap(blocking_threads_);
    }
    blocking_ready_.notify_all();
    for (auto& job : dropped) job.abandon();
    // Joining waits for running jobs and for retired threads; continuations posted meanwhile still
    // reach the workers, which are not stopped yet.
    for (auto& thread : blocking) thread.join();

    {
        std::lock_guard lock(mutex_);
        workers_stopping_ = true;
    }
    task_ready_.notify_all();
    for (auto& thread : workers_) thread.join();

    // Whatever a foreign thread posted after the last worker left still runs,
    // so every continuation (and the responder it holds) is called.
    for (;;) {
        std::function<void()> task;
        {
            std::lock_guard lock(mutex_);
            if (tasks_.empty()) {
                // Set under the lock with the queue empty, so from here on spawn refuses and
                // post_continuation runs tasks inline on its caller.
                workers_stopped_ = true;
                break;
            }
            task = std::move(tasks_.front());
            tasks_.pop_front();
        }
        try {
            task();
        } catch (...) {}
    }
}

bool AsyncRuntime::spawn(std::function<void()> task) {
    {
        std::lock_guard lock(mutex_);
        if (workers_stopped_) return false;
        tasks_.push_back(std::move(task));
    }
    task_ready_.notify_one();
    return true;
}

void AsyncRuntime::post_continuation(std::function<void()> task) {
    // spawn gets a copy, so the task is still here to run inline when spawn refuses it.
    if (!spawn(task)) {
        try {
            task();
        } catch (...) {}
    }
}

std::size_t AsyncRuntime::blocking_thread_count() const {
    std::lock_guard lock(mutex_);
    // Retired threads have ended but stay in blocking_threads_ until reaped, so they are
    // subtracted.
    return blocking_threads_.size() - retired_.size();
}

// Moves each retired thread out so it can be joined once the lock is released; an id not found is
// just forgotten.
void AsyncRuntime::reap_retired_locked(std::vector<std::thread>& out) {
    for (auto id : retired_) {
        auto it = std::find_if(blocking_threads_.begin(), blocking_threads_.end(),
                               [id](const std::thread& t) { return t.get_id() == id; });
        if (it != blocking_threads_.end()) {
            out.push_back(std::move(*it));
            blocking_threads_.erase(it);
        }
    }
    retired_.clear();
}

void AsyncRuntime::enqueue_blocking(BlockingJob job) {
    std::vector<std::thread> reaped;
    {
        std::unique_lock lock(mutex_);
        if (blocking_stopped_) {
            // The job's continuation runs outside the lock.
            lock.unlock();
            job.abandon();
            return;
        }
        blocking_jobs_.push_back(std::move(job));
        reap_retired_locked(reaped);
        // Idle threads may not have woken yet for earlier jobs: grow only
        // when the queue outnumbers them, and never beyond the bound.
        if (blocking_jobs_.size() > idle_blocking_ && blocking_threads_.size() < options_.max_blocking_threads) {
            // For example, with two idle threads and three queued jobs, the queue outnumbers them,
            // so a third thread starts if the bound allows.
            blocking_threads_.emplace_back([this] { blocking_loop(); });
        }
    }
    blocking_ready_.notify_one();
    // Reaped threads have already returned from blocking_loop, so these joins do not wait long and
    // hold no lock.
    for (auto& thread : reaped) thread.join();
}

void AsyncRuntime::worker_loop() {
    std::unique_lock lock(mutex_);
    for (;;) {
        // While stopping, workers keep taking queued tasks and leave only once the queue is empty.
        task_ready_.wait(lock, [this] { return !tasks_.empty() || workers_stopping_; });
        if (tasks_.empty()) return;
        auto task = std::move(tasks_.front());
        tasks_.pop_front();
        lock.unlock();
        try {
            task();
        } catch (...) {}
        task = nullptr;  // the task's captures die outside the lock
        lock.lock();
    }
}

void AsyncRuntime::blocking_loop() {
    std::unique_lock lock(mutex_);
    for (;;) {
        if (!blocking_jobs_.empty()) {
            auto job = std::move(blocking_jobs_.front());
            blocking_jobs_.pop_front();
            lock.unlock();
            job.run();  // catches everything the job throws
            // Resetting the job frees its captures outside the lock, as a worker does for tasks.
            job = {};
            lock.lock();
            continue;
        }
        if (blocking_stopped_) return;
        ++idle_blocking_;
        // woken is false only when the timeout passed with no job queued and no stop.
        bool woken = blocking_ready_.wait_for(lock, options_.blocking_idle_timeout,
                                              [this] { return !blocking_jobs_.empty() || blocking_stopped_; });
        --idle_blocking_;
        if (!woken) {
            // A thread cannot join itself, so it leaves its id for the next enqueue_blocking to
            // reap and join; until then it still counts toward the bound.
            retired_.push_back(std::this_thread::get_id());
            return;
        }
    }
}

}  // namespace zantrel::platform
