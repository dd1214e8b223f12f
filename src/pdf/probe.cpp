/*
 * Gathers a PDF's metadata: size and name from the file system, then page, image and text-page
 * counts and layout hints from the document as qpdf reads it. Objects are sorted by number and
 * generation and scanned once for image streams, lossy filters, object and cross-reference
 * streams, and a /Linearized key among the first eight; pages are then scanned for text operators.
 * An exception while reading one object or page is swallowed, so only a failure to open the file
 * fails the probe.
 */
#include "pdf/probe.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <memory>

#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include "common/os_error.h"
#include "pdf/number_text.h"

namespace zantrel::pdf {

namespace {

// Tab, line feed, form feed, carriage return and space are the separators the operator scan looks
// for.
bool is_white_space(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }

// A dictionary entry that is the given name itself, not a reference to one.
bool is_direct_name(QPDFObjectHandle value, const char* name) {
    return !value.isIndirect() && value.isNameAndEquals(name);
}

bool is_direct_lossy_name(QPDFObjectHandle value) {
    // getName includes the leading slash, which is cut before the comparison; a name given by
    // reference never counts.
    return !value.isIndirect() && value.isName() && is_lossy_filter_name(std::string_view(value.getName()).substr(1));
}

bool is_image(QPDFObjectHandle dict) {
    if (!is_direct_name(dict.getKey("/Subtype"), "/Image")) return false;
    // /Subtype /Image is required; a /Type key, when present, must be /XObject.
    return !dict.hasKey("/Type") || is_direct_name(dict.getKey("/Type"), "/XObject");
}

bool has_lossy_filter(QPDFObjectHandle dict) {
    auto filter = dict.getKey("/Filter");
    // A /Filter given by reference is not followed and counts as not lossy; in an array, a single
    // lossy entry suffices.
    if (filter.isIndirect()) return false;
    if (is_direct_lossy_name(filter)) return true;
    if (!filter.isArray()) return false;
    for (auto item : filter.aitems()) {
        if (is_direct_lossy_name(item)) return true;
    }
    return false;
}

// The path's last component as the system names files, or "unknown.pdf".
std::string file_name_of(const std::string& path) {
    std::string last;
    std::size_t start = 0;
    // Splits on '/' and keeps the last part that is neither empty nor "."; "docs/a.pdf/" gives
    // "a.pdf", while "docs/.." gives "..", which is then refused, as is an empty path.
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
    if (!buffer || buffer->getSize() == 0) return {};
    return {reinterpret_cast<const char*>(buffer->getBuffer()), buffer->getSize()};
}

bool page_has_text(QPDF& pdf, QPDFObjectHandle page) {
    for (const auto& id : page_content_ids(page)) {
        // A stream that throws while being fetched is skipped and the next one is tried.
        try {
            auto stream = pdf.getObject(static_cast<int>(id.number), id.generation);
            if (!stream.isStream()) continue;
            if (content_has_text_operators(decoded_or_raw_content(stream))) return true;
        } catch (const std::exception&) {
        }
    }
    return false;
}

}  // namespace

std::string decoded_or_raw_content(QPDFObjectHandle stream) {
    try {
        // Decoded content is preferred; when decoding throws the stored bytes are used, and when
        // those fail too the answer is empty.
        return buffer_text(stream.getStreamData(qpdf_dl_generalized));
    } catch (const std::exception&) {
    }
    try {
        return buffer_text(stream.getRawStreamData());
    } catch (const std::exception&) {
        return {};
    }
}

std::vector<ObjectId> page_content_ids(QPDFObjectHandle page) {
    if (!page.isDictionary()) return {};
    auto contents = page.getKey("/Contents");
    if (contents.isIndirect()) {
        const auto og = contents.getObjGen();
        // A single indirect /Contents yields one id; the generation is narrowed to 16 bits.
        return {{static_cast<std::uint32_t>(og.getObj()), static_cast<std::uint16_t>(og.getGen())}};
    }
    // A direct array keeps only its indirect entries; any other value gives no ids.
    if (contents.isArray()) return collect_reference_ids(contents);
    return {};
}

bool is_lossy_filter_name(std::string_view name) {
    // Names are compared without the slash; DCT and JPX count in both full and abbreviated form,
    // JBIG2 only in full.
    return name == "DCTDecode" || name == "JPXDecode" || name == "JBIG2Decode" || name == "DCT" || name == "JPX";
}

bool content_has_text_operators(std::string_view content) {
    if (content.size() < 2) return false;
    for (std::size_t p = 0; p + 1 < content.size(); ++p) {
        if (is_white_space(content[p])) continue;
        // A candidate is two bytes followed by white space or the end, so "Tjx" does not match.
        const bool ends_after = p + 2 == content.size() || is_white_space(content[p + 2]);
        if (!ends_after) continue;
        const char first = content[p];
        const char second = content[p + 1];
        // Tj and TJ may follow their operand directly, as in "(Hi)Tj"; BT must start the content
        // or follow white space, so "/ABT " is not taken for it.
        if (first == 'T' && (second == 'j' || second == 'J')) return true;
        if (first == 'B' && second == 'T' && (p == 0 || is_white_space(content[p - 1]))) return true;
    }
    return false;
}

std::vector<ObjectId> collect_reference_ids(QPDFObjectHandle array) {
    std::vector<ObjectId> ids;
    if (!array.isArray()) return ids;
    for (auto item : array.aitems()) {
        // Direct entries are skipped; the order follows the array and duplicates are kept.
        if (!item.isIndirect()) continue;
        const auto og = item.getObjGen();
        ids.push_back({static_cast<std::uint32_t>(og.getObj()), static_cast<std::uint16_t>(og.getGen())});
    }
    return ids;
}

Result<PdfMeta> probe(const std::string& path) {
    PdfMeta meta;
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) {
        // errno is read at once, before any other call can change it.
        return fail("Cannot read file: " + os_error_text(errno));
    }
    meta.fileSize = static_cast<std::uint64_t>(status.st_size);
    meta.filePath = path;
    meta.fileName = file_name_of(path);

    auto pdf = std::make_unique<QPDF>();
    std::vector<QPDFObjectHandle> pages;
    std::vector<QPDFObjectHandle> objects;
    try {
        // Warnings are silenced; only an exception counts as failing to open.
        pdf->setSuppressWarnings(true);
        pdf->processFile(path.c_str());
        pages = pdf->getAllPages();
        objects = pdf->getAllObjects();
        meta.isEncrypted = pdf->isEncrypted();
    } catch (const std::exception& error) {
        return fail(std::string("Failed to open PDF: ") + error.what());
    }
    // Sorting by number and generation makes "the first eight" below mean the eight
    // lowest-numbered objects, whatever order qpdf returns them in.
    std::sort(objects.begin(), objects.end(),
              [](const QPDFObjectHandle& a, const QPDFObjectHandle& b) { return a.getObjGen() < b.getObjGen(); });
    meta.pageCount = static_cast<std::uint32_t>(pages.size());

    std::uint32_t lossy = 0;
    bool object_stream = false;
    bool xref_stream = false;
    bool linearization_dict = false;
    for (std::size_t i = 0; i < objects.size(); ++i) {
        // An object that throws is skipped and leaves the counts and flags as they were.
        try {
            auto& object = objects[i];
            // A /Linearized key is looked for in a plain dictionary or in a stream's dictionary.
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
        } catch (const std::exception&) {
        }
    }
    // With no images the ratio is 0; 7 lossy of 8 images gives 0.875.
    meta.lossyImageRatio = meta.imageCount == 0 ? 0.0f : static_cast<float>(lossy) / static_cast<float>(meta.imageCount);

    // Writers number the linearisation dictionary freely (qpdf and most others
    // give it a high number), so the first object in the file counts as well.
    bool linearized_by_layout = false;
    try {
        // When qpdf's own check throws, the file is not taken as linearized by layout.
        linearized_by_layout = pdf->isLinearized();
    } catch (const std::exception&) {
    }
    meta.isLinearized = linearization_dict || linearized_by_layout;
    // Either an object stream or a cross-reference stream sets this flag.
    meta.usesObjectStreams = object_stream || xref_stream;
    meta.likelyOptimized =
        (meta.usesObjectStreams || meta.isLinearized) && (meta.imageCount == 0 || meta.lossyImageRatio > 0.85f);

    for (auto& page : pages) {
        try {
            // A page that throws while being scanned is not counted as a text page.
            if (page_has_text(*pdf, page)) ++meta.textPageCount;
        } catch (const std::exception&) {
        }
    }
    return meta;
}

}  // namespace zantrel::pdf
