// The compression commands and the one piece of state they share.
#pragma once

#include <atomic>
#include <functional>
#include <memory>

#include "common/result.h"
#include "engine/compress.h"
#include "engine/records.h"
#include "platform/async_runtime.h"
#include "wire/app_handle.h"

namespace zantrel::commands {

// One cancellation flag for every compression. Each running compression holds
// its own reference, so the engine polls the very flag `cancel_compression`
// sets, even if the state goes away first. Relaxed loads and stores: the flag
// orders nothing else.
struct CompressionState {
    std::shared_ptr<std::atomic<bool>> cancel_flag = std::make_shared<std::atomic<bool>>(false);
};

using CompressEngine = std::function<Result<pdf::CompressionResult>(
    const pdf::CompressSettings&, const pdf::ProgressCallback&, const std::atomic<bool>&)>;

// Clears the flag, then runs the engine on a blocking thread and calls `done`
// once, on a worker: the engine's result or its error text unchanged, or
// "Compression task failed: ..." when the engine ended abnormally.
void compress_pdf(wire::AppHandle& app, CompressionState& state, pdf::CompressSettings settings,
                  platform::AsyncRuntime& runtime, std::function<void(Result<pdf::CompressionResult>)> done,
                  CompressEngine engine = pdf::compress);

// Asks every running compression to stop; does not wait for them.
void cancel_compression(CompressionState& state);

// The engine's progress callback: one "compress-progress" event; every failure
// of the emission is ignored.
void emit_compress_progress(wire::AppHandle& app, const pdf::ProgressInfo& progress);

}  // namespace zantrel::commands
