// plugin:store|…: named JSON stores in the application's data folder. Each
// loaded store has a resource id; changes are written after the store's
// autoSave delay (restarted by every change), and pending writes are done
// before the application ends.
#include <glib.h>

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "common/diagnostic.h"
#include "common/json_text.h"
#include "host/host.h"
#include "host/main_thread.h"
#include "host/services/plugin_services.h"
#include "host/services/service_args.h"
#include "host/services/store_file.h"
#include "platform/platform.h"

namespace zantrel::host {

namespace {

namespace fs = std::filesystem;

// The write delay used when autoSave is absent, null or true.
constexpr unsigned kDefaultAutoSaveMs = 100;

// Serializes the writes of one file; a snapshot older than the last one
// written is skipped, so the file only ever moves forward.
struct FileWriter {
    // Held for the whole of a write, so two threads never write this file at once.
    std::mutex mutex;
    // The number of the newest snapshot that reached the disk; 0 means none has yet.
    std::uint64_t written = 0;
};

struct Store {
    fs::path file;
    StoreData data = StoreData::object();
    // Kept so that reload and reset can rebuild the entries from them.
    StoreData defaults = StoreData::object();
    // Empty when autoSave is false, and changes are then written only by an explicit save.
    std::optional<unsigned> auto_save_ms;
    // The GLib source of the pending delayed save; 0 when none is pending.
    guint timer = 0;
    // Counts the snapshots taken, always on the main thread, so a larger number always holds newer
    // entries.
    std::uint64_t snapshots = 0;
    // Shared with writer threads so each one keeps it for as long as it runs.
    std::shared_ptr<FileWriter> writer = std::make_shared<FileWriter>();
};

// Only touched on the main thread.
struct Stores {
    std::map<std::uint64_t, std::shared_ptr<Store>> by_rid;
    // Starts at 1 and only grows, so a resource id is never handed out twice.
    std::uint64_t next_rid = 1;
    // Set by the first load, so the shutdown handler is connected only once.
    bool flush_on_shutdown = false;

    // A linear search by full path. load and get_store use it so that the same file always maps to
    // one resource id.
    std::optional<std::uint64_t> find(const fs::path& file) const {
        for (const auto& [rid, store] : by_rid)
            if (store->file == file) return rid;
        return std::nullopt;
    }
};

// Example: snapshots 4 and 5 are written by two threads. If 5 takes the lock first, 4 then finds
// written == 5 and is skipped, so the older entries never overwrite the newer ones. A failed write
// leaves `written` unchanged, so a later snapshot can still be written.
Result<void> write_snapshot(const fs::path& file, const StoreData& data, std::uint64_t snapshot, FileWriter& writer) {
    std::lock_guard lock(writer.mutex);
    if (snapshot <= writer.written) return {};
    auto written = write_store_file(file, data);
    if (written) writer.written = snapshot;
    return written;
}

// Writes the store's current entries off the main thread; `done` gets the outcome.
void save_in_background(Store& store, std::function<void(Result<void>)> done) {
    // A pending delayed save is dropped because this snapshot already holds its changes.
    if (store.timer) {
        g_source_remove(store.timer);
        store.timer = 0;
    }
    // The entries are copied into the thread, so the main thread may keep changing the store while
    // the write runs. The snapshot number is taken here, in call order.
    std::thread([file = store.file, data = store.data, snapshot = ++store.snapshots, writer = store.writer,
                 done = std::move(done)] {
        // `done` runs on this writer thread, not on the main thread.
        done(write_snapshot(file, data, snapshot, *writer));
    }).detach();
}

// Writes on the calling thread and returns only when the write is over. If a background write
// holds the file's mutex, it waits for that write to end first.
void save_now(Store& store) {
    if (store.timer) {
        g_source_remove(store.timer);
        store.timer = 0;
    }
    auto saved = write_snapshot(store.file, store.data, ++store.snapshots, *store.writer);
    if (!saved) write_diagnostic_line(saved.error());
}

// Debounces saves: each change restarts the timer. With a delay of 100 ms, changes at 0, 50 and
// 120 ms give a single write at about 220 ms. Removing the old source runs its destroy function,
// which frees that source's weak pointer.
void schedule_save(const std::shared_ptr<Store>& store) {
    if (!store->auto_save_ms) return;
    if (store->timer) g_source_remove(store->timer);
    // A weak pointer, so a pending timer does not keep the store alive. The destroy function
    // passed below frees it when the source ends.
    auto* held = new std::weak_ptr<Store>(store);
    store->timer = g_timeout_add_full(
        G_PRIORITY_DEFAULT, *store->auto_save_ms,
        [](gpointer data) -> gboolean {
            if (auto store = static_cast<std::weak_ptr<Store>*>(data)->lock()) {
                // Cleared first, so save_in_background does not try to remove the source that is
                // running now; returning G_SOURCE_REMOVE ends it.
                store->timer = 0;
                save_in_background(*store, [](Result<void> saved) {
                    if (!saved) write_diagnostic_line(saved.error());
                });
            }
            return G_SOURCE_REMOVE;
        },
        held, [](gpointer data) { delete static_cast<std::weak_ptr<Store>*>(data); });
}

// Runs on the application's shutdown signal. Only stores with a pending delayed save are written,
// and each is written synchronously so it is on disk before the application ends.
void flush_all(GApplication*, gpointer data) {
    for (auto& [rid, store] : static_cast<std::shared_ptr<Stores>*>(data)->get()->by_rid)
        if (store->timer) save_now(*store);
}

// Absent, null or true gives 100 ms. False turns autoSave off. An unsigned integer up to
// 86,400,000 (24 hours) is the delay itself. Anything else fails: a negative number, a fraction, a
// string, or a larger delay.
Result<std::optional<unsigned>> auto_save_option(const PluginCall& call, const nlohmann::json& options) {
    auto it = options.find("autoSave");
    if (it == options.end() || it->is_null() || (it->is_boolean() && it->get<bool>()))
        return std::optional<unsigned>(kDefaultAutoSaveMs);
    if (it->is_boolean()) return std::optional<unsigned>();
    if (it->is_number_unsigned() && it->get<std::uint64_t>() <= 24u * 3600 * 1000)
        return std::optional<unsigned>(it->get<unsigned>());
    return fail(argument_error(call, "options", "autoSave must be a boolean or a delay in milliseconds"));
}

// The page's name is always taken relative to the platform's application data folder.
Result<fs::path> path_argument(const PluginCall& call) {
    auto name = string_argument(call, "path");
    if (!name) return fail(name.error());
    return store_file_path(platform::app_data_dir(), *name);
}

using StoreHandler = std::function<void(Stores&, const std::shared_ptr<Store>&, const PluginCall&, wire::Responder)>;

// The operations on one loaded store, found by its `rid`.
PluginHandler on_store(const std::shared_ptr<Stores>& stores, StoreHandler handler) {
    // The rid must be a non-negative integer; an id that was never handed out is answered with an
    // error.
    return [stores, handler](Host&, const PluginCall& call, wire::Responder respond) {
        auto rid = call.args.find("rid");
        if (rid == call.args.end() || !rid->is_number_unsigned())
            return respond(fail(argument_error(call, "rid", "expected a store's resource id")));
        auto store = stores->by_rid.find(rid->get<std::uint64_t>());
        if (store == stores->by_rid.end())
            return respond(fail("The resource id " + std::to_string(rid->get<std::uint64_t>()) + " is invalid"));
        handler(*stores, store->second, call, std::move(respond));
    };
}

Result<std::string> key_argument(const PluginCall& call) { return string_argument(call, "key"); }

// Keeps the stored order of keys in what the page gets back.
std::string store_text(const StoreData& value) { return json_text(value); }

// A read that answers at once.
StoreHandler reading(std::function<StoreData(const Store&)> read) {
    // The reply is serialized as ordered JSON, so lists come back in the store's key order.
    return [read](Stores&, const std::shared_ptr<Store>& store, const PluginCall&, wire::Responder respond) {
        respond(store_text(read(*store)));
    };
}

// A change that answers at once and schedules the store's autoSave.
StoreHandler changing(std::function<Result<StoreData>(Store&, const PluginCall&)> change) {
    // A change that fails answers its error and schedules no save. A successful one restarts the
    // autoSave timer before it answers.
    return [change](Stores&, const std::shared_ptr<Store>& store, const PluginCall& call, wire::Responder respond) {
        auto answer = change(*store, call);
        if (!answer) return respond(fail(answer.error()));
        schedule_save(store);
        respond(store_text(*answer));
    };
}

// Reads the file off the main thread, then hands the entries to `done` there.
void read_in_background(const fs::path& file, std::function<void(Result<StoreData>)> done) {
    // The file is read on a new thread. The result is then queued to the main thread, where `done`
    // may use Stores safely.
    std::thread([file, done = std::move(done)]() mutable {
        auto data = read_store_file(file);
        run_on_main([done = std::move(done), data = std::move(data)]() mutable { done(std::move(data)); });
    }).detach();
}

// Stored values override defaults, and default keys keep their place. Example: defaults {a:1,b:2}
// with stored {b:5,c:3} give {a:1,b:5,c:3}.
StoreData with_defaults(const StoreData& defaults, const StoreData& stored) {
    StoreData merged = defaults;
    for (const auto& [key, value] : stored.items()) merged[key] = value;
    return merged;
}

// A file that is already loaded is answered with its existing rid before the options are read, so
// the options of later loads of that file have no effect.
void load(const std::shared_ptr<Stores>& stores, Host& host, const PluginCall& call, wire::Responder respond) {
    auto file = path_argument(call);
    if (!file) return respond(fail(file.error()));
    if (auto rid = stores->find(*file)) return respond(std::to_string(*rid));
    // With no options the store gets the default delay and no defaults.
    const nlohmann::json options = call.args.value("options", nlohmann::json::object());
    if (!options.is_object()) return respond(fail(argument_error(call, "options", "expected an object")));
    auto auto_save = auto_save_option(call, options);
    if (!auto_save) return respond(fail(auto_save.error()));
    // The options arrive as plain JSON and are copied into the ordered type that the store keeps.
    StoreData defaults = options.contains("defaults") ? StoreData(options["defaults"]) : StoreData::object();
    if (!defaults.is_object()) return respond(fail(argument_error(call, "options", "defaults must be an object")));
    if (!stores->flush_on_shutdown) {
        stores->flush_on_shutdown = true;
        // The handler holds its own shared_ptr to Stores, which is freed when the signal is
        // disconnected, so the registry's copy may go first.
        g_signal_connect_data(
            host.application(), "shutdown", G_CALLBACK(flush_all), new std::shared_ptr<Stores>(stores),
            [](gpointer data, GClosure*) { delete static_cast<std::shared_ptr<Stores>*>(data); }, GConnectFlags(0));
    }
    // Everything the callback needs is captured by value, because it runs later on the main thread
    // after this call has returned.
    read_in_background(*file,
                       [stores, file = *file, auto_save = *auto_save, defaults, respond](Result<StoreData> data) {
                           if (!data) return respond(fail(data.error()));
                           // Loaded twice at once: both callers share the first store.
                           if (auto rid = stores->find(file)) return respond(std::to_string(*rid));
                           auto store = std::make_shared<Store>();
                           store->file = file;
                           store->defaults = defaults;
                           store->data = with_defaults(defaults, *data);
                           store->auto_save_ms = auto_save;
                           // The rid is taken only once the read has succeeded, so a failed load
                           // uses up no id.
                           const std::uint64_t rid = stores->next_rid++;
                           stores->by_rid.emplace(rid, store);
                           respond(std::to_string(rid));
                       });
}

// Answers "null" when the file is not loaded, but still refuses a bad path.
void get_store(const std::shared_ptr<Stores>& stores, const PluginCall& call, wire::Responder respond) {
    auto file = path_argument(call);
    if (!file) return respond(fail(file.error()));
    auto rid = stores->find(*file);
    respond(rid ? std::to_string(*rid) : std::string("null"));
}

// Replaces the entries with the file's contents merged over the defaults, dropping unsaved
// changes. A pending delayed save is left in place, so it writes the reloaded entries.
void reload(Stores&, const std::shared_ptr<Store>& store, const PluginCall&, wire::Responder respond) {
    read_in_background(store->file, [weak = std::weak_ptr<Store>(store), respond](Result<StoreData> data) {
        if (!data) return respond(fail(data.error()));
        auto store = weak.lock();
        if (!store) return respond(fail("The store was closed"));
        store->data = with_defaults(store->defaults, *data);
        respond(std::string("null"));
    });
}

// Unlike the changes, this answers only when the write has finished, with its error if it failed.
void save(Stores&, const std::shared_ptr<Store>& store, const PluginCall&, wire::Responder respond) {
    save_in_background(*store, [respond](Result<void> saved) {
        respond(saved ? Result<std::string>(std::string("null")) : Result<std::string>(fail(saved.error())));
    });
}

void install(PluginRegistry& registry) {
    auto stores = std::make_shared<Stores>();
    registry.add("store", "load", [stores](Host& host, const PluginCall& call, wire::Responder respond) {
        load(stores, host, call, std::move(respond));
    });
    registry.add("store", "get_store", [stores](Host&, const PluginCall& call, wire::Responder respond) {
        get_store(stores, call, std::move(respond));
    });
    auto add = [&](const char* operation, StoreHandler handler) {
        registry.add("store", operation, on_store(stores, std::move(handler)));
    };
    // Answers [value, exists], so a stored null can be told from a missing key. Example: with
    // {"a":null}, key a gives [null,true] and key b gives [null,false].
    add("get", [](Stores&, const std::shared_ptr<Store>& store, const PluginCall& call, wire::Responder respond) {
        auto key = key_argument(call);
        if (!key) return respond(fail(key.error()));
        auto it = store->data.find(*key);
        const bool exists = it != store->data.end();
        respond(store_text(StoreData::array({exists ? *it : StoreData(), exists})));
    });
    add("has", [](Stores&, const std::shared_ptr<Store>& store, const PluginCall& call, wire::Responder respond) {
        auto key = key_argument(call);
        if (!key) return respond(fail(key.error()));
        respond(json_text(store->data.contains(*key)));
    });
    add("set", changing([](Store& store, const PluginCall& call) -> Result<StoreData> {
            auto key = key_argument(call);
            if (!key) return fail(key.error());
            auto value = call.args.find("value");
            // With no value argument, the key is set to null and still counts as present.
            store.data[*key] = value == call.args.end() ? StoreData() : StoreData(*value);
            return StoreData();
        }));
    add("delete", changing([](Store& store, const PluginCall& call) -> Result<StoreData> {
            auto key = key_argument(call);
            if (!key) return fail(key.error());
            // Answers true only when the key existed. A save is scheduled either way.
            return StoreData(store.data.erase(*key) > 0);
        }));
    add("clear", changing([](Store& store, const PluginCall&) -> Result<StoreData> {
            // Removes the defaults as well; reset below puts them back.
            store.data = StoreData::object();
            return StoreData();
        }));
    add("reset", changing([](Store& store, const PluginCall&) -> Result<StoreData> {
            store.data = store.defaults;
            return StoreData();
        }));
    // Keys, values and entries all follow the store's key order.
    add("keys", reading([](const Store& store) {
            auto keys = StoreData::array();
            for (const auto& [key, value] : store.data.items()) keys.push_back(key);
            return keys;
        }));
    add("values", reading([](const Store& store) {
            auto values = StoreData::array();
            for (const auto& [key, value] : store.data.items()) values.push_back(value);
            return values;
        }));
    add("entries", reading([](const Store& store) {
            auto entries = StoreData::array();
            for (const auto& [key, value] : store.data.items()) entries.push_back(StoreData::array({key, value}));
            return entries;
        }));
    // The number of top-level keys.
    add("length", reading([](const Store& store) { return StoreData(store.data.size()); }));
    add("reload", reload);
    add("save", save);
}

}  // namespace

// The plugin's registration: its name and the function that adds its operations.
Plugin store_plugin() { return {"store", install}; }

}  // namespace zantrel::host
