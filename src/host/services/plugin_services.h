// The plug-in services the start-up registers, each built in its own file.
#pragma once

#include <string>

#include "host/plugin_registry.h"

namespace zantrel::host {

// Opens URLs (mailto, tel, http, https) and local files with the system.
Plugin opener_plugin();
// Native open, save and message dialogs; the page's alert and confirm.
Plugin dialog_plugin();
// The file system's read operations.
Plugin fs_plugin();

struct AnalyticsSettings {
    std::string app_key;
    // The service's address; empty picks the one of the key's region.
    std::string endpoint;
    std::string app_version;
};
// Sends the page's usage events to the analytics service.
Plugin analytics_plugin(AnalyticsSettings settings);

// Named JSON stores in the application's data folder.
Plugin store_plugin();

}  // namespace zantrel::host
