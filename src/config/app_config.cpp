/*
 * Fixes the application's identity, package, window and build values in code. build_context
 * combines them with the window grant, the embedded asset store and the icon pixels. It parses the
 * identity's version and checks that the embedded index page exists, throwing std::runtime_error
 * when either check fails.
 */
#include "config/app_config.h"

#include <charconv>
#include <stdexcept>

#include "config/embedded_data.h"

namespace zantrel::config {

Identity identity() { return {"Zantrel", "1.3.0", "dev.corvane.zantrel"}; }

PackageInfo package_info() {
    return {"Zantrel", "1.3.0", "Corvane", "A cross-platform PDF compression app", "zantrel"};
}

std::vector<WindowConfig> windows() {
    WindowConfig main;
    main.label = "main";
    main.url = "index.html";
    main.title = "Zantrel";
    main.width = 900;
    main.height = 710;
    main.min_width = 782;
    main.min_height = 500;
    main.center = true;
    return {main};
}

// The three values come from macros that the build defines.
BuildValues build_values() { return {ZANTREL_DEV_URL, ZANTREL_ANALYTICS_APP_KEY, ZANTREL_ERROR_REPORTING_ENDPOINT}; }

// Trace: "1.3.0-beta" reads 1, a dot, 3, a dot and 0, then stops at '-' and is accepted. "1.3"
// fails at the missing second dot, and "1.3.0x" fails on the trailing 'x'.
Result<SemanticVersion> parse_version(const std::string& text) {
    SemanticVersion version;
    unsigned* parts[] = {&version.major, &version.minor, &version.patch};
    const char* cursor = text.data();
    const char* end = text.data() + text.size();
    for (int i = 0; i < 3; ++i) {
        if (i > 0) {
            if (cursor == end || *cursor != '.') return fail("invalid version \"" + text + "\"");
            ++cursor;
        }
        auto [next, error] = std::from_chars(cursor, end, *parts[i]);
        // from_chars fails when there are no digits or the number exceeds unsigned, so "1..0" and
        // oversized parts are rejected.
        if (error != std::errc() || next == cursor) return fail("invalid version \"" + text + "\"");
        cursor = next;
    }
    if (cursor != end && *cursor != '-' && *cursor != '+') return fail("invalid version \"" + text + "\"");
    return version;
}

AppContext build_context() {
    AppContext context;
    context.identity = identity();
    auto version = parse_version(context.identity.version);
    if (!version) throw std::runtime_error(version.error());
    context.version = *version;
    context.package = package_info();
    context.windows = windows();
    context.build = build_values();
    context.grant = window_grant();
    context.assets = &AssetStore::embedded();
    if (!context.assets->contains(kIndexKey)) throw std::runtime_error("the embedded page has no /index.html");
    context.icon.width = embedded_data::kIconWidth;
    context.icon.height = embedded_data::kIconHeight;
    // Copies width × height × 4 bytes from the embedded pixels; a 32×32 icon, for example, copies
    // 4096 bytes.
    context.icon.rgba.assign(
        embedded_data::kIconRgba,
        embedded_data::kIconRgba + static_cast<size_t>(context.icon.width) * context.icon.height * 4);
    return context;
}

}  // namespace zantrel::config
