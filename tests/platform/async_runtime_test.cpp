/*
 * Tests AsyncRuntime's spawn and spawn_blocking: a blocking job runs on a pool thread and hands
 * its Result, value or failure, to a continuation that runs on another thread. The options bound
 * the workers and the blocking threads. The tests check that waiting on a blocking job leaves the
 * worker free, that extra jobs queue, that idle threads retire and come back, and that shutdown
 * lets a running job end while answering queued ones with a cancellation. Promises waited on for
 * up to 60 seconds carry each answer back to the test thread.
 */
#include "platform/async_runtime.h"

#include <future>
#include <memory>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

namespace zantrel::platform {
namespace {

using namespace std::chrono_literals;

struct Outcome {
    bool ok = false;
    std::string text;
    std::thread::id job_thread;
    std::thread::id continuation_thread;
};

// Runs one blocking job and reports what its continuation saw and where.
Outcome run_blocking(AsyncRuntime& runtime, std::function<std::string()> job) {
    std::promise<Outcome> promise;
    // Shared so that the continuation can read the thread id the job wrote, whichever threads the
    // two run on.
    auto job_thread = std::make_shared<std::thread::id>();
    runtime.spawn_blocking<std::string>(
        [job, job_thread] {
            *job_thread = std::this_thread::get_id();
            return job();
        },
        [&promise, job_thread](Result<std::string> result) {
            promise.set_value(
                {result.ok(), result.ok() ? *result : result.error(), *job_thread, std::this_thread::get_id()});
        });
    auto future = promise.get_future();
    EXPECT_EQ(future.wait_for(60s), std::future_status::ready);
    return future.get();
}

TEST(AsyncRuntime, BlockingJobAnswersOnAWorkerWithItsValueOrItsFailure) {
    AsyncRuntime runtime;
    struct Case {
        std::function<std::string()> job;
        bool ok;
        std::string text;
    };
    // A std::exception's text follows "task panicked: "; anything else thrown gives the bare
    // words.
    const Case cases[] = {
        {[] { return std::string("done"); }, true, "done"},
        {[]() -> std::string { throw std::runtime_error("boom"); }, false, "task panicked: boom"},
        {[]() -> std::string { throw 42; }, false, "task panicked"},
    };
    for (const auto& c : cases) {
        Outcome outcome = run_blocking(runtime, c.job);
        EXPECT_EQ(outcome.ok, c.ok);
        EXPECT_EQ(outcome.text, c.text);
        EXPECT_NE(outcome.job_thread, outcome.continuation_thread);
        EXPECT_NE(outcome.continuation_thread, std::this_thread::get_id());
    }
    // The runtime survives the failures.
    EXPECT_TRUE(run_blocking(runtime, [] { return std::string("again"); }).ok);
}

TEST(AsyncRuntime, WaitingForABlockingJobDoesNotHoldTheWorker) {
    AsyncRuntime runtime({.workers = 1});
    std::promise<void> release;
    auto released = release.get_future().share();
    std::promise<std::string> answered;
    // With one worker, this task starts the blocking job and returns. The second task can run only
    // if waiting on that job left the worker free, and only that task releases the job.
    runtime.spawn([&] {
        runtime.spawn_blocking<std::string>(
            [released] {
                released.wait();
                return std::string("finished");
            },
            [&](Result<std::string> r) { answered.set_value(r.ok() ? *r : r.error()); });
    });
    // Only runs when the one worker is free again while the job still waits.
    runtime.spawn([&] { release.set_value(); });
    auto future = answered.get_future();
    ASSERT_EQ(future.wait_for(60s), std::future_status::ready);
    EXPECT_EQ(future.get(), "finished");
}

TEST(AsyncRuntime, BlockingPoolIsBoundedAndQueuesTheRest) {
    AsyncRuntime runtime({.workers = 2, .max_blocking_threads = 2});
    std::promise<void> release;
    auto released = release.get_future().share();
    std::atomic<int> running{0};
    std::atomic<int> most{0};
    std::atomic<int> done{0};
    std::promise<void> all_done;
    constexpr int kJobs = 6;
    for (int i = 0; i < kJobs; ++i) {
        runtime.spawn_blocking<int>(
            [&, released] {
                int now = ++running;
                int seen = most.load();
                // Raises most to the number running now unless another thread already stored more,
                // so it ends at the peak number of jobs at once.
                while (now > seen && !most.compare_exchange_weak(seen, now)) {}
                released.wait();
                --running;
                return 0;
            },
            [&](Result<int>) {
                if (++done == kJobs) all_done.set_value();
            });
    }
    // Checked before any job is released: the queued jobs must not grow the pool past two.
    EXPECT_LE(runtime.blocking_thread_count(), 2u);
    release.set_value();
    ASSERT_EQ(all_done.get_future().wait_for(60s), std::future_status::ready);
    EXPECT_LE(most.load(), 2);
    EXPECT_GE(most.load(), 1);
}

TEST(AsyncRuntime, IdleBlockingThreadsRetire) {
    AsyncRuntime runtime({.workers = 1, .max_blocking_threads = 4, .blocking_idle_timeout = 1ms});
    EXPECT_TRUE(run_blocking(runtime, [] { return std::string("x"); }).ok);
    // Polls for up to 60 seconds (6000 times 10 ms) for the 1 ms idle timeout to retire the pool
    // thread.
    for (int i = 0; i < 6000 && runtime.blocking_thread_count() > 0; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(runtime.blocking_thread_count(), 0u);
    // A retired pool grows again on demand.
    EXPECT_EQ(run_blocking(runtime, [] { return std::string("y"); }).text, "y");
}

TEST(AsyncRuntime, ShutdownFinishesRunningJobsAndAnswersDroppedOnes) {
    auto runtime = std::make_unique<AsyncRuntime>(AsyncRuntimeOptions{.workers = 1, .max_blocking_threads = 1});
    std::promise<void> started;
    std::promise<void> release;
    auto released = release.get_future().share();
    std::promise<std::string> first;
    std::promise<std::string> second;
    auto text = [](const Result<std::string>& r) { return r.ok() ? *r : r.error(); };
    runtime->spawn_blocking<std::string>(
        [&, released] {
            started.set_value();
            released.wait();
            return std::string("ran to its end");
        },
        [&](Result<std::string> r) { first.set_value(text(r)); });
    // The first job now holds the only blocking thread, so the second can only be queued.
    started.get_future().wait();
    runtime->spawn_blocking<std::string>([] { return std::string("never runs"); },
                                         [&](Result<std::string> r) { second.set_value(text(r)); });

    // The runtime is destroyed on its own thread because that waits for the running job. The
    // queued job must still be answered with a cancellation before that job is released.
    std::thread stopper([&] { runtime.reset(); });
    auto second_answer = second.get_future();
    ASSERT_EQ(second_answer.wait_for(60s), std::future_status::ready);
    EXPECT_EQ(second_answer.get(), "task was cancelled");
    release.set_value();
    stopper.join();
    EXPECT_EQ(first.get_future().get(), "ran to its end");
}

}  // namespace
}  // namespace zantrel::platform
