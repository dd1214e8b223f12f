#include "engine/document/atomic_output.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFWriter.hh>

#include "engine/compress.h"
#include "support/compress_file.h"
#include "support/killed_process.h"
#include "support/pdf_builder.h"
#include "support/temp_dir.h"

namespace zantrel::pdf {
namespace {

namespace fs = std::filesystem;
using namespace zantrel::fixtures;

bool qpdf_check_passes(const fs::path& file) {
    return std::system(("qpdf --check '" + file.string() + "' > /dev/null 2>&1").c_str()) == 0;
}

std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Two pages: a photo the image presets recompress and a page of text.
void write_photo_document(const fs::path& path) {
    PdfBuilder pdf;
    ImageSpec photo;
    photo.width = 96;
    photo.height = 64;
    pdf.add_image_page(pdf.add_image(photo));
    pdf.add_text_page("Hello");
    pdf.save(path);
}

constexpr Preset kWritingPresets[] = {Preset::None, Preset::Balanced, Preset::Ultra};

TEST(WriteFileChecked, TellsTheSystemsReasonForAFullDevice) {
    auto written = write_file_checked("/dev/full", [](const ByteSink& sink) -> Result<void> {
        sink("some bytes");
        return {};
    });
    ASSERT_FALSE(written.ok());
    EXPECT_EQ(written.error(), "No space left on device (os error 28)");

    // A writer that fails on its own keeps its message.
    TempDir dir;
    auto refused =
        write_file_checked(dir.file("a").string(), [](const ByteSink&) -> Result<void> { return fail("no"); });
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), "no");
}

TEST(CheckPdfFile, RefusesWhatQpdfMustRepairOrCountsOtherwise) {
    TempDir dir;
    write_photo_document(dir.file("whole.pdf"));
    const std::string whole = read_file(dir.file("whole.pdf"));
    write_file(dir.file("cut.pdf"), whole.substr(0, whole.size() - 200));
    EXPECT_TRUE(check_pdf_file(dir.file("whole.pdf").string(), 2).ok());
    auto other_count = check_pdf_file(dir.file("whole.pdf").string(), 3);
    ASSERT_FALSE(other_count.ok());
    EXPECT_EQ(other_count.error(), "the written file does not read back: 2 pages instead of 3");
    RawPdf miscounted;
    miscounted.objects = {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 100 >>",
                          "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] >>"};
    write_file(dir.file("miscounted.pdf"), miscounted.bytes());
    EXPECT_EQ(check_pdf_file(dir.file("miscounted.pdf").string(), 1).error(),
              "the written file does not read back: its page tree miscounts its pages");
    auto cut = check_pdf_file(dir.file("cut.pdf").string(), 2);
    ASSERT_FALSE(cut.ok());
    EXPECT_TRUE(cut.error().starts_with("the written file does not read back: ")) << cut.error();
}

// The output must hold the pages and pictures a reader showed of the input, and
// show every reader the same pages: the one reading back of the written file
// proves that too.
TEST(CheckPdfFile, RefusesAnOutputWithFewerPagesOrPicturesThanTheInputShowed) {
    TempDir dir;
    write_photo_document(dir.file("whole.pdf"));
    const std::string whole = dir.file("whole.pdf").string();
    EXPECT_TRUE(check_pdf_file(whole, 2, ShownContent{.pages = 2}).ok());
    EXPECT_EQ(check_pdf_file(whole, 2, ShownContent{.pages = 3}).error(),
              "the written file does not read back: 2 pages instead of 3");
    EXPECT_TRUE(check_pdf_file(whole, 2, ShownContent{.pages = 2, .pictures = 1}).ok());
    EXPECT_EQ(check_pdf_file(whole, 2, ShownContent{.pages = 2, .pictures = 2}).error(),
              "the written file does not read back: 1 pictures instead of 2");
    // poppler shows the page above the other; qpdf takes it for a node.
    RawPdf disagreeing;
    disagreeing.objects = {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                           "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] /Kids [4 0 R] /Count 1 >>",
                           "<< /Type /Page /Parent 3 0 R /MediaBox [0 0 10 10] >>"};
    write_file(dir.file("disagreeing.pdf"), disagreeing.bytes());
    EXPECT_TRUE(check_pdf_file(dir.file("disagreeing.pdf").string(), 1).ok());
    EXPECT_EQ(check_pdf_file(dir.file("disagreeing.pdf").string(), 1, ShownContent{}).error(),
              "the written file does not read back: 1 pages instead of 2");

    // A save whose output lacks a page the input showed is refused.
    QPDF document;
    document.processFile(whole.c_str());
    auto saved = save_pdf_checked(
        document, dir.file("saved.pdf").string(), [](QPDFWriter&) {}, ShownContent{.pages = 3, .pictures = 1});
    ASSERT_FALSE(saved.ok());
    EXPECT_EQ(saved.error(), "DamagedPdf: the written file does not read back: 2 pages instead of 3");
}

// A run killed while it writes leaves nothing beside the output, and the file
// that stood there stays.
TEST(AtomicOutput, KilledWriterLeavesNoFile) {
    TempDir dir;
    write_file(dir.file("out.pdf"), "previous");
    fixtures::kill_when_ready([&](const std::function<void()>& ready) {
        (void)write_beside(dir.file("out.pdf"), [&](const std::string& path) -> Result<void> {
            write_file(path, "half of a new file");
            ready();
            ::pause();
            return {};
        });
    });
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"out.pdf"});
    EXPECT_EQ(read_file(dir.file("out.pdf")), "previous");
}

// Names up to the file system's limit work whatever the hidden sibling is called.
TEST(AtomicOutput, LongOutputNames) {
    TempDir dir;
    write_photo_document(dir.file("in.pdf"));
    for (std::size_t length : {232u, 233u, 251u, 255u}) {
        const std::string name = std::string(length - 4, 'n') + ".pdf";
        for (Preset preset : kWritingPresets) {
            SCOPED_TRACE(std::to_string(length) + " bytes, " + preset_name(preset));
            auto result = compress_file(dir.file("in.pdf"), dir.file(name), preset);
            ASSERT_TRUE(result.ok()) << result.error();
            EXPECT_TRUE(qpdf_check_passes(dir.file(name)));
            EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"in.pdf", name}));
            fs::remove(dir.file(name));
        }
    }
    // A name of several bytes per character is shortened without cutting a character apart.
    std::string wide;
    while (wide.size() + 2 + 4 <= 255) wide += "\xC3\xA9";
    wide += ".pdf";
    auto sibling = reserve_sibling_file(dir.file(wide));
    ASSERT_TRUE(sibling.ok()) << sibling.error();
    EXPECT_LE(sibling->filename().string().size(), 255u);
    const std::string sibling_name = sibling->filename().string();
    EXPECT_TRUE(sibling_name.starts_with(".\xC3\xA9")) << sibling_name;
    EXPECT_EQ(sibling_name.find("\xC3."), std::string::npos) << sibling_name;
}

TEST(AtomicOutput, ReplacedFilesKeepTheirModeAndProtectedOnesStay) {
    TempDir dir;
    write_photo_document(dir.file("in.pdf"));
    const fs::path out = dir.file("out.pdf");
    for (Preset preset : kWritingPresets) {
        SCOPED_TRACE(preset_name(preset));
        write_file(out, "the user's earlier file");
        ::chmod(out.c_str(), 0444);
        auto refused = compress_file(dir.file("in.pdf"), out, preset);
        ASSERT_FALSE(refused.ok());
        EXPECT_EQ(refused.error(), "The output file is write-protected");
        EXPECT_EQ(read_file(out), "the user's earlier file");

        ::chmod(out.c_str(), 0640);
        auto replaced = compress_file(dir.file("in.pdf"), out, preset);
        ASSERT_TRUE(replaced.ok()) << replaced.error();
        struct stat status {};
        ASSERT_EQ(::stat(out.c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 0777, 0640u);
        EXPECT_TRUE(qpdf_check_passes(out));
        EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"in.pdf", "out.pdf"}));
    }
}

// Each step that fails is told apart by its kind, its message kept as it was.
TEST(AtomicOutput, WriteBesideTellsWhichStepFailed) {
    TempDir dir;
    const fs::path out = dir.file("out.pdf");
    auto writes = [](const std::string& path) -> Result<void> {
        write_file(path, "new");
        return {};
    };
    struct Case {
        const char* name;
        std::function<Result<void>(const std::string&)> write;
        OutputCheck check;
        bool cancelled;
        mode_t mode;  // of the file standing at the output path
        OutputFault fault;
        std::string message;
    };
    const Case cases[] = {
        {"write",
         [](const std::string&) -> Result<void> { return fail("QPDF failed to write PDF: x"); },
         {},
         false,
         0644,
         OutputFault::Write,
         "QPDF failed to write PDF: x"},
        {"check", writes, [](const std::string&) -> Result<void> { return fail("not readable"); }, false, 0644,
         OutputFault::Write, "not readable"},
        {"cancel", writes, {}, true, 0644, OutputFault::Cancelled, "Compression cancelled"},
        {"protected", writes, {}, false, 0444, OutputFault::Placement, "The output file is write-protected"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(out, "the user's earlier file");
        ::chmod(out.c_str(), c.mode);
        std::atomic<bool> cancel{c.cancelled};
        auto written = write_beside(out, c.write, c.check, &cancel);
        ASSERT_FALSE(written.ok());
        EXPECT_EQ(written.fault(), c.fault);
        EXPECT_EQ(written.error(), c.message);
        EXPECT_EQ(read_file(out), "the user's earlier file");
        EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"out.pdf"});
        ::chmod(out.c_str(), 0644);
    }
}

// An output that becomes write-protected while the compression runs is refused
// as a failed write of the rewritten document, in the system's words.
TEST(AtomicOutput, OutputProtectedMidwayFailsTheWrite) {
    TempDir dir;
    write_photo_document(dir.file("in.pdf"));
    const fs::path out = dir.file("out.pdf");
    for (Preset preset : {Preset::Balanced, Preset::Ultra}) {
        SCOPED_TRACE(preset_name(preset));
        write_file(out, "the user's earlier file");
        ::chmod(out.c_str(), 0644);
        auto refused = compress_file(compress_settings(dir.file("in.pdf"), out, preset),
                                     [&](const ProgressInfo&) { ::chmod(out.c_str(), 0444); });
        ASSERT_FALSE(refused.ok());
        EXPECT_EQ(refused.error(), "QPDF failed to write PDF: SystemError: The output file is write-protected");
        EXPECT_EQ(read_file(out), "the user's earlier file");
        EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"in.pdf", "out.pdf"}));
    }
}

// A tmpfs of a few hundred kilobytes, mounted in a mount namespace of this
// thread's own so nothing outside the test ever sees it.
class SmallFileSystem {
public:
    bool mount(const fs::path& at, std::size_t bytes) {
        if (::unshare(CLONE_NEWNS) != 0) return false;
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
        fs::create_directories(at);
        const std::string options = "size=" + std::to_string(bytes);
        if (::mount("zantrel-test", at.c_str(), "tmpfs", 0, options.c_str()) != 0) return false;
        at_ = at;
        return true;
    }
    ~SmallFileSystem() {
        if (!at_.empty()) ::umount2(at_.c_str(), MNT_DETACH);
    }

    std::uint64_t free_bytes() const {
        struct statvfs status {};
        ::statvfs(at_.c_str(), &status);
        return std::uint64_t{status.f_bavail} * status.f_frsize;
    }

private:
    fs::path at_;
};

// On a full file system every stage fails with the system's reason and leaves
// the file that stood at the output path as it was; nothing is ever reported
// done with a damaged output.
TEST(AtomicOutput, FullFileSystem) {
    TempDir dir;
    SmallFileSystem small;
    const fs::path folder = dir.file("small");
    if (!small.mount(folder, 1024 * 1024)) GTEST_SKIP() << "no tmpfs can be mounted here (needs CAP_SYS_ADMIN)";

    write_photo_document(dir.file("in.pdf"));
    const fs::path out = folder / "out.pdf";
    const fs::path filler = folder / "filler";
    for (Preset preset : kWritingPresets) {
        // Room for nothing, for part of an output, for part of an intermediate and an output.
        for (std::uint64_t room : {0u, 4096u, 12288u, 20480u, 36864u, 61440u}) {
            SCOPED_TRACE(std::string(preset_name(preset)) + ", room for " + std::to_string(room) + " bytes");
            fs::remove(filler);
            write_file(out, "the user's earlier file");
            const std::uint64_t free = small.free_bytes();
            ASSERT_GT(free, room);
            write_file(filler, std::string(free - room, 'f'));

            auto result = compress_file(dir.file("in.pdf"), out, preset);
            if (result.ok()) {
                EXPECT_TRUE(qpdf_check_passes(out)) << "reported done with a damaged output";
            } else {
                EXPECT_NE(result.error().find("No space left on device"), std::string::npos) << result.error();
                EXPECT_EQ(read_file(out), "the user's earlier file");
            }
            EXPECT_EQ(names_in(folder), (std::vector<std::string>{"filler", "out.pdf"}));
        }
    }
}

}  // namespace
}  // namespace zantrel::pdf
