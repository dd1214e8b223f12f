#include "engine/document/flate_inflation.h"

#include <algorithm>
#include <climits>
#include <memory>
#include <optional>
#include <string>

#include <libdeflate.h>
#include <zlib.h>

namespace zantrel::pdf {

namespace {

// Deflate turns at most 258 bytes into one bit plus a code of at least one bit;
// no data inflates beyond 1032 times its size (plus the zlib header and trailer).
constexpr std::uint64_t kMaxInflateRatio = 1032;

// Up to this many times the stored bytes (plus a little), the inflated data goes
// straight into the vector it is handed out in; beyond, a dictionary might claim
// far more than the data holds, and the data is first inflated into memory left
// untouched where the data does not reach, then copied.
constexpr std::uint64_t kDirectRatio = 64;
constexpr std::uint64_t kDirectAllowance = 1 << 20;

// Complete zlib data inflated in one pass into `expected_size` bytes at most;
// none when it is damaged, cut short or longer than that.
std::optional<std::vector<std::uint8_t>> inflate_whole(const std::uint8_t* data, std::size_t size,
                                                       std::size_t expected_size) {
    libdeflate_decompressor* decompressor = libdeflate_alloc_decompressor();
    if (decompressor == nullptr) return std::nullopt;
    std::size_t used_in = 0, written = 0;
    std::optional<std::vector<std::uint8_t>> out;
    if (expected_size <= kDirectRatio * std::uint64_t{size} + kDirectAllowance) {
        out.emplace(expected_size);
        if (libdeflate_zlib_decompress_ex(decompressor, data, size, out->data(), expected_size, &used_in, &written) ==
            LIBDEFLATE_SUCCESS) {
            out->resize(written);
        } else {
            out.reset();
        }
    } else {
        const auto buffer = std::make_unique_for_overwrite<std::uint8_t[]>(expected_size);
        if (libdeflate_zlib_decompress_ex(decompressor, data, size, buffer.get(), expected_size, &used_in, &written) ==
            LIBDEFLATE_SUCCESS) {
            out.emplace(buffer.get(), buffer.get() + written);
        }
    }
    libdeflate_free_decompressor(decompressor);
    return out;
}

}  // namespace

Result<std::vector<std::uint8_t>> flate_decompress(const std::uint8_t* data, std::size_t size, std::size_t limit,
                                                   std::size_t expected_size) {
    // The buffer is never larger than the data could possibly fill.
    if (expected_size > 0 && expected_size <= limit && expected_size <= kMaxInflateRatio * std::uint64_t{size} + 64) {
        if (auto whole = inflate_whole(data, size, expected_size)) return std::move(*whole);
    }
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK) return fail("zlib: cannot start the decompressor");
    std::vector<std::uint8_t> out;
    out.reserve(std::min(size * 4, limit));
    stream.next_in = const_cast<Bytef*>(data);
    std::size_t remaining = size;
    constexpr std::size_t kChunk = 64 * 1024;
    std::string error;
    for (;;) {
        // zlib counts in 32-bit units; feed huge inputs piecewise.
        if (stream.avail_in == 0 && remaining > 0) {
            const auto piece = static_cast<uInt>(std::min<std::size_t>(remaining, 1u << 30));
            stream.avail_in = piece;
            remaining -= piece;
        }
        if (out.size() >= limit) {
            error = "zlib: inflated data exceeds " + std::to_string(limit) + " bytes";
            break;
        }
        const std::size_t before = out.size();
        const std::size_t room = std::min(kChunk, limit - before);
        out.resize(before + room);
        stream.next_out = out.data() + before;
        stream.avail_out = static_cast<uInt>(room);
        const int status = inflate(&stream, Z_NO_FLUSH);
        out.resize(before + (room - stream.avail_out));
        if (status == Z_STREAM_END) break;
        if (status == Z_BUF_ERROR ||
            (status == Z_OK && stream.avail_in == 0 && remaining == 0 && stream.avail_out != 0)) {
            // The data stopped before the end of the deflate stream.
            if (stream.avail_in == 0 && remaining == 0) break;
            continue;
        }
        if (status != Z_OK) {
            error = std::string("zlib: ") + (stream.msg ? stream.msg : zError(status));
            break;
        }
    }
    inflateEnd(&stream);
    if (!error.empty()) return fail(error);
    return out;
}

struct FlateReader::State {
    z_stream stream{};
    Pieces pieces;
    std::size_t limit = 0;
    std::uint64_t total = 0;
    bool input_done = false, ended = false;
    std::string error;
    ~State() { inflateEnd(&stream); }
};

FlateReader::FlateReader(std::unique_ptr<State> state) : state_(std::move(state)) {}
FlateReader::FlateReader(FlateReader&&) noexcept = default;
FlateReader& FlateReader::operator=(FlateReader&&) noexcept = default;
FlateReader::~FlateReader() = default;

Result<FlateReader> FlateReader::open(Pieces pieces, std::size_t limit) {
    // zlib's state points back at its stream, which therefore never moves.
    auto state = std::make_unique<State>();
    if (inflateInit(&state->stream) != Z_OK) return fail("zlib: cannot start the decompressor");
    state->pieces = std::move(pieces);
    state->limit = limit;
    return FlateReader(std::move(state));
}

std::uint64_t FlateReader::total() const { return state_->total; }

// The steps and outcomes of flate_decompress's loop, with the data fetched as it is used.
Result<std::size_t> FlateReader::read(std::uint8_t* out, std::size_t size) {
    State& s = *state_;
    z_stream& stream = s.stream;
    std::size_t produced = 0;
    while (produced < size && !s.ended && s.error.empty()) {
        if (stream.avail_in == 0 && !s.input_done) {
            auto piece = s.pieces();
            if (!piece) {
                s.error = piece.error();
                break;
            }
            s.input_done = piece->empty();
            stream.next_in = const_cast<Bytef*>(piece->data());
            stream.avail_in = static_cast<uInt>(piece->size());
        }
        if (s.total >= s.limit) {
            s.error = "zlib: inflated data exceeds " + std::to_string(s.limit) + " bytes";
            break;
        }
        const auto room =
            static_cast<uInt>(std::min<std::uint64_t>({size - produced, s.limit - s.total, std::uint64_t{1} << 30}));
        stream.next_out = out + produced;
        stream.avail_out = room;
        const int status = inflate(&stream, Z_NO_FLUSH);
        const std::size_t got = room - stream.avail_out;
        produced += got;
        s.total += got;
        if (status == Z_STREAM_END) {
            s.ended = true;
        } else if (status == Z_BUF_ERROR || (status == Z_OK && stream.avail_in == 0 && stream.avail_out != 0)) {
            // The data stopped before the end of the deflate stream.
            if (stream.avail_in == 0 && s.input_done) s.ended = true;
        } else if (status != Z_OK) {
            s.error = std::string("zlib: ") + (stream.msg ? stream.msg : zError(status));
        }
    }
    if (!s.error.empty()) return fail(s.error);
    return produced;
}

}  // namespace zantrel::pdf
