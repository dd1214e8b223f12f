/*
 * Turns one fetched release manifest into the page's update answer. A fetch failure is passed on
 * with its own message, and the version comparison, installer address, notes and date all come
 * from that same manifest.
 */
#include "updater/update_check.h"

#include "updater/release_manifest.h"
#include "updater/release_server.h"
#include "updater/version.h"

namespace zantrel::updater {

Result<UpdateCheckResult> check_for_updates(std::string_view base_url, const net::HttpControl& control) {
    UpdateCheckResult result;
    result.currentVersion = std::string(current_version());
    auto manifest = fetch_release_manifest(base_url, control);
    if (!manifest) return fail(manifest.error());
    result.updateAvailable = is_newer(result.currentVersion, manifest->version);
    // downloadUrl stays empty when the manifest lists no installer for this platform.
    if (auto file_name = manifest->download_filename()) result.downloadUrl = installer_url(base_url, *file_name);
    result.latestVersion = manifest->version;
    result.releaseNotes = manifest->changelog;
    result.releaseDate = manifest->date;
    return result;
}

Result<std::string> native_download_url(std::string_view base_url, const net::HttpControl& control) {
    auto manifest = fetch_release_manifest(base_url, control);
    if (!manifest) return fail(manifest.error());
    return fail("Arch mismatch not applicable on this platform");
}

}  // namespace zantrel::updater
