#include "engine/document/structural_rewrite.h"

#include <fstream>
#include <iterator>
#include <map>
#include <stdexcept>
#include <string_view>
#include <unordered_map>
#include <utility>

#include <qpdf/FileInputSource.hh>
#include <qpdf/Pl_Count.hh>
#include <qpdf/Pl_Discard.hh>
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

struct ObjGenHash {
    std::size_t operator()(const QPDFObjGen& og) const {
        return std::hash<long long>()((static_cast<long long>(og.getObj()) << 16) ^ og.getGen());
    }
};
// The copy of each object, by the object's id in the loaded document.
using Copies = std::unordered_map<QPDFObjGen, QPDFObjectHandle, ObjGenHash>;

// The bytes a stream holds as stored.
std::size_t stored_length(QPDFObjectHandle stream) {
    Pl_Discard nothing;
    Pl_Count counted("stored length", &nothing);
    stream.pipeStreamData(&counted, 0, qpdf_dl_none);
    return static_cast<std::size_t>(counted.getCount());
}

// `value` for the copy, as a direct object: its references to the copies of what
// they name, null where nothing was copied (as the writer leaves such a
// reference out). An object itself (`top`) is taken for its value.
QPDFObjectHandle mapped(QPDFObjectHandle value, const Copies& copies, bool top = false) {
    if (value.isIndirect() && !top) {
        const auto copied = copies.find(value.getObjGen());
        return copied != copies.end() ? copied->second : QPDFObjectHandle::newNull();
    }
    if (value.isArray()) {
        std::vector<QPDFObjectHandle> items = value.getArrayAsVector();
        for (QPDFObjectHandle& item : items) item = mapped(item, copies);
        return QPDFObjectHandle::newArray(items);
    }
    if (value.isDictionary()) {
        std::map<std::string, QPDFObjectHandle> items = value.getDictAsMap();
        for (auto& [key, item] : items) item = mapped(item, copies);
        return QPDFObjectHandle::newDictionary(items);
    }
    // A copy of its own: a scalar belongs to the document it was read from.
    return value.shallowCopy();
}

using Locations = std::unordered_map<QPDFObjGen, StoredLocation, ObjGenHash>;

// Streams at least this long are read by the copy straight from the input file.
constexpr std::size_t kDetachedLength = std::size_t{64} << 10;

// Where the stored bytes of each stream of a document parsed from `input_fd` lie
// there, each measured once. The writer holds each stream's data whole while it
// writes it, the more so as it grows: the long ones lose their data to the
// writer's run that numbers the objects, which needs none of it, and the copy
// reads them from the file. Their dictionaries stay exactly as they were.
Locations locate_streams(QPDF& document, int input_fd) {
    Locations located;
    if (input_fd < 0) return located;
    for (QPDFObjectHandle object : document.getAllObjects()) {
        if (!object.isStream()) continue;
        const qpdf_offset_t offset = object.getParsedOffset();
        if (offset <= 0 || !follows_stream_keyword(input_fd, static_cast<std::uint64_t>(offset))) continue;
        const std::size_t length = stored_length(object);
        located.emplace(object.getObjGen(), StoredLocation{input_fd, static_cast<std::uint64_t>(offset), length});
        if (length < kDetachedLength) continue;
        QPDFObjectHandle dictionary = object.getDict();
        const bool had_length = dictionary.hasKey("/Length");
        QPDFObjectHandle declared = dictionary.getKey("/Length");
        object.replaceStreamData(std::string(), dictionary.getKey("/Filter"), dictionary.getKey("/DecodeParms"));
        if (had_length)
            dictionary.replaceKey("/Length", declared);
        else if (dictionary.hasKey("/Length"))
            dictionary.removeKey("/Length");
    }
    return located;
}

// Passes on the stored bytes at `location`; a file cut short since it was parsed fails.
void pipe_stored_bytes(const StoredLocation& location, Pipeline* output) {
    StoredPieces pieces = StoredPieces::in_file(location);
    for (;;) {
        auto piece = pieces.next();
        if (!piece) throw std::runtime_error("stream data unreadable: " + piece.error());
        if (piece->empty()) break;
        output->write(piece->data(), piece->size());
    }
    output->finish();
}

// The flattened file as qpdf would read it back: each object `written` lists
// (in the file's order) copied under its number there, with the trailer, each
// stream's data read as stored (from `document`, or from the file for a long one
// `located` lists) and its /Length what the file gives it. `document` outlives the copy.
FlattenedDocument renumbered_copy(QPDF& document, const std::vector<QPDFObjectHandle>& written,
                                  const Locations& located) {
    // A file without objects, so that the copies are numbered from 1 as the file's are.
    static constexpr std::string_view kNoObjects =
        "%PDF-1.7\nxref\n0 1\n0000000000 65535 f \ntrailer\n<< /Size 1 >>\nstartxref\n9\n%%EOF\n";
    FlattenedDocument flattened;
    flattened.pdf = std::make_unique<QPDF>();
    QPDF* copy = flattened.pdf.get();
    copy->setSuppressWarnings(true);
    copy->processMemoryFile("flattened document", kNoObjects.data(), kNoObjects.size());
    // Reserved first (a reference to a null would be dropped), then filled in.
    Copies copies;
    copies.reserve(written.size());
    for (QPDFObjectHandle object : written) {
        copies.emplace(object.getObjGen(),
                       object.isStream() ? QPDFObjectHandle::newStream(copy) : QPDFObjectHandle::newReserved(copy));
    }
    for (QPDFObjectHandle object : written) {
        QPDFObjectHandle target = copies.at(object.getObjGen());
        if (!object.isStream()) {
            copy->replaceReserved(target, mapped(object, copies, true));
            continue;
        }
        QPDFObjectHandle dictionary = mapped(object.getDict(), copies);
        QPDFObjectHandle filter = dictionary.getKey("/Filter"), parameters = dictionary.getKey("/DecodeParms");
        target.replaceDict(dictionary);
        const auto found = located.find(object.getObjGen());
        if (found != located.end() && found->second.length >= kDetachedLength) {
            const StoredLocation location = found->second;
            target.replaceStreamData([location](Pipeline* output) { pipe_stored_bytes(location, output); }, filter,
                                     parameters);
        } else {
            target.replaceStreamData(
                [object](Pipeline* output) mutable { object.pipeStreamData(output, 0, qpdf_dl_none); }, filter,
                parameters);
        }
        const std::size_t length =
            found != located.end() ? static_cast<std::size_t>(found->second.length) : stored_length(object);
        if (found != located.end()) flattened.stored_locations.emplace(target.getObjGen(), found->second);
        target.getDict().replaceKey("/Length", QPDFObjectHandle::newInteger(static_cast<long long>(length)));
    }
    QPDFObjectHandle trailer = copy->getTrailer();
    for (auto& [key, value] : document.getTrailer().getDictAsMap()) trailer.replaceKey(key, mapped(value, copies));
    return flattened;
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
        document.read_from_input = !repaired;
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

Result<FlattenedDocument> flatten_in_memory(QPDF& document, int input_fd) {
    if (auto prepared = prepare_write(document, kFlatten); !prepared) return fail(prepared.error());
    try {
        const Locations located = locate_streams(document, input_fd);
        return renumbered_copy(
            document, objects_as_written(document, [](QPDFWriter& writer) { configure(writer, kFlatten); }), located);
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
