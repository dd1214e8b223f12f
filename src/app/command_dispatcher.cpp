/*
 * Routes a command name from the page to its handler: the two quick commands are answered inline
 * on the calling thread, and the rest are looked up in a table and run as tasks on the async
 * runtime. Each task body reads its own arguments through the wire readers. A bad argument is
 * answered with a failure at once. Otherwise the body calls into the commands and serializes the
 * result to JSON text. The responder is wrapped so that only its first answer counts, which covers
 * a body that hands it on and then throws, and a runtime that refuses the task.
 */
#include "app/command_dispatcher.h"

#include <array>
#include <atomic>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "commands/compress.h"
#include "commands/device.h"
#include "commands/filesystem.h"
#include "commands/legal.h"
#include "commands/probe.h"
#include "commands/updater.h"
#include "engine/records.h"
#include "platform/async_runtime.h"
#include "updater/update_check.h"
#include "wire/arguments.h"
#include "wire/json_writer.h"
#include "wire/records_json.h"

namespace zantrel::app {

namespace {

using Reply = Result<std::string>;

// An error passes through as a failure with its text unchanged; only a value reaches the
// serializer.
template <class T, class Serialize>
Reply reply_of(Result<T> result, Serialize serialize) {
    if (!result) return fail(result.error());
    return serialize(*result);
}

// String results are encoded as a JSON string literal, so the page receives quoted text rather
// than raw characters.
Reply text_reply(Result<std::string> result) {
    return reply_of(std::move(result), [](const std::string& text) { return wire::json_string(text); });
}

// Lets through the first answer only, so a body that fails after handing its
// responder on cannot answer twice.
wire::Responder answer_once(wire::Responder respond) {
    // The flag is shared by every copy of the returned responder, because copies go into the task
    // and into continuations. exchange gives back the old value, so the first caller sees false
    // and answers, and every later caller sees true and is dropped.
    auto answered = std::make_shared<std::atomic<bool>>(false);
    return [answered, respond = std::move(respond)](Reply reply) {
        if (!answered->exchange(true)) respond(std::move(reply));
    };
}

// An asynchronous command's body: reads its values, then answers through the
// responder, at once or from a later continuation.
using Body = void (*)(const nlohmann::json& args, const wire::Responder& respond, const CommandContext& context);

// Pairs a name with a plain function pointer so the whole table can be constexpr.
struct AsyncCommand {
    std::string_view name;
    Body body;
};

// A missing or mistyped path is answered at once. Otherwise the answer comes later from the
// continuation, which captures the responder by copy so it outlives this frame.
void run_probe_pdf(const nlohmann::json& args, const wire::Responder& respond, const CommandContext& context) {
    auto path = wire::read_string_argument(args, "probe_pdf", "path");
    if (!path) return respond(fail(path.error()));
    commands::probe_pdf(context.runtime, std::move(*path), [respond](Result<pdf::PdfMeta> meta) {
        respond(reply_of(std::move(meta), [](const pdf::PdfMeta& m) { return wire::to_json(m); }));
    });
}

// When the settings reader rejects the value, its own text arrives wrapped in the argument error
// for `settings`.
void run_compress_pdf(const nlohmann::json& args, const wire::Responder& respond, const CommandContext& context) {
    auto settings = wire::read_settings_argument(args, "compress_pdf", "settings");
    if (!settings) return respond(fail(settings.error()));
    commands::compress_pdf(
        context.app, context.compression, std::move(*settings), context.runtime,
        [respond](Result<pdf::CompressionResult> result) {
            respond(reply_of(std::move(result), [](const pdf::CompressionResult& r) { return wire::to_json(r); }));
        });
}

// Arguments are read in order and only the first bad one is reported.
void run_get_output_path(const nlohmann::json& args, const wire::Responder& respond, const CommandContext&) {
    auto input_path = wire::read_string_argument(args, "get_output_path", "inputPath");
    if (!input_path) return respond(fail(input_path.error()));
    auto suffix = wire::read_string_argument(args, "get_output_path", "suffix");
    if (!suffix) return respond(fail(suffix.error()));
    respond(text_reply(commands::get_output_path(*input_path, *suffix)));
}

// With both `folder` and `suffix` missing, only the complaint about `folder` is sent.
void run_get_free_output_path(const nlohmann::json& args, const wire::Responder& respond, const CommandContext&) {
    auto folder = wire::read_string_argument(args, "get_free_output_path", "folder");
    if (!folder) return respond(fail(folder.error()));
    auto input_path = wire::read_string_argument(args, "get_free_output_path", "inputPath");
    if (!input_path) return respond(fail(input_path.error()));
    auto suffix = wire::read_string_argument(args, "get_free_output_path", "suffix");
    if (!suffix) return respond(fail(suffix.error()));
    respond(text_reply(commands::get_free_output_path(*folder, *input_path, *suffix)));
}

void run_download_update(const nlohmann::json& args, const wire::Responder& respond, const CommandContext& context) {
    auto url = wire::read_string_argument(args, "download_update", "url");
    if (!url) return respond(fail(url.error()));
    commands::download_update(context.app, context.updater, context.runtime, std::move(*url),
                              [respond](Result<std::string> path) { respond(text_reply(std::move(path))); });
}

void run_check_for_updates(const nlohmann::json&, const wire::Responder& respond, const CommandContext& context) {
    commands::check_for_updates(context.updater, context.runtime, [respond](Result<updater::UpdateCheckResult> result) {
        respond(reply_of(std::move(result), [](const updater::UpdateCheckResult& r) { return wire::to_json(r); }));
    });
}

// Answers at once without waiting for the compression to stop; the compression later answers its
// own request.
void run_cancel_compression(const nlohmann::json&, const wire::Responder& respond, const CommandContext& context) {
    commands::cancel_compression(context.compression);
    // "null" is already JSON text, so it bypasses json_string.
    respond(std::string("null"));
}

void run_get_native_download_url(const nlohmann::json&, const wire::Responder& respond, const CommandContext& context) {
    commands::get_native_download_url(context.updater, context.runtime,
                                      [respond](Result<std::string> url) { respond(text_reply(std::move(url))); });
}

void run_read_third_party_licenses(const nlohmann::json&, const wire::Responder& respond,
                                   const CommandContext& context) {
    respond(text_reply(commands::read_third_party_licenses(context.app)));
}

// The page names the same commands in its bridge client; a test holds the two together.
constexpr auto kAsyncCommands = std::to_array<AsyncCommand>({
    {"probe_pdf", run_probe_pdf},
    {"compress_pdf", run_compress_pdf},
    {"get_output_path", run_get_output_path},
    {"get_free_output_path", run_get_free_output_path},
    {"download_update", run_download_update},
    {"check_for_updates", run_check_for_updates},
    {"cancel_compression", run_cancel_compression},
    {"get_native_download_url", run_get_native_download_url},
    {"read_third_party_licenses", run_read_third_party_licenses},
});

// Answered at once on the delivering thread.
constexpr std::array<std::string_view, 2> kQuickCommands{"get_arch", "check_arch_mismatch"};

}  // namespace

// For example, "foo" gives "Command foo not found".
std::string unknown_command_message(const std::string& name) { return "Command " + name + " not found"; }

// The quick commands come first, then the table in its order: 11 names in all.
std::vector<std::string_view> command_names() {
    std::vector<std::string_view> names(kQuickCommands.begin(), kQuickCommands.end());
    for (const auto& command : kAsyncCommands) names.push_back(command.name);
    return names;
}

bool dispatch_command(const std::string& name, const nlohmann::json& args, wire::Responder respond,
                      const CommandContext& context) {
    // The quick commands are matched by position, so index 0 must stay get_arch and index 1 must
    // stay check_arch_mismatch.
    if (name == kQuickCommands[0]) {
        respond(wire::json_string(commands::get_arch()));
        return true;
    }
    if (name == kQuickCommands[1]) {
        respond(wire::to_json(commands::check_arch_mismatch()));
        return true;
    }
    // A linear scan; the first entry whose name matches runs.
    for (const auto& command : kAsyncCommands) {
        if (command.name != name) continue;
        wire::Responder once = answer_once(std::move(respond));
        // Everything the task needs is captured by value: the body pointer, a std::string copy of
        // the name, the args and the context (whose members are references). The caller's objects
        // are then not read after dispatch returns.
        auto task = [body = command.body, task_name = std::string(command.name), args, once, context] {
            try {
                body(args, once, context);
            } catch (...) {
                // Any exception from the body is reported with the command's name in front, for
                // example "probe_pdf task failed: ...". If the body already answered, answer_once
                // drops this answer.
                once(fail(task_name + " task failed: " + platform::describe_task_failure(std::current_exception())));
            }
        };
        // A refused spawn still gets an answer, so the request is not left pending; the name is
        // still claimed by returning true.
        if (!context.runtime.spawn(std::move(task))) {
            once(fail("command " + name + " could not start: the application is shutting down"));
        }
        return true;
    }
    // Unknown name: the responder is never called, and the caller is left to answer.
    return false;
}

}  // namespace zantrel::app
