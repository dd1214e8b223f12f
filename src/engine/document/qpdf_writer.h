// Saving a document with qpdf's writer, and the words for what qpdf throws.
#pragma once

#include <exception>
#include <functional>
#include <string>
#include <vector>

#include <qpdf/QPDFObjectHandle.hh>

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

// Writes `document` as save_document does, into nothing, and answers the objects
// that the written file holds, as they stand in `document`, in the order of
// their numbers in that file.
std::vector<QPDFObjectHandle> objects_as_written(QPDF& document, const WriterSetup& setup);

// "Kind: detail" of a failure thrown by qpdf, its kinds named as qpdf's error
// codes ("DamagedPdf", "SystemError", ...).
std::string describe_qpdf_failure(const std::exception& error);

}  // namespace zantrel::pdf
