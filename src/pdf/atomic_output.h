// Output files appear under their final name only when complete: they are
// written under a unique name in the same folder and then renamed into place,
// so a failure never leaves a half-written file under the user's name.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "common/result.h"

namespace zantrel::pdf {

// Creates an empty file under a new unique name in `destination`'s folder
// (hidden, derived from its name) and answers that name.
Result<std::filesystem::path> reserve_sibling_file(const std::filesystem::path& destination);

// Runs `write` on a reserved sibling path, then renames the result onto
// `destination`. When `write` fails its message is the answer and the sibling
// is removed; a failed rename answers the system's error text.
Result<void> write_beside(const std::filesystem::path& destination,
                          const std::function<Result<void>(const std::string& path)>& write);

// Where a compression keeps its intermediate file: the output path with ".tmp"
// appended, unless some file already stands there (it may be the user's, even
// the input), then a reserved sibling. The answer is always a file this
// compression may overwrite and delete.
Result<std::string> intermediate_path_for(const std::string& output_path);

}  // namespace zantrel::pdf
