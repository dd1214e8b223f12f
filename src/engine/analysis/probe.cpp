/*
 * Turns one PDF path into a PdfMeta without changing the file. probe opens the file once and
 * checks its cross-reference streams. It then has qpdf parse it, retrying with a made-up hex key
 * when a password is needed, and swaps in a document reread without self-naming lengths when that
 * helper returns one. One pass over all objects, in object-number order, counts images, lossy
 * filters, object streams and linearization hints. A second pass counts text pages by feeding each
 * page's content streams to TextOperatorScan, with one InflationTotal shared across the whole
 * document.
 */
#include "engine/analysis/probe.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <exception>
#include <memory>
#include <stdexcept>

#include <qpdf/Buffer.hh>
#include <qpdf/FileInputSource.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include "common/os_error.h"
#include "common/utf8.h"
#include "engine/document/cross_reference_check.h"
#include "engine/document/flate_inflation.h"
#include "engine/document/input_file.h"
#include "engine/document/self_length_repair.h"
#include "engine/document/stream_reading.h"
#include "engine/images/color_space.h"

namespace zantrel::pdf {

namespace {

// Any key will do: it is used only when the real one cannot be had, and what
// it decrypts is never read (32 bytes: the longest key there is).
constexpr const char* kUnknownKey = "0000000000000000000000000000000000000000000000000000000000000000";

bool is_white_space(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }

// A dictionary entry that is the given name itself, not a reference to one.
bool is_direct_name(QPDFObjectHandle value, const char* name) {
    // A reference is rejected even if it points at the wanted name, so an indirect /Subtype never
    // makes an image.
    return !value.isIndirect() && value.isNameAndEquals(name);
}

bool is_direct_lossy_name(QPDFObjectHandle value) {
    // getName keeps the leading slash, which substr(1) drops: "/DCTDecode" is checked as
    // "DCTDecode".
    return !value.isIndirect() && value.isName() && is_lossy_filter_name(std::string_view(value.getName()).substr(1));
}

bool is_image(QPDFObjectHandle dict) {
    // A stream is an image when /Subtype is a direct /Image and /Type is either absent or a direct
    // /XObject.
    if (!is_direct_name(dict.getKey("/Subtype"), "/Image")) return false;
    return !dict.hasKey("/Type") || is_direct_name(dict.getKey("/Type"), "/XObject");
}

bool has_lossy_filter(QPDFObjectHandle dict) {
    auto filter = dict.getKey("/Filter");
    // An indirect /Filter counts as no lossy filter; in an array, indirect items are skipped and
    // one lossy name is enough.
    if (filter.isIndirect()) return false;
    if (is_direct_lossy_name(filter)) return true;
    if (!filter.isArray()) return false;
    for (const auto& item : filter.aitems()) {
        if (is_direct_lossy_name(item)) return true;
    }
    return false;
}

// The path's last component as the system names files, or "unknown.pdf".
std::string file_name_of(const std::string& path) {
    std::string last;
    std::size_t start = 0;
    // Splits on '/' and keeps the last part that is neither empty nor ".": "/tmp/a.pdf/" gives
    // "a.pdf", while "/" leaves nothing and so gives "unknown.pdf".
    while (start <= path.size()) {
        const auto end = std::min(path.find('/', start), path.size());
        const auto part = path.substr(start, end - start);
        if (!part.empty() && part != ".") last = part;
        start = end + 1;
    }
    if (last.empty() || last == ".." || !is_valid_utf8(last)) return "unknown.pdf";
    return last;
}

std::string buffer_text(const std::shared_ptr<Buffer>& buffer) {
    // A null or empty buffer gives an empty string.
    if (!buffer || buffer->getSize() == 0) return {};
    return {reinterpret_cast<const char*>(buffer->getBuffer()), buffer->getSize()};
}

// The stored bytes of a stream whose filters do not decode.
bool raw_content_has_text_operators(QPDFObjectHandle stream) {
    // Reading the raw data may throw, and that is taken as no text.
    try {
        return content_has_text_operators(buffer_text(stream.getRawStreamData()));
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace

Result<bool> page_has_text(QPDF& pdf, QPDFObjectHandle page, InflationTotal* document) {
    // Returns at the first stream with text or the first failure; a fetch that throws or a
    // non-stream object is skipped.
    for (const auto& id : page_content_ids(page)) {
        try {
            auto stream = pdf.getObject(static_cast<int>(id.number), id.generation);
            if (!stream.isStream()) continue;
            auto found = stream_has_text_operators(stream, document);
            if (!found) return found;
            if (*found) return true;
        } catch (const std::exception&) {}
    }
    return false;
}

Result<bool> stream_has_text_operators(QPDFObjectHandle stream, InflationTotal* document) {
    TextOperatorScan scan;
    // The callback returns false once an operator is found, which ends the reading early as
    // Stopped.
    const StreamReading reading = read_decoded_stream(
        stream, kInflateLimit,
        [&](std::string_view piece) {
            scan.feed(piece);
            return !scan.found();
        },
        document);
    switch (reading) {
        case StreamReading::Finished: return scan.finish();
        case StreamReading::Stopped: return true;
        case StreamReading::OverLimit:
            return fail("the content stream " + stream.unparse() + " decodes to more than " +
                        std::to_string(kInflateLimit) + " bytes");
        case StreamReading::OverDocumentLimit: return fail(document_inflation_failure(*document));
        // Streams whose filters do not decode, and cancelled readings, fall through to a scan of
        // the stored bytes.
        case StreamReading::NotDecodable:
        case StreamReading::Cancelled: break;
    }
    return raw_content_has_text_operators(stream);
}

std::vector<ObjectId> page_content_ids(QPDFObjectHandle page) {
    if (!page.isDictionary()) return {};
    auto contents = page.getKey("/Contents");
    // An indirect /Contents is returned as one id whatever it points to; page_has_text skips it
    // unless it is a stream.
    if (contents.isIndirect()) {
        const auto og = contents.getObjGen();
        return {{static_cast<std::uint32_t>(og.getObj()), static_cast<std::uint16_t>(og.getGen())}};
    }
    if (contents.isArray()) return collect_reference_ids(contents);
    return {};
}

bool is_lossy_filter_name(std::string_view name) {
    // Both the full filter names and their short forms used in inline images count.
    return name == "DCTDecode" || name == "JPXDecode" || name == "JBIG2Decode" || name == "DCT" || name == "JPX";
}

void TextOperatorScan::feed(std::string_view data) {
    const std::size_t n = data.size();
    if (n <= 3) {
        for (const char c : data) step(c);
        return;
    }
    // Stepping the first three bytes judges the pairs that straddle the previous piece, using the
    // bytes kept from it. After the third step the pair data[0],data[1] has also been judged, with
    // data[2] after it.
    for (std::size_t i = 0; i < 3; ++i) step(data[i]);
    // Pairs with both neighbors in this piece are judged in place; most bytes
    // cannot end an operator, which keeps huge streams quick.
    for (std::size_t p = 1; p + 2 < n && !found_; ++p) {
        const char second = data[p + 1];
        if (second == 'j' || second == 'J' || second == 'T') judge(data[p - 1], true, data[p], second, data[p + 2]);
    }
    // The last pair, data[n-2],data[n-1], has no byte after it yet; keeping the last three bytes
    // lets the next piece or finish judge it.
    before_ = data[n - 3];
    first_ = data[n - 2];
    second_ = data[n - 1];
    // The three bytes stepped above were counted by step, so seen_ grows by n in all.
    seen_ += n - 3;
}

bool TextOperatorScan::finish() {
    // The end of the data counts as white space, so "BT" alone (seen_ = 2, no byte before) is
    // found.
    if (seen_ >= 2) judge(before_, seen_ > 2, first_, second_, ' ');
    return found_;
}

void TextOperatorScan::step(char c) {
    // A pair exists only after two bytes, and a byte before it only after three.
    if (seen_ >= 2) judge(before_, seen_ > 2, first_, second_, c);
    before_ = first_;
    first_ = second_;
    second_ = c;
    ++seen_;
}

void TextOperatorScan::judge(char before, bool has_before, char first, char second, char after) {
    // An operator must be followed by white space. BT must also start the data or follow white
    // space, so "/FooBT " does not count. Tj and TJ may follow anything, as in "(a)Tj ".
    if (found_ || !is_white_space(after)) return;
    if (first == 'T' && (second == 'j' || second == 'J')) found_ = true;
    if (first == 'B' && second == 'T' && (!has_before || is_white_space(before))) found_ = true;
}

bool content_has_text_operators(std::string_view content) {
    TextOperatorScan scan;
    scan.feed(content);
    return scan.finish();
}

std::vector<ObjectId> collect_reference_ids(QPDFObjectHandle array) {
    std::vector<ObjectId> ids;
    if (!array.isArray()) return ids;
    for (const auto& item : array.aitems()) {
        // Direct items cannot name a stream and are left out.
        if (!item.isIndirect()) continue;
        const auto og = item.getObjGen();
        ids.push_back({static_cast<std::uint32_t>(og.getObj()), static_cast<std::uint16_t>(og.getGen())});
    }
    return ids;
}

Result<PdfMeta> probe(const std::string& path) {
    PdfMeta meta;
    auto input = open_regular_file(path);
    if (!input) return fail("Cannot read file: " + input.error());
    std::FILE* file = ::fdopen(input->fd, "rb");
    if (file == nullptr) {
        const int error = errno;
        ::close(input->fd);
        return fail("Failed to open PDF: " + os_error_text(error));
    }
    meta.fileSize = input->size;
    meta.filePath = path;
    meta.fileName = file_name_of(path);

    // qpdf reads the file through this stream while the document lives.
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> owned_file(file, &std::fclose);

    // Held by pointer so the password retry and the repaired reread can replace the document.
    auto pdf = std::make_unique<QPDF>();
    std::vector<QPDFObjectHandle> pages;
    std::vector<QPDFObjectHandle> objects;
    // Without the user password strings and streams cannot be read, but the
    // structure around them can: qpdf then decrypts with a made-up key, which
    // turns every stream and string into noise that nothing below relies on.
    bool locked = false;
    try {
        pdf->setSuppressWarnings(true);
        if (auto checked = check_cross_reference_streams(std::make_shared<FileInputSource>(path.c_str(), file, false));
            !checked) {
            return fail("Failed to open PDF: " + checked.error());
        }
        try {
            pdf->processFile(path.c_str(), file, false);
        } catch (const QPDFExc& error) {
            // Only a password error is retried; any other error goes to the outer catch and fails
            // the probe.
            if (error.getErrorCode() != qpdf_e_password) throw;
            locked = true;
            pdf = std::make_unique<QPDF>();
            pdf->setSuppressWarnings(true);
            // The key is taken as hex, and the file is rewound because the first attempt moved its
            // position.
            pdf->setPasswordIsHexKey(true);
            std::rewind(file);
            pdf->processFile(path.c_str(), file, false, kUnknownKey);
        }
        // A stream lost to a /Length that names itself is read again without it,
        // from the very file opened above.
        const std::string reopened = "/proc/self/fd/" + std::to_string(::fileno(file));
        // The proc path opens the same file as a new stream with its own position, leaving `file`
        // untouched; qpdf closes that stream. Locked files are not repaired.
        auto repaired = locked ? nullptr : reread_without_self_lengths(*pdf, [&]() -> std::shared_ptr<InputSource> {
            std::FILE* again = std::fopen(reopened.c_str(), "rbe");
            if (again == nullptr) throw std::runtime_error(os_error_text(errno));
            return std::make_shared<FileInputSource>(path.c_str(), again, true);
        });
        if (repaired) pdf = std::move(repaired);
        try {
            pages = pdf->getAllPages();
        } catch (const std::exception&) {
            // A locked file's page tree may sit in an object stream, which is encrypted.
            if (!locked) throw;
        }
        objects = pdf->getAllObjects();
        meta.isEncrypted = locked || pdf->isEncrypted();
    } catch (const std::exception& error) {
        return fail(std::string("Failed to open PDF: ") + error.what());
    }
    // Sorting by number and generation makes the eight-object check below look at the
    // lowest-numbered objects.
    std::sort(objects.begin(), objects.end(),
              [](const QPDFObjectHandle& a, const QPDFObjectHandle& b) { return a.getObjGen() < b.getObjGen(); });
    meta.pageCount = static_cast<std::uint32_t>(pages.size());

    std::uint32_t lossy = 0;
    bool object_stream = false;
    bool xref_stream = false;
    bool linearization_dict = false;
    for (std::size_t i = 0; i < objects.size(); ++i) {
        try {
            auto& object = objects[i];
            if (i < 8 && (object.isDictionary() || object.isStream())) {
                auto dict = object.isStream() ? object.getDict() : object;
                linearization_dict = linearization_dict || dict.hasKey("/Linearized");
            }
            if (!object.isStream()) continue;
            auto dict = object.getDict();
            if (is_image(dict)) {
                ++meta.imageCount;
                if (has_lossy_filter(dict)) ++lossy;
            }
            auto type = dict.getKey("/Type");
            object_stream = object_stream || is_direct_name(type, "/ObjStm");
            xref_stream = xref_stream || is_direct_name(type, "/XRef");
        } catch (const std::exception&) {}
    }
    // Four images of which three are lossy give 0.75.
    meta.lossyImageRatio =
        meta.imageCount == 0 ? 0.0f : static_cast<float>(lossy) / static_cast<float>(meta.imageCount);

    // Writers number the linearization dictionary freely (qpdf and most others
    // give it a high number), so the first object in the file counts as well.
    bool linearized_by_layout = false;
    try {
        linearized_by_layout = pdf->isLinearized();
    } catch (const std::exception&) {}
    meta.isLinearized = linearization_dict || linearized_by_layout;
    meta.usesObjectStreams = object_stream || xref_stream;
    // For example, object streams with a 0.75 lossy ratio give false, since more than 85% of
    // images must be lossy unless there are none.
    meta.likelyOptimized =
        (meta.usesObjectStreams || meta.isLinearized) && (meta.imageCount == 0 || meta.lossyImageRatio > 0.85f);

    // A locked file's content streams are unreadable; noise must not count as text.
    if (locked) pages.clear();
    // One total for all pages, so the document-wide inflation limit caps the decoding of the whole
    // file.
    InflationTotal inflation;
    for (auto& page : pages) {
        try {
            auto text = page_has_text(*pdf, page, &inflation);
            // Passing an inflation limit fails the whole probe, while an exception only leaves
            // that page uncounted.
            if (!text) return fail("Failed to open PDF: " + text.error());
            if (*text) ++meta.textPageCount;
        } catch (const std::exception&) {}
    }
    return meta;
}

}  // namespace zantrel::pdf
