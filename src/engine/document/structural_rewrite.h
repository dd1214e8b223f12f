// Whole-file rewrites with qpdf: the flattened copy the image presets work on,
// and the final optimized output.
#pragma once

#include <exception>
#include <functional>
#include <string>
#include <string_view>

#include "common/result.h"

class Pipeline;
class QPDF;
class QPDFWriter;

namespace zantrel::pdf {

// Sets up qpdf's writer for one save (modes, compression, version).
using WriterSetup = std::function<void(QPDFWriter&)>;

// Writes `document` with a writer that `setup` configures, into `output` or into
// memory. Throws what qpdf throws; callers word the failure for their step.
void save_document(QPDF& document, Pipeline& output, const WriterSetup& setup);
std::string save_document(QPDF& document, const WriterSetup& setup);

// "Kind: detail" of a failure thrown by qpdf, its kinds named as qpdf's error
// codes ("DamagedPdf", "SystemError", ...).
std::string describe_qpdf_failure(const std::exception& error);

// Object streams disabled, every stream's data kept exactly as stored.
Result<void> run_qpdf_flatten(const std::string& input_path, const std::string& output_path);
// Object streams generated, stream data compressed.
Result<void> run_qpdf_optimization(const std::string& input_path, const std::string& output_path);

// The same two rewrites with the intermediate document held in memory instead
// of a file: the flattened copy of a file, and the optimization of a document
// held in memory into a file. Messages as above.
Result<std::string> run_qpdf_flatten_to_memory(const std::string& input_path);
Result<void> run_qpdf_optimization_from_memory(std::string_view pdf, const std::string& output_path);

}  // namespace zantrel::pdf
