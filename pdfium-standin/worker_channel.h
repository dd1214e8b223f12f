// What libpdfium.so and its rendering worker say to each other. Poppler may abort,
// loop for ever or allocate without bound on a hostile page, so it runs only in the
// worker: a separate process that the library can stop and whose memory it limits.
// One request travels at a time, each answered by one Reply; while a request is
// open the worker may ask for document bytes (ReadBlock) as often as it needs.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pdfium_worker {

// The worker's executable, found beside libpdfium.so.
inline constexpr const char* kExecutableName = "pdfium-render-worker";
// The worker's end of the channel.
inline constexpr int kChannelFd = 3;
// Document bytes and the password travel through a shared area of this size.
inline constexpr std::size_t kTransferBytes = std::size_t{1} << 20;

enum class Kind : std::uint32_t { Open = 1, LoadPage, ClosePage, Render, ReadBlock, Reply };

// The bitmap a page is drawn into, and where on it.
struct RenderTarget {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t stride = 0;
    std::int32_t format = 0;
    std::int32_t start_x = 0;
    std::int32_t start_y = 0;
    std::int32_t size_x = 0;
    std::int32_t size_y = 0;
    std::int32_t rotate = 0;
    std::int32_t flags = 0;
    // 1 when the bitmap holds nothing but opaque white (filled so since last drawn).
    std::int32_t cleared_white = 0;
    // 1 when that white is not in its memory yet: the worker writes it (every byte
    // 0xFF) before drawing, unless it draws every pixel itself.
    std::int32_t white_unwritten = 0;
};

struct Message {
    Kind kind = Kind::Reply;
    // Reply: an FPDF error code, FPDF_ERR_SUCCESS when the request was met.
    std::uint32_t code = 0;
    // Open: the document's length. ReadBlock: the first byte wanted.
    std::uint64_t offset = 0;
    // Open: the password's length in the transfer area. ReadBlock: bytes wanted.
    // Render: bytes of the bitmap memory sent along.
    std::uint64_t length = 0;
    // Open: 1 when a password is given. LoadPage: the page index. ClosePage, Render,
    // and the Reply to LoadPage: the page's slot. Reply to Open: the page count.
    std::int32_t value = 0;
    // Every request: the processor seconds the worker may spend on it. It is ended
    // when it spends more, also when the library is gone.
    std::int32_t budget_seconds = 0;
    // Every request: the processor seconds the worker may have spent in all, on
    // every request of the document together; 0 for no such bound.
    std::int32_t document_seconds = 0;
    // Render: which bitmap memory is sent along. Memory is reused from page to page,
    // and the worker maps each only once.
    std::uint64_t memory_id = 0;
    RenderTarget target;
    // Reply to LoadPage: the page's size in points, rotation applied.
    double width = 0;
    double height = 0;
};

// Sends one message, with `fd` attached unless it is -1. False when the peer is gone.
bool send_message(int socket, const Message& message, int fd = -1);

// Receives one whole message and the descriptor sent with it (-1 when none). False at
// the end of the channel, on an error, or on anything that is not one message.
bool receive_message(int socket, Message& message, int& fd);

}  // namespace pdfium_worker
