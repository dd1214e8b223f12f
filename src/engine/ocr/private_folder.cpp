/*
 * Opens the OCR temporary folder through the platform layer and turns each kind of refusal into a
 * message that names the folder.
 */
#include "engine/ocr/private_folder.h"

#include <string>
#include <system_error>

namespace zantrel::pdf::ocr {

Result<platform::PrivateFolder> open_ocr_folder(const std::filesystem::path& folder) {
    std::error_code ignored;
    // Errors here are ignored; open_private_folder decides what counts as a failure.
    std::filesystem::create_directories(folder.parent_path(), ignored);
    return platform::open_private_folder(folder, [&](platform::FolderRefusal refusal) {
        const std::string refused = "Refusing the temporary folder " + folder.string() + ": ";
        switch (refusal) {
            case platform::FolderRefusal::SymbolicLink: return refused + "it is a symbolic link";
            case platform::FolderRefusal::NotAFolder: return refused + "it is not a folder";
            case platform::FolderRefusal::OtherUsers: return refused + "it belongs to another user";
            // WritableByOthers, and any value outside these cases, gets the message after the
            // switch.
            case platform::FolderRefusal::WritableByOthers: break;
        }
        return refused + "other users can write to it";
    });
}

}  // namespace zantrel::pdf::ocr
