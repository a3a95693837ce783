/*
 * Opens plug-in windows in host child processes and reports their progress as "vst:edit" events.
 * open_editor checks the request, reserves an entry for the filter's state file, starts the host,
 * hands its input to the entry and leaves the rest to a detached thread. That thread follows the
 * host's lines until it exits or misses the opening limit, then removes the entry and sends the
 * last event. The entries are shared between callers and threads under one mutex, and dropping an
 * entry closes its host's input.
 */
#include "vst_host/editor_runs.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "events/events.h"
#include "logs/log.h"
#include "vst_host/catalogue.h"
#include "vst_host/filter_state.h"
#include "vst_host/launcher.h"
#include "vst_host/plugin_text.h"

namespace fs = std::filesystem;

namespace vst_host {
namespace {

constexpr auto kWatchPoll = std::chrono::milliseconds(60);
constexpr auto kDrainWait = std::chrono::milliseconds(100);
// A host gets as long to show its window as a scan gets for its whole run.
constexpr auto kOpenLimit = std::chrono::seconds(30);
// Atomic because a test may set it while editor threads run; each thread loads it once at its
// start, so a change affects later runs.
std::atomic<std::int64_t> g_open_limit_ms{std::chrono::milliseconds(kOpenLimit).count()};

// A running editor. Entries are told apart by run id, so a finished run
// never removes (and closes the input of) a newer run on the same file.
struct EditorEntry {
    std::uint64_t run_id;
    fs::path state_path;
    platform::Fd input;  // empty while the host is being started
};

struct OpenEditors {
    std::mutex lock;
    std::vector<EditorEntry> entries;
    // Ids rise and are not reused, which is what lets remove_entry tell an old run from a newer
    // one.
    std::uint64_t next_id = 1;
};

OpenEditors& open_editors() {
    static OpenEditors editors;
    return editors;
}

bool write_text(const platform::Fd& fd, const char* text, std::size_t size) {
    return static_cast<bool>(platform::write_all(fd, text, size));
}

// Moved whole into the thread, with its own copy of the request, so nothing refers to the caller's
// data after open_editor returns.
struct EditorRun {
    platform::Child child;
    EditRequest request;
    std::uint64_t run_id;
};

void emit_vst_edit(const EditRequest& r, const char* state, const std::optional<std::string>& error) {
    events::emit("vst:edit", {{"key", r.key},
                              {"track", r.track},
                              {"id", r.id},
                              {"state", state},
                              {"error", error ? nlohmann::json(*error) : nlohmann::json(nullptr)}});
}

void remove_entry(std::uint64_t run_id) {
    auto& editors = open_editors();
    std::lock_guard hold(editors.lock);
    std::erase_if(editors.entries, [run_id](const EditorEntry& e) { return e.run_id == run_id; });
}

void editor_thread(EditorRun run) {
    auto reader = spawn_reader(run.child);
    const auto open_by = std::chrono::steady_clock::now() + std::chrono::milliseconds(g_open_limit_ms.load());
    bool opened = false;
    std::vector<std::string> errors;
    // Called on this thread alone, by both loops below, so `opened` and `errors` need no lock.
    const auto take = [&](const std::string& line) {
        if (line == "vl-ready") {
            opened = true;
            emit_vst_edit(run.request, "open", std::nullopt);
        } else if (line == "vl-saved") {
            emit_vst_edit(run.request, "saved", std::nullopt);
        } else if (line.rfind("vl-error:", 0) == 0) {
            errors.push_back(line);
        }
    };
    std::optional<platform::ExitStatus> exit;
    for (;;) {
        // Waiting lines are taken before the limit and the exit are checked, so a "vl-ready" that
        // has already arrived counts even when the time has just run out.
        if (auto line = reader.lines->try_recv()) {
            take(*line);
            continue;
        }
        if (!opened && std::chrono::steady_clock::now() > open_by) {
            // A window that never comes: end the host so the filter can be opened again.
            platform::kill_child(run.child.pid);
            (void)platform::wait_child(run.child.pid);
            // Removed before the event goes out: a page that answers it by opening the filter
            // again would otherwise find the entry taken and get no window.
            remove_entry(run.run_id);
            logs::warn("VST3: окно плагина не открылось вовремя");
            return emit_vst_edit(run.request, "error", std::string("Плагин не ответил вовремя."));
        }
        auto ended = platform::try_wait_child(run.child.pid);
        // A failed wait ends the watch with `exit` unset; an empty value inside means that the
        // host still runs.
        if (!ended || *ended) {
            if (ended) exit = **ended;
            break;
        }
        std::this_thread::sleep_for(kWatchPoll);
    }
    // Lines may still arrive after the exit, so reading goes on until none comes for 100 ms. A
    // late "vl-ready" is ignored, since the window is already gone.
    while (auto line = reader.lines->recv_for(kDrainWait)) {
        if (*line == "vl-saved" || line->rfind("vl-error:", 0) == 0) take(*line);
    }
    remove_entry(run.run_id);
    const auto message = error_line(errors, std::string::npos);
    // A clean exit counts as closed even if error lines came before it; otherwise a reported error
    // is preferred to the crash text.
    if (exit && exit->success()) return emit_vst_edit(run.request, "closed", std::nullopt);
    if (message) return emit_vst_edit(run.request, "error", message);
    logs::warn("VST3: окно плагина упало (" + (exit ? platform::describe(*exit) : std::string("None")) +
               ", открылось: " + (opened ? "true" : "false") + ")");
    emit_vst_edit(run.request, "error", exit ? crash_text(*exit) : std::string("Плагин упал."));
}

// Drops entries whose host no longer reads its input; then whether one works
// on `state_path`. When none does, reserves it for a new run (one hold of the
// lock, so two calls for one filter cannot both start a host).
std::optional<std::uint64_t> reserve(const fs::path& state_path) {
    auto& editors = open_editors();
    std::lock_guard hold(editors.lock);
    // The newline is a probe: writing it fails once the host's end is closed. An entry without
    // input is kept, because its host is still being started.
    std::erase_if(editors.entries, [](const EditorEntry& e) { return e.input && !write_text(e.input, "\n", 1); });
    // Compares by text alone: "a/./b" equals "a/b", but links are not followed.
    const auto wanted = state_path.lexically_normal();
    for (const auto& entry : editors.entries) {
        if (entry.state_path.lexically_normal() == wanted) return std::nullopt;
    }
    const std::uint64_t id = editors.next_id++;
    editors.entries.push_back({id, state_path, {}});
    return id;
}

// Hands the host's input to the reserved entry; false when the entry was
// closed meanwhile (the input is then dropped, which ends the host).
bool attach_input(std::uint64_t run_id, platform::Fd input) {
    auto& editors = open_editors();
    std::lock_guard hold(editors.lock);
    for (auto& entry : editors.entries) {
        if (entry.run_id != run_id) continue;
        entry.input = std::move(input);
        return true;
    }
    return false;
}

std::string first_code_points(const std::string& text, std::size_t count) {
    std::size_t seen = 0, at = 0;
    for (; at < text.size(); ++at) {
        // Bytes of the form 10xxxxxx continue a character and are not counted. For "Эхо" and a
        // count of 2 the loop stops at byte 4, so "Эх" remains and no character is cut in half.
        if ((static_cast<unsigned char>(text[at]) & 0xC0) != 0x80 && seen++ == count) break;
    }
    return text.substr(0, at);
}

}  // namespace

std::string track_label(const std::string& track) {
    if (track == "mic") return "Микрофон";
    if (track == "sys") return "Звук компьютера";
    return "Звук ролика";
}

lib::Status open_editor(const EditRequest& request) {
    if (!is_filter_id(request.id) || !is_class_id(request.cid) ||
        (request.track != "mic" && request.track != "sys" && request.track != "mix")) {
        return lib::fail(kFilterNotFound);
    }
    auto plugin = catalogued_plugin(request.path, request.cid);
    if (!plugin) return lib::fail(plugin.error());
    auto state_path = find_filter(request.key, request.id);
    if (!state_path) return lib::fail(state_path.error());
    const auto run_id = reserve(*state_path);
    // An editor already works on this filter: that counts as success, with no second window and no
    // event.
    if (!run_id) return {};
    const std::string name = first_code_points(request.name, 80);
    const std::string title = name + " — " + track_label(request.track);
    auto launch = host_command({"edit", plugin->string(), request.cid, state_path->string(), title});
    if (!launch) {
        // Each failure after reserve must give the entry back. Without input it would never fail
        // the probe there, and the filter would seem open until all editors are closed.
        remove_entry(*run_id);
        return lib::fail(launch.error());
    }
    auto child = platform::spawn_child(*launch);
    if (!child) {
        remove_entry(*run_id);
        return lib::fail("Хост плагинов не запустился: " + child.error());
    }
    // Comes before the child is moved into the thread. If close_all_editors cleared the entry
    // meanwhile, the input is dropped here, and the thread still reports how the host ended.
    attach_input(*run_id, std::move(child->in));
    logs::info("VST3: окно " + name + " (" + request.track + ")");
    std::thread(editor_thread, EditorRun{std::move(*child), request, *run_id}).detach();
    return {};
}

void set_editor_open_limit_for_tests(std::chrono::milliseconds limit) { g_open_limit_ms = limit.count(); }

void close_all_editors() {
    auto& editors = open_editors();
    std::lock_guard hold(editors.lock);
    for (auto& entry : editors.entries) {
        if (entry.input) write_text(entry.input, "close\n", 6);
    }
    // Clearing also covers hosts still being started, whose attach_input then finds no entry. The
    // call does not wait for the hosts; their threads see them exit, and their own remove_entry
    // finds nothing left.
    editors.entries.clear();
}

}  // namespace vst_host
