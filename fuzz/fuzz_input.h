// What the fuzz targets share: the layout of an image stream input and a file
// in memory for the functions that read from a path.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

namespace zantrel::fuzz {

// An image stream written as its dictionary in PDF syntax, this line, then the
// stream's bytes: "<< /Width 4 ... >>\nstream\n<bytes>".
inline constexpr std::string_view kStreamSeparator = "\nstream\n";

inline std::string_view bytes_of(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// The stream the input describes, made in `pdf`; none when the dictionary does not parse.
inline std::optional<QPDFObjectHandle> stream_from_input(QPDF& pdf, std::string_view input) {
    const auto separator = input.find(kStreamSeparator);
    if (separator == std::string_view::npos) return std::nullopt;
    QPDFObjectHandle dictionary;
    try {
        dictionary = QPDFObjectHandle::parse(&pdf, std::string(input.substr(0, separator)));
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (!dictionary.isDictionary()) return std::nullopt;
    auto stream = QPDFObjectHandle::newStream(&pdf, std::string(input.substr(separator + kStreamSeparator.size())));
    for (const auto& [key, value] : dictionary.ditems()) stream.getDict().replaceKey(key, value);
    return pdf.makeIndirectObject(stream);
}

// A path whose file holds exactly `bytes`, kept in memory (one file, reused).
inline std::string in_memory_file(std::string_view bytes) {
    static const int fd = ::memfd_create("fuzz-input", 0);
    if (fd < 0) std::abort();
    if (::ftruncate(fd, 0) != 0) std::abort();
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t written = ::pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
        if (written <= 0) std::abort();
        done += static_cast<std::size_t>(written);
    }
    return "/proc/self/fd/" + std::to_string(fd);
}

}  // namespace zantrel::fuzz
