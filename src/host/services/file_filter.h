// File-type filters of the open and save dialogs. Extensions match in any
// letter case, as users expect ("REPORT.PDF" is a PDF too).
#pragma once

#include <string>

#include <gtk/gtk.h>
#include <nlohmann/json.hpp>

namespace zantrel::host {

// "pdf" -> "*.[pP][dD][fF]"; "*" stays "*".
std::string any_case_pattern(const std::string& extension);

// A filter named `name` that admits the files with one of `extensions`; a new
// floating reference.
GtkFileFilter* file_filter(const std::string& name, const nlohmann::json& extensions);

}  // namespace zantrel::host
