#include "host/main_thread.h"

#include <glib.h>

namespace zantrel::host {

void run_on_main(std::function<void()> task) {
    GMainContext* main = g_main_context_default();
    if (g_main_context_is_owner(main)) {
        task();
        return;
    }
    // From any other thread, always queue: never run WebKit code here, even
    // when the main context happens to be free to acquire.
    auto* held = new std::function<void()>(std::move(task));
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(
        source,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        held, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    g_source_attach(source, main);
    g_source_unref(source);
}

}  // namespace zantrel::host
