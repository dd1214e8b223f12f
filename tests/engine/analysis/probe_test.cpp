/*
 * Tests the PDF probe, which opens a file and returns a PdfMeta. The PdfMeta holds page, text-page
 * and image counts, the share of images under lossy filters, flags for object streams,
 * linearization and encryption, and the file's name, path and size. Files are made with
 * PdfBuilder, or laid out by hand with RawPdf when the structure itself is under test, and written
 * to a temp directory before probe reads them. The helpers the probe relies on are also tested on
 * their own: the content token scanner, the lossy filter name check, reference collection and
 * page_has_text. Bad input must yield an error message or a PdfMeta, with nothing written to
 * stderr.
 */
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>

#include "engine/analysis/probe.h"
#include "support/pdf_builder.h"
#include "support/temp_dir.h"

namespace zantrel::pdf {
namespace {

using namespace zantrel::fixtures;

// Records probe's message as a failure but still returns a default PdfMeta, so the caller's field
// checks keep running.
PdfMeta probe_ok(const std::filesystem::path& path) {
    auto meta = probe(path.string());
    EXPECT_TRUE(meta.ok()) << meta.error();
    return meta.ok() ? *meta : PdfMeta{};
}

// An image whose stored bytes and filter list are used as given. The bytes default to placeholder
// text, because only the filter names matter to the counts.
ImageSpec given(std::vector<std::string> filters, std::string data = "stored bytes") {
    ImageSpec spec;
    spec.encoding = Encoding::Given;
    spec.filters = std::move(filters);
    spec.data = std::move(data);
    return spec;
}

struct ImageCase {
    const char* name;
    // Receives the builder so a case can add indirect objects that its image refers to.
    std::function<ImageSpec(PdfBuilder&)> image;
    std::uint32_t images;
    // The expected lossyImageRatio, compared exactly as a float.
    float ratio;
};

class ImageCounting : public ::testing::TestWithParam<ImageCase> {};

TEST_P(ImageCounting, CountsImagesAndLossyFilters) {
    TempDir dir;
    PdfBuilder pdf;
    // One page holding the single image the case describes.
    pdf.add_image_page(pdf.add_image(GetParam().image(pdf)));
    pdf.save(dir.file("in.pdf"));
    const auto meta = probe_ok(dir.file("in.pdf"));
    EXPECT_EQ(meta.imageCount, GetParam().images);
    EXPECT_EQ(meta.lossyImageRatio, GetParam().ratio);
}

// Sets a raw dictionary entry on the image; the cases use it to replace /Type, /Subtype or
// /Filter.
ImageSpec with_entry(ImageSpec spec, const std::string& key, const std::string& value) {
    spec.entries[key] = value;
    return spec;
}

// DCTDecode, JPXDecode, JBIG2Decode and the short DCT and JPX forms make an image lossy. CCITT and
// unknown filters do not, and names are matched with case. An image whose /Type is set empty still
// counts, while a non-image /Type stops the count. Values for /Type, /Subtype and /Filter reached
// through a reference are not followed.
INSTANTIATE_TEST_SUITE_P(
    Probe, ImageCounting,
    ::testing::Values(ImageCase{"flate", [](PdfBuilder&) { return ImageSpec{}; }, 1, 0.0f},
                      ImageCase{"jpeg",
                                [](PdfBuilder&) {
                                    ImageSpec s;
                                    s.encoding = Encoding::Dct;
                                    return s;
                                },
                                1, 1.0f},
                      ImageCase{"jpeg_2000", [](PdfBuilder&) { return given({"JPXDecode"}); }, 1, 1.0f},
                      ImageCase{"jbig2", [](PdfBuilder&) { return given({"JBIG2Decode"}); }, 1, 1.0f},
                      ImageCase{"abbreviated_dct", [](PdfBuilder&) { return given({"DCT"}); }, 1, 1.0f},
                      ImageCase{"abbreviated_jpx", [](PdfBuilder&) { return given({"JPX"}); }, 1, 1.0f},
                      ImageCase{"ccitt_is_lossless", [](PdfBuilder&) { return given({"CCITTFaxDecode"}); }, 1, 0.0f},
                      ImageCase{"ccf_is_lossless", [](PdfBuilder&) { return given({"CCF"}); }, 1, 0.0f},
                      ImageCase{"unknown_filter", [](PdfBuilder&) { return given({"FooDecode"}); }, 1, 0.0f},
                      ImageCase{"lossy_in_array_counts_once",
                                [](PdfBuilder&) {
                                    // Flate first, then DCT twice: still one image, so the ratio
                                    // is 1 of 1, not 2.
                                    return given({"FlateDecode", "DCTDecode", "DCTDecode"});
                                },
                                1, 1.0f},
                      ImageCase{"lossy_name_wrong_case", [](PdfBuilder&) { return given({"dctdecode"}); }, 1, 0.0f},
                      ImageCase{"no_type_is_image", [](PdfBuilder&) { return with_entry(ImageSpec{}, "/Type", ""); }, 1,
                                0.0f},
                      ImageCase{"pattern_type_is_not_image",
                                [](PdfBuilder&) { return with_entry(ImageSpec{}, "/Type", "/Pattern"); }, 0, 0.0f},
                      ImageCase{"indirect_type_is_not_image",
                                [](PdfBuilder& pdf) {
                                    // The right name, /XObject, placed behind a reference still
                                    // stops the image from counting.
                                    return with_entry(ImageSpec{}, "/Type", pdf.add_object("/XObject").unparse());
                                },
                                0, 0.0f},
                      ImageCase{"indirect_subtype_is_not_image",
                                [](PdfBuilder& pdf) {
                                    return with_entry(ImageSpec{}, "/Subtype", pdf.add_object("/Image").unparse());
                                },
                                0, 0.0f},
                      ImageCase{"indirect_filter_is_not_followed",
                                [](PdfBuilder& pdf) {
                                    // The probe does not resolve the reference to /DCTDecode, so
                                    // the image stays lossless.
                                    return with_entry(given({}), "/Filter", pdf.add_object("/DCTDecode").unparse());
                                },
                                1, 0.0f},
                      ImageCase{"indirect_filter_element_is_not_followed",
                                [](PdfBuilder& pdf) {
                                    // Inside an array too: the direct /FlateDecode is read, but
                                    // the referenced DCT name is not.
                                    return with_entry(given({}), "/Filter",
                                                      "[/FlateDecode " + pdf.add_object("/DCTDecode").unparse() + "]");
                                },
                                1, 0.0f}),
    [](const auto& info) { return std::string(info.param.name); });

// One likelyOptimized case: how many of the images are DCT, and the save options that set the
// structure flags.
struct OptimisedCase {
    const char* name;
    int jpegs;
    int images;
    bool object_streams;
    bool linearize;
    bool optimized;
};

class LikelyOptimized : public ::testing::TestWithParam<OptimisedCase> {};

TEST_P(LikelyOptimized, NeedsCompactStructureAndMostlyLossyImages) {
    const auto& c = GetParam();
    TempDir dir;
    PdfBuilder pdf;
    PageSpec page;
    for (int i = 0; i < c.images; ++i) {
        ImageSpec spec;
        spec.width = spec.height = 4;
        // The first jpegs images are DCT and the rest Flate, so the lossy ratio is jpegs / images.
        spec.encoding = i < c.jpegs ? Encoding::Dct : Encoding::Flate;
        page.images["/Im" + std::to_string(i)] = pdf.add_image(spec);
    }
    pdf.add_page(page);
    SaveOptions options;
    options.object_streams = c.object_streams;
    options.linearize = c.linearize;
    pdf.save(dir.file("in.pdf"), options);
    const auto meta = probe_ok(dir.file("in.pdf"));
    EXPECT_EQ(meta.imageCount, static_cast<std::uint32_t>(c.images));
    EXPECT_EQ(meta.usesObjectStreams, c.object_streams);
    EXPECT_EQ(meta.isLinearized, c.linearize);
    EXPECT_EQ(meta.likelyOptimized, c.optimized);
}

// With no images, object streams or linearization alone make a file likely optimized. With images,
// the ratio must also be above 0.85 and compact structure is still required. So 17 of 20, exactly
// 0.85, fails, 18 of 20 passes, and all-lossy without compact structure fails.
INSTANTIATE_TEST_SUITE_P(Probe, LikelyOptimized,
                         ::testing::Values(OptimisedCase{"no_images_plain", 0, 0, false, false, false},
                                           OptimisedCase{"no_images_object_streams", 0, 0, true, false, true},
                                           OptimisedCase{"no_images_linearised", 0, 0, false, true, true},
                                           OptimisedCase{"ratio_085_is_not_above", 17, 20, true, false, false},
                                           OptimisedCase{"ratio_090", 18, 20, true, false, true},
                                           OptimisedCase{"ratio_090_linearised", 18, 20, false, true, true},
                                           OptimisedCase{"all_lossy_plain", 3, 3, false, false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// One DCT image in three: the ratio must equal the float quotient 1.0f / 3.0f exactly.
TEST(Probe, RatioIsThirtyTwoBitDivision) {
    TempDir dir;
    PdfBuilder pdf;
    PageSpec page;
    for (int i = 0; i < 3; ++i) {
        ImageSpec spec;
        spec.width = spec.height = 4;
        spec.encoding = i == 0 ? Encoding::Dct : Encoding::Flate;
        page.images["/Im" + std::to_string(i)] = pdf.add_image(spec);
    }
    pdf.add_page(page);
    pdf.save(dir.file("in.pdf"));
    EXPECT_EQ(probe_ok(dir.file("in.pdf")).lossyImageRatio, 1.0f / 3.0f);
}

// Hand-laid files: object number n holds objects[n - 1].
std::vector<std::string> minimal_objects() {
    // Catalog, page tree and a single page: the least that makes a one-page file.
    return {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>"};
}

TEST(Probe, CrossReferenceStreamWithoutObjectStreams) {
    TempDir dir;
    RawPdf raw;
    raw.objects = minimal_objects();
    // A cross-reference stream is written, with no object streams.
    raw.xref = RawPdf::Xref::Stream;
    write_file(dir.file("in.pdf"), raw.bytes());
    const auto meta = probe_ok(dir.file("in.pdf"));
    EXPECT_EQ(meta.pageCount, 1u);
    // The cross-reference stream alone sets usesObjectStreams. With no images, that is enough for
    // likelyOptimized.
    EXPECT_TRUE(meta.usesObjectStreams);
    EXPECT_TRUE(meta.likelyOptimized);
}

// The /Linearized dictionary is appended after padding, so its object number is 4 + padding.
// Numbers 4 and 8 are among the eight lowest and count, even as a stream dictionary, and 9 does
// not.
TEST(Probe, LinearizedKeyCountsOnlyAmongTheEightLowestIds) {
    struct Case {
        std::size_t padding;
        bool as_stream;
        bool linearized;
    };
    for (const auto& c : {Case{0, false, true}, Case{4, true, true}, Case{5, false, false}}) {
        TempDir dir;
        RawPdf raw;
        raw.objects = minimal_objects();
        // Filler dictionaries only push the /Linearized object to a higher number.
        for (std::size_t i = 0; i < c.padding; ++i) raw.objects.push_back("<< /Filler " + std::to_string(i) + " >>");
        // Not first in the file, so only its number can make it count.
        raw.objects.push_back(c.as_stream ? RawPdf::stream_object("/Linearized 1", "") : "<< /Linearized 1 /L 1 >>");
        write_file(dir.file("in.pdf"), raw.bytes());
        EXPECT_EQ(probe_ok(dir.file("in.pdf")).isLinearized, c.linearized) << "object " << raw.objects.size();
    }
}

// Twelve text pages saved linearized by qpdf: the file is linearized without object streams, and
// every page counts as text.
TEST(Probe, LinearisedFileFromQpdf) {
    TempDir dir;
    PdfBuilder pdf;
    for (int i = 0; i < 12; ++i) pdf.add_text_page("page " + std::to_string(i));
    pdf.save(dir.file("in.pdf"), SaveOptions().linearized());
    const auto meta = probe_ok(dir.file("in.pdf"));
    EXPECT_TRUE(meta.isLinearized);
    EXPECT_FALSE(meta.usesObjectStreams);
    EXPECT_EQ(meta.pageCount, 12u);
    EXPECT_EQ(meta.textPageCount, 12u);
}

// Text operators count only as whole tokens, matched with case, next to whitespace or a delimiter
// such as a parenthesis or bracket.
TEST(ContentScan, FindsTextOperatorsAsTokens) {
    struct Case {
        std::string content;
        bool text;
    };
    // A token glued to letters does not count, for example xBT, BTx or Tjx. A NUL or vertical tab
    // after BT keeps it from counting, while tab and form feed act as separators.
    const std::vector<Case> cases = {
        {"", false},
        {"B", false},
        {"BT", true},
        {"Tj", true},
        {"(Hello)Tj\n", true},
        {"[(A) 120 (B)]TJ ", true},
        {"q 1 0 0 1 0 0 cm\nBT /F1 12 Tf ET", true},
        {"xBT ", false},
        {"BTx", false},
        {std::string("BT\0", 3), false},
        {"BT\x0b", false},
        {"\tBT\f", true},
        {"Tjx", false},
        {"tj TJx bt", false},
        {"(a BT b) Tf", true},
        {"0 0 m 10 10 l S", false},
        {"0 0 m 10 10 l S q xBT BTx Tjx (a)Tj Q", true},
        {"0 0 m 10 10 l S q xBT BTx Tjx (a)Tjy Q", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(content_has_text_operators(c.content), c.text) << '"' << c.content << '"';
        // Read in pieces, split anywhere (once, or byte by byte), the answer is the same.
        for (std::size_t split = 0; split <= c.content.size(); ++split) {
            // TextOperatorScan keeps state across feed calls, so a token cut between two pieces
            // must still be found. finish settles whatever token is left at the end.
            TextOperatorScan two;
            two.feed(std::string_view(c.content).substr(0, split));
            two.feed(std::string_view(c.content).substr(split));
            EXPECT_EQ(two.finish(), c.text) << '"' << c.content << "\" split at " << split;
        }
        // Byte-by-byte feeding puts a piece boundary inside every token.
        TextOperatorScan bytes;
        for (char b : c.content) bytes.feed(std::string_view(&b, 1));
        EXPECT_EQ(bytes.finish(), c.text) << '"' << c.content << '"';
    }
}

// Exact byte comparison: no leading slash, no trailing space and no case folding. The empty name
// is not lossy either.
TEST(ContentScan, LossyNamesAreExactBytes) {
    for (const char* name : {"DCTDecode", "JPXDecode", "JBIG2Decode", "DCT", "JPX"}) {
        EXPECT_TRUE(is_lossy_filter_name(name)) << name;
    }
    for (const char* name : {"CCITTFaxDecode", "CCF", "FlateDecode", "dct", "DCTDecode ", "/DCTDecode", ""}) {
        EXPECT_FALSE(is_lossy_filter_name(name)) << name;
    }
}

// Only indirect references are collected, in array order. The integer, name and string are
// skipped, and a lone integer gives an empty list.
TEST(Probe, CollectsReferencesInArrayOrder) {
    PdfBuilder pdf;
    auto a = pdf.add_object("<< /A 1 >>");
    auto b = pdf.add_object("<< /B 2 >>");
    // b comes before a in the array, so the result order must follow the array, not object
    // numbers.
    auto array = QPDFObjectHandle::parse(&pdf.qpdf(), "[" + b.unparse() + " 5 /Name (text) " + a.unparse() + "]");
    const auto ids = collect_reference_ids(array);
    ASSERT_EQ(ids.size(), 2u);
    EXPECT_EQ(ids[0].number, static_cast<std::uint32_t>(b.getObjectID()));
    EXPECT_EQ(ids[1].number, static_cast<std::uint32_t>(a.getObjectID()));
    EXPECT_TRUE(collect_reference_ids(QPDFObjectHandle::newInteger(3)).empty());
}

TEST(Probe, TextPagesFollowContentRules) {
    TempDir dir;
    PdfBuilder pdf;
    const auto add = [&](std::vector<std::string> contents, bool as_array = false, bool deflate = false) {
        PageSpec page;
        page.contents = std::move(contents);
        page.contents_as_array = as_array;
        page.deflate_contents = deflate;
        pdf.add_page(page);
    };
    add({"BT /F1 12 Tf (a) Tj ET"});               // text
    add({"0 0 m 1 1 l S"});                        // drawing only
    add({"0 0 m S", "(b)Tj\n"}, true);             // second stream has text
    add({"BT /F1 12 Tf (c) Tj ET"}, false, true);  // decoded before the scan
    add({});                                       // no /Contents
    add({"BT (d) Tj ET"});                         // /Contents made an indirect array below
    add({"BT (e) Tj ET"});                         // stored bytes under a filter that fails
    auto pages = pdf.qpdf().getAllPages();
    // Wraps the seventh page's...
    pages[5].replaceKey("/Contents", pdf.add_object("[" + pages[5].getKey("/Contents").unparse() + "]"));
    // Marks the seventh page's plain stored bytes as Flate, so decoding fails. That page then
    // counts as having no text, and the probe as a whole still succeeds.
    pages[6].getKey("/Contents").getDict().replaceKey("/Filter", QPDFObjectHandle::newName("/FlateDecode"));
    pdf.save(dir.file("in.pdf"));

    const auto meta = probe_ok(dir.file("in.pdf"));
    EXPECT_EQ(meta.pageCount, 7u);
    // The first, third, fourth and sixth pages added have text: 4 of 7.
    EXPECT_EQ(meta.textPageCount, 4u);
}

// The name is the last part of the path when it is valid UTF-8 and unknown.pdf otherwise. The path
// is kept as passed, and the size is the file's byte length.
TEST(Probe, NamesAndSizes) {
    TempDir dir;
    PdfBuilder pdf;
    pdf.add_text_page();
    const std::string bytes = pdf.bytes();
    struct Case {
        std::string file;
        std::string name;
    };
    for (const auto& c : {Case{"plain.pdf", "plain.pdf"}, Case{"\xC3\xA9t\xC3\xA9 2.pdf", "\xC3\xA9t\xC3\xA9 2.pdf"},
                          Case{"bad\xFF.pdf", "unknown.pdf"}}) {
        const auto path = dir.file(c.file);
        write_file(path, bytes);
        const auto meta = probe_ok(path);
        EXPECT_EQ(meta.fileName, c.name);
        EXPECT_EQ(meta.filePath, path.string());
        EXPECT_EQ(meta.fileSize, bytes.size());
    }
    // A ./ segment in the path does not change the name.
    const auto dotted = probe((dir.path() / "." / "plain.pdf").string());
    ASSERT_TRUE(dotted.ok());
    EXPECT_EQ(dotted->fileName, "plain.pdf");
    // A symbolic link reports the size of its target.
    std::filesystem::create_symlink(dir.file("plain.pdf"), dir.file("link.pdf"));
    EXPECT_EQ(probe_ok(dir.file("link.pdf")).fileSize, bytes.size());
}

// Failures to read the file's metadata give the system message followed by the errno value in
// parentheses.
TEST(Probe, MetadataFailuresCarryTheSystemError) {
    TempDir dir;
    write_file(dir.file("plain.pdf"), "%PDF-1.7\n");
    struct Case {
        std::filesystem::path path;
        std::string error;
    };
    // A path that continues through a regular file fails as not a directory.
    for (const auto& c :
         {Case{dir.file("absent.pdf"), "Cannot read file: No such file or directory (os error 2)"},
          Case{dir.file("plain.pdf") / "inner.pdf", "Cannot read file: Not a directory (os error 20)"}}) {
        const auto meta = probe(c.path.string());
        ASSERT_FALSE(meta.ok());
        EXPECT_EQ(meta.error(), c.error);
    }
}

struct BadInputCase {
    const char* name;
    std::function<std::string()> bytes;  // what the file holds
    std::string error_prefix;            // empty: a PdfMeta is expected
    std::uint32_t pages = 0;
    bool encrypted = false;
};

// Bytes of a file with the given number of text pages, saved with the given options.
std::string text_pdf(int pages, SaveOptions options = {}) {
    PdfBuilder pdf;
    for (int i = 0; i < pages; ++i) pdf.add_text_page();
    return pdf.bytes(options);
}

class BadInput : public ::testing::TestWithParam<BadInputCase> {};

// The probe must write nothing to stderr, whether it fails or succeeds.
TEST_P(BadInput, GivesMessageOrMetaQuietly) {
    const auto& c = GetParam();
    TempDir dir;
    write_file(dir.file("in.pdf"), c.bytes());
    ::testing::internal::CaptureStderr();
    const auto meta = probe(dir.file("in.pdf").string());
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    if (!c.error_prefix.empty()) {
        ASSERT_FALSE(meta.ok());
        // Only the start of the message is fixed; the rest carries the underlying detail.
        EXPECT_EQ(meta.error().rfind(c.error_prefix, 0), 0u) << meta.error();
        return;
    }
    ASSERT_TRUE(meta.ok()) << meta.error();
    EXPECT_EQ(meta->pageCount, c.pages);
    EXPECT_EQ(meta->isEncrypted, c.encrypted);
}

std::string damaged_xref() {
    RawPdf raw;
    raw.objects = minimal_objects();
    // Thirty-seven newlines go in just before the first object.
    std::string bytes = raw.bytes();
    // Shift every object so that no offset in the table is right any more.
    return bytes.insert(bytes.find("1 0 obj"), std::string(37, '\n'));
}

std::string raw_pdf(std::vector<std::string> objects) {
    RawPdf raw;
    raw.objects = std::move(objects);
    return raw.bytes();
}

// A file cut before startxref still opens with all three pages. Files cut before the trailer or in
// half, a page tree that loops, or text that is no PDF fail to open. A stream whose /Length runs
// past the end still gives its page, and encrypted files open with or without a user password and
// report isEncrypted.
INSTANTIATE_TEST_SUITE_P(
    Probe, BadInput,
    ::testing::Values(
        BadInputCase{"not_a_pdf", [] { return std::string("just some text\n"); }, "Failed to open PDF: "},
        BadInputCase{"empty_file", [] { return std::string(); }, "Failed to open PDF: "},
        BadInputCase{"header_only", [] { return std::string("%PDF-1.7\n"); }, "Failed to open PDF: "},
        BadInputCase{"truncated_before_startxref",
                     [] {
                         // Cut at the last startxref, so the table and trailer stay but the
                         // pointer to them is gone.
                         auto b = text_pdf(3);
                         return b.substr(0, b.rfind("startxref"));
                     },
                     "", 3},
        BadInputCase{"truncated_before_trailer",
                     [] {
                         // Cut at the last trailer, so the trailer dictionary and the pointer
                         // after it are lost.
                         auto b = text_pdf(3);
                         return b.substr(0, b.rfind("trailer"));
                     },
                     "Failed to open PDF: "},
        BadInputCase{"truncated_half",
                     [] {
                         auto b = text_pdf(3);
                         return b.substr(0, b.size() / 2);
                     },
                     "Failed to open PDF: "},
        BadInputCase{"damaged_xref_recovered", damaged_xref, "", 1},
        BadInputCase{"page_tree_loop",
                     [] {
                         return raw_pdf({"<< /Type /Catalog /Pages 2 0 R >>",
                                         "<< /Type /Pages /Kids [2 0 R 3 0 R] /Count 1 >>",
                                         "<< /Type /Page /Parent 2 0 R >>"});
                     },
                     "Failed to open PDF: "},
        BadInputCase{"stream_length_past_the_end",
                     [] {
                         // The page's content stream claims far more bytes than the file holds.
                         return raw_pdf({"<< /Type /Catalog /Pages 2 0 R >>",
                                         "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                         "<< /Type /Page /Parent 2 0 R /Contents 4 0 R >>",
                                         "<< /Length 99999999 >>\nstream\nBT\nendstream"});
                     },
                     "", 1},
        BadInputCase{"encrypted_empty_user_password",
                     [] { return text_pdf(2, SaveOptions().encrypted(Encryption::Revision::R6)); }, "", 2, true},
        BadInputCase{"encrypted_r4_empty_user_password",
                     [] { return text_pdf(2, SaveOptions().encrypted(Encryption::Revision::R4)); }, "", 2, true},
        BadInputCase{"encrypted_with_user_password",
                     [] { return text_pdf(2, SaveOptions().encrypted(Encryption::Revision::R4, "secret")); }, "", 2,
                     true}),
    [](const auto& info) { return std::string(info.param.name); });

// Each content stream of the page is decoded, whether /Contents is one stream or an array. An
// empty BT ET pair counts as text.
TEST(PageHasText, LooksAtEveryOwnContentStreamDecoded) {
    struct Case {
        const char* name;
        std::vector<std::string> contents;
        bool deflated, as_array;
        bool has_text;
    } cases[] = {
        {"text", {"BT /F1 9 Tf (a) Tj ET"}, false, false, true},
        {"deflated text in the second stream", {"q Q", "BT /F1 9 Tf (a) Tj ET"}, true, false, true},
        {"one stream as an array", {"BT ET"}, false, true, true},
        {"drawing only", {"0 0 10 10 re f"}, false, false, false},
        {"no content", {}, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PdfBuilder pdf;
        PageSpec spec;
        spec.contents = c.contents;
        spec.deflate_contents = c.deflated;
        spec.contents_as_array = c.as_array;
        pdf.add_page(spec);
        auto page = QPDFPageDocumentHelper(pdf.qpdf()).getAllPages().front().getObjectHandle();
        EXPECT_EQ(page_has_text(pdf.qpdf(), page).value(), c.has_text);
    }
    PdfBuilder pdf;
    auto not_a_page = pdf.add_object("(text)");
    EXPECT_FALSE(page_has_text(pdf.qpdf(), not_a_page).value());
    // An object that is not a page, or a number with no object behind it, gives false rather than
    // an error.
    EXPECT_FALSE(page_has_text(pdf.qpdf(), pdf.qpdf().getObject(999, 0)).value());
}

// Without the password the page tree and the image dictionaries still read
// (unless they sit in an encrypted object stream); the content does not.
TEST(Probe, LockedFileIsDescribedFromItsStructure) {
    struct Case {
        const char* name;
        SaveOptions options;
        std::uint32_t pages, images;
    };
    // Encrypted with a user password, so no content decodes and textPageCount is 0. The images and
    // the ratio still come from the dictionaries. With object streams the page tree is unreadable
    // and pageCount is 0, yet both images are still found.
    for (const auto& c :
         {Case{"r4", SaveOptions().encrypted(Encryption::Revision::R4, "secret"), 3, 2},
          Case{"r6", SaveOptions().encrypted(Encryption::Revision::R6, "secret"), 3, 2},
          Case{"r6_object_streams", SaveOptions().encrypted(Encryption::Revision::R6, "secret").with_object_streams(),
               0, 2}}) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        PdfBuilder pdf;
        ImageSpec jpeg;
        jpeg.encoding = Encoding::Dct;
        pdf.add_image_page(pdf.add_image(jpeg));
        pdf.add_image_page(pdf.add_image(ImageSpec{}));
        pdf.add_text_page();
        pdf.save(dir.file("in.pdf"), c.options);
        const auto meta = probe_ok(dir.file("in.pdf"));
        EXPECT_TRUE(meta.isEncrypted);
        EXPECT_EQ(meta.pageCount, c.pages);
        EXPECT_EQ(meta.imageCount, c.images);
        // One DCT image out of two gives a ratio of 0.5 in each case.
        EXPECT_EQ(meta.lossyImageRatio, 0.5f);
        EXPECT_EQ(meta.textPageCount, 0u);
        EXPECT_EQ(meta.fileName, "in.pdf");
    }
}

}  // namespace
}  // namespace zantrel::pdf
