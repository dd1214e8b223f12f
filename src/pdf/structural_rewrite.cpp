#include "pdf/structural_rewrite.h"

#include <qpdf/qpdf-c.h>

namespace zantrel::pdf {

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

// "Kind: detail" of the handle's pending error.
std::string describe_error(qpdf_data qpdf) {
    qpdf_error error = qpdf_get_error(qpdf);
    if (error == nullptr) return "Unknown: ";
    const char* detail = qpdf_get_error_message_detail(qpdf, error);
    return error_kind(qpdf_get_error_code(qpdf, error)) + ": " + (detail ? detail : "");
}

struct Handle {
    qpdf_data qpdf = qpdf_init();
    ~Handle() { qpdf_cleanup(&qpdf); }
};

Result<void> rewrite(const std::string& input_path, const std::string& output_path, const WriterSettings& settings) {
    // qpdf takes C strings: a path with a NUL in it would silently name another file.
    const std::string null_in_path = "InvalidParameter: Unexpected null code in the string parameter";
    if (input_path.find('\0') != std::string::npos) return fail("QPDF failed to open PDF: " + null_in_path);

    Handle handle;
    qpdf_data qpdf = handle.qpdf;
    qpdf_silence_errors(qpdf);
    qpdf_set_suppress_warnings(qpdf, QPDF_TRUE);
    if (qpdf_read(qpdf, input_path.c_str(), nullptr) & QPDF_ERRORS) {
        return fail("QPDF failed to open PDF: " + describe_error(qpdf));
    }
    if (output_path.find('\0') != std::string::npos) return fail("QPDF failed to write PDF: " + null_in_path);
    if (qpdf_init_write(qpdf, output_path.c_str()) & QPDF_ERRORS) {
        return fail("QPDF failed to write PDF: " + describe_error(qpdf));
    }
    qpdf_set_compress_streams(qpdf, QPDF_TRUE);
    qpdf_set_preserve_unreferenced_objects(qpdf, QPDF_FALSE);
    qpdf_set_content_normalization(qpdf, QPDF_FALSE);
    qpdf_set_object_stream_mode(qpdf, settings.object_streams);
    qpdf_set_stream_data_mode(qpdf, settings.stream_data);
    qpdf_force_pdf_version(qpdf, "1.7");
    if (qpdf_write(qpdf) & QPDF_ERRORS) {
        return fail("QPDF failed to write PDF: " + describe_error(qpdf));
    }
    return {};
}

}  // namespace

Result<void> run_qpdf_flatten(const std::string& input_path, const std::string& output_path) {
    return rewrite(input_path, output_path, {qpdf_o_disable, qpdf_s_preserve});
}

Result<void> run_qpdf_optimization(const std::string& input_path, const std::string& output_path) {
    return rewrite(input_path, output_path, {qpdf_o_generate, qpdf_s_compress});
}

}  // namespace zantrel::pdf
