/*
 * Finds the stream objects that qpdf read as null because their /Length points back at themselves,
 * then reads the document again from the same bytes with those references turned into spaces.
 * self_length_ranges scans the start of each such object for its own "N G R". BlankedInput wraps
 * the byte source and overwrites those ranges on every read, keeping every offset, so the
 * cross-reference table still lines up. reread_without_self_lengths joins the two and answers a
 * new QPDF only when some range was found.
 */
#include "engine/document/self_length_repair.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace zantrel::pdf {

namespace {

// A stream object's dictionary never reaches this far in any real file.
constexpr std::size_t kDictionaryReach = 64 * 1024;

// The `c != '\0'` test is needed because strchr also matches the terminating null of its string.
bool is_white_space(char c) { return std::strchr(" \t\r\n\f", c) != nullptr && c != '\0'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_word(char c) { return is_digit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }

// The dictionary at `offset`, up to its "stream" keyword.
std::string dictionary_at(InputSource& input, qpdf_offset_t offset) {
    std::string text(kDictionaryReach, '\0');
    input.seek(offset, SEEK_SET);
    text.resize(input.read(text.data(), text.size()));
    // Cutting at the first "stream" keeps the search out of the stream data; when no keyword
    // appears in what was read, find gives npos and the min keeps the whole text.
    text.resize(std::min(text.size(), text.find("stream")));
    return text;
}

// Where "N G R" of `id` follows a /Length key in `text`: (position, length).
std::optional<std::pair<std::size_t, std::size_t>> own_length(std::string_view text, QPDFObjGen id) {
    const std::string number = std::to_string(id.getObj()), generation = std::to_string(id.getGen());
    for (std::size_t key = text.find("/Length"); key != std::string_view::npos; key = text.find("/Length", key + 1)) {
        std::size_t at = key + 7, start = 0;
        auto white_space = [&] {
            const std::size_t from = at;
            while (at < text.size() && is_white_space(text[at])) ++at;
            return at > from;
        };
        auto word = [&](std::string_view expected) {
            const std::size_t from = at;
            while (at < text.size() && is_digit(text[at])) ++at;
            return text.substr(from, at - from) == expected;
        };
        // At least one white-space byte must follow the key, so "/Length1" never counts. For
        // example, for object 12 0 the text "/Length 12 0 R" answers the position of "12" and a
        // length of 6.
        if (!white_space()) continue;
        start = at;
        if (!word(number) || !white_space() || !word(generation) || !white_space()) continue;
        // The R must stand alone: a word character right after it means it is not the reference
        // keyword.
        if (at >= text.size() || text[at] != 'R' || (at + 1 < text.size() && is_word(text[at + 1]))) continue;
        return std::pair{start, at + 1 - start};
    }
    return std::nullopt;
}

class BlankedInput : public InputSource {
public:
    BlankedInput(std::shared_ptr<InputSource> input, std::vector<BlankedRange> ranges)
        : input_(std::move(input)), ranges_(std::move(ranges)) {}

    // Rebuilt on this source's own read so that the search sees the blanked bytes. It answers the
    // offset of the first CR or LF, leaves the position after the whole run of them, and pushes
    // back the first other byte; at the end of the input it answers the current position.
    qpdf_offset_t findAndSkipNextEOL() override {
        // As qpdf's own sources do it, through this source's reading.
        char piece[4096];
        for (;;) {
            const qpdf_offset_t start = tell();
            const std::size_t length = read(piece, sizeof piece);
            if (length == 0) return tell();
            const char* end = std::find_if(piece, piece + length, [](char c) { return c == '\r' || c == '\n'; });
            if (end == piece + length) continue;
            const qpdf_offset_t found = start + (end - piece);
            seek(found + 1, SEEK_SET);
            char c = 0;
            while (read(&c, 1) == 1) {
                if (c != '\r' && c != '\n') {
                    unreadCh(c);
                    break;
                }
            }
            return found;
        }
    }
    std::string const& getName() const override { return input_->getName(); }
    qpdf_offset_t tell() override { return input_->tell(); }
    void seek(qpdf_offset_t offset, int whence) override { input_->seek(offset, whence); }
    void rewind() override { input_->rewind(); }
    size_t read(char* buffer, size_t length) override {
        last_offset = tell();
        const std::size_t got = input_->read(buffer, length);
        // Each range is clipped to the bytes just read; for example, a range at 100 of length 6,
        // read from 98 with 10 bytes got, blanks buffer[2] through buffer[7].
        for (const BlankedRange& range : ranges_) {
            const qpdf_offset_t from = std::max(range.offset, last_offset);
            const qpdf_offset_t to = std::min<qpdf_offset_t>(range.offset + static_cast<qpdf_offset_t>(range.length),
                                                             last_offset + static_cast<qpdf_offset_t>(got));
            if (from < to) std::memset(buffer + (from - last_offset), ' ', static_cast<std::size_t>(to - from));
        }
        return got;
    }
    void unreadCh(char ch) override { input_->unreadCh(ch); }

private:
    std::shared_ptr<InputSource> input_;
    std::vector<BlankedRange> ranges_;
};

}  // namespace

std::vector<BlankedRange> self_length_ranges(QPDF& document, InputSource& input) {
    // Only an object that is in the file and yet reads as null can have been lost.
    std::vector<BlankedRange> ranges;
    std::set<qpdf_offset_t> seen;
    for (const auto& [id, entry] : document.getXRefTable()) {
        // Type 1 entries are objects stored at a byte offset; compressed and free entries have no
        // dictionary of their own to scan here.
        if (entry.getType() != 1 || !document.getObject(id).isNull()) continue;
        const qpdf_offset_t offset = entry.getOffset();
        // Several ids that share one offset are scanned once, for the first id only.
        if (offset < 0 || !seen.insert(offset).second) continue;
        if (auto found = own_length(dictionary_at(input, offset), id)) {
            ranges.push_back({offset + static_cast<qpdf_offset_t>(found->first), found->second});
        }
    }
    return ranges;
}

std::shared_ptr<InputSource> with_ranges_blanked(std::shared_ptr<InputSource> input, std::vector<BlankedRange> ranges) {
    return std::make_shared<BlankedInput>(std::move(input), std::move(ranges));
}

std::unique_ptr<QPDF> reread_without_self_lengths(QPDF& loaded,
                                                  const std::function<std::shared_ptr<InputSource>()>& source) {
    // `source()` is called twice, once for this scan and once for the new read, so each call must
    // give the bytes `loaded` was read from.
    auto ranges = self_length_ranges(loaded, *source());
    if (ranges.empty()) return nullptr;
    auto repaired = std::make_unique<QPDF>();
    repaired->setSuppressWarnings(true);
    repaired->processInputSource(with_ranges_blanked(source(), std::move(ranges)));
    return repaired;
}

}  // namespace zantrel::pdf
