/*
 * Splits dotted version texts into unsigned numbers and orders versions by their first three.
 * parse_version_components feeds triple, which pads or truncates to three, and is_newer compares
 * two triples lexicographically.
 */
#include "updater/version.h"

#include <array>
#include <charconv>
#include <optional>

namespace zantrel::updater {

namespace {

std::optional<std::uint64_t> read_piece(std::string_view piece) {
    // One leading "+" is dropped because from_chars for unsigned types accepts no sign.
    if (!piece.empty() && piece.front() == '+') piece.remove_prefix(1);
    if (piece.empty()) return std::nullopt;
    std::uint64_t value = 0;
    auto [end, error] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
    // from_chars also stops at the first non-digit; the whole piece must be digits.
    if (error != std::errc() || end != piece.data() + piece.size()) return std::nullopt;
    return value;
}

std::array<std::uint64_t, 3> triple(std::string_view version) {
    std::array<std::uint64_t, 3> parts{0, 0, 0};
    auto components = parse_version_components(version);
    // Pieces beyond three are dropped and missing ones stay 0, so "2" becomes {2,0,0}.
    for (std::size_t i = 0; i < parts.size() && i < components.size(); ++i) parts[i] = components[i];
    return parts;
}

}  // namespace

std::vector<std::uint64_t> parse_version_components(std::string_view version) {
    std::vector<std::uint64_t> components;
    std::size_t start = 0;
    while (true) {
        std::size_t dot = version.find('.', start);
        std::string_view piece =
            version.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        // Unreadable pieces are skipped, so "1.x.3" yields {1,3}, which triple reads as 1.3.0.
        if (auto value = read_piece(piece)) components.push_back(*value);
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    return components;
}

// std::array's operator> compares element by element, so {1,10,0} is newer than {1,9,5}.
bool is_newer(std::string_view current, std::string_view latest) { return triple(latest) > triple(current); }

}  // namespace zantrel::updater
