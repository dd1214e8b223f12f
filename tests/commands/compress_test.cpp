/*
 * Tests how compress_pdf and probe_pdf run an engine on the fixture's runtime and report the
 * result through a callback. compress_with turns that callback into a blocking call by way of a
 * promise. copy_settings writes a two-page photo PDF and asks for preset None, which the first
 * test shows yields an output identical to the input. The cases cover engine errors passed through
 * unchanged, thrown exceptions reported as task failures, the shared cancel flag being cleared at
 * the start, and failed progress emissions not changing the answer.
 */
#include "commands/compress.h"

#include <future>
#include <stdexcept>

#include <gtest/gtest.h>

#include "commands/command_fixture.h"
#include "commands/probe.h"

namespace zantrel::commands {
namespace {

using testing::CommandFixture;

// Reduces a result to "ok" or its error text, so each case compares one string.
template <class T>
std::string outcome_text(const Result<T>& result) {
    return result.ok() ? "ok" : result.error();
}

// Runs compress_pdf to its answer.
Result<pdf::CompressionResult> compress_with(CommandFixture& f, wire::AppHandle& app, pdf::CompressSettings settings,
                                             CompressEngine engine = pdf::compress) {
    // The callback may run on a runtime thread, and the promise carries the result back. The
    // lambda captures answer by reference. That holds because get() does not return before
    // set_value.
    std::promise<Result<pdf::CompressionResult>> answer;
    compress_pdf(
        app, f.compression, std::move(settings), f.runtime,
        [&](Result<pdf::CompressionResult> r) { answer.set_value(std::move(r)); }, std::move(engine));
    return answer.get_future().get();
}

pdf::CompressSettings copy_settings(const CommandFixture& f) {
    pdf::CompressSettings settings;
    settings.inputPath = testing::write_photo_pdf(f.dir.file("in.pdf"), 2).string();
    settings.outputPath = f.dir.file("out.pdf").string();
    settings.preset = pdf::Preset::None;
    return settings;
}

TEST(CompressPdf, PassesEngineErrorsUnchangedAndReportsAbnormalEndsAsTaskFailures) {
    CommandFixture f;
    struct Case {
        std::string name;
        CompressEngine engine;
        std::string expected;
    };
    // Each case supplies its own engine lambda. An std::exception thrown from it gives
    // "Compression task failed: task panicked: " followed by what(). Any other thrown value gives
    // the same text without the colon and detail.
    const Case cases[] = {
        {"cancelled",
         [](auto&, auto&, auto&) -> Result<pdf::CompressionResult> { return fail("Compression cancelled"); },
         "Compression cancelled"},
        {"encrypted", [](auto&, auto&, auto&) -> Result<pdf::CompressionResult> { return fail("ENCRYPTED_PDF"); },
         "ENCRYPTED_PDF"},
        {"throws", [](auto&, auto&, auto&) -> Result<pdf::CompressionResult> { throw std::out_of_range("index 7"); },
         "Compression task failed: task panicked: index 7"},
        {"throws anything", [](auto&, auto&, auto&) -> Result<pdf::CompressionResult> { throw 7; },
         "Compression task failed: task panicked"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // One fixture, and so one CompressionState, is shared by all cases. An error or throw in
        // one case must leave nothing behind that breaks the next.
        EXPECT_EQ(outcome_text(compress_with(f, f.app, copy_settings(f), c.engine)), c.expected);
    }
    // The application keeps running: the next compression works.
    auto settings = copy_settings(f);
    auto result = compress_with(f, f.app, settings);
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(result->outputPath, settings.outputPath);
    // With preset None, the output file matches the input byte for byte.
    EXPECT_EQ(fixtures::read_file(settings.outputPath), fixtures::read_file(settings.inputPath));
}

TEST(CompressPdf, ClearsAnEarlierCancellationAndHandsTheEngineTheSharedFlag) {
    CommandFixture f;
    // The flag is set before compressing. seen_at_start being false therefore shows that
    // compress_pdf cleared it before the engine ran.
    cancel_compression(f.compression);
    ASSERT_TRUE(f.cancel_flag());
    bool seen_at_start = true;
    bool seen_after_cancel = false;
    auto engine = [&](const pdf::CompressSettings& s, const pdf::ProgressCallback&,
                      const std::atomic<bool>& flag) -> Result<pdf::CompressionResult> {
        seen_at_start = flag.load();
        // Cancelling through the shared state must show up in the flag the engine received. This
        // proves the engine holds the same atomic and not a copy.
        cancel_compression(f.compression);  // as the page would, from elsewhere
        seen_after_cancel = flag.load();
        return pdf::CompressionResult{s.outputPath};
    };
    EXPECT_EQ(outcome_text(compress_with(f, f.app, copy_settings(f), engine)), "ok");
    EXPECT_FALSE(seen_at_start);
    EXPECT_TRUE(seen_after_cancel);
    // Nothing resets the flag after the compression.
    EXPECT_TRUE(f.cancel_flag());
}

// An application whose every emission fails.
class FailingAppHandle : public wire::AppHandle {
public:
    // Throws on every emit, so every progress report from compress_pdf fails. resource_dir returns
    // an empty path.
    void emit(const std::string&, const std::string&) override { throw std::runtime_error("no listener"); }
    std::filesystem::path resource_dir() const override { return {}; }
};

TEST(CompressPdf, AnswersTheSameWhenProgressCannotBeEmitted) {
    CommandFixture f;
    FailingAppHandle failing;
    auto settings = copy_settings(f);
    // Both runs use the same settings and so the same output path; the second run overwrites the
    // first run's file.
    auto without = compress_with(f, failing, settings);
    auto with = compress_with(f, f.app, settings);
    ASSERT_TRUE(without.ok()) << without.error();
    ASSERT_TRUE(with.ok()) << with.error();
    EXPECT_EQ(without->outputSize, with->outputSize);
    EXPECT_EQ(without->inputSize, with->inputSize);
    // Only the run with f.app records events. It records exactly one: the final report, at percent
    // 100 with zero image counts.
    ASSERT_EQ(f.app.events().size(), 1u);
    EXPECT_EQ(f.app.events()[0].payload, R"({"percent":100.0,"currentImage":0,"totalImages":0})");
}

TEST(ProbePdf, ReportsAnAbnormalEndAsATaskFailure) {
    CommandFixture f;
    std::promise<std::string> answer;
    probe_pdf(
        f.runtime, "/any.pdf", [&](Result<pdf::PdfMeta> r) { answer.set_value(outcome_text(r)); },
        [](const std::string&) -> Result<pdf::PdfMeta> { throw std::bad_alloc(); });
    // Probe failures carry the "Probe task failed: " prefix rather than the compression one. The
    // engine given here ignores the path and throws at once.
    EXPECT_EQ(answer.get_future().get(), "Probe task failed: task panicked: std::bad_alloc");
}

}  // namespace
}  // namespace zantrel::commands
