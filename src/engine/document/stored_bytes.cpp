/*
 * Hands out a stream's stored bytes in bounded pieces ending with an empty one, either from a
 * caller's buffer or with pread from a descriptor at a known offset. pread leaves the descriptor's
 * own position untouched. read_exactly retries interrupted and short reads, so each piece is
 * either complete or a failure, and a file that ends too soon is reported as such.
 */
#include "engine/document/stored_bytes.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>

#include "common/os_error.h"

namespace zantrel::pdf {

namespace {

// Big enough that reading costs few calls, small enough to stay in the cache.
constexpr std::size_t kPieceSize = std::size_t{128} << 10;

// `size` bytes at `offset`, or the reason they cannot be had.
Result<void> read_exactly(int fd, std::uint64_t offset, std::uint8_t* out, std::size_t size) {
    while (size > 0) {
        const ssize_t got = ::pread(fd, out, size, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return fail(os_error_text(errno));
        if (got == 0) return fail("the file ends before the stream's data");
        out += got;
        size -= static_cast<std::size_t>(got);
        offset += static_cast<std::uint64_t>(got);
    }
    return {};
}

}  // namespace

bool follows_stream_keyword(int fd, std::uint64_t offset) {
    if (fd < 0 || offset < 8) return false;
    char before[8];
    if (!read_exactly(fd, offset - 8, reinterpret_cast<std::uint8_t*>(before), sizeof before)) return false;
    const std::string_view text(before, sizeof before);
    // Accepts either the eight bytes "stream\r\n" or "stream\n" in the last seven; a keyword
    // followed by a lone CR is not accepted.
    return text.ends_with("stream\r\n") || text.substr(1).ends_with("stream\n");
}

StoredPieces StoredPieces::in_memory(const std::uint8_t* data, std::size_t size) {
    StoredPieces pieces;
    pieces.memory_ = data;
    pieces.size_ = size;
    return pieces;
}

StoredPieces StoredPieces::in_file(const StoredLocation& location) {
    StoredPieces pieces;
    pieces.fd_ = location.fd;
    pieces.offset_ = location.offset;
    pieces.size_ = location.length;
    return pieces;
}

Result<std::span<const std::uint8_t>> StoredPieces::next() {
    const std::uint64_t left = size_ - position_;
    // This branch also serves the end of a file-backed stream: with nothing left it yields the
    // empty span that ends the pieces.
    if (memory_ != nullptr || left == 0) {
        // Memory is handed out whole, in pieces a 32-bit count can take.
        const auto piece = static_cast<std::size_t>(std::min<std::uint64_t>(left, std::uint64_t{1} << 30));
        const std::span<const std::uint8_t> bytes(memory_ + position_, piece);
        position_ += piece;
        return bytes;
    }
    const auto piece = static_cast<std::size_t>(std::min<std::uint64_t>(left, kPieceSize));
    // The buffer only grows and is reused, which is why a piece is valid only until the next call;
    // for example, 300 KiB comes as 128, 128 and 44 KiB, then empty.
    buffer_.resize(std::max(buffer_.size(), piece));
    if (auto read = read_exactly(fd_, offset_ + position_, buffer_.data(), piece); !read) return fail(read.error());
    position_ += piece;
    return std::span<const std::uint8_t>(buffer_.data(), piece);
}

Result<std::vector<std::uint8_t>> StoredPieces::whole() {
    std::vector<std::uint8_t> bytes;
    // Reserving from the current position means that a StoredPieces already partly read yields
    // only its remaining bytes.
    bytes.reserve(static_cast<std::size_t>(size_ - position_));
    for (;;) {
        auto piece = next();
        if (!piece) return fail(piece.error());
        if (piece->empty()) return bytes;
        bytes.insert(bytes.end(), piece->begin(), piece->end());
    }
}

}  // namespace zantrel::pdf
