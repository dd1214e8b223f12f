/*
 * Returns the build-time version and release base address from macros, and builds server addresses
 * by plain string concatenation without encoding.
 */
#include "updater/release_server.h"

namespace zantrel::updater {

std::string_view current_version() { return ZANTREL_CURRENT_VERSION; }

std::string_view release_base_url() { return ZANTREL_RELEASE_BASE_URL; }

std::string manifest_url(std::string_view base_url) { return std::string(base_url) + "/latest.json"; }

std::string installer_url(std::string_view base_url, std::string_view file_name) {
    return std::string(base_url) + "/" + std::string(file_name);
}

}  // namespace zantrel::updater
