/*
 * Runs qpdf's writer over a document that a caller configures through a WriterSetup callback. The
 * output goes into a given pipeline, into a string, or into a discarding sink that serves only to
 * learn which objects the written file keeps and what numbers they get. Failures are left as qpdf
 * throws them. describe_qpdf_failure turns any caught exception into a "Kind: detail" line.
 */
#include "engine/document/qpdf_writer.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include <qpdf/Pl_Discard.hh>
#include <qpdf/Pl_String.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFWriter.hh>

namespace zantrel::pdf {

namespace {

// Any code outside the seven listed, qpdf_e_success included, is worded as "Unknown".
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

}  // namespace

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

std::vector<QPDFObjectHandle> objects_as_written(QPDF& document, const WriterSetup& setup) {
    Pl_Discard nothing;
    QPDFWriter writer(document);
    writer.setOutputPipeline(&nothing);
    setup(writer);
    writer.write();
    // The renumbering is only known once write() has run, which is why the objects are mapped
    // after it and not before.
    std::vector<std::pair<int, QPDFObjectHandle>> numbered;
    for (QPDFObjectHandle& object : document.getAllObjects()) {
        // Objects the writer left out (unreferenced ones) have no number in the file.
        const int number = writer.getRenumberedObjGen(object.getObjGen()).getObj();
        if (number > 0) numbered.emplace_back(number, object);
    }
    // Sorting by the new number gives file order; for example, objects renumbered 3, 1, 2 come
    // back as 1, 2, 3.
    std::sort(numbered.begin(), numbered.end(),
              [](const auto& left, const auto& right) { return left.first < right.first; });
    std::vector<QPDFObjectHandle> objects;
    objects.reserve(numbered.size());
    for (auto& [number, object] : numbered) objects.push_back(std::move(object));
    return objects;
}

std::string describe_qpdf_failure(const std::exception& error) {
    // QPDFExc is itself a std::runtime_error, so it has to be tested first, or every qpdf error
    // would read as SystemError.
    if (const auto* qpdf_error = dynamic_cast<const QPDFExc*>(&error)) {
        return error_kind(qpdf_error->getErrorCode()) + ": " + qpdf_error->getMessageDetail();
    }
    // As qpdf's own C interface tells them apart: system errors are runtime errors.
    if (dynamic_cast<const std::runtime_error*>(&error)) return "SystemError: " + std::string(error.what());
    return "InternalError: " + std::string(error.what());
}

}  // namespace zantrel::pdf
