/*
 * Builds GTK file filters from lists of extensions, turning each extension into a glob in which
 * every ASCII letter matches either case.
 */
#include "host/services/file_filter.h"

#include <cctype>

namespace zantrel::host {

// Other bytes pass through unchanged, except glob characters, which are bracketed: "tar.gz" gives
// "*.[tT][aA][rR].[gG][zZ]" and "a*" gives "*.[aA][*]". An empty extension matches everything.
std::string any_case_pattern(const std::string& extension) {
    if (extension == "*" || extension.empty()) return "*";
    std::string pattern = "*.";
    for (unsigned char c : extension) {
        if (std::isalpha(c)) {
            pattern += '[';
            pattern += static_cast<char>(std::tolower(c));
            pattern += static_cast<char>(std::toupper(c));
            pattern += ']';
        } else if (c == '*' || c == '?' || c == '[' || c == ']') {
            // Glob characters stand for themselves only inside brackets.
            pattern += '[';
            pattern += static_cast<char>(c);
            pattern += ']';
        } else {
            pattern += static_cast<char>(c);
        }
    }
    return pattern;
}

// A non-array extensions value and any non-string entries are ignored, which can leave a filter
// with no patterns.
GtkFileFilter* file_filter(const std::string& name, const nlohmann::json& extensions) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, name.c_str());
    if (extensions.is_array())
        for (const auto& extension : extensions)
            if (extension.is_string())
                gtk_file_filter_add_pattern(filter, any_case_pattern(extension.get<std::string>()).c_str());
    return filter;
}

}  // namespace zantrel::host
