// Files whose structure qpdf and other readers read differently: the output must
// hold every page and picture that poppler shows of the input, and its page tree
// must count what it holds.
#include <gtest/gtest.h>
#include <zlib.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <qpdf/QPDF.hh>

#include "engine/document/page_tree.h"
#include "support/compress_file.h"
#include "support/pdf_builder.h"
#include "support/temp_dir.h"

namespace zantrel::pdf {
namespace {

namespace fs = std::filesystem;
using namespace zantrel::fixtures;

// What a poppler tool prints for the file.
std::string poppler_says(const std::string& command, const fs::path& file) {
    std::string output;
    FILE* pipe = ::popen((command + " '" + file.string() + "' 2>/dev/null").c_str(), "r");
    if (pipe == nullptr) return output;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
    ::pclose(pipe);
    return output;
}

int poppler_pages(const fs::path& file) {
    const std::string info = poppler_says("pdfinfo", file);
    const auto at = info.find("Pages:");
    return at == std::string::npos ? -1 : std::stoi(info.substr(at + 6));
}

// Lines of `pdfimages -list` after its two heading lines.
int poppler_images(const fs::path& file) {
    const std::string list = poppler_says("pdfimages -list", file);
    int lines = 0;
    for (char c : list) lines += c == '\n';
    return lines - 2;
}

std::string deflated(const std::string& data) {
    uLongf size = compressBound(static_cast<uLong>(data.size()));
    std::string out(size, '\0');
    compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(data.data()),
              static_cast<uLong>(data.size()), 9);
    out.resize(size);
    return out;
}

// Pages that each draw their own 64 x 64 photo-like picture; object numbers:
// 1 catalog, 2 page tree, then per page: page, content, image.
RawPdf picture_pages(int pages, const std::string& count) {
    RawPdf raw;
    std::string kids;
    for (int i = 0; i < pages; ++i) kids += std::to_string(3 + 3 * i) + " 0 R ";
    raw.objects = {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [" + kids + "] /Count " + count + " >>"};
    for (int i = 0; i < pages; ++i) {
        const int page = 3 + 3 * i;
        raw.objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents " +
                              std::to_string(page + 1) + " 0 R /Resources << /XObject << /Im0 " +
                              std::to_string(page + 2) + " 0 R >> >> >>");
        raw.objects.push_back(RawPdf::stream_object("", "q 200 0 0 200 0 0 cm /Im0 Do Q"));
        raw.objects.push_back(RawPdf::stream_object(
            "/Type /XObject /Subtype /Image /Width 64 /Height 64 /ColorSpace /DeviceRGB /BitsPerComponent 8 "
            "/Filter /FlateDecode",
            deflated(gradient_samples(64, 64, 3))));
    }
    return raw;
}

// The file, laid out with a cross-reference stream, with the type of object
// `number`'s entry changed (0 free, 2 inside an object stream).
std::string with_entry_type(RawPdf raw, int number, char type) {
    raw.xref = RawPdf::Xref::Stream;
    std::string out = raw.bytes();
    const std::size_t data = out.find("stream\n", out.rfind("/Type /XRef")) + 7;
    out[data + 7 * static_cast<std::size_t>(number)] = type;
    return out;
}

struct DamageCase {
    const char* name;
    std::function<std::string()> bytes;
    int pages, images;  // of the undamaged file: at least what poppler shows of the input
};

class DamagedStructure : public ::testing::TestWithParam<DamageCase> {};

TEST_P(DamagedStructure, OutputHoldsWhatPopplerShowsOfTheInput) {
    TempDir dir;
    write_file(dir.file("in.pdf"), GetParam().bytes());
    const int pages = GetParam().pages, images = GetParam().images;
    ASSERT_LE(poppler_pages(dir.file("in.pdf")), pages);
    ASSERT_LE(poppler_images(dir.file("in.pdf")), images);
    for (Preset preset : {Preset::Balanced, Preset::Quality}) {
        SCOPED_TRACE(static_cast<int>(preset));
        auto result = compress_file(dir.file("in.pdf"), dir.file("out.pdf"), preset);
        ASSERT_TRUE(result.ok()) << result.error();
        EXPECT_EQ(poppler_pages(dir.file("out.pdf")), pages);
        EXPECT_EQ(poppler_images(dir.file("out.pdf")), images);
        QPDF written;
        written.processFile(dir.file("out.pdf").c_str());
        EXPECT_TRUE(page_counts_agree(written));
        EXPECT_EQ(written.getAllPages().size(), static_cast<std::size_t>(pages));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Compress, DamagedStructure,
    ::testing::Values(DamageCase{"stream_entry_of_picture_freed",
                                 [] { return with_entry_type(picture_pages(1, "1"), 5, 0); }, 1, 1},
                      DamageCase{"stream_entry_of_picture_compressed",
                                 [] { return with_entry_type(picture_pages(1, "1"), 5, 2); }, 1, 1},
                      DamageCase{"stream_entry_of_page_compressed",
                                 [] { return with_entry_type(picture_pages(2, "2"), 6, 2); }, 2, 2},
                      DamageCase{"count_that_lies", [] { return picture_pages(1, "100").bytes(); }, 1, 1},
                      DamageCase{"count_too_small", [] { return picture_pages(3, "1").bytes(); }, 3, 3}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zantrel::pdf
