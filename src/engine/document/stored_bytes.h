// A stream's bytes as stored, read a piece at a time: from memory, or from the
// file the document was read from, where qpdf found them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "common/result.h"

namespace zantrel::pdf {

// Where a stream's stored bytes lie in an open file. The file stays open, and is
// the very one the document was parsed from, for as long as locations are read.
struct StoredLocation {
    int fd = -1;
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
};

// Whether the bytes just before `offset` are the stream keyword and its end of
// line, as they are before every stream's data qpdf read from the file.
bool follows_stream_keyword(int fd, std::uint64_t offset);

// The pieces of one stream's stored bytes, in order; an empty piece at the end.
class StoredPieces {
public:
    static StoredPieces in_memory(const std::uint8_t* data, std::size_t size);
    static StoredPieces in_file(const StoredLocation& location);

    std::uint64_t size() const { return size_; }
    // Valid until the next call. A file that ends early fails.
    Result<std::span<const std::uint8_t>> next();
    // Every byte at once.
    Result<std::vector<std::uint8_t>> whole();

private:
    StoredPieces() = default;
    const std::uint8_t* memory_ = nullptr;
    int fd_ = -1;
    std::uint64_t offset_ = 0, size_ = 0, position_ = 0;
    std::vector<std::uint8_t> buffer_;
};

}  // namespace zantrel::pdf
