// plugin:dialog|open, save, message: native dialogs for the calling window,
// answered when the user closes them. Also the page hook that shows the page's
// alert and confirm as native message dialogs.
//
// With --automation, ZANTREL_AUTOMATION_DIALOG_ANSWERS may name a JSON file
// holding a list of answers; each open or save dialog then takes the first
// one (null, a path or a list of paths) instead of showing itself, so a
// WebDriver test can answer dialogs it cannot see.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>

#include "common/json_nesting.h"
#include "host/host.h"
#include "host/services/file_filter.h"
#include "host/services/page_hooks.h"
#include "host/services/plugin_services.h"
#include "host/services/service_args.h"

namespace zantrel::host {

namespace {

namespace fs = std::filesystem;

constexpr const char* kAnswersVariable = "ZANTREL_AUTOMATION_DIALOG_ANSWERS";

// Only when the host runs under automation and the variable is set and non-empty; the variable is
// read anew on every call.
const char* answers_file(const Host& host) {
    const char* file = host.automation() ? std::getenv(kAnswersVariable) : nullptr;
    return file && *file ? file : nullptr;
}

// Message dialogs only check for the file and consume none of its answers.
bool dialogs_preanswered(const Host& host) { return answers_file(host) != nullptr; }

// The next pre-set answer, when automation has a file of them; null once they run out.
std::optional<nlohmann::json> automation_answer(const Host& host) {
    const char* file = answers_file(host);
    if (!file) return std::nullopt;
    // The whole list is read and the rest written back on each call, so [["/a","/b"], null]
    // answers ["/a","/b"] first and leaves [null]. An unreadable, malformed, too deeply nested,
    // non-list or empty file yields JSON null: the dialog still does not show, and the page gets
    // null as if cancelled.
    std::ifstream in(file);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    in.close();
    auto answers = check_json_nesting(text) ? nlohmann::json::parse(text, nullptr, false) : nlohmann::json();
    if (answers.is_discarded() || !answers.is_array() || answers.empty()) return nlohmann::json();
    nlohmann::json answer = answers.front();
    answers.erase(answers.begin());
    std::ofstream(file, std::ios::trunc) << json_text(answers);
    return answer;
}

nlohmann::json options_of(const PluginCall& call) {
    auto options = call.args.find("options");
    // Anything but an object becomes {}, so later lookups always see an object.
    return options != call.args.end() && options->is_object() ? *options : nlohmann::json::object();
}

std::string text_option(const nlohmann::json& options, const char* key) {
    auto it = options.find(key);
    // Missing or non-string values read as empty.
    return it != options.end() && it->is_string() ? it->get<std::string>() : std::string();
}

void add_filters(GtkFileChooser* chooser, const nlohmann::json& options) {
    auto filters = options.find("filters");
    if (filters == options.end() || !filters->is_array()) return;
    for (const auto& filter : *filters) {
        // Non-object filters are skipped, and a filter without extensions hands null to
        // file_filter.
        if (!filter.is_object()) continue;
        gtk_file_chooser_add_filter(
            chooser, file_filter(text_option(filter, "name"), filter.value("extensions", nlohmann::json())));
    }
}

// A folder starts the dialog there; a file also preselects its name (saving)
// or starts in its folder (opening).
void apply_default_path(GtkFileChooser* chooser, const std::string& default_path, bool saving) {
    if (default_path.empty()) return;
    // The error_code overloads keep a missing or unreadable path from throwing; such a path sets
    // no folder.
    std::error_code error;
    const fs::path path(default_path);
    if (fs::is_directory(path, error)) {
        gtk_file_chooser_set_current_folder(chooser, path.c_str());
        return;
    }
    if (path.has_parent_path() && fs::is_directory(path.parent_path(), error))
        gtk_file_chooser_set_current_folder(chooser, path.parent_path().c_str());
    // While saving, "/home/u/report.pdf" opens /home/u with "report.pdf" filled in; while opening
    // it only starts in /home/u.
    if (saving && path.has_filename()) gtk_file_chooser_set_current_name(chooser, path.filename().c_str());
}

nlohmann::json chosen(GtkFileChooser* chooser, bool multiple) {
    // A single choice answers a path or null, and multiple answers a list that may be empty. GTK
    // hands over the strings, so each is freed here.
    if (!multiple) {
        char* file = gtk_file_chooser_get_filename(chooser);
        if (!file) return nullptr;
        nlohmann::json path = std::string(file);
        g_free(file);
        return path;
    }
    auto paths = nlohmann::json::array();
    GSList* files = gtk_file_chooser_get_filenames(chooser);
    for (GSList* it = files; it; it = it->next) paths.push_back(std::string(static_cast<char*>(it->data)));
    g_slist_free_full(files, g_free);
    return paths;
}

// Lives on the heap as long as the response handler and is deleted by the handler's destroy
// notify, not by the handler itself.
struct ChooserCall {
    wire::Responder respond;
    bool multiple = false;
};

// Shows the chooser and answers with the chosen path(s), or null when cancelled.
void run_chooser(GtkFileChooserNative* native, bool multiple, wire::Responder respond) {
    g_signal_connect_data(
        native, "response", G_CALLBACK(+[](GtkNativeDialog* dialog, gint response, gpointer data) {
            auto* call = static_cast<ChooserCall*>(data);
            // Any response but accept, closing included, answers null.
            call->respond(json_text(response == GTK_RESPONSE_ACCEPT ? chosen(GTK_FILE_CHOOSER(dialog), call->multiple)
                                                                    : nlohmann::json()));
            // Dropping our reference ends the dialog once GTK is done with it.
            g_object_unref(dialog);
        }),
        new ChooserCall{std::move(respond), multiple},
        [](gpointer data, GClosure*) { delete static_cast<ChooserCall*>(data); }, GConnectFlags(0));
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(native), TRUE);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(native));
}

void open(Host& host, const PluginCall& call, wire::Responder respond) {
    // A pre-set answer skips the dialog and is sent as it stands, whatever its shape.
    if (auto answer = automation_answer(host)) return respond(json_text(*answer));
    const nlohmann::json options = options_of(call);
    const bool directory = options.value("directory", false);
    const bool multiple = options.value("multiple", false);
    std::string title = text_option(options, "title");
    // The calling window's label picks the parent passed to GTK.
    GtkFileChooserNative* native = gtk_file_chooser_native_new(
        title.empty() ? nullptr : title.c_str(), host.window(call.window_label),
        directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
    auto* chooser = GTK_FILE_CHOOSER(native);
    gtk_file_chooser_set_select_multiple(chooser, multiple);
    gtk_file_chooser_set_local_only(chooser, TRUE);
    // Folder selection takes no file filters.
    if (!directory) add_filters(chooser, options);
    apply_default_path(chooser, text_option(options, "defaultPath"), false);
    run_chooser(native, multiple, std::move(respond));
}

void save(Host& host, const PluginCall& call, wire::Responder respond) {
    if (auto answer = automation_answer(host)) return respond(json_text(*answer));
    const nlohmann::json options = options_of(call);
    std::string title = text_option(options, "title");
    GtkFileChooserNative* native =
        gtk_file_chooser_native_new(title.empty() ? nullptr : title.c_str(), host.window(call.window_label),
                                    GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr);
    auto* chooser = GTK_FILE_CHOOSER(native);
    // GTK asks before an existing file is overwritten.
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    gtk_file_chooser_set_local_only(chooser, TRUE);
    add_filters(chooser, options);
    apply_default_path(chooser, text_option(options, "defaultPath"), true);
    // Saving always answers one path or null.
    run_chooser(native, false, std::move(respond));
}

GtkMessageType message_type(const std::string& kind) {
    if (kind == "warning") return GTK_MESSAGE_WARNING;
    if (kind == "error") return GTK_MESSAGE_ERROR;
    // Any other kind, empty included, shows as information.
    return GTK_MESSAGE_INFO;
}

// A modal message dialog; `done` runs with whether the user accepted it.
void show_message(GtkWindow* parent, const std::string& title, const std::string& text, GtkMessageType type,
                  GtkButtonsType buttons, std::function<void(bool)> done) {
    // The "%s" format keeps a '%' in the text from being read as a conversion.
    GtkWidget* dialog = gtk_message_dialog_new(
        parent, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), type, buttons, "%s", text.c_str());
    if (!title.empty()) gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
    // OK and Yes count as accepting; Cancel, No or closing the window count as declining.
    g_signal_connect_data(
        dialog, "response", G_CALLBACK(+[](GtkDialog* dialog, gint response, gpointer data) {
            (*static_cast<std::function<void(bool)>*>(data))(response == GTK_RESPONSE_OK ||
                                                             response == GTK_RESPONSE_YES);
            gtk_widget_destroy(GTK_WIDGET(dialog));
        }),
        new std::function<void(bool)>(std::move(done)),
        [](gpointer data, GClosure*) { delete static_cast<std::function<void(bool)>*>(data); }, GConnectFlags(0));
    gtk_widget_show(dialog);
}

void message(Host& host, const PluginCall& call, wire::Responder respond) {
    auto text = string_argument(call, "message");
    if (!text) return respond(fail(text.error()));
    // The message argument is checked first, so a missing one fails even under automation; with
    // pre-set answers no message is shown.
    if (dialogs_preanswered(host)) return respond(std::string("null"));
    const nlohmann::json options = options_of(call);
    // Missing options give an untitled info dialog with one OK button, and the page gets null
    // whichever way it closes.
    show_message(host.window(call.window_label), text_option(options, "title"), *text,
                 message_type(text_option(options, "kind")), GTK_BUTTONS_OK,
                 [respond](bool) { respond(std::string("null")); });
}

gboolean on_script_dialog(WebKitWebView* view, WebKitScriptDialog* dialog, gpointer) {
    const WebKitScriptDialogType type = webkit_script_dialog_get_dialog_type(dialog);
    // Returning FALSE leaves prompts and the other dialog kinds to WebKit's own handling.
    if (type != WEBKIT_SCRIPT_DIALOG_ALERT && type != WEBKIT_SCRIPT_DIALOG_CONFIRM) return FALSE;
    GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view));
    GtkWindow* parent = GTK_IS_WINDOW(top) ? GTK_WINDOW(top) : nullptr;
    const bool confirm = type == WEBKIT_SCRIPT_DIALOG_CONFIRM;
    // The page waits until the dialog is closed.
    webkit_script_dialog_ref(dialog);
    // The parent's title heads the dialog; without a toplevel window the title is empty and the
    // dialog has no parent.
    show_message(parent, parent ? gtk_window_get_title(parent) : "", webkit_script_dialog_get_message(dialog),
                 confirm ? GTK_MESSAGE_QUESTION : GTK_MESSAGE_INFO, confirm ? GTK_BUTTONS_OK_CANCEL : GTK_BUTTONS_OK,
                 [dialog, confirm](bool accepted) {
                     // Confirm reports the button while alert only closes, and the unref balances
                     // the ref taken before showing.
                     if (confirm) webkit_script_dialog_confirm_set_confirmed(dialog, accepted);
                     webkit_script_dialog_close(dialog);
                     webkit_script_dialog_unref(dialog);
                 });
    // TRUE tells WebKit the dialog is handled, so it shows none of its own.
    return TRUE;
}

// Registers open, save and message only; attach_script_dialogs hooks alert and confirm onto each
// view.
void install(PluginRegistry& registry) {
    registry.add("dialog", "open", open);
    registry.add("dialog", "save", save);
    registry.add("dialog", "message", message);
}

}  // namespace

void attach_script_dialogs(Host& host, WebKitWebView* view) {
    // WebDriver answers the page's dialogs itself.
    if (host.automation()) return;
    // Connected with no user data, because the parent is found from the view on each dialog.
    g_signal_connect(view, "script-dialog", G_CALLBACK(on_script_dialog), nullptr);
}

Plugin dialog_plugin() { return {"dialog", install}; }

}  // namespace zantrel::host
