/*
 * Starts a compression on the runtime with the shared cancel flag, forwards the engine's progress
 * to the page as events, and lets cancellation do nothing more than set that flag.
 */
#include "commands/compress.h"

#include "commands/engine_task.h"
#include "wire/records_json.h"

namespace zantrel::commands {

void compress_pdf(wire::AppHandle& app, CompressionState& state, pdf::CompressSettings settings,
                  platform::AsyncRuntime& runtime, std::function<void(Result<pdf::CompressionResult>)> done,
                  CompressEngine engine) {
    // The copied shared_ptr keeps the flag alive for the task even if the state is destroyed
    // first.
    std::shared_ptr<std::atomic<bool>> flag = state.cancel_flag;
    // Wipes any earlier cancellation, for this or another compression, before
    // this one starts.
    flag->store(false, std::memory_order_relaxed);
    run_engine_task<pdf::CompressionResult>(
        runtime, "Compression task failed: ",
        [&app, settings = std::move(settings), flag, engine = std::move(engine)] {
            pdf::ProgressCallback on_progress = [&app](const pdf::ProgressInfo& progress) {
                emit_compress_progress(app, progress);
            };
            return engine(settings, on_progress, *flag);
        },
        std::move(done));
}

// Only sets the flag; a running engine notices it the next time it polls.
void cancel_compression(CompressionState& state) { state.cancel_flag->store(true, std::memory_order_relaxed); }

void emit_compress_progress(wire::AppHandle& app, const pdf::ProgressInfo& progress) {
    // app.emit may throw; the exception is swallowed so that progress reporting can never abort a
    // compression.
    try {
        app.emit("compress-progress", wire::to_json(progress));
    } catch (...) {
        // A failed emission never reaches the engine or the command.
    }
}

}  // namespace zantrel::commands
