// What the build fixed about the application: identity, package information,
// the window, build values and the default window icon. Nothing here is read
// from a file or changed at run time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "config/assets.h"
#include "config/permissions.h"

namespace zantrel::config {

struct Identity {
    std::string product_name;
    std::string version;
    std::string identifier;
};

struct SemanticVersion {
    unsigned major = 0;
    unsigned minor = 0;
    unsigned patch = 0;
};

struct PackageInfo {
    std::string name;
    std::string version;
    std::string authors;
    std::string description;
    std::string program_name;
};

struct WindowConfig {
    std::string label;
    std::string url;  // the embedded page, relative to the app's own scheme
    std::string title;
    int width = 0;  // content size at creation, logical pixels
    int height = 0;
    int min_width = 0;
    int min_height = 0;
    bool center = false;
    bool resizable = true;
    bool maximizable = true;
    bool minimizable = true;
    bool closable = true;
    bool decorations = true;
    bool focus = true;
    bool visible = true;
    bool drag_drop_enabled = true;
    bool fullscreen = false;
    bool maximized = false;
};

struct BuildValues {
    // Empty in a release build: the embedded files are served.
    std::string dev_url;
    std::string analytics_app_key;
    // The one outside service the page talks to itself; its content policy allows it.
    std::string error_reporting_endpoint;
};

struct WindowIcon {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba;  // 8-bit RGBA, rows top to bottom
};

// Everything the host needs to build the application, assembled once at start-up.
struct AppContext {
    Identity identity;
    SemanticVersion version;
    PackageInfo package;
    std::vector<WindowConfig> windows;
    BuildValues build;
    Grant grant;
    const AssetStore* assets = nullptr;
    WindowIcon icon;
};

Identity identity();
PackageInfo package_info();
std::vector<WindowConfig> windows();
BuildValues build_values();

// Parses "MAJOR.MINOR.PATCH" (an optional pre-release or build suffix is ignored).
Result<SemanticVersion> parse_version(const std::string& text);

// Assembles the context; throws std::runtime_error when what the build embedded
// is unusable (a version that does not parse, a missing page or icon).
AppContext build_context();

}  // namespace zantrel::config
