// The recognizer's output read and turned into a page's invisible text layer:
// the layer must be content that draws text and nothing else, and the page
// must come out of a save and a reread whole.
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <set>

#include "engine/ocr/recognize_text.h"
#include "engine/ocr/text_layer.h"
#include "fuzz_input.h"

namespace {

class OperatorCheck : public QPDFObjectHandle::ParserCallbacks {
public:
    void handleObject(QPDFObjectHandle object) override {
        if (!object.isOperator()) return;
        static const std::set<std::string> kLayerOperators = {"BT", "ET", "Tr", "Tf", "Td", "Tz", "Tj"};
        if (!kLayerOperators.count(object.getOperatorValue())) std::abort();
    }
    void handleEOF() override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace zantrel::pdf::ocr;
    auto blocks = parse_ocr_output(zantrel::fuzz::bytes_of(data, size));
    if (!blocks) return 0;
    const TextLayer layer = generate_text_layer(*blocks, 612, 792);
    if (layer.content.empty() != blocks->empty()) std::abort();
    if (layer.content.empty()) return 0;

    QPDF pdf;
    pdf.emptyPDF();
    auto page = pdf.makeIndirectObject(QPDFObjectHandle::parse("<< /Type /Page /MediaBox [0 0 612 792] >>"));
    pdf.addPage(page, false);
    add_font_to_page_resources(page, ensure_ocr_font(pdf, layer.extra_characters));
    append_page_content(pdf, page, layer.content);
    QPDFWriter writer(pdf);
    writer.setOutputMemory();
    writer.write();
    const auto saved = writer.getBufferSharedPointer();

    QPDF reread;
    reread.processMemoryFile("layer.pdf", reinterpret_cast<const char*>(saved->getBuffer()), saved->getSize());
    auto pages = reread.getAllPages();
    if (pages.size() != 1) std::abort();
    OperatorCheck check;
    QPDFPageObjectHelper(pages[0]).parseContents(&check);
    return 0;
}
