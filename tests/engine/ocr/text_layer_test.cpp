/*
 * Checks the invisible OCR text layer from recognised blocks to a finished page.
 * generate_text_layer turns blocks, placed as fractions of the page, into content-stream text.
 * get_page_space and place_in_page_space fit that layer to the page as it is displayed.
 * add_font_to_page_resources, ensure_ocr_font and append_page_content then attach the font and the
 * layer to a page. The last test runs these steps in the order a caller needs, making the layer
 * first so its extra characters can build the font, and reads the text back with pdftotext.
 */
#include "engine/ocr/text_layer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include "ocr_test_support.h"
#include "support/pdf_builder.h"
#include "support/temp_dir.h"

namespace zantrel::pdf::ocr {
namespace {

namespace fs = std::filesystem;
using fixtures::PdfBuilder;
using fixtures::TempDir;
using test_support::command_output;

// Builds a block with a fixed 0.9 in the field after the text. x, y, width and height are
// fractions of the page, so on a 612 x 792 page x 0.1 and y 0.5 become the 61.20 396.00 Td below.
OcrBlock block(std::string text, double x, double y, double width, double height) {
    return OcrBlock{std::move(text), 0.9, x, y, width, height};
}

TEST(TextLayer, WritesEachLineInvisiblyScaledToItsBox) {
    struct Case {
        const char* name;
        std::vector<OcrBlock> blocks;
        // Each line is written as 3 Tr (invisible rendering), then a font size of 0.85 times the
        // box height (0.02 x 792 = 15.84, times 0.85 = 13.464). Then come a Td to the box origin,
        // a Tz that stretches the Helvetica width to the box width, and a Td back, so every line
        // starts from the origin again.
        std::string expected;
    } cases[] = {
        // The line is stretched from its Helvetica width (2278 / 1000 x 13.464) to its box (183.6).
        {"one line",
         {block("Hello", 0.1, 0.5, 0.3, 0.02)},
         "BT\n3 Tr\n/Hlv 13.464 Tf\n61.20 396.00 Td\n598.6 Tz\n(Hello) Tj\n-61.20 -396.00 Td\nET\n"},
        {"whole size, zero origin, escapes",
         {block("a\\(b)", 0.0, 0.0, 0.5, 12.0 / 0.85 / 792)},
         "BT\n3 Tr\n/Hlv 12 Tf\n0.00 0.00 Td\n1240.3 Tz\n(a\\\\\\(b\\)) Tj\n-0.00 -0.00 Td\nET\n"},
        {"too small and empty lines skipped",
         {block("tiny", 0.1, 0.1, 0.1, 0.99 / 0.85 / 792), block("", 0.1, 0.1, 0.1, 0.1)},
         "BT\n3 Tr\nET\n"},
        {"no lines", {}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // An empty block list gives empty content. Blocks that are all skipped, being under one
        // point high or empty, still leave the BT 3 Tr ET frame.
        TextLayer layer = generate_text_layer(c.blocks, 612, 792);
        EXPECT_EQ(layer.content, c.expected);
        // No case here uses characters beyond ASCII, so no extra codes are listed.
        EXPECT_TRUE(layer.extra_characters.empty());
    }
}

TEST(TextLayer, CharactersBeyondAsciiGetOneByteCodesEachCountedOnce) {
    // é appears twice but gets only one code, 0x80, and the em dash gets the next, 0x81, in order
    // of first appearance. extra_characters lists the code points in that same order.
    TextLayer layer = generate_text_layer({block("caf\xC3\xA9 \xE2\x80\x94 \xC3\xA9", 0.1, 0.5, 0.3, 0.02)}, 612, 792);
    // The width 3558 comes from c 500, a 556 and f 278, plus two spaces at 278 each, plus three
    // extra codes at the digit width 556.
    EXPECT_EQ(layer.extra_characters, (std::vector<char32_t>{0xE9, 0x2014}));
    // Helvetica widths, the extra codes as wide as a digit: 183.6 / (3558 / 1000 x 13.464) x 100.
    EXPECT_EQ(layer.content,
              "BT\n3 Tr\n/Hlv 13.464 Tf\n61.20 396.00 Td\n383.3 Tz\n(caf\x80 \x81 \x80) Tj\n-61.20 -396.00 Td\nET\n");
}

TEST(TextLayer, PageSpaceIsThePageAsDisplayed) {
    PdfBuilder pdf;
    QPDF& q = pdf.qpdf();
    using Matrix = std::array<double, 6>;
    const Matrix identity{1, 0, 0, 1, 0, 0};
    // An indirect box shared by reference, so the box must be resolved through the reference
    // rather than read as a direct array.
    const std::string shared_box = q.makeIndirectObject(QPDFObjectHandle::parse("[0 0 300 300]")).unparse();
    struct Case {
        std::string page;
        double width, height;
        Matrix to_user_space;
    } cases[] = {
        {"<< /Type /Page /MediaBox [0 0 595.28 841.89] >>", 595.28f, 841.89f, identity},
        {"<< /Type /Page /MediaBox [10 20 622 812] >>", 612, 792, {1, 0, 0, 1, 10, 20}},
        {"<< /Type /Page /MediaBox [612 792 0 0] >>", 612, 792, identity},
        {"<< /Type /Page /MediaBox [0 0 100] >>", 612, 792, identity},
        {"<< /Type /Page >>", 612, 792, identity},
        {"<< /Type /Page /Parent << /MediaBox [0 0 300 400] >> >>", 300, 400, identity},
        {"<< /Type /Page /Parent << /Parent << /MediaBox [5 5 305 405] >> >> >>", 300, 400, {1, 0, 0, 1, 5, 5}},
        {"<< /Type /Page /MediaBox " + shared_box + " >>", 300, 300, identity},
        {"<< /Type /Page /MediaBox [0 0 800 600] /CropBox [50 100 662 400] >>", 612, 300, {1, 0, 0, 1, 50, 100}},
        {"<< /Type /Page /MediaBox [0 0 800 600] /CropBox [-50 -50 400 300] >>", 400, 300, identity},
        {"<< /Type /Page /MediaBox [0 0 800 600] /Parent << /CropBox [0 0 400 300] >> >>", 400, 300, identity},
        {"<< /Type /Page /MediaBox [0 0 300 600] /Rotate 90 >>", 600, 300, {0, 1, -1, 0, 300, 0}},
        {"<< /Type /Page /MediaBox [10 20 310 620] /Rotate 180 >>", 300, 600, {-1, 0, 0, -1, 310, 620}},
        {"<< /Type /Page /MediaBox [0 0 300 600] /Rotate 270 >>", 600, 300, {0, -1, 1, 0, 0, 600}},
        {"<< /Type /Page /MediaBox [0 0 300 600] /Rotate -90 >>", 600, 300, {0, -1, 1, 0, 0, 600}},
        {"<< /Type /Page /MediaBox [0 0 300 600] /Rotate 45 >>", 300, 600, identity},
        {"<< /Type /Page /MediaBox [0 0 300 600] /Parent << /Rotate 450 >> >>", 600, 300, {0, 1, -1, 0, 300, 0}},
        {"42", 0, 0, identity},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.page);
        // The crop box wins over the media box and is clipped to it: [-50 -50 400 300] inside [0 0
        // 800 600] gives 400 x 300. Boxes are inherited through any depth of /Parent and reversed
        // corners are normalised. A box of the wrong length, or no box at all, falls back to 612 x
        // 792. A lower-left corner away from the origin becomes the translation, and a
        // non-dictionary gives 0 x 0.
        PageSpace space = get_page_space(QPDFObjectHandle::parse(&q, c.page));
        EXPECT_DOUBLE_EQ(space.width, c.width);
        EXPECT_DOUBLE_EQ(space.height, c.height);
        // /Rotate is reduced modulo 360, so 450 acts as 90 and -90 as 270. Quarter turns swap
        // width and height, and 45 is ignored. For 90 on a 300 x 600 box, the matrix 0 1 -1 0 300
        // 0 maps displayed (x, y) to user space (300 - y, x).
        EXPECT_EQ(space.to_user_space, c.to_user_space);
    }

    // The layer is drawn through the page's transformation, only where there is one.
    EXPECT_EQ(place_in_page_space("BT\nET\n", PageSpace{612, 792, identity}), "BT\nET\n");
    // Only a non-identity matrix wraps the layer, in q and Q around a cm, so the transformation
    // does not outlive the layer.
    EXPECT_EQ(place_in_page_space("BT\nET\n", PageSpace{600, 300, {0, 1, -1, 0, 300.5, 0}}),
              "q\n0 1 -1 0 300.5 0 cm\nBT\nET\nQ\n");
}

TEST(TextLayer, FontIsAddedToThePagesOwnResourcesKeepingEveryOther) {
    PdfBuilder pdf;
    QPDF& q = pdf.qpdf();
    auto shared_fonts = q.makeIndirectObject(QPDFObjectHandle::parse("<< /F1 << /Type /Font >> >>"));
    auto shared_resources = q.makeIndirectObject(QPDFObjectHandle::parse("<< /XObject << /Im0 << >> >> >>"));
    // The case strings omit /Type, so font_of sets it to /Page before attaching a newly made font.
    auto font_of = [&](const char* page_text) {
        auto page = QPDFObjectHandle::parse(&q, page_text);
        page.replaceKey("/Type", QPDFObjectHandle::newName("/Page"));
        add_font_to_page_resources(page, ensure_ocr_font(q));
        return page;
    };
    struct Case {
        std::string page;
        std::vector<std::string> kept;  // keys below /Resources that must still be there
    } cases[] = {
        {"<< >>", {}},
        {"<< /Resources null >>", {}},
        {"<< /Resources << /Font << /F1 << >> /Hlv 1 0 R >> /ProcSet [/PDF] >> >>", {"/Font/F1", "/ProcSet"}},
        {"<< /Resources << /Font " + shared_fonts.unparse() + " >> >>", {"/Font/F1"}},
        {"<< /Resources " + shared_resources.unparse() + " >>", {"/XObject"}},
        {"<< /Parent << /Resources << /ExtGState << >> >> >> >>", {"/ExtGState"}},
        {"<< /Resources << /Font 7 >> >>", {}},
    };
    // Starts as the default object id (0, 0), which no indirect object has, so the first case's
    // inequality always holds.
    QPDFObjGen previous_font;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.page);
        auto page = font_of(c.page.c_str());
        auto resources = page.getKey("/Resources");
        ASSERT_TRUE(resources.isDictionary());
        // Resources must end up as a direct dictionary on the page itself, copied when it was
        // indirect or inherited from /Parent. This is what lets the shared dictionaries checked at
        // the end stay untouched.
        EXPECT_FALSE(resources.isIndirect());
        // An existing /Hlv entry (1 0 R in one case) is replaced, and a /Font that is not a
        // dictionary (7) gives way to a new one.
        auto font = resources.getKey("/Font").getKey("/Hlv");
        ASSERT_TRUE(font.isIndirect());
        EXPECT_EQ(font.getKey("/BaseFont").getName(), "/Helvetica");
        EXPECT_EQ(font.getKey("/Subtype").getName(), "/Type1");
        EXPECT_EQ(font.getKey("/Type").getName(), "/Font");
        // ensure_ocr_font gets no extra characters here, and then the font carries no /Encoding.
        EXPECT_FALSE(font.hasKey("/Encoding"));
        EXPECT_NE(font.getObjGen(), previous_font);  // every page gets a font of its own
        previous_font = font.getObjGen();
        for (const auto& path : c.kept) {
            // A path such as /Font/F1 splits at its second slash into a resource key and a key
            // below it. /ProcSet has no second slash and is looked up whole.
            auto slash = path.find('/', 1);
            auto value = resources.getKey(path.substr(0, slash));
            if (slash != std::string::npos) value = value.getKey(path.substr(slash));
            EXPECT_FALSE(value.isNull()) << path;
        }
    }
    // The shared dictionaries other pages use are left alone.
    EXPECT_FALSE(shared_fonts.hasKey("/Hlv"));
    EXPECT_FALSE(shared_resources.hasKey("/Font"));
}

TEST(TextLayer, LayerIsDrawnAfterAllOfThePagesContent) {
    PdfBuilder pdf;
    QPDF& q = pdf.qpdf();
    auto first = q.makeIndirectObject(QPDFObjectHandle::newStream(&q, "q Q"));
    auto second = q.makeIndirectObject(QPDFObjectHandle::newStream(&q, "q Q"));
    // Two streams and an indirect array holding both, so a page can refer to them directly, in a
    // direct array, or through the shared array.
    auto shared_array = q.makeIndirectObject(QPDFObjectHandle::newArray({first, second}));
    struct Case {
        std::string contents;
        std::vector<QPDFObjGen> before_layer;
    } cases[] = {
        {"", {}},
        {"/Contents " + first.unparse(), {first.getObjGen()}},
        {"/Contents [" + first.unparse() + " " + second.unparse() + "]", {first.getObjGen(), second.getObjGen()}},
        {"/Contents " + shared_array.unparse(), {first.getObjGen(), second.getObjGen()}},
        {"/Contents (junk)", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.contents);
        auto page = QPDFObjectHandle::parse(&q, "<< /Type /Page " + c.contents + " >>");
        // The layer must come after all existing content so that it is drawn last. A single stream
        // becomes an array, and the shared array is not extended in place (its count stays 2). A
        // /Contents that is neither a stream nor an array, such as the string here, is not kept.
        append_page_content(q, page, "BT ET\n");
        auto contents = page.getKey("/Contents");
        std::vector<QPDFObjectHandle> items =
            contents.isArray() ? contents.getArrayAsVector() : std::vector<QPDFObjectHandle>{contents};
        ASSERT_EQ(items.size(), c.before_layer.size() + 1);
        for (std::size_t i = 0; i < c.before_layer.size(); ++i) EXPECT_EQ(items[i].getObjGen(), c.before_layer[i]);
        ASSERT_TRUE(items.back().isStream());
        EXPECT_TRUE(items.back().isIndirect());
        // The raw data must equal the layer text, so the layer stream is stored without a filter.
        auto data = items.back().getRawStreamData();
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(data->getBuffer()), data->getSize()), "BT ET\n");
    }
    EXPECT_EQ(shared_array.getArrayNItems(), 2);
}

TEST(TextLayer, RecognisedTextExtractsAsWrittenIncludingNonAscii) {
    TempDir dir;
    PdfBuilder pdf;
    fixtures::PageSpec blank;
    // A white page underneath, so the only text on the page is the layer's.
    blank.contents = {"1 1 1 rg 0 0 612 792 re f\n"};
    pdf.add_page(blank);
    QPDF& q = pdf.qpdf();
    auto page = QPDFPageDocumentHelper(q).getAllPages().front().getObjectHandle();
    const std::string line =
        "Caf\xC3\xA9 na\xC3\xAFve \xE2\x80\x9Cquoted\xE2\x80\x9D \xE2\x80\x94 \xC3\x85ngstr\xC3\xB6m";
    TextLayer layer = generate_text_layer(
        {block("Plain ASCII line", 0.1, 0.8, 0.5, 0.02), block(line, 0.1, 0.6, 0.6, 0.02)}, 612, 792);
    // The layer is generated first because ensure_ocr_font takes its extra_characters, which lets
    // the one-byte codes extract back as the non-ASCII characters checked below.
    add_font_to_page_resources(page, ensure_ocr_font(q, layer.extra_characters));
    append_page_content(q, page, layer.content);
    pdf.save(dir.file("layer.pdf"));

    // pdftotext must be on the PATH. The trailing - sends the text to standard output, which
    // command_output captures.
    std::string text = command_output("pdftotext -enc UTF-8 " + dir.file("layer.pdf").string() + " -");
    EXPECT_NE(text.find("Plain ASCII line"), std::string::npos) << text;
    EXPECT_NE(text.find(line), std::string::npos) << text;
}

}  // namespace
}  // namespace zantrel::pdf::ocr
