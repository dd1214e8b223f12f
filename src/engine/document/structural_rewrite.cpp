#include "engine/document/structural_rewrite.h"

#include <fstream>
#include <iterator>
#include <utility>

#include <qpdf/FileInputSource.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFWriter.hh>

#include "engine/document/atomic_output.h"
#include "engine/document/cross_reference_check.h"
#include "engine/document/flate_inflation.h"
#include "engine/document/page_tree.h"
#include "engine/document/qpdf_writer.h"
#include "engine/document/self_length_repair.h"
#include "engine/document/stream_reading.h"

namespace zantrel::pdf {

namespace {

struct WriterSettings {
    qpdf_object_stream_e object_streams;
    qpdf_stream_data_e stream_data;
};

constexpr WriterSettings kFlatten{qpdf_o_disable, qpdf_s_preserve};
constexpr WriterSettings kOptimization{qpdf_o_generate, qpdf_s_compress};

// qpdf takes C strings: a path with a NUL in it would silently name another file.
const std::string kNullInPath = "InvalidParameter: Unexpected null code in the string parameter";

// A writer that finds no /Size in the trailer writes none, and a
// cross-reference stream without /Size cannot be read. Readers accept a trailer
// that lacks it, so the document gets one; the writer puts the right number in.
void give_trailer_a_size(QPDF& document) {
    QPDFObjectHandle trailer = document.getTrailer();
    if (trailer.isDictionary() && !trailer.hasKey("/Size"))
        trailer.replaceKey("/Size", QPDFObjectHandle::newInteger(0));
}

// Makes the file's last "startxref" unreadable, so that qpdf rebuilds the
// cross-reference table from the objects; false when there is none. A rebuild
// needs a classic trailer, which a file with a cross-reference stream lacks: one
// with the entries of `read`'s trailer that name objects goes at the end.
bool hide_cross_reference_start(std::string& bytes, QPDF& read) {
    const std::size_t at = bytes.rfind("startxref");
    if (at == std::string::npos) return false;
    bytes[at] = 'S';
    QPDFObjectHandle trailer = read.getTrailer();
    bytes += "\ntrailer\n<<";
    for (const char* key : {"/Root", "/Info", "/ID"}) {
        if (trailer.hasKey(key)) bytes += std::string(" ") + key + " " + trailer.getKey(key).unparse();
    }
    bytes += " >>\n";
    return true;
}

std::string file_bytes(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// Pages or pictures lost to the cross-reference table are read again with the
// table rebuilt from the objects themselves, as other readers do; the document
// stays as it was when that loses as much.
void rebuild_cross_references(LoadedDocument& document, const std::string& path) {
    LoadedDocument rebuilt;
    rebuilt.rebuilt_bytes = file_bytes(path);
    if (!hide_cross_reference_start(rebuilt.rebuilt_bytes, *document.pdf)) return;
    try {
        rebuilt.pdf = std::make_unique<QPDF>();
        rebuilt.pdf->setSuppressWarnings(true);
        rebuilt.pdf->processMemoryFile("rebuilt document", rebuilt.rebuilt_bytes.data(), rebuilt.rebuilt_bytes.size());
        if (!has_lost_page_objects(*rebuilt.pdf)) document = std::move(rebuilt);
    } catch (const std::exception&) {}
}

void configure(QPDFWriter& writer, const WriterSettings& settings) {
    writer.setCompressStreams(true);
    writer.setPreserveUnreferencedObjects(false);
    writer.setContentNormalization(false);
    writer.setObjectStreamMode(settings.object_streams);
    writer.setStreamDataMode(settings.stream_data);
    writer.forcePDFVersion("1.7");
}

// What every write of the document needs first: a trailer size, and no stream
// that the writer would decode past the limit every inflation here keeps (it
// decodes, and for metadata holds whole, every stream it can).
Result<void> prepare_write(QPDF& document, const WriterSettings& settings) {
    try {
        give_trailer_a_size(document);
        mend_page_tree(document);
        const bool only_metadata = settings.stream_data != qpdf_s_compress;
        if (auto bounded = check_decoded_sizes(document, kInflateLimit, only_metadata); !bounded) {
            return fail("QPDF failed to write PDF: Unsupported: " + bounded.error());
        }
    } catch (const std::exception& error) {
        return fail("QPDF failed to write PDF: " + describe_qpdf_failure(error));
    }
    return {};
}

Result<void> write_rewrite(QPDF& document, const std::string& output_path, const WriterSettings& settings,
                           const std::optional<ShownContent>& kept = std::nullopt) {
    if (output_path.find('\0') != std::string::npos) return fail("QPDF failed to write PDF: " + kNullInPath);
    if (auto prepared = prepare_write(document, settings); !prepared) return prepared;
    auto saved = save_pdf_checked(
        document, output_path, [&](QPDFWriter& writer) { configure(writer, settings); }, kept);
    if (!saved) return fail("QPDF failed to write PDF: " + saved.error());
    return {};
}

Result<void> rewrite(const std::string& input_path, const std::string& output_path, const WriterSettings& settings) {
    auto loaded = load_for_rewrite(input_path);
    if (!loaded) return fail(loaded.error());
    return write_rewrite(*loaded->pdf, output_path, settings);
}

}  // namespace

Result<LoadedDocument> load_for_rewrite(const std::string& path) {
    if (path.find('\0') != std::string::npos) return fail("QPDF failed to open PDF: " + kNullInPath);
    auto loaded = std::make_unique<QPDF>();
    try {
        loaded->setSuppressWarnings(true);
        refuse_hostile_cross_references(path);
        loaded->processFile(path.c_str());
    } catch (const std::exception& error) {
        return fail("QPDF failed to open PDF: " + describe_qpdf_failure(error));
    }
    return prepare_for_rewrite(std::move(loaded), path);
}

Result<LoadedDocument> prepare_for_rewrite(std::unique_ptr<QPDF> loaded, const std::string& path) {
    if (path.find('\0') != std::string::npos) return fail("QPDF failed to open PDF: " + kNullInPath);
    LoadedDocument document;
    try {
        // A stream lost to a /Length that names itself is read again with that
        // entry blanked out; the file is read as it stands, never held whole.
        auto repaired = reread_without_self_lengths(
            *loaded, [&]() -> std::shared_ptr<InputSource> { return std::make_shared<FileInputSource>(path.c_str()); });
        document.pdf = repaired ? std::move(repaired) : std::move(loaded);
    } catch (const std::exception& error) {
        return fail("QPDF failed to open PDF: " + describe_qpdf_failure(error));
    }
    if (has_lost_page_objects(*document.pdf)) rebuild_cross_references(document, path);
    try {
        document.shown_pages = mend_page_tree(*document.pdf);
        document.shown_pictures = shown_pictures(*document.pdf);
    } catch (const std::exception& error) {
        return fail("QPDF failed to open PDF: " + describe_qpdf_failure(error));
    }
    return document;
}

Result<std::string> flatten_to_memory(QPDF& document) {
    if (auto prepared = prepare_write(document, kFlatten); !prepared) return fail(prepared.error());
    try {
        return save_document(document, [](QPDFWriter& writer) { configure(writer, kFlatten); });
    } catch (const std::exception& error) {
        return fail("QPDF failed to write PDF: " + describe_qpdf_failure(error));
    }
}

Result<void> write_flattened(QPDF& document, const std::string& output_path) {
    return write_rewrite(document, output_path, kFlatten);
}

Result<void> write_optimized(QPDF& document, const std::string& output_path, const std::optional<ShownContent>& kept) {
    return write_rewrite(document, output_path, kOptimization, kept);
}

Result<void> run_qpdf_flatten(const std::string& input_path, const std::string& output_path) {
    return rewrite(input_path, output_path, kFlatten);
}

Result<void> run_qpdf_optimization(const std::string& input_path, const std::string& output_path) {
    return rewrite(input_path, output_path, kOptimization);
}

}  // namespace zantrel::pdf
