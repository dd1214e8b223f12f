/*
 * Reads a release manifest, written either as a JSON object with named fields or as an array of
 * the same values in fixed order, and fetches it from the release server. parse_release_manifest
 * first rejects nesting that is too deep, then parses with a callback that records repeated
 * top-level manifest keys. Objects go to read_object and arrays to read_array; both end in
 * read_fields, which type-checks each value and builds the ReleaseManifest. fetch_release_manifest
 * collects the body up to kManifestSizeLimit and adds a deadline when the caller set none. It also
 * prefixes each failure with the step it came from.
 */
#include "updater/release_manifest.h"

#include <array>
#include <set>

#include <nlohmann/json.hpp>

#include "common/json_nesting.h"
#include "net/http_client.h"
#include "platform/platform.h"
#include "updater/release_server.h"

namespace zantrel::updater {

namespace {

using nlohmann::json;

// Only these top-level keys are watched for repeats; any other key may repeat freely.
constexpr std::array<const char*, 4> kFields = {"version", "date", "files", "changelog"};

bool is_field(const std::string& key) {
    for (const char* field : kFields)
        if (key == field) return true;
    return false;
}

// nlohmann prefixes its messages with "[json.exception.parse_error.NNN] ".
std::string describe(const json::exception& error) {
    std::string text = error.what();
    // The prefix is cut only when the text starts with "[json.exception." and contains "] ", so
    // "[json.exception.type_error.302] x" becomes "x"; any other text passes unchanged.
    if (auto end = text.find("] "); text.rfind("[json.exception.", 0) == 0 && end != std::string::npos)
        return text.substr(end + 2);
    return text;
}

std::string wrong_type(std::string_view field, std::string_view expected, const json& value) {
    // type_name() gives the JSON type's name, so a numeric version reads: invalid type for
    // "version": expected a string, found number.
    return "invalid type for \"" + std::string(field) + "\": expected " + std::string(expected) + ", found " +
           value.type_name();
}

Result<std::string> read_text(std::string_view field, const json& value) {
    if (!value.is_string()) return fail(wrong_type(field, "a string", value));
    return value.get<std::string>();
}

Result<std::map<std::string, std::string>> read_files(const json& value) {
    if (!value.is_object()) return fail(wrong_type("files", "a map of strings", value));
    std::map<std::string, std::string> files;
    for (const auto& [key, name] : value.items()) {
        // The failing entry is named as files.<key>.
        if (!name.is_string()) return fail(wrong_type("files." + key, "a string", name));
        files[key] = name.get<std::string>();
    }
    return files;
}

// The four values in declaration order; `changelog` may be absent (nullptr).
Result<ReleaseManifest> read_fields(const json& version, const json& date, const json& files, const json* changelog) {
    ReleaseManifest manifest;
    // The values are checked in the order version, date, files, changelog, and only the first
    // wrong one is reported.
    auto version_text = read_text("version", version);
    if (!version_text) return fail(version_text.error());
    auto date_text = read_text("date", date);
    if (!date_text) return fail(date_text.error());
    auto file_map = read_files(files);
    if (!file_map) return fail(file_map.error());
    manifest.version = std::move(*version_text);
    manifest.date = std::move(*date_text);
    manifest.files = std::move(*file_map);
    if (changelog) {
        auto notes = read_text("changelog", *changelog);
        if (!notes) return fail(notes.error());
        manifest.changelog = std::move(*notes);
    }
    return manifest;
}

Result<ReleaseManifest> read_object(const json& object) {
    // Missing fields are reported in this order; keys beyond the four fields are ignored.
    for (const char* required : {"version", "date", "files"})
        if (!object.contains(required)) return fail(std::string("missing field \"") + required + "\"");
    auto changelog = object.find("changelog");
    return read_fields(object.at("version"), object.at("date"), object.at("files"),
                       changelog == object.end() ? nullptr : &*changelog);
}

Result<ReleaseManifest> read_array(const json& array) {
    // The array form is [version, date, files] with an optional changelog fourth; a 5-element
    // array is refused, and the message states its size.
    if (array.size() < 3 || array.size() > 4)
        return fail("expected an array of 3 or 4 values, found " + std::to_string(array.size()));
    return read_fields(array[0], array[1], array[2], array.size() == 4 ? &array[3] : nullptr);
}

}  // namespace

std::optional<std::string> ReleaseManifest::download_filename() const {
    if (files.empty()) return std::nullopt;
    // The answer is the file named under kManifestPlatformKey, or nothing when the map lacks that
    // key.
    auto found = files.find(platform::kManifestPlatformKey);
    if (found == files.end()) return std::nullopt;
    return found->second;
}

Result<ReleaseManifest> parse_release_manifest(std::string_view json_text) {
    // The JSON reader keeps the last of repeated keys; a repeated manifest field
    // is an error, so the top-level keys are watched while parsing.
    std::set<std::string> seen;
    std::string repeated;
    auto watch = [&](int depth, json::parse_event_t event, json& parsed) {
        // Only keys at depth 1, those of the top-level object itself, are watched; keys inside
        // files or deeper do not count.
        if (event == json::parse_event_t::key && depth == 1) {
            const auto& key = parsed.get_ref<const std::string&>();
            // Only the first repeat is recorded, so {"version":"1","version":"2",...} fails after
            // parsing as duplicate "version".
            if (is_field(key) && !seen.insert(key).second && repeated.empty()) repeated = key;
        }
        // Returning true keeps every value, so watching leaves the parsed document unchanged.
        return true;
    };
    // Nesting is checked on the raw text before the parser sees it.
    if (auto nesting = check_json_nesting(json_text); !nesting) return fail(nesting.error());
    json document;
    try {
        document = json::parse(json_text.begin(), json_text.end(), watch);
    } catch (const json::exception& error) {
        return fail(describe(error));
    }
    if (document.is_object()) {
        // Repeats matter only for the object form; a top-level array produces no depth-1 keys, so
        // repeated stays empty there.
        if (!repeated.empty()) return fail("duplicate field \"" + repeated + "\"");
        return read_object(document);
    }
    if (document.is_array()) return read_array(document);
    return fail(std::string("expected a manifest object or array, found ") + document.type_name());
}

Result<ReleaseManifest> fetch_release_manifest(std::string_view base_url, const net::HttpControl& control) {
    using namespace net;
    std::string body;
    HttpStreamHandlers handlers;
    handlers.on_head = [](const HttpResponseHead& head) -> Result<void> {
        // An error status ends the transfer before the body is read.
        if (!is_success(head.status)) return fail("Release manifest request failed: " + status_line(head.status));
        return {};
    };
    handlers.on_piece = [&](std::string_view piece) -> Result<void> {
        // A manifest is a few hundred bytes; a server that sends without end is cut off.
        if (body.size() + piece.size() > kManifestSizeLimit)
            return fail("Failed to parse release manifest: the manifest is larger than " +
                        std::to_string(kManifestSizeLimit / 1024) + " KiB");
        body.append(piece);
        return {};
    };
    HttpControl bounded = control;
    // bounded is a copy, so the caller's control is left unchanged, and a deadline the caller set
    // is kept.
    if (!bounded.limits.deadline) bounded.limits.deadline = kManifestDeadline;
    if (auto failure = http_send({manifest_url(base_url), {}, std::nullopt}, handlers, bounded)) {
        switch (failure->stage) {
            case HttpFailureStage::no_response:
            // A cancel is reported like a missing response, as a failure to fetch.
            case HttpFailureStage::cancelled: return fail("Failed to fetch release manifest: " + failure->message);
            case HttpFailureStage::handler: return fail(failure->message);
            case HttpFailureStage::body: return fail("Failed to parse release manifest: " + failure->message);
        }
    }
    // A body that arrived whole but does not read as a manifest reports the parser's reason after
    // the parse prefix.
    auto manifest = parse_release_manifest(body);
    if (!manifest) return fail("Failed to parse release manifest: " + manifest.error());
    return manifest;
}

}  // namespace zantrel::updater
