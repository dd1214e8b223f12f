// The analysis command: one file's PdfMeta, computed on a blocking thread.
#pragma once

#include <functional>
#include <string>

#include "common/result.h"
#include "engine/analysis/probe.h"
#include "engine/records.h"
#include "platform/async_runtime.h"

namespace zantrel::commands {

using ProbeEngine = std::function<Result<pdf::PdfMeta>(const std::string& path)>;

// Calls `done` once, on a worker: the analysis's result, its message unchanged,
// or "Probe task failed: ..." when the analysis ended abnormally.
void probe_pdf(platform::AsyncRuntime& runtime, std::string path, std::function<void(Result<pdf::PdfMeta>)> done,
               ProbeEngine engine = pdf::probe);

}  // namespace zantrel::commands
