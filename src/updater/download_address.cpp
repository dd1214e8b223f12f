/*
 * Decides whether an installer address may be fetched by comparing it part by part with the
 * release server's base address, and derives the name the download is saved under. split_address
 * parses both addresses with dot segments left in place and pulls out scheme, host, port and path.
 * check_download_address then requires the same scheme and host regardless of case, an equal port
 * and no credentials. It also requires a path under the base path and a file name that does not
 * start with a dot.
 */
#include "updater/download_address.h"

#include <algorithm>
#include <cctype>
#include <optional>

#include "net/web_address.h"

namespace zantrel::updater {

namespace {

using net::DotSegments;
using net::parse_web_address;
using net::web_address_part;

struct AddressParts {
    std::string scheme;
    std::string host;
    std::string port;
    std::string path;
    bool has_credentials = false;
};

std::optional<AddressParts> split_address(std::string_view text) {
    // Dot segments are kept as written so that they can be refused.
    auto address = parse_web_address(text, DotSegments::keep);
    if (!address) return std::nullopt;
    auto scheme = web_address_part(*address, CURLUPART_SCHEME);
    auto host = web_address_part(*address, CURLUPART_HOST);
    auto port = web_address_part(*address, CURLUPART_PORT, CURLU_DEFAULT_PORT);
    auto path = web_address_part(*address, CURLUPART_PATH);
    // A part that cannot be read, such as a missing host, makes the whole address unusable.
    if (!scheme || !host || !port || !path) return std::nullopt;
    AddressParts parts{*scheme, *host, *port, *path, false};
    // A user, password or login-options part marks the address whatever its value, even an empty
    // one.
    parts.has_credentials = web_address_part(*address, CURLUPART_USER).has_value() ||
                            web_address_part(*address, CURLUPART_PASSWORD).has_value() ||
                            web_address_part(*address, CURLUPART_OPTIONS).has_value();
    return parts;
}

bool same_text_ignoring_case(std::string_view a, std::string_view b) {
    // The four-iterator form of std::equal also compares lengths, so "abc" and "abcd" differ.
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](unsigned char x, unsigned char y) { return std::tolower(x) == std::tolower(y); });
}

std::string lower(std::string_view text) {
    std::string result(text);
    for (char& c : result) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return result;
}

// A segment that a server may read as "." or "..", also when its dots are encoded.
bool is_dot_segment(std::string_view segment) {
    std::size_t dots = 0;
    while (!segment.empty()) {
        // Both "." and "%2e" in either case count as one dot, so ".%2E" and "%2e%2e" each read as
        // two dots; any other character, as in "a." or "%2f", ends the check with no dot segment.
        if (segment.front() == '.') {
            segment.remove_prefix(1);
        } else if (lower(segment.substr(0, 3)) == "%2e") {
            segment.remove_prefix(3);
        } else {
            return false;
        }
        ++dots;
    }
    // A single dot or a pair is refused, while an empty segment (0 dots) and "..." (3 dots) are
    // not counted as dot segments.
    return dots == 1 || dots == 2;
}

bool path_stays_under(std::string_view base_path, std::string_view path) {
    while (!base_path.empty() && base_path.back() == '/') base_path.remove_suffix(1);
    // Trailing slashes are trimmed and one added back, so the base "/dl/" gives the prefix "/dl/",
    // and both "/dl" alone and "/dlx/a" fail the prefix test.
    std::string prefix = std::string(base_path) + "/";
    if (path.substr(0, prefix.size()) != prefix) return false;
    std::string_view rest = path.substr(prefix.size());
    std::string rest_lower = lower(rest);
    // Encoded "/" and "\" are refused anywhere past the prefix, since a server that decodes them
    // would see segments other than the ones checked below.
    if (rest_lower.find("%2f") != std::string::npos || rest_lower.find("%5c") != std::string::npos) return false;
    std::size_t start = 0;
    while (true) {
        std::size_t slash = rest.find('/', start);
        // Each piece between slashes is tested, the text after the last slash included; for the
        // rest "a/../b" the second piece ".." fails.
        if (is_dot_segment(rest.substr(start, slash == std::string_view::npos ? slash : slash - start))) return false;
        if (slash == std::string_view::npos) return true;
        start = slash + 1;
    }
}

}  // namespace

std::string download_file_name(std::string_view url) {
    std::size_t slash = url.rfind('/');
    std::string_view name = slash == std::string_view::npos ? url : url.substr(slash + 1);
    return name.empty() ? std::string(kFallbackFileName) : std::string(name);
}

Result<void> check_download_address(std::string_view base_url, std::string_view url) {
    auto base = split_address(base_url);
    if (!base) return fail("the release server address is not usable");
    auto candidate = split_address(url);
    if (!candidate) return fail("the address is not a usable web address");
    if (candidate->has_credentials) return fail("the address must not carry a user name or password");
    if (!same_text_ignoring_case(candidate->scheme, base->scheme) ||
        !same_text_ignoring_case(candidate->host, base->host) || candidate->port != base->port ||
        !path_stays_under(base->path, candidate->path))
        return fail("the address is not on the release server");
    // The name comes from the whole address, query included, so it is checked on its own.
    std::string name = download_file_name(url);
    // The name is never empty, because an empty tail gives kFallbackFileName, so front() always
    // has a character; a leading dot refuses "." and ".." as well as hidden names.
    if (name.front() == '.') return fail("the address does not name a file that can be saved");
    return {};
}

}  // namespace zantrel::updater
