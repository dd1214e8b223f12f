#include "engine/document/self_length_repair.h"

#include <regex>
#include <string_view>
#include <utility>
#include <vector>

namespace zantrel::pdf {

namespace {

// A stream object's dictionary never reaches this far in any real file.
constexpr std::size_t kDictionaryReach = 64 * 1024;

// Blanks "N G R" after the /Length key of object N G at `offset`; false when the
// object there has no such entry before its data.
bool blank_own_length(std::string& bytes, std::size_t offset, QPDFObjGen id) {
    if (offset >= bytes.size()) return false;
    std::string_view object = std::string_view(bytes).substr(offset, kDictionaryReach);
    object = object.substr(0, object.find("stream"));
    const std::regex own_length("/Length\\s+(" + std::to_string(id.getObj()) + "\\s+" + std::to_string(id.getGen()) +
                                "\\s+R)\\b");
    std::cmatch match;
    if (!std::regex_search(object.data(), object.data() + object.size(), match, own_length)) return false;
    const std::size_t at = offset + static_cast<std::size_t>(match.position(1));
    bytes.replace(at, static_cast<std::size_t>(match.length(1)), static_cast<std::size_t>(match.length(1)), ' ');
    return true;
}

}  // namespace

std::optional<std::string> without_self_lengths(QPDF& document, const std::function<std::string()>& read_bytes) {
    // Only an object that is in the file and yet reads as null can have been lost.
    std::vector<std::pair<QPDFObjGen, std::size_t>> nulls;
    for (const auto& [id, entry] : document.getXRefTable()) {
        if (entry.getType() == 1 && document.getObject(id).isNull()) {
            nulls.emplace_back(id, static_cast<std::size_t>(entry.getOffset()));
        }
    }
    if (nulls.empty()) return std::nullopt;
    std::string bytes = read_bytes();
    bool blanked = false;
    for (const auto& [id, offset] : nulls) blanked = blank_own_length(bytes, offset, id) || blanked;
    if (!blanked) return std::nullopt;
    return bytes;
}

}  // namespace zantrel::pdf
