// What a command test needs around `dispatch_command`: a recording application
// handle, the shared compression state, a real runtime, and PDF fixtures.
#pragma once

#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "app/command_dispatcher.h"
#include "commands/compress.h"
#include "commands/recording_app_handle.h"
#include "commands/reply_recorder.h"
#include "commands/updater.h"
#include "platform/async_runtime.h"
#include "support/pdf_builder.h"
#include "support/temp_dir.h"

namespace zantrel::testing {

// `pages` pages, each drawing its own JPEG photo: one candidate image per page.
inline std::filesystem::path write_photo_pdf(const std::filesystem::path& path, int pages) {
    fixtures::PdfBuilder pdf;
    for (int i = 0; i < pages; ++i) {
        fixtures::ImageSpec photo;
        photo.width = 96 + 8 * i;
        photo.height = 96;
        photo.encoding = fixtures::Encoding::Dct;
        photo.jpeg_quality = 95;
        pdf.add_image_page(pdf.add_image(photo));
    }
    pdf.save(path);
    return path;
}

inline nlohmann::json settings_json(const std::filesystem::path& input, const std::filesystem::path& output,
                                    const std::string& preset) {
    return {
        {"inputPath", input.string()}, {"outputPath", output.string()}, {"preset", preset}, {"ocr", false}, {"dpi", 0},
        {"forceGrayscale", false},     {"autoGrayscale", true}};
}

class CommandFixture {
public:
    CommandFixture() : app(dir.path()) {}

    // Sends one request; the answer lands in `replies` under `label`.
    bool send(const std::string& name, const nlohmann::json& args, const std::string& label) {
        return app::dispatch_command(name, args, replies.responder(label), context);
    }
    bool send(const std::string& name, const nlohmann::json& args) { return send(name, args, name); }

    // Sends one request and waits for its answer.
    RecordedReply call(const std::string& name, const nlohmann::json& args = nlohmann::json::object()) {
        std::string label = name + "#" + std::to_string(++calls_);
        send(name, args, label);
        return replies.wait_for_one(label);
    }

    bool cancel_flag() const { return compression.cancel_flag->load(); }

    fixtures::TempDir dir;
    RecordingAppHandle app;
    commands::CompressionState compression;
    commands::UpdaterSetup updater;
    ReplyRecorder replies;
    // Declared last: its threads stop before anything they use goes away.
    platform::AsyncRuntime runtime;
    app::CommandContext context{app, compression, runtime, updater};

private:
    int calls_ = 0;
};

}  // namespace zantrel::testing
