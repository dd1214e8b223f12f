#include "engine/document/structural_rewrite.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <string>

#include <qpdf/BufferInputSource.hh>
#include <qpdf/QPDF.hh>

#include "engine/document/self_length_repair.h"
#include "support/expect_message.h"
#include "support/pdf_builder.h"
#include "support/temp_dir.h"

namespace zantrel::pdf {
namespace {

using namespace zantrel::fixtures;

class StructuralRewriteTest : public ::testing::Test {
protected:
    // A file with object streams, one image, an uncompressed content stream and
    // an object nothing refers to; and a plain one of version 1.4.
    void SetUp() override {
        PdfBuilder pdf;
        ImageSpec spec;
        spec.width = 8;
        spec.height = 8;
        auto image = pdf.add_image(spec);
        image_bytes_ = stored(image);
        pdf.add_image_page(image);
        pdf.add_object("(nobody refers to me)");
        SaveOptions options;
        options.object_streams = true;
        pdf.save(dir_.file("in.pdf"), options);
        SaveOptions old;
        old.force_version = "1.4";
        pdf.save(dir_.file("old.pdf"), old);
    }

    static std::string stored(QPDFObjectHandle stream) {
        auto data = stream.getRawStreamData();
        return {reinterpret_cast<const char*>(data->getBuffer()), data->getSize()};
    }

    std::string path(const char* name) const { return dir_.file(name).string(); }

    TempDir dir_;
    std::string image_bytes_;
};

TEST_F(StructuralRewriteTest, FlattenKeepsStreamsAndDropsObjectStreams) {
    ASSERT_TRUE(run_qpdf_flatten(path("in.pdf"), path("flat.pdf")).ok());
    const std::string bytes = read_file(path("flat.pdf"));
    EXPECT_EQ(bytes.find("/ObjStm"), std::string::npos);
    EXPECT_NE(read_file(path("in.pdf")).find("/ObjStm"), std::string::npos);
    EXPECT_EQ(bytes.find("nobody refers to me"), std::string::npos);

    QPDF flat;
    flat.processFile(path("flat.pdf").c_str());
    EXPECT_EQ(flat.getPDFVersion(), "1.7");
    int images = 0;
    for (auto& object : flat.getAllObjects()) {
        if (!object.isStream()) continue;
        auto dictionary = object.getDict();
        if (dictionary.getKey("/Subtype").isNameAndEquals("/Image")) {
            ++images;
            EXPECT_TRUE(dictionary.getKey("/Filter").isNameAndEquals("/FlateDecode"));
            EXPECT_EQ(stored(object), image_bytes_);
        } else if (!dictionary.hasKey("/Type")) {
            EXPECT_FALSE(dictionary.hasKey("/Filter")) << "content stream kept as stored";
        }
    }
    EXPECT_EQ(images, 1);
}

TEST_F(StructuralRewriteTest, OptimisationGeneratesObjectStreamsAndCompresses) {
    ASSERT_TRUE(run_qpdf_flatten(path("in.pdf"), path("flat.pdf")).ok());
    ASSERT_TRUE(run_qpdf_optimization(path("flat.pdf"), path("out.pdf")).ok());
    const std::string bytes = read_file(path("out.pdf"));
    EXPECT_NE(bytes.find("/ObjStm"), std::string::npos);
    EXPECT_EQ(bytes.find("nobody refers to me"), std::string::npos);
    QPDF out;
    out.processFile(path("out.pdf").c_str());
    EXPECT_EQ(out.getPDFVersion(), "1.7");
    for (auto& object : out.getAllObjects()) {
        if (object.isStream()) {
            EXPECT_TRUE(object.getDict().getKey("/Filter").isNameAndEquals("/FlateDecode"));
        }
    }
    EXPECT_EQ(std::system(("qpdf --check '" + path("out.pdf") + "' > /dev/null 2>&1").c_str()), 0);
}

TEST_F(StructuralRewriteTest, BothForceVersion17) {
    ASSERT_TRUE(read_file(path("old.pdf")).starts_with("%PDF-1.4"));
    ASSERT_TRUE(run_qpdf_flatten(path("old.pdf"), path("flat.pdf")).ok());
    ASSERT_TRUE(run_qpdf_optimization(path("old.pdf"), path("out.pdf")).ok());
    EXPECT_TRUE(read_file(path("flat.pdf")).starts_with("%PDF-1.7"));
    EXPECT_TRUE(read_file(path("out.pdf")).starts_with("%PDF-1.7"));
}

TEST_F(StructuralRewriteTest, Failures) {
    PdfBuilder locked;
    locked.add_text_page();
    locked.save(dir_.file("locked.pdf"), SaveOptions().encrypted(Encryption::Revision::R6, "secret"));
    const std::string with_nul = path("in.pdf") + std::string(1, '\0') + "x";

    const std::pair<Result<void>, std::string> cases[] = {
        {run_qpdf_flatten(path("absent.pdf"), path("o.pdf")), "QPDF failed to open PDF: SystemError: "},
        {run_qpdf_optimization(path("locked.pdf"), path("o.pdf")), "QPDF failed to open PDF: InvalidPassword: "},
        {run_qpdf_flatten(path("in.pdf"), path("missing-folder/o.pdf")), "QPDF failed to write PDF: SystemError: "},
        {run_qpdf_flatten(with_nul, path("o.pdf")),
         "QPDF failed to open PDF: InvalidParameter: Unexpected null code in the string parameter"},
        {run_qpdf_flatten(path("in.pdf"), with_nul),
         "QPDF failed to write PDF: InvalidParameter: Unexpected null code in the string parameter"},
    };
    for (const auto& [result, message] : cases) {
        ASSERT_FALSE(result.ok()) << message;
        expect_message(result.error(), message);
    }
}

// Every object as qpdf reads it now, a stream by its dictionary and its data as
// stored; and the trailer's references.
std::string objects_as_read(QPDF& document) {
    std::string text;
    for (QPDFObjectHandle& object : document.getAllObjects()) {
        text += object.getObjGen().unparse(' ') + ": ";
        if (object.isStream()) {
            auto data = object.getRawStreamData();
            text += object.getDict().unparse() + " stream " +
                    std::string(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
        } else {
            text += object.unparseResolved();
        }
        text += "\n";
    }
    for (const char* key : {"/Root", "/Info"}) text += key + document.getTrailer().getKey(key).unparse();
    return text;
}

// The output apart from the file identifier, which qpdf makes anew on every write.
std::string without_id(std::string bytes) {
    const std::size_t at = bytes.find("/ID [<");
    if (at != std::string::npos) bytes.erase(at, bytes.find(']', at) + 1 - at);
    return bytes;
}

// A page tree numbered unlike the order a writer meets it, the node's entries
// inherited by its pages, a /Length kept in an object of its own, references to
// objects that are not there, an object that is null, and strings and reals.
std::string repeated(const std::string& text, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += text;
    return out;
}

std::string shuffled_document(const std::string& count, const std::string& content = "BT ET") {
    RawPdf raw;
    raw.objects = {
        "<< /Type /Catalog /Pages 5 0 R /Names 99 0 R /Extra [8 0 R 98 0 R null 3 0 R] >>",
        "<< /Length 3 0 R >>\nstream\n" + content + "\nendstream",
        std::to_string(content.size()),
        "<< /Type /Page /Parent 5 0 R /Contents 2 0 R >>",
        "<< /Type /Pages /Kids [7 0 R 4 0 R] /Count " + count +
            " /MediaBox [0 0 612.5 792] /Resources << /XObject << /Im0 6 0 R >> >> >>",
        RawPdf::stream_object("/Type /XObject /Subtype /Image /Width 8 /Height 8 /ColorSpace /DeviceRGB "
                              "/BitsPerComponent 8 /Filter /FlateDecode",
                              zlib_compress(gradient_samples(8, 8, 3))),
        "<< /Type /Page /Parent 5 0 R /Contents 9 0 R /Rotate 90 /Annots [<< /Subtype /Text /Contents "
        "(caf\351 \\(x\\)) /Rect [1 2 3.25 4] >>] >>",
        "null",
        RawPdf::stream_object("", "q 10 0 0 10 0 0 cm /Im0 Do Q"),
    };
    return raw.bytes();
}

// The flattening kept in memory is the flattened file as qpdf reads it back, object
// for object under the same numbers, and the optimization written from either is
// the same file.
TEST_F(StructuralRewriteTest, FlatteningInMemoryIsTheFlattenedFileReadBack) {
    const std::pair<const char*, std::string> inputs[] = {
        {"object streams", read_file(path("in.pdf"))},
        {"shuffled", shuffled_document("2")},
        {"tree laid out anew", shuffled_document("100")},
        // Read by the copy from the file, its length kept in an object of its own.
        {"long stream", shuffled_document("2", repeated("0 0 m 10 10 l S\n", 8000))},
    };
    for (const auto& [name, bytes] : inputs) {
        SCOPED_TRACE(name);
        write_file(path("input.pdf"), bytes);
        auto through_file = load_for_rewrite(path("input.pdf"));
        auto in_memory = load_for_rewrite(path("input.pdf"));
        ASSERT_TRUE(through_file.ok() && in_memory.ok());
        ASSERT_TRUE(write_flattened(*through_file->pdf, path("flat.pdf")).ok());
        QPDF read_back;
        read_back.processFile(path("flat.pdf").c_str());
        // Read before the optimization's write, which changes the document it writes.
        const auto objects_read_back = objects_as_read(read_back);
        auto flattened = flatten_in_memory(*in_memory->pdf);
        ASSERT_TRUE(flattened.ok()) << flattened.error();
        EXPECT_EQ(objects_as_read(*flattened->pdf), objects_read_back);

        ASSERT_TRUE(write_optimized(read_back, path("from-file.pdf")).ok());
        ASSERT_TRUE(write_optimized(*flattened->pdf, path("from-memory.pdf")).ok());
        EXPECT_EQ(without_id(read_file(path("from-memory.pdf"))), without_id(read_file(path("from-file.pdf"))));

        // The same with the streams' stored bytes read from the input file.
        auto from_input = load_for_rewrite(path("input.pdf"));
        ASSERT_TRUE(from_input.ok() && from_input->read_from_input);
        const int fd = ::open(path("input.pdf").c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        auto read_from_file = flatten_in_memory(*from_input->pdf, fd);
        ASSERT_TRUE(read_from_file.ok()) << read_from_file.error();
        EXPECT_EQ(objects_as_read(*read_from_file->pdf), objects_read_back);
        EXPECT_FALSE(read_from_file->stored_locations.empty());
        ASSERT_TRUE(write_optimized(*read_from_file->pdf, path("from-input.pdf")).ok());
        ::close(fd);
        EXPECT_EQ(without_id(read_file(path("from-input.pdf"))), without_id(read_file(path("from-file.pdf"))));
    }
}

// Counts the bytes qpdf or the repair read through it.
class CountedInput : public BufferInputSource {
public:
    using BufferInputSource::BufferInputSource;
    size_t read(char* buffer, size_t length) override {
        const size_t got = BufferInputSource::read(buffer, length);
        bytes_read += got;
        return got;
    }
    std::size_t bytes_read = 0;
};

// An object that reads as null sends the repair to look at it, and only at it:
// a large file is never read whole for that.
TEST(SelfLengthRepair, ReadsOnlyTheObjectsItLooksAt) {
    RawPdf raw;
    raw.objects = {"<< /Type /Catalog /Pages 2 0 R >>",
                   "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                   "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 144 144] /Contents 4 0 R >>",
                   RawPdf::stream_object("", std::string(8 << 20, ' ')),
                   "null",
                   "<< /Length 6 0 R >>\nstream\n0 0 m 9 9 l S\nendstream"};
    const std::string pdf = raw.bytes();
    QPDF loaded;
    loaded.setSuppressWarnings(true);
    loaded.processMemoryFile("input", pdf.data(), pdf.size());
    CountedInput input("input", pdf);
    auto ranges = self_length_ranges(loaded, input);
    EXPECT_LT(input.bytes_read, std::size_t{1} << 20);
    ASSERT_EQ(ranges.size(), 1u);
    EXPECT_EQ(pdf.substr(static_cast<std::size_t>(ranges[0].offset), ranges[0].length), "6 0 R");

    // Read through the blanked ranges, the stream is found by its keyword.
    QPDF repaired;
    repaired.setSuppressWarnings(true);
    repaired.processInputSource(
        with_ranges_blanked(std::make_shared<BufferInputSource>("input", pdf), std::move(ranges)));
    EXPECT_TRUE(repaired.getObject(6, 0).isStream());
}

}  // namespace
}  // namespace zantrel::pdf
