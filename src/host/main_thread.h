// Everything WebKit and GTK runs on the main thread; other threads hand work
// over through the default main context.
#pragma once

#include <functional>

namespace zantrel::host {

// Runs `task` on the thread that runs the default main context: at once when
// called there, else queued. The task is destroyed on that thread too.
void run_on_main(std::function<void()> task);

}  // namespace zantrel::host
