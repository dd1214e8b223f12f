#include "engine/document/structural_rewrite.h"

#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>

#include <qpdf/Pl_String.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFWriter.hh>

#include "engine/document/atomic_output.h"
#include "engine/document/flate_inflation.h"
#include "engine/document/self_length_repair.h"
#include "engine/document/stream_reading.h"
#include "engine/images/color_space.h"

namespace zantrel::pdf {

void save_document(QPDF& document, Pipeline& output, const WriterSetup& setup) {
    QPDFWriter writer(document);
    writer.setOutputPipeline(&output);
    setup(writer);
    writer.write();
}

std::string save_document(QPDF& document, const WriterSetup& setup) {
    std::string written;
    Pl_String sink("saved document", nullptr, written);
    save_document(document, sink, setup);
    return written;
}

namespace {

struct WriterSettings {
    qpdf_object_stream_e object_streams;
    qpdf_stream_data_e stream_data;
};

std::string error_kind(qpdf_error_code_e code) {
    switch (code) {
        case qpdf_e_internal: return "InternalError";
        case qpdf_e_system: return "SystemError";
        case qpdf_e_unsupported: return "Unsupported";
        case qpdf_e_password: return "InvalidPassword";
        case qpdf_e_damaged_pdf: return "DamagedPdf";
        case qpdf_e_pages: return "PagesError";
        case qpdf_e_object: return "ObjectError";
        default: return "Unknown";
    }
}

// Where a rewrite reads from or writes to: a file, or (no path) memory.
struct Place {
    const std::string* path = nullptr;
    std::optional<std::string_view> memory;
};

// A writer that finds no /Size in the trailer writes none, and a
// cross-reference stream without /Size cannot be read. Readers accept a trailer
// that lacks it, so the document gets one; the writer puts the right number in.
void give_trailer_a_size(QPDF& document) {
    QPDFObjectHandle trailer = document.getTrailer();
    if (trailer.isDictionary() && !trailer.hasKey("/Size"))
        trailer.replaceKey("/Size", QPDFObjectHandle::newInteger(0));
}

std::string file_bytes(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// Answers the written document when the output is memory, else nothing.
Result<std::string> rewrite(Place input, Place output, const WriterSettings& settings) {
    // qpdf takes C strings: a path with a NUL in it would silently name another file.
    const std::string null_in_path = "InvalidParameter: Unexpected null code in the string parameter";
    if (input.path && input.path->find('\0') != std::string::npos)
        return fail("QPDF failed to open PDF: " + null_in_path);

    QPDF loaded;
    // A stream lost to a /Length that names itself is read again from bytes without
    // that entry; the bytes live as long as the document read from them.
    std::string repaired_bytes;
    std::optional<QPDF> repaired;
    try {
        loaded.setSuppressWarnings(true);
        if (input.path)
            loaded.processFile(input.path->c_str());
        else
            loaded.processMemoryFile("flattened document", input.memory->data(), input.memory->size());
        auto bytes = without_self_lengths(
            loaded, [&] { return input.path ? file_bytes(*input.path) : std::string(*input.memory); });
        if (bytes) {
            repaired_bytes = std::move(*bytes);
            repaired.emplace();
            repaired->setSuppressWarnings(true);
            repaired->processMemoryFile("repaired document", repaired_bytes.data(), repaired_bytes.size());
        }
    } catch (const std::exception& error) {
        return fail("QPDF failed to open PDF: " + describe_qpdf_failure(error));
    }
    QPDF& document = repaired ? *repaired : loaded;
    if (output.path && output.path->find('\0') != std::string::npos) {
        return fail("QPDF failed to write PDF: " + null_in_path);
    }
    try {
        give_trailer_a_size(document);
        // The writer decodes (and, for metadata, holds whole) every stream it
        // can: none may decode past the limit every inflation here keeps.
        const bool only_metadata = settings.stream_data != qpdf_s_compress;
        if (auto bounded = check_decoded_sizes(document, kInflateLimit, only_metadata); !bounded) {
            return fail("QPDF failed to write PDF: Unsupported: " + bounded.error());
        }
    } catch (const std::exception& error) {
        return fail("QPDF failed to write PDF: " + describe_qpdf_failure(error));
    }
    auto configure = [&](QPDFWriter& writer) {
        writer.setCompressStreams(true);
        writer.setPreserveUnreferencedObjects(false);
        writer.setContentNormalization(false);
        writer.setObjectStreamMode(settings.object_streams);
        writer.setStreamDataMode(settings.stream_data);
        writer.forcePDFVersion("1.7");
    };
    if (output.path) {
        auto saved = save_pdf_checked(document, *output.path, configure);
        if (!saved) return fail("QPDF failed to write PDF: " + saved.error());
        return std::string();
    }
    try {
        return save_document(document, configure);
    } catch (const std::exception& error) {
        return fail("QPDF failed to write PDF: " + describe_qpdf_failure(error));
    }
}

constexpr WriterSettings kFlatten{qpdf_o_disable, qpdf_s_preserve};
constexpr WriterSettings kOptimization{qpdf_o_generate, qpdf_s_compress};

Result<void> done(Result<std::string> rewritten) {
    if (!rewritten) return fail(rewritten.error());
    return {};
}

}  // namespace

std::string describe_qpdf_failure(const std::exception& error) {
    if (const auto* qpdf_error = dynamic_cast<const QPDFExc*>(&error)) {
        return error_kind(qpdf_error->getErrorCode()) + ": " + qpdf_error->getMessageDetail();
    }
    // As qpdf's own C interface tells them apart: system errors are runtime errors.
    if (dynamic_cast<const std::runtime_error*>(&error)) return "SystemError: " + std::string(error.what());
    return "InternalError: " + std::string(error.what());
}

Result<void> run_qpdf_flatten(const std::string& input_path, const std::string& output_path) {
    return done(rewrite({.path = &input_path}, {.path = &output_path}, kFlatten));
}

Result<void> run_qpdf_optimization(const std::string& input_path, const std::string& output_path) {
    return done(rewrite({.path = &input_path}, {.path = &output_path}, kOptimization));
}

Result<std::string> run_qpdf_flatten_to_memory(const std::string& input_path) {
    return rewrite({.path = &input_path}, {}, kFlatten);
}

Result<void> run_qpdf_optimization_from_memory(std::string_view pdf, const std::string& output_path) {
    return done(rewrite({.memory = pdf}, {.path = &output_path}, kOptimization));
}

}  // namespace zantrel::pdf
