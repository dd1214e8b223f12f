/*
 * Downloads an installer in one streamed GET and opens it once it is whole. The address is checked
 * against the allowed base before anything is sent. The head handler checks the status and the
 * announced size, and only then creates the folder and the file, so a refused response leaves
 * nothing on disk. The piece handler writes each piece within a byte bound and reports progress.
 * Afterwards the file is closed, and the opener runs only if no cancel was requested. The handlers
 * share the locals they capture by reference.
 */
#include "updater/installer_download.h"

#include <optional>

#include "common/utf8.h"
#include "net/http_client.h"
#include "updater/download_address.h"
#include "updater/download_folder.h"

namespace zantrel::updater {

namespace {

std::string size_text(std::uint64_t bytes) {
    // Whole mebibytes are shown as such: 536870912 gives "512 MiB", while 1000 gives "1000 bytes".
    if (bytes >= 1024 * 1024 && bytes % (1024 * 1024) == 0) return std::to_string(bytes / (1024 * 1024)) + " MiB";
    return std::to_string(bytes) + " bytes";
}

double percent_of(std::uint64_t done, std::uint64_t total) {
    // With no announced length there is no known total, so progress stays at 0.
    if (total == 0) return 0.0;
    return static_cast<double>(done) / static_cast<double>(total) * 100.0;
}

}  // namespace

Result<std::string> download_installer(std::string_view allowed_base_url, const std::string& url,
                                       const std::filesystem::path& temp_root, const ProgressSink& on_progress,
                                       const InstallerOpener& open_installer, const net::HttpControl& control,
                                       std::uint64_t size_limit) {
    using namespace net;
    if (auto allowed = check_download_address(allowed_base_url, url); !allowed)
        return fail("Download failed: " + allowed.error());
    const std::string name = download_file_name(url);

    std::optional<DownloadFolder> folder;
    std::optional<DownloadFile> file;
    std::filesystem::path saved_path;
    DownloadProgress progress;
    // The bound starts at size_limit and shrinks to the announced length in on_head, so the body
    // may exceed neither.
    std::uint64_t bound = size_limit;
    // A partial file that must not stay.
    bool discard = false;

    HttpStreamHandlers handlers;
    handlers.on_head = [&](const HttpResponseHead& head) -> Result<void> {
        if (!is_success(head.status)) return fail("Download failed: HTTP " + status_line(head.status));
        // Only an announced length is checked here; a response announcing none (0) passes and is
        // held to size_limit by on_piece.
        if (head.content_length > size_limit)
            return fail("Download failed: the installer is larger than " + size_text(size_limit));
        progress.totalBytes = head.content_length;
        if (head.content_length > 0) bound = head.content_length;
        auto opened = open_download_folder(temp_root);
        if (!opened) return fail("Failed to create temp dir: " + opened.error());
        folder.emplace(std::move(*opened));
        auto created = folder->create_file(name);
        if (!created) return fail("Failed to create file: " + created.error());
        file.emplace(std::move(*created));
        saved_path = folder->path() / name;
        return {};
    };
    handlers.on_piece = [&](std::string_view piece) -> Result<void> {
        // Subtracting what is already stored avoids overflowing a sum, and downloadedBytes never
        // exceeds bound, so the difference cannot wrap; with bound 100 and 90 stored, a 20-byte
        // piece is refused.
        if (piece.size() > bound - progress.downloadedBytes) {
            discard = true;
            return fail("Download stream error: the body is longer than " + size_text(bound));
        }
        if (auto written = file->write(piece); !written) {
            discard = true;
            return fail("Write error: " + written.error());
        }
        progress.downloadedBytes += piece.size();
        progress.percent = percent_of(progress.downloadedBytes, progress.totalBytes);
        if (on_progress) on_progress(progress);
        return {};
    };

    // After a failure the file is removed only for a cancel or for a failure the piece handler
    // marked with discard; a body that merely broke off keeps its partial file.
    if (auto failure = http_send({url, {}, std::nullopt}, handlers, control)) {
        // Neither closing the application nor a full disk may leave a half
        // installer under its real name.
        if (file && (discard || failure->stage == HttpFailureStage::cancelled)) {
            (void)file->close();
            (void)folder->remove_file(name);
        }
        switch (failure->stage) {
            case HttpFailureStage::cancelled:
            case HttpFailureStage::no_response: return fail("Download failed: " + failure->message);
            case HttpFailureStage::handler: return fail(failure->message);
            case HttpFailureStage::body: return fail("Download stream error: " + failure->message);
        }
    }
    // file is set only by a successful on_head, so without it there is nothing to close or open.
    if (!file) return fail("Download failed: no response arrived");

    // A failed close may mean that written data was lost, so the file is removed rather than kept.
    if (auto closed = file->close(); !closed) {
        (void)folder->remove_file(name);
        return fail("Flush error: " + closed.error());
    }
    // The whole file is kept, but nothing is opened once the application is closing.
    if (control.cancel && control.cancel->load()) return fail(std::string("Download failed: ") + kHttpCancelledMessage);
    // The opener runs only on a closed, complete file, and only when no cancel was seen.
    if (auto opened = open_installer(saved_path); !opened) return fail("Failed to open DMG: " + opened.error());
    return utf8_or_replaced(saved_path.string());
}

}  // namespace zantrel::updater
