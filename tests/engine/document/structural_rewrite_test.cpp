#include "engine/document/structural_rewrite.h"

#include <gtest/gtest.h>

#include <string>

#include <qpdf/QPDF.hh>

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
    SaveOptions options;
    options.encryption = Encryption{};
    options.encryption->user_password = "secret";
    locked.save(dir_.file("locked.pdf"), options);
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

}  // namespace
}  // namespace zantrel::pdf
