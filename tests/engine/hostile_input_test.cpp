// Files of a few kilobytes made to crash the engine, blow its memory or make it
// report success with a broken output.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <zlib.h>

#include "engine/analysis/probe.h"
#include "engine/document/flate_inflation.h"
#include "engine/document/stream_reading.h"
#include "support/compress_file.h"
#include "support/pdf_builder.h"
#include "support/temp_dir.h"

namespace zantrel::pdf {
namespace {

namespace fs = std::filesystem;
using namespace zantrel::fixtures;

// zlib data of `prefix` followed by `count` zero bytes, made without holding them.
std::string deflated_zeros(std::uint64_t count, const std::string& prefix = "") {
    z_stream stream{};
    deflateInit(&stream, 1);
    const std::string zeros(1 << 20, '\0');
    std::string out;
    char buffer[1 << 16];
    int flush = Z_NO_FLUSH;
    bool prefix_done = prefix.empty();
    while (flush != Z_FINISH) {
        const std::string& source = prefix_done ? zeros : prefix;
        const std::uint64_t piece = prefix_done ? std::min<std::uint64_t>(count, zeros.size()) : prefix.size();
        if (prefix_done) count -= piece;
        prefix_done = true;
        flush = count == 0 ? Z_FINISH : Z_NO_FLUSH;
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(source.data()));
        stream.avail_in = static_cast<uInt>(piece);
        do {
            stream.next_out = reinterpret_cast<Bytef*>(buffer);
            stream.avail_out = sizeof buffer;
            deflate(&stream, flush);
            out.append(buffer, sizeof buffer - stream.avail_out);
        } while (stream.avail_out == 0);
    }
    deflateEnd(&stream);
    return out;
}

// Past every inflation limit of the engine, under two Flate layers: a few kilobytes.
const std::string& two_layers_past_the_limit() {
    static const std::string data = zlib_compress(deflated_zeros(std::uint64_t{600} << 20));
    return data;
}

// Three Flate layers over a hex filter: the third inflates to the hex filter's
// end mark and then far past the limit, all of which the hex filter ignores.
const std::string& hex_end_then_past_the_limit() {
    static const std::string data = zlib_compress(zlib_compress(deflated_zeros(std::uint64_t{600} << 20, ">")));
    return data;
}
const char* const kHexChain = "/Filter [/FlateDecode /FlateDecode /FlateDecode /ASCIIHexDecode]";

std::vector<std::string> one_page_objects(const std::string& catalog_extra, const std::string& content) {
    return {"<< /Type /Catalog /Pages 2 0 R " + catalog_extra + " >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R >>", content};
}

std::string without_size(std::string pdf) {
    const auto at = pdf.find("/Size ");
    pdf.erase(at, pdf.find(' ', at + 6) + 1 - at);
    return pdf;
}

// Predictor rows of 4 GiB, in a cross-reference stream or in a content stream.
const char* const kHugeRows = "/Filter /FlateDecode /DecodeParms << /Predictor 12 /Columns 4294967296 >>";

std::string with_huge_cross_reference_rows() {
    RawPdf raw;
    raw.objects = one_page_objects("", RawPdf::stream_object("", "0 0 m 9 9 l S"));
    raw.xref = RawPdf::Xref::Stream;
    raw.trailer_extra = kHugeRows;
    return raw.bytes();
}

// The same rows asked through an object: a cross-reference table, read first,
// says where that object is, and its /Prev is a cross-reference stream whose
// /Columns refers to it.
std::string with_indirect_cross_reference_rows() {
    const std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R >>",
                                              "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                              "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R >>",
                                              RawPdf::stream_object("", "0 0 m 9 9 l S"), "4294967296"};
    std::string out = "%PDF-1.7\n";
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i < objects.size(); ++i) {
        offsets.push_back(out.size());
        out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const std::size_t stream_at = out.size();
    offsets.push_back(stream_at);
    std::string entries(7, '\0');
    entries[4] = entries[5] = '\xFF';
    for (std::size_t offset : offsets) {
        entries += '\x01';
        for (int shift = 24; shift >= 0; shift -= 8) entries += static_cast<char>((offset >> shift) & 0xFF);
        entries += std::string(2, '\0');
    }
    out += "6 0 obj\n" +
           RawPdf::stream_object(
               "/Type /XRef /Size 7 /W [1 4 2] /Root 1 0 R /Filter /FlateDecode "
               "/DecodeParms << /Predictor 12 /Columns 5 0 R >>",
               zlib_compress(entries)) +
           "\nendobj\n";
    const std::size_t table_at = out.size();
    out += "xref\n0 7\n0000000000 65535 f \n";
    for (std::size_t offset : offsets) {
        char line[21];
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
        out += line;
    }
    out += "trailer\n<< /Size 7 /Root 1 0 R /Prev " + std::to_string(stream_at) + " >>\nstartxref\n" +
           std::to_string(table_at) + "\n%%EOF\n";
    return out;
}

bool qpdf_check_passes(const fs::path& file) {
    return std::system(("qpdf --check '" + file.string() + "' > /dev/null 2>&1").c_str()) == 0;
}

class HostileInputTest : public ::testing::Test {
protected:
    Result<CompressionResult> run(Preset preset) {
        return compress_file(dir_.file("in.pdf"), dir_.file("out.pdf"), preset);
    }

    TempDir dir_;
};

struct HostileCase {
    const char* name;
    std::function<std::string()> pdf;
    std::vector<Preset> presets;
    const char* error;  // empty: succeeds with an output qpdf finds sound
};

TEST_F(HostileInputTest, NeitherCrashesNorReportsABrokenOutput) {
    const HostileCase cases[] = {
        {"an image whose declared size wraps around 64 bits",
         [] {
             PdfBuilder pdf;
             ImageSpec image;
             image.encoding = Encoding::Given;
             std::mt19937 noise(5);
             std::string samples(12000, '\0');
             for (char& c : samples) c = static_cast<char>(noise());
             image.data = zlib_compress(samples);
             image.filters = {"FlateDecode"};
             image.entries = {{"/Width", "4294760058"}, {"/Height", "1431724848"}};
             pdf.add_image_page(pdf.add_image(image));
             return pdf.bytes();
         },
         {Preset::Balanced, Preset::Maximum},
         ""},
        {"a trailer without /Size",
         [] {
             RawPdf raw;
             raw.objects = one_page_objects("", RawPdf::stream_object("", "BT /F1 12 Tf (Hi) Tj ET"));
             return without_size(raw.bytes());
         },
         {Preset::Balanced, Preset::Ultra},
         ""},
        {"metadata that inflates past the limit",
         [] {
             RawPdf raw;
             raw.objects = one_page_objects("/Metadata 5 0 R", RawPdf::stream_object("", "0 0 m 9 9 l S"));
             raw.objects.push_back(RawPdf::stream_object(
                 "/Type /Metadata /Subtype /XML /Filter [/FlateDecode /FlateDecode]", two_layers_past_the_limit()));
             return raw.bytes();
         },
         {Preset::Balanced},
         "QPDF failed to write PDF: Unsupported: the data of stream 5 0 R decodes to more than 536870912 bytes"},
        {"a content stream that inflates past the limit",
         [] {
             RawPdf raw;
             raw.objects = one_page_objects(
                 "", RawPdf::stream_object("/Filter [/FlateDecode /FlateDecode]", two_layers_past_the_limit()));
             return raw.bytes();
         },
         {Preset::Balanced},
         "QPDF failed to write PDF: Unsupported: the data of stream 4 0 R decodes to more than 536870912 bytes"},
        {"a cross-reference stream that asks for rows of 4 GiB",
         with_huge_cross_reference_rows,
         {Preset::Balanced, Preset::Maximum},
         "QPDF failed to open PDF: DamagedPdf: a cross-reference stream asks for predictor rows of 4294967296 bytes"},
        {"a cross-reference stream that asks for rows of 4 GiB through an object",
         with_indirect_cross_reference_rows,
         {Preset::Balanced, Preset::Maximum},
         "QPDF failed to open PDF: DamagedPdf: a cross-reference stream asks for predictor rows of 4294967296 bytes"},
        {"a content stream that asks for rows of 4 GiB",
         [] {
             RawPdf raw;
             raw.objects = one_page_objects("", RawPdf::stream_object(kHugeRows, zlib_compress("0 0 m 9 9 l S")));
             return raw.bytes();
         },
         {Preset::Balanced},
         "QPDF failed to write PDF: Unsupported: the decoding parameters of stream 4 0 R ask for rows of 4294967296 "
         "bytes"},
        {"a content stream whose filter chain ends in one that drops what the layers before inflate",
         [] {
             RawPdf raw;
             raw.objects = one_page_objects("", RawPdf::stream_object(kHexChain, hex_end_then_past_the_limit()));
             return raw.bytes();
         },
         {Preset::Balanced},
         "QPDF failed to write PDF: Unsupported: the data of stream 4 0 R decodes to more than 536870912 bytes"},
    };
    for (const auto& c : cases) {
        write_file(dir_.file("in.pdf"), c.pdf());
        for (Preset preset : c.presets) {
            SCOPED_TRACE(std::string(c.name) + ", " + preset_name(preset));
            write_file(dir_.file("out.pdf"), "the user's earlier file");
            auto result = run(preset);
            if (*c.error == '\0') {
                ASSERT_TRUE(result.ok()) << result.error();
                EXPECT_EQ(result->imagesProcessed, preset == Preset::Ultra ? 1u : 0u);
                EXPECT_TRUE(qpdf_check_passes(dir_.file("out.pdf")));
            } else {
                ASSERT_FALSE(result.ok());
                EXPECT_EQ(result.error(), c.error);
                EXPECT_EQ(read_file(dir_.file("out.pdf")), "the user's earlier file");
            }
            EXPECT_EQ(std::distance(fs::directory_iterator(dir_.path()), fs::directory_iterator()), 2);
        }
    }
}

// A FIFO with nobody writing to it. Should a reader block in opening it, a
// writer comes by after a few seconds and leaves at once, so the reader sees an
// empty file instead of waiting for ever.
class LonelyFifo {
public:
    explicit LonelyFifo(fs::path path) : path_(std::move(path)) {
        ::mkfifo(path_.c_str(), 0600);
        rescuer_ = std::thread([this] {
            for (int i = 0; i < 50 && !done_; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
            const int fd = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0) ::close(fd);
        });
    }
    ~LonelyFifo() {
        done_ = true;
        rescuer_.join();
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
    std::atomic<bool> done_{false};
    std::thread rescuer_;
};

TEST_F(HostileInputTest, InputsThatAreNoRegularFilesAreRefusedUnopened) {
    LonelyFifo fifo(dir_.file("pipe.pdf"));
    fs::create_directory(dir_.file("folder.pdf"));
    for (const fs::path& input : {fifo.path(), dir_.file("folder.pdf")}) {
        SCOPED_TRACE(input.filename().string());
        auto meta = probe(input.string());
        ASSERT_FALSE(meta.ok());
        EXPECT_EQ(meta.error(), "Cannot read file: Not a regular file");
        for (Preset preset : {Preset::None, Preset::Balanced, Preset::Ultra}) {
            SCOPED_TRACE(preset_name(preset));
            auto result = compress_file(input, dir_.file("out.pdf"), preset);
            ASSERT_FALSE(result.ok());
            EXPECT_EQ(result.error(), "Cannot read input file: Not a regular file");
            EXPECT_FALSE(fs::exists(dir_.file("out.pdf")));
        }
    }
}

// Nine pages whose content streams each decode to just under the limit of one
// stream: 4.5 GB from a file of 4.5 MB.
std::string many_streams_just_under_the_limit() {
    static const std::string data = deflated_zeros(std::uint64_t{500} << 20);
    RawPdf raw;
    std::string kids;
    for (int i = 0; i < 9; ++i) kids += std::to_string(3 + 2 * i) + " 0 R ";
    raw.objects = {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [" + kids + "] /Count 9 >>"};
    for (int i = 0; i < 9; ++i) {
        raw.objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents " +
                              std::to_string(4 + 2 * i) + " 0 R >>");
        raw.objects.push_back(RawPdf::stream_object("/Filter /FlateDecode", data));
    }
    return raw.bytes();
}

// The analysis reads content streams in pieces and stops at the inflation limit;
// cross-reference streams are looked at before qpdf reads them.
TEST_F(HostileInputTest, AnalysisOfStreamsPastTheBounds) {
    RawPdf raw;
    raw.objects =
        one_page_objects("", RawPdf::stream_object("/Filter [/FlateDecode /FlateDecode]", two_layers_past_the_limit()));
    write_file(dir_.file("in.pdf"), raw.bytes());
    auto meta = probe(dir_.file("in.pdf").string());
    ASSERT_FALSE(meta.ok());
    EXPECT_EQ(meta.error(), "Failed to open PDF: the content stream 4 0 R decodes to more than 536870912 bytes");

    // qpdf is never asked to read a cross-reference stream with rows of 4 GiB.
    write_file(dir_.file("rows.pdf"), with_huge_cross_reference_rows());
    meta = probe(dir_.file("rows.pdf").string());
    ASSERT_FALSE(meta.ok());
    EXPECT_EQ(meta.error(), "Failed to open PDF: a cross-reference stream asks for predictor rows of 4294967296 bytes");
    write_file(dir_.file("rows.pdf"), with_indirect_cross_reference_rows());
    meta = probe(dir_.file("rows.pdf").string());
    ASSERT_FALSE(meta.ok());
    EXPECT_EQ(meta.error(), "Failed to open PDF: a cross-reference stream asks for predictor rows of 4294967296 bytes");

    // Each layer of a chain is bounded, not only what the last one hands on.
    raw.objects = one_page_objects("", RawPdf::stream_object(kHexChain, hex_end_then_past_the_limit()));
    write_file(dir_.file("in.pdf"), raw.bytes());
    meta = probe(dir_.file("in.pdf").string());
    ASSERT_FALSE(meta.ok());
    EXPECT_EQ(meta.error(), "Failed to open PDF: the content stream 4 0 R decodes to more than 536870912 bytes");

    // Nor do the streams of one document together inflate past their total.
    write_file(dir_.file("many.pdf"), many_streams_just_under_the_limit());
    meta = probe(dir_.file("many.pdf").string());
    ASSERT_FALSE(meta.ok());
    EXPECT_EQ(meta.error(), "Failed to open PDF: the document's streams decode to more than 4294967296 bytes in all");
    // That total bounds the analysis's own readings only: what a write decodes is
    // bounded stream by stream, so a long book of pictures that decodes to more
    // than the analysis's total together is still written.
    QPDF many;
    many.processFile(dir_.file("many.pdf").c_str());
    auto bounded = check_decoded_sizes(many, kInflateLimit, false);
    EXPECT_TRUE(bounded.ok()) << bounded.error();

    // Text found before the limit is enough: the rest is never read.
    raw.objects = one_page_objects(
        "", RawPdf::stream_object("/Filter [/FlateDecode /FlateDecode]",
                                  zlib_compress(deflated_zeros(std::uint64_t{600} << 20, "BT (Hi) Tj ET\n"))));
    write_file(dir_.file("text.pdf"), raw.bytes());
    auto text = probe(dir_.file("text.pdf").string());
    ASSERT_TRUE(text.ok()) << text.error();
    EXPECT_EQ(text->textPageCount, 1u);
}

// The peak resident memory, in bytes, of a child process that compresses `input`
// with the image preset on at most `processors` processors; none when the run
// failed. The child starts as a copy of this process, whose memory it counts too.
std::optional<std::uint64_t> peak_memory_of_compression(const fs::path& input, const fs::path& output,
                                                        unsigned processors) {
    const pid_t child = ::fork();
    if (child < 0) return std::nullopt;
    if (child == 0) {
        cpu_set_t allowed, chosen;
        CPU_ZERO(&chosen);
        if (::sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
            for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < static_cast<int>(processors); ++cpu) {
                if (CPU_ISSET(cpu, &allowed)) {
                    CPU_SET(cpu, &chosen);
                    ++taken;
                }
            }
            ::sched_setaffinity(0, sizeof chosen, &chosen);
        }
        CompressSettings settings;
        settings.inputPath = input.string();
        settings.outputPath = output.string();
        settings.preset = Preset::Balanced;
        std::atomic<bool> cancel{false};
        ::_exit(compress(settings, nullptr, cancel).ok() ? 0 : 1);
    }
    int status = 0;
    rusage usage{};
    if (::wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(usage.ru_maxrss) * 1024;
}

// Images of a few hundred megabytes decoded, from a file of a few hundred
// kilobytes: the image workers together hold about one of them at a time, not
// one each.
TEST_F(HostileInputTest, ImageWorkersShareOneMemoryBudget) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer keeps freed memory and shadows the rest";
#endif
    cpu_set_t allowed;
    if (::sched_getaffinity(0, sizeof allowed, &allowed) != 0 || CPU_COUNT(&allowed) < 2) {
        GTEST_SKIP() << "one processor: the images are recompressed one after the other anyway";
    }
    const unsigned processors = std::min(CPU_COUNT(&allowed), 3);
    PdfBuilder small;
    small.add_image_page(small.add_image(ImageSpec{}));
    small.save(dir_.file("small.pdf"));
    const auto baseline = peak_memory_of_compression(dir_.file("small.pdf"), dir_.file("small-out.pdf"), processors);
    ASSERT_TRUE(baseline);

    // Three 6000 x 6000 RGB pictures: 108 MB of samples each, one grey copy.
    PdfBuilder large;
    const std::string samples = deflated_zeros(std::uint64_t{6000} * 6000 * 3);
    for (int i = 0; i < 3; ++i) {
        ImageSpec image;
        image.width = image.height = 6000;
        image.encoding = Encoding::Given;
        image.data = samples;
        image.filters = {"FlateDecode"};
        large.add_image_page(large.add_image(image));
    }
    large.save(dir_.file("large.pdf"));
    const auto peak = peak_memory_of_compression(dir_.file("large.pdf"), dir_.file("large-out.pdf"), processors);
    ASSERT_TRUE(peak);
    // One picture at a time takes about 220 MB; each more in flight adds up to as much.
    EXPECT_LT(*peak - *baseline, std::uint64_t{300} << 20)
        << "peak " << (*peak >> 20) << " MB, baseline " << (*baseline >> 20) << " MB";
}

}  // namespace
}  // namespace zantrel::pdf
