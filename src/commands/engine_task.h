// One engine call on a blocking thread, answered on a worker: the engine's own
// result unchanged, or the step's prefix and the runtime's description when
// the call itself ended abnormally. The memory the call freed goes back to the
// system when it ends.
#pragma once

#include <functional>
#include <string>
#include <utility>

#include "common/result.h"
#include "platform/async_runtime.h"
#include "platform/platform.h"

namespace zantrel::commands {

template <class T>
void run_engine_task(platform::AsyncRuntime& runtime, std::string failure_prefix, std::function<Result<T>()> job,
                     std::function<void(Result<T>)> done) {
    runtime.spawn_blocking<Result<T>>(
        [job = std::move(job)] {
            Result<T> result = job();
            // Whatever the job held is free now; the process goes back to rest.
            platform::release_free_memory();
            return result;
        },
        [prefix = std::move(failure_prefix), done = std::move(done)](Result<Result<T>> outcome) {
            if (!outcome) {
                done(fail(prefix + outcome.error()));
            } else {
                done(std::move(*outcome));
            }
        });
}

}  // namespace zantrel::commands
