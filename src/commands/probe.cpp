/*
 * Builds a task that calls the injected probe engine on the path, and hands it to run_engine_task,
 * which passes the result or a prefixed failure to done.
 */
#include "commands/probe.h"

#include "commands/engine_task.h"

namespace zantrel::commands {

void probe_pdf(platform::AsyncRuntime& runtime, std::string path, std::function<void(Result<pdf::PdfMeta>)> done,
               ProbeEngine engine) {
    run_engine_task<pdf::PdfMeta>(
        runtime, "Probe task failed: ", [path = std::move(path), engine = std::move(engine)] { return engine(path); },
        std::move(done));
}

}  // namespace zantrel::commands
