/*
 * Runs the built-in recognition script on one page image and turns its JSON output into OcrBlock
 * values. recognize_text first calls install_ocr_script on the shared script folder. That opens
 * the folder through open_ocr_folder and rewrites the script only when the bytes on disk differ.
 * It then runs the interpreter as a child process with the script and image paths. An abnormal or
 * nonzero exit becomes an error carrying the script's standard error. Otherwise the output goes to
 * parse_ocr_output, which checks nesting, parses with a callback that refuses a block field given
 * twice, and reads each array element as a block in object or six-value array form.
 */
#include "engine/ocr/recognize_text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <optional>
#include <set>

#include <nlohmann/json.hpp>

#include "common/json_nesting.h"
#include "common/json_value_description.h"
#include "common/utf8.h"
#include "engine/ocr/ocr_script.h"
#include "engine/ocr/private_folder.h"
#include "platform/child_process.h"
#include "platform/platform.h"

namespace zantrel::pdf::ocr {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Field order shared by both block forms: the index here is the position in the array form and the
// slot read_field fills, so it must stay in step with the slots listed in read_field.
constexpr std::array<const char*, 6> kFieldNames{"text", "confidence", "x", "y", "width", "height"};

// The file's bytes when it is a regular file that can be read without following a link.
std::optional<std::string> read_regular_file(const fs::path& path) {
    // O_NOFOLLOW makes the open fail when the path is a symbolic link, so a link is never read as
    // the current script; a failed open just means the script gets rewritten.
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat info {};
    std::optional<std::string> content;
    // Only a regular file is read; a folder, pipe or device at the path yields no content, which
    // install_ocr_script treats as a mismatch.
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
        content.emplace();
        char buffer[8192];
        ssize_t n;
        while ((n = ::read(fd, buffer, sizeof buffer)) > 0) content->append(buffer, static_cast<std::size_t>(n));
        // A read error after some bytes were appended drops them all, so a half-read file never
        // compares equal to the built-in script.
        if (n < 0) content.reset();
    }
    ::close(fd);
    return content;
}

// Strips ASCII whitespace at both ends, e.g. " ok\n" gives "ok"; an empty or all-space text
// becomes empty.
std::string trim(std::string_view text) {
    static constexpr std::string_view kSpace = " \t\n\r\f\v";
    std::size_t begin = text.find_first_not_of(kSpace);
    if (begin == std::string_view::npos) return {};
    std::size_t end = text.find_last_not_of(kSpace);
    return std::string(text.substr(begin, end - begin + 1));
}

// Index 0 must be a JSON string; every other index takes any JSON number, converted to double, and
// the error names the expected type.
Result<void> read_field(std::size_t index, const json& value, OcrBlock& block) {
    if (index == 0) {
        if (!value.is_string()) return fail("invalid type: " + describe_json_value(value) + ", expected a string");
        block.text = value.get<std::string>();
        return {};
    }
    if (!value.is_number()) return fail("invalid type: " + describe_json_value(value) + ", expected f64");
    double number = value.get<double>();
    // Slot 0 stays null because index 0 returned above; callers only pass indexes below
    // kFieldNames.size().
    std::array<double*, 6> slots{nullptr, &block.confidence, &block.x, &block.y, &block.width, &block.height};
    *slots[index] = number;
    return {};
}

Result<OcrBlock> read_block(const json& value) {
    OcrBlock block;
    if (value.is_array()) {
        // An array block needs exactly six values, e.g. a five-value array fails with "invalid
        // length 5".
        if (value.size() != kFieldNames.size()) {
            return fail("invalid length " + std::to_string(value.size()) +
                        ", expected struct OcrBlock with 6 elements");
        }
        for (std::size_t i = 0; i < kFieldNames.size(); ++i) {
            if (auto read = read_field(i, value[i], block); !read) return fail(read.error());
        }
        return block;
    }
    if (!value.is_object()) return fail("invalid type: " + describe_json_value(value) + ", expected struct OcrBlock");
    // Each of the six names must be present and keys beyond them are ignored; a repeated one was
    // already refused while parsing.
    for (std::size_t i = 0; i < kFieldNames.size(); ++i) {
        auto found = value.find(kFieldNames[i]);
        if (found == value.end()) return fail(std::string("missing field `") + kFieldNames[i] + "`");
        if (auto read = read_field(i, *found, block); !read) return fail(read.error());
    }
    return block;
}

// Thrown from the parse callback to stop parsing at a repeated field, and caught by its own type
// apart from the library's exceptions.
struct DuplicateField {
    std::string name;
};

}  // namespace

// A fixed name under the platform's temporary folder, so every call shares one installed script.
fs::path ocr_script_folder() { return platform::temp_dir() / "zantrel-ocr"; }

Result<fs::path> install_ocr_script(const fs::path& folder) {
    // The folder is created or checked before the script is read or written, so both happen only
    // inside a folder that passed open_ocr_folder.
    auto private_folder = open_ocr_folder(folder);
    if (!private_folder) return fail("Failed to write OCR script: " + private_folder.error());
    const fs::path script = folder / platform::kOcrScriptName;
    auto current = read_regular_file(script);
    // Matching bytes return the path with no write; anything else, including a missing, unreadable
    // or non-regular file, is replaced through the private folder.
    if (current && *current == builtin_ocr_script()) return script;
    if (auto written = private_folder->replace_file(platform::kOcrScriptName, builtin_ocr_script()); !written) {
        return fail("Failed to write OCR script: " + written.error());
    }
    return script;
}

Result<std::vector<OcrBlock>> parse_ocr_output(std::string_view output) {
    // The reader keeps the last of two equal keys, so a block's keys are watched
    // while it is read: a field given twice is an error.
    std::vector<std::set<std::string>> open_objects;
    // Set once the outermost value opens as an array; keys are checked only then, since any other
    // top value is refused after parsing.
    bool top_is_array = false;
    auto watch = [&](int depth, json::parse_event_t event, json& parsed) {
        if (event == json::parse_event_t::array_start && depth == 0) top_is_array = true;
        // Each object pushes a fresh key set and pops it when it closes, so the stack size is the
        // current object depth and nested objects keep their own keys.
        if (event == json::parse_event_t::object_start) open_objects.emplace_back();
        if (event == json::parse_event_t::object_end && !open_objects.empty()) open_objects.pop_back();
        // Only keys at object depth one inside the top array are block fields, e.g.
        // [{"text":"a","text":"b"}] throws, while [{"n":{"text":1,"text":2}}] is not checked;
        // other repeated keys pass.
        if (event == json::parse_event_t::key && top_is_array && open_objects.size() == 1 && parsed.is_string()) {
            const auto& name = parsed.get_ref<const std::string&>();
            for (const char* field : kFieldNames) {
                if (name == field && !open_objects.back().insert(name).second) throw DuplicateField{name};
            }
        }
        // Returning true keeps every value, so the callback only watches.
        return true;
    };

    // Nesting depth is checked before json::parse ever runs on the text.
    if (auto nesting = check_json_nesting(output); !nesting)
        return fail("Failed to parse OCR output: " + nesting.error());
    json document;
    try {
        document = json::parse(output, watch);
    } catch (const DuplicateField& duplicate) {
        return fail("Failed to parse OCR output: duplicate field `" + duplicate.name + "`");
    } catch (const json::exception& error) {
        return fail(std::string("Failed to parse OCR output: ") + error.what());
    }
    // Only an array is accepted at the top, e.g. a bare object yields "invalid type: ..., expected
    // a sequence".
    if (!document.is_array()) {
        return fail("Failed to parse OCR output: invalid type: " + describe_json_value(document) +
                    ", expected a sequence");
    }
    std::vector<OcrBlock> blocks;
    blocks.reserve(document.size());
    // Blocks keep the printed order; the first bad block fails the whole output and no partial
    // list is returned.
    for (const auto& value : document) {
        auto block = read_block(value);
        if (!block) return fail("Failed to parse OCR output: " + block.error());
        blocks.push_back(std::move(block.value()));
    }
    return blocks;
}

Result<std::vector<OcrBlock>> recognize_text(const std::string& image_path) {
    auto script = install_ocr_script(ocr_script_folder());
    if (!script) return fail(script.error());

    auto run = platform::run_child_process({platform::kOcrInterpreter, script->string(), image_path});
    if (!run) return fail("Failed to run OCR: " + run.error());
    // Death by a signal or a nonzero status is a failure whose message is the script's standard
    // error, passed through utf8_or_replaced and trimmed.
    if (!run->exited_normally || run->exit_status != 0) {
        return fail("OCR failed: " + trim(utf8_or_replaced(run->standard_error)));
    }
    // Standard output goes through the same conversion and trimming before it is parsed.
    return parse_ocr_output(trim(utf8_or_replaced(run->standard_output)));
}

}  // namespace zantrel::pdf::ocr
