/*
 * Drives the command dispatcher through CommandFixture the way the page does, by name with a JSON
 * argument object, then reads each reply and the app's recorded emits. The tests pin exact name
 * matching and check that the native command table equals the names the page's bridge client
 * invokes. They also check that quick commands answer synchronously and that unreadable arguments
 * stop before any body runs. Further tests cover the file commands' replies and compress_pdf's
 * progress, reply order and cancellation. The emit hook runs inside emit, so blocking in it holds
 * a compression at that report.
 */
#include "app/command_dispatcher.h"

#include <fstream>
#include <future>
#include <iterator>
#include <regex>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "commands/command_fixture.h"
#include "commands/legal.h"

namespace zantrel::app {
namespace {

using nlohmann::json;
using testing::CommandFixture;

// Parses with ordered_json so keys come back in the text's order; plain json would sort them and
// hide an order change.
std::vector<std::string> keys_of(const std::string& object_text) {
    std::vector<std::string> keys;
    const auto object = nlohmann::ordered_json::parse(object_text);
    for (const auto& item : object.items()) keys.push_back(item.key());
    return keys;
}

TEST(CommandDispatcher, DeclinesEveryNameThatIsNotExactlyACommand) {
    CommandFixture f;
    // Near misses: case, dash, stray spaces, a plugin-style name, an embedded NUL kept by the
    // length 9, and a trailing underscore.
    const std::vector<std::string> names = {
        "GET_ARCH",     "get-arch", "get_arch ",          " probe_pdf",
        "Probe_pdf",    "",         "plugin:dialog|open", std::string("get_arch\0", 9),
        "compress_pdf_"};
    for (const auto& name : names) {
        EXPECT_FALSE(f.send(name, json::object())) << name;
    }
    EXPECT_EQ(unknown_command_message("GET_ARCH"), "Command GET_ARCH not found");
    // A command sent afterwards is the only one answered.
    EXPECT_TRUE(f.call("cancel_compression").ok);
    // Exactly one reply means none of the declined names was answered, not even late.
    EXPECT_EQ(f.replies.replies().size(), 1u);
}

TEST(CommandDispatcher, TakesExactlyTheCommandsThePageNames) {
    // The page's bridge client is the one place on its side that names a command.
    std::ifstream in(ZANTREL_SOURCE_DIR "/ui/src/lib/bridge/commands.js");
    ASSERT_TRUE(in) << "cannot read the page's command client";
    const std::string client((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Captures the first quoted argument of each invoke('...') call, limited to lowercase letters
    // and underscores; a name written any other way would not be found.
    const std::regex invoked(R"(invoke\('([a-z_]+)')");
    std::set<std::string> page;
    for (auto it = std::sregex_iterator(client.begin(), client.end(), invoked); it != std::sregex_iterator(); ++it)
        page.insert((*it)[1]);
    const auto names = command_names();
    const std::set<std::string> native(names.begin(), names.end());
    // A set hides duplicates, so the sizes are compared before the sets.
    EXPECT_EQ(native.size(), names.size()) << "a command is in the table twice";
    EXPECT_EQ(page, native);
}

TEST(CommandDispatcher, AnswersTheQuickCommandsAtOnceOnTheDeliveringThread) {
    CommandFixture f;
    struct Case {
        std::string name;
        std::string reply;
    };
    const Case cases[] = {
        {"get_arch", R"("x86_64")"},
        {"check_arch_mismatch", R"({"mismatch":false,"compiledArch":"universal","nativeArch":"universal"})"},
    };
    for (const auto& c : cases) {
        std::thread::id answered_on;
        std::string reply;
        bool taken = dispatch_command(
            c.name, json{{"ignored", 1}},
            [&](Result<std::string> r) {
                answered_on = std::this_thread::get_id();
                reply = r.ok() ? *r : "error: " + r.error();
            },
            f.context);
        EXPECT_TRUE(taken);
        EXPECT_EQ(answered_on, std::this_thread::get_id()) << c.name;
        EXPECT_EQ(reply, c.reply);
    }
}

TEST(CommandDispatcher, RejectsUnreadableArgumentsWithoutRunningTheBody) {
    CommandFixture f;
    const json good_settings = testing::settings_json("/in.pdf", "/out.pdf", "none");
    json unknown_preset = good_settings;
    unknown_preset["preset"] = "Ultra";
    // Three values are fewer than the four required, so the array form fails on length.
    json three_values = json::array({"/in.pdf", "/out.pdf", "none"});
    struct Case {
        std::string name;
        json args;
        std::string error;
    };
    const Case cases[] = {
        {"probe_pdf", json::object(), "invalid args `path` for command `probe_pdf`: missing field `path`"},
        {"probe_pdf",
         {{"path", 5}},
         "invalid args `path` for command `probe_pdf`: invalid type: integer `5`, expected a string"},
        {"probe_pdf",
         {{"path", nullptr}},
         "invalid args `path` for command `probe_pdf`: invalid type: null, expected a string"},
        {"probe_pdf", json::array({"/a.pdf"}), "invalid args `path` for command `probe_pdf`: missing field `path`"},
        {"probe_pdf", nullptr, "invalid args `path` for command `probe_pdf`: missing field `path`"},
        {"get_output_path", json::object(),
         "invalid args `inputPath` for command `get_output_path`: missing field `inputPath`"},
        {"get_output_path",
         {{"inputPath", "/a.pdf"}, {"suffix", json::array()}},
         "invalid args `suffix` for command `get_output_path`: invalid type: sequence, expected a string"},
        {"get_output_path",
         {{"inputPath", 1.5}, {"suffix", 2}},
         "invalid args `inputPath` for command `get_output_path`: invalid type: floating point `1.5`, expected a "
         "string"},
        {"download_update",
         {{"url", json::object()}},
         "invalid args `url` for command `download_update`: invalid type: map, expected a string"},
        {"compress_pdf", json::object(),
         "invalid args `settings` for command `compress_pdf`: missing field `settings`"},
        {"compress_pdf",
         {{"settings", unknown_preset}},
         "invalid args `settings` for command `compress_pdf`: unknown variant `Ultra`, expected one of `none`, "
         "`maximum`, `balanced`, `quality`, `ultra`"},
        {"compress_pdf",
         {{"settings", three_values}},
         "invalid args `settings` for command `compress_pdf`: invalid length 3, expected struct CompressSettings with "
         "7 elements"},
        {"compress_pdf",
         {{"settings", "none"}},
         "invalid args `settings` for command `compress_pdf`: invalid type: string \"none\", expected struct "
         "CompressSettings"},
    };
    // Sets the cancel flag first; a compression body that ran for a failing case would clear it,
    // which the check at the end would catch.
    ASSERT_EQ(f.call("cancel_compression").text, "null");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name + " " + c.args.dump());
        auto reply = f.call(c.name, c.args);
        EXPECT_FALSE(reply.ok);
        EXPECT_EQ(reply.text, c.error);
    }
    // No body ran: the earlier cancellation is still recorded and nothing was emitted.
    EXPECT_TRUE(f.cancel_flag());
    EXPECT_TRUE(f.app.events().empty());
}

TEST(CommandDispatcher, ServesTheFileCommandsWithTheirReplies) {
    CommandFixture f;
    // The space in the name checks that fileName keeps it as written.
    auto pdf_path = f.dir.file("two pages.pdf");
    fixtures::PdfBuilder pdf;
    pdf.add_text_page("Hello").add_text_page("World");
    pdf.save(pdf_path);
    // The licence file is written into the fixture folder, and the quotes check that the text
    // comes back as an escaped JSON string.
    std::ofstream(f.dir.file(commands::kThirdPartyLicensesFile)) << "# Notices\n\"quoted\"\n";
    fixtures::write_file(f.dir.file("not-a.pdf"), "plain text, no PDF here");

    auto meta = f.call("probe_pdf", {{"path", pdf_path.string()}});
    ASSERT_TRUE(meta.ok) << meta.text;
    EXPECT_EQ(keys_of(meta.text), (std::vector<std::string>{"pageCount", "imageCount", "fileSize", "textPageCount",
                                                            "isEncrypted", "filePath", "fileName", "lossyImageRatio",
                                                            "isLinearized", "usesObjectStreams", "likelyOptimized"}));
    auto parsed = json::parse(meta.text);
    EXPECT_EQ(parsed["pageCount"], 2);
    EXPECT_EQ(parsed["textPageCount"], 2);
    EXPECT_EQ(parsed["fileName"], "two pages.pdf");

    for (const char* rejected : {"not-a.pdf", "missing.pdf"}) {
        auto failed = f.call("probe_pdf", {{"path", f.dir.file(rejected).string()}});
        EXPECT_FALSE(failed.ok);
        EXPECT_FALSE(failed.text.empty());
        // rfind at position 0 checks only that the message does not start with that prefix.
        EXPECT_EQ(failed.text.rfind("Probe task failed: ", 0), std::string::npos) << failed.text;
    }

    auto output = f.call("get_output_path", {{"inputPath", "/tmp/in/report.pdf"}, {"suffix", "compressed"}});
    EXPECT_TRUE(output.ok);
    // The suffix is joined to the stem with a dash and the extension is kept.
    EXPECT_EQ(output.text, R"("/tmp/in/report-compressed.pdf")");
    // An empty input path has no stem, so the command refuses with its own message rather than an
    // argument error.
    auto refused = f.call("get_output_path", {{"inputPath", ""}, {"suffix", "compressed"}});
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.text, "Could not extract file stem from input path");
    auto free_name =
        f.call("get_free_output_path",
               {{"folder", f.dir.path().string()}, {"inputPath", "/elsewhere/report.pdf"}, {"suffix", "compressed"}});
    EXPECT_TRUE(free_name.ok) << free_name.text;
    // The folder argument replaces the input's own folder in the returned path.
    EXPECT_EQ(json::parse(free_name.text), (f.dir.path() / "report-compressed.pdf").string());
    auto no_folder = f.call("get_free_output_path", {{"inputPath", "/a.pdf"}, {"suffix", "compressed"}});
    EXPECT_EQ(no_folder.text, "invalid args `folder` for command `get_free_output_path`: missing field `folder`");

    auto notices = f.call("read_third_party_licenses");
    EXPECT_TRUE(notices.ok);
    EXPECT_EQ(json::parse(notices.text), "# Notices\n\"quoted\"\n");
}

TEST(CommandDispatcher, CompressesAndRelaysProgressInOrder) {
    CommandFixture f;
    auto input = testing::write_photo_pdf(f.dir.file("photos.pdf"), 3);
    auto output = f.dir.file("photos-compressed.pdf");
    auto reply = f.call("compress_pdf", {{"settings", testing::settings_json(input, output, "balanced")}});
    ASSERT_TRUE(reply.ok) << reply.text;
    auto result = json::parse(reply.text);
    EXPECT_EQ(keys_of(reply.text), (std::vector<std::string>{"outputPath", "outputSize", "inputSize", "duration",
                                                             "imagesProcessed", "imagesConvertedToGrayscale"}));
    EXPECT_EQ(result["outputPath"], output.string());
    EXPECT_EQ(result["outputSize"], std::filesystem::file_size(output));

    auto events = f.app.events();
    ASSERT_EQ(events.size(), 5u);  // start, after the structural step, one per image
    double last = -1;
    for (const auto& event : events) {
        EXPECT_EQ(event.name, "compress-progress");
        EXPECT_EQ(keys_of(event.payload), (std::vector<std::string>{"percent", "currentImage", "totalImages"}));
        double percent = json::parse(event.payload)["percent"];
        // Percent may repeat between reports but never decreases.
        EXPECT_GE(percent, last);
        last = percent;
    }
    // The first report is written before the image count is known, hence the zero totals.
    EXPECT_EQ(events.front().payload, R"({"percent":0.0,"currentImage":0,"totalImages":0})");
    EXPECT_EQ(json::parse(events.back().payload)["totalImages"], 3);
}

TEST(CommandDispatcher, AnswersInTheOrderTheCommandsFinish) {
    CommandFixture f;
    auto input = testing::write_photo_pdf(f.dir.file("photos.pdf"), 3);
    std::promise<void> quick_answered;
    auto quick_done = quick_answered.get_future().share();
    bool held = false;
    // The compression stops at its first progress report until the quicker
    // command, sent after it, has been answered.
    f.app.set_emit_hook([&](const testing::RecordedEvent&) {
        if (!held) {
            held = true;
            // Waits at most a minute, so a dispatcher that serialises commands fails the test
            // instead of hanging it.
            quick_done.wait_for(std::chrono::seconds(60));
        }
    });
    f.send("compress_pdf", {{"settings", testing::settings_json(input, f.dir.file("out.pdf"), "balanced")}},
           "compress");
    f.send("get_output_path", {{"inputPath", input.string()}, {"suffix", "small"}}, "path");
    // This only returns if get_output_path is served while the compression is stalled in its hook.
    f.replies.wait_for_one("path");
    // Releases the hook so the compression can finish and send its reply.
    quick_answered.set_value();
    auto replies = f.replies.wait_for(2);
    ASSERT_EQ(replies.size(), 2u);
    // Replies are recorded in arrival order, so the command sent second must come first.
    EXPECT_EQ(replies[0].label, "path");
    EXPECT_EQ(replies[1].label, "compress");
    EXPECT_TRUE(replies[1].ok) << replies[1].text;
}

TEST(CommandDispatcher, CancellationFromAnotherThreadStopsAtTheNextImage) {
    CommandFixture f;
    auto input = testing::write_photo_pdf(f.dir.file("photos.pdf"), 4);
    auto output = f.dir.file("out.pdf");
    std::string cancel_reply;
    int reports = 0;
    // After the first image's report, the page's cancel arrives from another
    // thread and is answered while the compression is still running.
    f.app.set_emit_hook([&](const testing::RecordedEvent&) {
        // The third report belongs to the first image, since the start and structural reports come
        // before it.
        if (++reports != 3) return;
        // The cancel is sent from a separate thread and joined inside the hook, so it must be
        // answered while the compression is stopped at that report.
        std::thread page([&] { cancel_reply = f.call("cancel_compression").text; });
        page.join();
    });
    auto reply = f.call("compress_pdf", {{"settings", testing::settings_json(input, output, "balanced")}});
    EXPECT_EQ(cancel_reply, "null");
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.text, "Compression cancelled");
    // Neither the output file nor its temporary file may be left behind.
    EXPECT_FALSE(std::filesystem::exists(output));
    EXPECT_FALSE(std::filesystem::exists(output.string() + ".tmp"));
    auto events = f.app.events();
    ASSERT_EQ(events.size(), 3u);  // start, structure, first image: no image after the cancel
    EXPECT_EQ(json::parse(events.back().payload)["totalImages"], 4);
    // The input file survives the cancelled run.
    EXPECT_TRUE(std::filesystem::exists(input));

    // The flag stays set; analysis ignores it and the next compression clears it.
    EXPECT_TRUE(f.cancel_flag());
    // probe_pdf succeeds while the flag is still set.
    EXPECT_TRUE(f.call("probe_pdf", {{"path", input.string()}}).ok);
    // Removing the hook lets the second run finish without another cancel.
    f.app.set_emit_hook(nullptr);
    auto again = f.call("compress_pdf", {{"settings", testing::settings_json(input, output, "balanced")}});
    EXPECT_TRUE(again.ok) << again.text;
    EXPECT_FALSE(f.cancel_flag());
}

}  // namespace
}  // namespace zantrel::app
