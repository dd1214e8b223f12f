// Files whose structure qpdf and other readers read differently: the output must
// hold every page and picture that poppler shows of the input, and its page tree
// must count what it holds.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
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

// What a command line tool (poppler's, qpdf's) prints for the file.
std::string tool_says(const std::string& command, const fs::path& file) {
    std::string output;
    FILE* pipe = ::popen((command + " '" + file.string() + "' 2>/dev/null").c_str(), "r");
    if (pipe == nullptr) return output;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
    ::pclose(pipe);
    return output;
}

int poppler_pages(const fs::path& file) {
    const std::string info = tool_says("pdfinfo", file);
    const auto at = info.find("Pages:");
    return at == std::string::npos ? -1 : std::stoi(info.substr(at + 6));
}

// Lines of `pdfimages -list` after its two heading lines.
int poppler_images(const fs::path& file) {
    const std::string list = tool_says("pdfimages -list", file);
    int lines = 0;
    for (char c : list) lines += c == '\n';
    return lines - 2;
}

// Pages as qpdf's own tool counts them.
int qpdf_pages(const fs::path& file) {
    const std::string count = tool_says("qpdf --show-npages", file);
    return count.empty() ? -1 : std::stoi(count);
}

std::string deflated(const std::string& data) {
    uLongf size = compressBound(static_cast<uLong>(data.size()));
    std::string out(size, '\0');
    compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(data.data()),
              static_cast<uLong>(data.size()), 9);
    out.resize(size);
    return out;
}

// A page drawing its own 64 x 64 picture, and that picture: page `number`,
// its content `number` + 1, its image `number` + 2.
void add_picture_page(std::vector<std::string>& objects, int number, int parent, const std::string& extra = "") {
    objects.push_back("<< /Type /Page /Parent " + std::to_string(parent) + " 0 R /MediaBox [0 0 200 200] /Contents " +
                      std::to_string(number + 1) + " 0 R /Resources << /XObject << /Im0 " + std::to_string(number + 2) +
                      " 0 R >> >> " + extra + ">>");
    objects.push_back(RawPdf::stream_object("", "q 200 0 0 200 0 0 cm /Im0 Do Q"));
    objects.push_back(RawPdf::stream_object(
        "/Type /XObject /Subtype /Image /Width 64 /Height 64 /ColorSpace /DeviceRGB /BitsPerComponent 8 "
        "/Filter /FlateDecode",
        deflated(gradient_samples(64, 64, 3))));
}

// Pages that each draw their own 64 x 64 photo-like picture; object numbers:
// 1 catalog, 2 page tree, then per page: page, content, image.
RawPdf picture_pages(int pages, const std::string& count) {
    RawPdf raw;
    std::string kids;
    for (int i = 0; i < pages; ++i) kids += std::to_string(3 + 3 * i) + " 0 R ";
    raw.objects = {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [" + kids + "] /Count " + count + " >>"};
    for (int i = 0; i < pages; ++i) add_picture_page(raw.objects, 3 + 3 * i, 2);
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

// Object 1 the catalog, 2 the root node, 3 an intermediate node, then pictured
// pages at 4 and 7 (with their own parents and extra entries).
struct TwoLevelTree {
    std::string root = "<< /Type /Pages /Kids [3 0 R] /Count 2 >>";
    std::string node = "<< /Type /Pages /Parent 2 0 R /Kids [4 0 R 7 0 R] /Count 2 >>";
    int first_parent = 3, second_parent = 3;
    std::string first_extra, second_extra;

    std::string bytes() const {
        RawPdf raw;
        raw.objects = {"<< /Type /Catalog /Pages 2 0 R >>", root, node};
        add_picture_page(raw.objects, 4, first_parent, first_extra);
        add_picture_page(raw.objects, 7, second_parent, second_extra);
        return raw.bytes();
    }
};

std::string tree(const std::function<void(TwoLevelTree&)>& edit) {
    TwoLevelTree tree;
    edit(tree);
    return tree.bytes();
}

// The tree with its intermediate node's body replaced.
std::function<std::string()> with_node(std::string node) {
    return [node] { return tree([&](TwoLevelTree& t) { t.node = node; }); };
}

// `levels` nodes from the root down, each naming the next one `copies` times,
// over one pictured page: a chain for one copy, a tree of copies^levels pages
// that share their objects for more.
std::string tree_of_levels(int levels, int copies) {
    RawPdf raw;
    raw.objects = {"<< /Type /Catalog /Pages 2 0 R >>"};
    for (int i = 0; i < levels; ++i) {
        const std::string next = std::to_string(3 + i) + " 0 R";
        std::string kids = next;
        for (int copy = 1; copy < copies; ++copy) kids += " " + next;
        long long pages = 1;
        for (int below = i; below < levels; ++below) pages *= copies;
        raw.objects.push_back("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) +
                              (i > 0 ? " /Parent " + std::to_string(1 + i) + " 0 R" : "") + " >>");
    }
    add_picture_page(raw.objects, 2 + levels, 1 + levels);
    return raw.bytes();
}

struct TreeCase {
    const char* name;
    std::function<std::string()> bytes;
    int pages;  // what the image presets keep: every page some reader shows; 0 for a refusal
};

class ReadersDisagree : public ::testing::TestWithParam<TreeCase> {};

// Each preset's output holds at least the pages and pictures that pdfinfo,
// pdfimages and qpdf show of the input, or the run is refused with a message;
// the image presets keep them all.
TEST_P(ReadersDisagree, OutputHoldsWhatEveryReaderShows) {
    TempDir dir;
    write_file(dir.file("in.pdf"), GetParam().bytes());
    const int shown = std::max(poppler_pages(dir.file("in.pdf")), qpdf_pages(dir.file("in.pdf")));
    const int pictures = poppler_images(dir.file("in.pdf"));
    ASSERT_GT(shown, 0);
    for (Preset preset : {Preset::None, Preset::Balanced, Preset::Ultra}) {
        SCOPED_TRACE(static_cast<int>(preset));
        fs::remove(dir.file("out.pdf"));
        auto result = compress_file(dir.file("in.pdf"), dir.file("out.pdf"), preset);
        if (preset == Preset::Balanced && GetParam().pages == 0) {
            EXPECT_FALSE(result.ok());
        } else if (preset == Preset::Balanced) {
            ASSERT_TRUE(result.ok()) << result.error();
            EXPECT_EQ(poppler_pages(dir.file("out.pdf")), GetParam().pages);
            EXPECT_EQ(qpdf_pages(dir.file("out.pdf")), GetParam().pages);
            QPDF written;
            written.processFile(dir.file("out.pdf").c_str());
            EXPECT_TRUE(page_counts_agree(written));
        }
        if (!result.ok()) {
            EXPECT_FALSE(result.error().empty());
            EXPECT_FALSE(fs::exists(dir.file("out.pdf")));
            continue;
        }
        // "none" hands the input on as it is, whatever the readers make of it.
        if (preset == Preset::None) {
            EXPECT_EQ(read_file(dir.file("out.pdf")), read_file(dir.file("in.pdf")));
            continue;
        }
        EXPECT_GE(poppler_pages(dir.file("out.pdf")), shown);
        EXPECT_GE(qpdf_pages(dir.file("out.pdf")), shown);
        EXPECT_GE(poppler_images(dir.file("out.pdf")), pictures);
    }
}

// Every object of the document as it reads now, a stream by its dictionary.
std::string objects_as_read(QPDF& document) {
    std::string text;
    for (QPDFObjectHandle& object : document.getAllObjects()) {
        text += object.getObjGen().unparse(' ') + ": " +
                (object.isStream() ? object.getDict().unparse() : object.unparseResolved()) + "\n";
    }
    return text;
}

// Counting the pages that some reader shows leaves the document as it was, where
// laying its tree out anew would change it, and counts what that lay-out answers.
TEST_P(ReadersDisagree, CountingThePagesChangesNothing) {
    const std::string bytes = GetParam().bytes();
    QPDF counted, mended;
    for (QPDF* document : {&counted, &mended}) {
        document->setSuppressWarnings(true);
        document->processMemoryFile("tree", bytes.data(), bytes.size());
    }
    const std::string before = objects_as_read(counted);
    const std::size_t pages = shown_page_count(counted);
    EXPECT_EQ(objects_as_read(counted), before);
    EXPECT_EQ(pages, mend_page_tree(mended));
}

INSTANTIATE_TEST_SUITE_P(
    Compress, ReadersDisagree,
    ::testing::Values(
        TreeCase{"intact", [] { return tree([](TwoLevelTree&) {}); }, 2},
        TreeCase{"node_without_type", with_node("<< /Parent 2 0 R /Kids [4 0 R 7 0 R] /Count 2 >>"), 2},
        TreeCase{"node_typed_page", with_node("<< /Type /Page /Parent 2 0 R /Kids [4 0 R 7 0 R] /Count 2 >>"), 3},
        TreeCase{"page_with_empty_kids", [] { return tree([](TwoLevelTree& t) { t.first_extra = "/Kids [] "; }); }, 2},
        TreeCase{"page_with_a_page_below",
                 [] {
                     return tree([](TwoLevelTree& t) {
                         t.node = "<< /Type /Pages /Parent 2 0 R /Kids [4 0 R] /Count 2 >>";
                         t.first_extra = "/Kids [7 0 R] ";
                         t.second_parent = 4;
                     });
                 },
                 2},
        TreeCase{"same_page_twice",
                 [] {
                     return tree([](TwoLevelTree& t) {
                         t.node = "<< /Type /Pages /Parent 2 0 R /Kids [4 0 R 4 0 R 7 0 R] /Count 3 >>";
                         t.root = "<< /Type /Pages /Kids [3 0 R] /Count 3 >>";
                     });
                 },
                 3},
        TreeCase{"kids_name_an_ancestor",
                 with_node("<< /Type /Pages /Parent 2 0 R /Kids [4 0 R 2 0 R 7 0 R] /Count 2 >>"), 2},
        TreeCase{"kid_not_a_dictionary", with_node("<< /Type /Pages /Parent 2 0 R /Kids [4 0 R 5 7 0 R] /Count 2 >>"),
                 2},
        TreeCase{"kid_null", with_node("<< /Type /Pages /Parent 2 0 R /Kids [4 0 R null 7 0 R] /Count 2 >>"), 2},
        TreeCase{"kid_broken_reference",
                 with_node("<< /Type /Pages /Parent 2 0 R /Kids [4 0 R 99 0 R 7 0 R] /Count 2 >>"), 2},
        TreeCase{
            "node_with_two_parents",
            [] { return tree([](TwoLevelTree& t) { t.root = "<< /Type /Pages /Kids [3 0 R 3 0 R] /Count 4 >>"; }); },
            4},
        TreeCase{"intermediate_count_too_small",
                 [] {
                     return tree([](TwoLevelTree& t) {
                         t.root = "<< /Type /Pages /Kids [3 0 R 7 0 R] /Count 2 >>";
                         t.node = "<< /Type /Pages /Parent 2 0 R /Kids [4 0 R] /Count 0 >>";
                         t.second_parent = 2;
                     });
                 },
                 2},
        TreeCase{"root_count_one_of_two",
                 [] { return tree([](TwoLevelTree& t) { t.root = "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"; }); }, 2},
        TreeCase{"parent_names_another_node", [] { return tree([](TwoLevelTree& t) { t.second_parent = 2; }); }, 2},
        TreeCase{"deeper_than_writers_go", [] { return tree_of_levels(70, 1); }, 1},
        TreeCase{"deeper_than_the_walk_goes", [] { return tree_of_levels(1100, 1); }, 0},
        TreeCase{"subtrees_shared_on_every_level", [] { return tree_of_levels(6, 2); }, 64},
        TreeCase{"kids_not_an_array", with_node("<< /Type /Pages /Parent 2 0 R /Kids 4 0 R /Count 2 >>"), 0}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zantrel::pdf
