/*
 * Proposes output file names for an input path by string work on '/'-separated text. It finds the
 * last component, drops its last extension to get a stem, and joins "stem-suffix.pdf" to the
 * input's parent or to a chosen folder. Only get_free_output_path touches the file system: it
 * checks numbered candidates with symlink_status until one names nothing.
 */
#include "commands/filesystem.h"

#include <filesystem>
#include <optional>
#include <string_view>

#include "common/utf8.h"

namespace zantrel::commands {

namespace {

// start is the byte offset of the component within the path.
struct Component {
    std::size_t start = 0;
    std::string_view text;
};

// The last component as a path reader sees it: repeated separators and "."
// parts (other than a leading one) are not components.
std::optional<Component> last_component(std::string_view path) {
    // For "a/b/./", the "." is skipped and the last component is "b" at offset 2. For "./", the
    // leading "." is kept, and stem_of then rejects it.
    std::optional<Component> last;
    std::size_t i = 0;
    bool first = true;
    while (i < path.size()) {
        if (path[i] == '/') {
            ++i;
            continue;
        }
        std::size_t end = path.find('/', i);
        if (end == std::string_view::npos) end = path.size();
        std::string_view text = path.substr(i, end - i);
        bool leading_current_dir = first && i == 0 && text == ".";
        if (text != "." || leading_current_dir) last = Component{i, text};
        first = false;
        i = end;
    }
    return last;
}

// Everything before the last component, without trailing separators or "."
// parts; the root stays.
std::string_view parent_text(std::string_view path, std::size_t last_start) {
    // A leading slash is the root and is never stripped, so "/doc.pdf" has the parent "/".
    const std::size_t root = !path.empty() && path.front() == '/' ? 1 : 0;
    std::string_view parent = path.substr(0, last_start);
    for (;;) {
        while (parent.size() > root && parent.back() == '/') parent.remove_suffix(1);
        // For example, "a/./b" with last_start 4 starts as "a/./", trims to "a/.", drops the "."
        // and trims again to "a".
        if (parent.size() >= 2 && parent.ends_with("/.")) {
            parent.remove_suffix(1);
            continue;
        }
        return parent;
    }
}

// The name without its last extension; a leading dot alone is no extension.
std::string_view file_stem(std::string_view name) {
    // ".bashrc" stays whole, and "a.tar.gz" gives "a.tar".
    std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return name;
    return name.substr(0, dot);
}

struct Stem {
    std::size_t start = 0;  // where the last component begins in the path
    std::string_view text;
};

Result<Stem> stem_of(std::string_view input_path) {
    auto last = last_component(input_path);
    // An empty path, "/" alone, or a last part of "." or ".." has no usable stem.
    if (!last || last->text == "." || last->text == "..") {
        return fail("Could not extract file stem from input path");
    }
    std::string_view stem = file_stem(last->text);
    if (!is_valid_utf8(stem)) return fail("Could not extract file stem from input path");
    return Stem{last->start, stem};
}

// Enough for any folder a person fills by hand; past it the batch reports the file.
constexpr int kMaxNameTries = 10000;

}  // namespace

Result<std::string> get_output_path(const std::string& input_path, const std::string& suffix) {
    auto stem = stem_of(input_path);
    if (!stem) return fail(stem.error());
    std::string_view parent = parent_text(input_path, stem->start);
    std::string name = std::string(stem->text) + "-" + suffix + ".pdf";
    std::string joined;
    // "doc.pdf" with the suffix "small" gives "doc-small.pdf". "/x/doc.pdf" gives
    // "/x/doc-small.pdf". For "/doc.pdf", the parent already ends in '/', so no second slash is
    // added.
    if (parent.empty()) {
        joined = name;
    } else {
        joined = std::string(parent);
        if (joined.back() != '/') joined += '/';
        joined += name;
    }
    if (!is_valid_utf8(joined)) return fail("Output path contains invalid UTF-8");
    return joined;
}

Result<std::string> get_free_output_path(const std::string& folder, const std::string& input_path,
                                         const std::string& suffix) {
    // Checked first because base.back() below needs a non-empty folder.
    if (folder.empty()) return fail("No output folder chosen");
    auto stem = stem_of(input_path);
    if (!stem) return fail(stem.error());
    std::string base = folder;
    if (base.back() != '/') base += '/';
    base += std::string(stem->text) + "-" + suffix;
    if (!is_valid_utf8(base)) return fail("Output path contains invalid UTF-8");
    for (int number = 1; number <= kMaxNameTries; ++number) {
        // The first try carries no number and later tries add "-2", "-3" and so on, for example
        // "out/doc-small.pdf", then "out/doc-small-2.pdf".
        std::string candidate = base + (number == 1 ? "" : "-" + std::to_string(number)) + ".pdf";
        std::error_code error;
        // symlink_status does not follow links, so a dangling link still counts as taken. The type
        // none means the lookup itself failed, and that stops the search instead of skipping the
        // name.
        const auto status = std::filesystem::symlink_status(candidate, error);
        if (status.type() == std::filesystem::file_type::not_found) return candidate;
        if (status.type() == std::filesystem::file_type::none) {
            return fail("Could not look into the output folder: " + error.message());
        }
    }
    // Reached only when every name up to the kMaxNameTries-th is taken.
    return fail("No free output file name in the output folder");
}

}  // namespace zantrel::commands
