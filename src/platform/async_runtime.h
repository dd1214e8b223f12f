// The task runtime of the asynchronous commands: a fixed pool of workers for
// command tasks and a separate, growing pool of blocking threads for PDF work,
// so a long compression never starves the other commands.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/result.h"

namespace zantrel::platform {

struct AsyncRuntimeOptions {
    std::size_t workers = 0;  // 0: one per processor, at least two
    std::size_t max_blocking_threads = 64;
    std::chrono::milliseconds blocking_idle_timeout{10'000};
};

// Describes the exception that ended a task, for the "... task failed: {}" texts.
std::string describe_task_failure(std::exception_ptr error);

class AsyncRuntime {
public:
    explicit AsyncRuntime(AsyncRuntimeOptions options = {});
    // Blocking jobs still queued are dropped (their continuations get a failure),
    // running ones finish, then the workers drain every task already posted.
    ~AsyncRuntime();

    AsyncRuntime(const AsyncRuntime&) = delete;
    AsyncRuntime& operator=(const AsyncRuntime&) = delete;

    // Runs `task` on a worker. An exception escaping it is swallowed so the
    // worker lives on; tasks that must answer catch their own. False when the
    // runtime has already shut down (the task is then dropped).
    bool spawn(std::function<void()> task);

    // Runs `job` on a blocking thread, then `then` on a worker with the job's
    // value, or with the failure description when the job threw or was dropped
    // at shutdown. The calling worker is not held while the job runs.
    template <class T>
    void spawn_blocking(std::function<T()> job, std::function<void(Result<T>)> then);

    std::size_t blocking_thread_count() const;

private:
    struct BlockingJob {
        std::function<void()> run;
        std::function<void()> abandon;  // posts the continuation with a failure
    };

    void enqueue_blocking(BlockingJob job);
    void post_continuation(std::function<void()> task);
    void worker_loop();
    void blocking_loop();
    void reap_retired_locked(std::vector<std::thread>& out);

    AsyncRuntimeOptions options_;

    mutable std::mutex mutex_;
    std::condition_variable task_ready_;
    std::condition_variable blocking_ready_;
    std::deque<std::function<void()>> tasks_;
    std::deque<BlockingJob> blocking_jobs_;
    std::vector<std::thread> workers_;
    std::vector<std::thread> blocking_threads_;
    std::vector<std::thread::id> retired_;
    std::size_t idle_blocking_ = 0;
    bool blocking_stopped_ = false;
    bool workers_stopping_ = false;
    bool workers_stopped_ = false;
};

template <class T>
void AsyncRuntime::spawn_blocking(std::function<T()> job, std::function<void(Result<T>)> then) {
    auto done = std::make_shared<std::function<void(Result<T>)>>(std::move(then));
    BlockingJob entry;
    entry.run = [this, job = std::move(job), done] {
        std::shared_ptr<Result<T>> outcome;
        try {
            outcome = std::make_shared<Result<T>>(job());
        } catch (...) {
            outcome = std::make_shared<Result<T>>(fail(describe_task_failure(std::current_exception())));
        }
        post_continuation([done, outcome] { (*done)(std::move(*outcome)); });
    };
    entry.abandon = [this, done] { post_continuation([done] { (*done)(fail(std::string("task was cancelled"))); }); };
    enqueue_blocking(std::move(entry));
}

}  // namespace zantrel::platform
