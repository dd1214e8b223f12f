/*
 * Rewrites a whole PDF through qpdf's C interface, reading from a file or from memory and writing
 * to a file or to memory. Each public entry point picks an input and output Place and one of two
 * writer settings, then calls one rewrite routine. That routine opens a fresh qpdf handle, reads,
 * sets the writer options and writes, turning any qpdf error into a "Kind: detail" failure text.
 * The handle lives for one call only, so rewrites share no state.
 */
#include "pdf/structural_rewrite.h"

#include <optional>

#include <qpdf/qpdf-c.h>

namespace zantrel::pdf {

namespace {

// The only two writer options that differ between flattening and optimising; rewrite sets every
// other option the same way for both.
struct WriterSettings {
    qpdf_object_stream_e object_streams;
    qpdf_stream_data_e stream_data;
};

// Gives the word that opens each failure text; any code other than these seven gives "Unknown".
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

// "Kind: detail" of the handle's pending error.
std::string describe_error(qpdf_data qpdf) {
    qpdf_error error = qpdf_get_error(qpdf);
    // Even with no pending error the text keeps the "Kind: detail" shape, with an empty detail.
    if (error == nullptr) return "Unknown: ";
    const char* detail = qpdf_get_error_message_detail(qpdf, error);
    return error_kind(qpdf_get_error_code(qpdf, error)) + ": " + (detail ? detail : "");
}

// Owns one qpdf handle for the scope of a rewrite, so cleanup runs on every early return, each
// failure path included.
struct Handle {
    qpdf_data qpdf = qpdf_init();
    ~Handle() { qpdf_cleanup(&qpdf); }
};

// Where a rewrite reads from or writes to: a file, or (no path) memory.
struct Place {
    const std::string* path = nullptr;
    std::optional<std::string_view> memory;
};

// Answers the written document when the output is memory, else nothing.
Result<std::string> rewrite(Place input, Place output, const WriterSettings& settings) {
    // qpdf takes C strings: a path with a NUL in it would silently name another file.
    const std::string null_in_path = "InvalidParameter: Unexpected null code in the string parameter";
    if (input.path && input.path->find('\0') != std::string::npos) return fail("QPDF failed to open PDF: " + null_in_path);

    Handle handle;
    qpdf_data qpdf = handle.qpdf;
    qpdf_silence_errors(qpdf);
    qpdf_set_suppress_warnings(qpdf, QPDF_TRUE);
    // Memory input has no file name, so qpdf is given a fixed description to name the document
    // instead.
    const QPDF_ERROR_CODE read = input.path ? qpdf_read(qpdf, input.path->c_str(), nullptr)
                                            : qpdf_read_memory(qpdf, "flattened document", input.memory->data(),
                                                               input.memory->size(), nullptr);
    // QPDF_ERRORS is one bit of the returned code, so warnings alone do not fail the read.
    if (read & QPDF_ERRORS) return fail("QPDF failed to open PDF: " + describe_error(qpdf));
    if (output.path && output.path->find('\0') != std::string::npos) {
        return fail("QPDF failed to write PDF: " + null_in_path);
    }
    // With no output path, qpdf writes into a buffer of its own, which is read back after the
    // write.
    const QPDF_ERROR_CODE opened = output.path ? qpdf_init_write(qpdf, output.path->c_str()) : qpdf_init_write_memory(qpdf);
    if (opened & QPDF_ERRORS) return fail("QPDF failed to write PDF: " + describe_error(qpdf));
    // Streams are compressed, objects nothing refers to are dropped, and content streams are left
    // as they are; only the object stream and stream data modes come from the settings.
    qpdf_set_compress_streams(qpdf, QPDF_TRUE);
    qpdf_set_preserve_unreferenced_objects(qpdf, QPDF_FALSE);
    qpdf_set_content_normalization(qpdf, QPDF_FALSE);
    qpdf_set_object_stream_mode(qpdf, settings.object_streams);
    qpdf_set_stream_data_mode(qpdf, settings.stream_data);
    // Every output is marked PDF 1.7, whatever the input's version.
    qpdf_force_pdf_version(qpdf, "1.7");
    if (qpdf_write(qpdf) & QPDF_ERRORS) {
        return fail("QPDF failed to write PDF: " + describe_error(qpdf));
    }
    // A file output answers an empty string, which done discards.
    if (output.path) return std::string();
    // The buffer belongs to the handle, so its bytes are copied into the string before the handle
    // is cleaned up on return.
    return std::string(reinterpret_cast<const char*>(qpdf_get_buffer(qpdf)), qpdf_get_buffer_length(qpdf));
}

// Flattening writes no object streams and keeps stream data as stored; optimisation generates
// object streams and compresses stream data.
constexpr WriterSettings kFlatten{qpdf_o_disable, qpdf_s_preserve};
constexpr WriterSettings kOptimization{qpdf_o_generate, qpdf_s_compress};

// Discards the empty string of a file-to-file rewrite and passes on only a failure.
Result<void> done(Result<std::string> rewritten) {
    if (!rewritten) return fail(rewritten.error());
    return {};
}

}  // namespace

Result<void> run_qpdf_flatten(const std::string& input_path, const std::string& output_path) {
    return done(rewrite({.path = &input_path}, {.path = &output_path}, kFlatten));
}

Result<void> run_qpdf_optimization(const std::string& input_path, const std::string& output_path) {
    return done(rewrite({.path = &input_path}, {.path = &output_path}, kOptimization));
}

// Answers the flattened document's bytes instead of writing a file.
Result<std::string> run_qpdf_flatten_to_memory(const std::string& input_path) {
    return rewrite({.path = &input_path}, {}, kFlatten);
}

// Only a view of the bytes is passed in, so they must stay alive until this returns.
Result<void> run_qpdf_optimization_from_memory(std::string_view pdf, const std::string& output_path) {
    return done(rewrite({.memory = pdf}, {.path = &output_path}, kOptimization));
}

}  // namespace zantrel::pdf
