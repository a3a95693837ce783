#include "ui_close/close.h"

#include <atomic>
#include <exception>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "events/events.h"
#include "lib/app_hooks.h"
#include "lib/state_store.h"
#include "lib/threads.h"
#include "logs/log.h"
#include "offload/offload.h"
#include "ui_close/handshake.h"
#include "ui_close/subsystems.h"

namespace ui_close {
namespace {

std::string mode_text(Mode mode) { return std::to_string(static_cast<unsigned>(mode)); }

void start_close_thread(lib::App& app, Mode mode) {
    lib::App* handle = &app;
    lib::spawn_thread({}, [handle, mode] { close_thread(*handle, mode); }).detach();
}

void start_watchdog(lib::App& app, std::uint64_t id) {
    lib::App* handle = &app;
    lib::spawn_thread({}, [handle, id] { watchdog(*handle, id); }).detach();
}

bool ends_program(Mode mode) {
    return mode != kInstallUpdate && !(mode == kCloseWindow && lib::app_hooks().keeps_running_in_tray());
}

// The page warns about an interrupted export only when this request ends the program.
nlohmann::json ask_for(Mode mode) {
    if (!ends_program(mode)) return nullptr;
    return export_in_work() ? nlohmann::json("export") : nlohmann::json(nullptr);
}

// One question of the shell's own at a time: a second close while it is
// open changes nothing.
std::atomic<bool> g_asking_without_page{false};

std::string joined(const std::vector<std::string>& names) {
    std::string out;
    for (const auto& name : names) out += (out.empty() ? "" : ", ") + name;
    return out;
}

// What the page asks before a quit drops work (or nothing when none is in
// work), put for the shell's own message: the last button stays.
std::optional<platform::MessageDialog> quit_question(const std::vector<std::string>& jobs) {
    const bool exporting = export_in_work();
    if (!exporting && jobs.empty()) return std::nullopt;
    std::string text =
            exporting ? "Ролик ещё выгружается. Если выйти сейчас, выгрузка прервётся, и её придётся начать заново."
                      : "";
    if (!jobs.empty())
        text += (text.empty() ? "" : " ") + std::string("Не обработаны: ") + joined(jobs) +
                " — после выхода их придётся добавить заново.";
    if (exporting) return platform::MessageDialog{"Прервать выгрузку?", text, {"Прервать", "Продолжить"}};
    return platform::MessageDialog{"Выйти, не дожидаясь обработки?", text, {"Выйти", "Остаться"}};
}

void log_dropped(const std::vector<std::string>& jobs) {
    if (!jobs.empty()) logs::warn("выход: остались необработанными: " + nlohmann::json(jobs).dump());
}

// The main window stands but its page cannot answer (it gave way to the
// stand-in): a quit that would drop work asks in the shell's own message,
// as the page would. False when there is nothing to ask.
bool asked_without_page(lib::App& app, Mode mode) {
    if (!ends_program(mode) || !app.has_window(lib::kMainWindowLabel)) return false;
    const auto jobs = files_in_work();
    auto question = quit_question(jobs);
    if (!question) return false;
    if (g_asking_without_page.exchange(true)) return true;
    logs::info("закрытие: страница окна не отвечает — спрашиваю сам (" + mode_text(mode) + ")");
    lib::App* handle = &app;
    app.ask_without_page(lib::kMainWindowLabel, *question, [handle, mode, jobs](std::optional<std::size_t> answer) {
        g_asking_without_page.store(false);
        if (answer != 0u) {
            logs::info("закрытие: отменено — работа идёт дальше");
            return;
        }
        log_dropped(jobs);
        start_close_thread(*handle, mode);
    });
    return true;
}

// What the page is told of a request, when it is made and when a page that
// came later asks for it: a page loaded again mid-close must ask what the
// first one would have asked, not close over the queued files.
nlohmann::json request_payload(std::uint64_t id, Mode mode) {
    nlohmann::json payload = nlohmann::json::object();
    payload["requestId"] = id;
    payload["ask"] = ask_for(mode);
    // Without a tray host the window is only minimised: the page tells once where it went.
    if (mode == kCloseWindow && lib::app_hooks().keeps_running_in_tray() && !lib::app_hooks().tray_hosted())
        payload["minimize"] = true;
    // Named so that the page can ask before queued files are dropped.
    if (ends_program(mode))
        if (auto jobs = files_in_work(); !jobs.empty()) payload["jobs"] = std::move(jobs);
    return payload;
}

}  // namespace

Coordinator& coordinator() { return lib::states().get<Coordinator>(); }

void request_main_close(lib::App& app, Mode mode) {
    if (!app.page_answers(lib::kMainWindowLabel)) {
        if (asked_without_page(app, mode)) return;
        // No window to ask over: at least the log names what the quit drops.
        if (ends_program(mode)) log_dropped(files_in_work());
        start_close_thread(app, mode);
        return;
    }
    auto& c = coordinator();
    std::uint64_t id = 0;
    {
        std::lock_guard lock(c.lock);
        const auto now = app.clock().now();
        if (c.deadline) {
            if (mode > c.mode) c.mode = mode;
            return;
        }
        id = ++c.request_counter;
        c.deadline = now + kAnswerTime;
        c.request_id = id;
        c.mode = mode;
    }
    logs::info("закрытие: запрос " + std::to_string(id) + " (" + mode_text(mode) + ") отправлен интерфейсу");

    std::string failure;
    try {
        events::emit("ui:close-requested", request_payload(id, mode));
    } catch (const std::exception& e) {
        failure = e.what();
    } catch (...) {
        failure = "unknown error";
    }
    if (failure.empty()) {
        start_watchdog(app, id);
        return;
    }
    logs::error("не удалось запросить сохранение перед выходом: " + failure);
    std::lock_guard lock(c.lock);
    if (c.deadline && c.request_id == id) {
        c.deadline.reset();
        if (c.mode == kQuit) c.quitting = true;
        start_close_thread(app, c.mode);
    }
}

void watchdog(lib::App& app, std::uint64_t id) {
    auto& c = coordinator();
    auto& clock = app.clock();
    for (;;) {
        const auto now = clock.now();
        lib::Clock::duration left{};
        {
            std::lock_guard lock(c.lock);
            if (!c.deadline || c.request_id != id) return;
            if (*c.deadline > now) left = *c.deadline - now;
        }
        if (left > lib::Clock::duration::zero()) {
            clock.sleep_for(left);
            continue;
        }
        Mode mode = kCloseWindow;
        {
            std::lock_guard lock(c.lock);
            if (!c.deadline || c.request_id != id || now < *c.deadline) continue;
            c.deadline.reset();
            mode = c.mode;
        }
        const std::string silent = "закрытие: интерфейс не ответил за " + std::to_string(kAnswerTime.count()) + " с";
        // A page that cannot answer (stopped, stuck) asks nothing: the shell
        // asks in its place before work is dropped, as over a page that is gone.
        if (asked_without_page(app, mode)) {
            logs::warn(silent + " — спросил сам (" + mode_text(mode) + ")");
            return;
        }
        logs::warn(silent + " — закрываю без него (" + mode_text(mode) + ")");
        if (ends_program(mode)) log_dropped(files_in_work());
        if (mode == kQuit) {
            std::lock_guard lock(c.lock);
            c.quitting = true;
        }
        if (const auto done = finish_close(app, mode); !done) logs::error(done.error());
        return;
    }
}

void close_thread(lib::App& app, Mode mode) {
    if (const auto done = finish_close(app, mode); !done) logs::error(done.error());
}

lib::Status finish_close(lib::App& app, Mode mode) {
    if (mode == kInstallUpdate) return install_update(app);
    if (mode == kCloseWindow && lib::app_hooks().keeps_running_in_tray()) {
        // Hidden without a tray host, the program would run on with nothing to bring it back.
        if (!lib::app_hooks().tray_hosted()) {
            logs::info("окно свёрнуто, а не спрятано: на рабочем столе нет трея для значка");
            app.minimize_window(lib::kMainWindowLabel);
            return {};
        }
        stop_level_meters();
        logs::info(watching_folder() ? "окно закрыто — слежка за папкой продолжает работать в трее"
                                     : "окно закрыто — программа продолжает работать в трее");
        if (app.has_window(lib::kMainWindowLabel)) return app.destroy_window(lib::kMainWindowLabel);
        return {};
    }
    {
        auto& c = coordinator();
        std::lock_guard lock(c.lock);
        c.quitting = true;
    }
    lib::app_hooks().start_exit_thread(app);
    return {};
}

lib::Status page_ready(lib::App& app, std::uint64_t request_id) {
    auto& c = coordinator();
    Mode mode = kCloseWindow;
    {
        std::lock_guard lock(c.lock);
        if (!c.deadline || c.request_id != request_id) return lib::fail("запрос закрытия уже не актуален");
        c.deadline.reset();
        mode = c.mode;
        if (mode == kQuit) c.quitting = true;
    }
    logs::info("закрытие: интерфейс подтвердил запрос " + std::to_string(request_id) + " (" + mode_text(mode) + ")");
    lib::App* handle = &app;
    auto done = offload::run<std::monostate>([handle, mode]() -> lib::Result<std::monostate> {
                    const auto closed = finish_close(*handle, mode);
                    if (!closed) return lib::fail(closed.error());
                    return std::monostate{};
                }).get();
    if (!done) return lib::fail(done.error());
    return {};
}

bool page_busy(lib::App& app, std::uint64_t request_id) {
    auto& c = coordinator();
    const auto now = app.clock().now();
    std::lock_guard lock(c.lock);
    if (!c.deadline || c.request_id != request_id) return false;
    c.deadline = now + kAnswerTime;
    return true;
}

void page_cancel(std::uint64_t request_id) {
    auto& c = coordinator();
    {
        std::lock_guard lock(c.lock);
        if (!c.deadline || c.request_id != request_id) return;
        c.deadline.reset();
    }
    logs::info("закрытие: интерфейс отменил запрос " + std::to_string(request_id));
}

nlohmann::json page_pending() {
    auto& c = coordinator();
    std::uint64_t id = 0;
    Mode mode = kCloseWindow;
    {
        std::lock_guard lock(c.lock);
        if (!c.deadline) return nullptr;
        id = c.request_id;
        mode = c.mode;
    }
    return request_payload(id, mode);
}

// The command handlers' entry points.
nlohmann::json pending_request() { return page_pending(); }
bool keep_alive(std::uint64_t request_id) { return page_busy(lib::app(), request_id); }
void cancel(std::uint64_t request_id) { page_cancel(request_id); }
lib::Status confirm(std::uint64_t request_id) { return page_ready(lib::app(), request_id); }

void restart_thread(lib::App& app) {
    lib::app_hooks().run_exit_tasks(app);
    // A refused request means the run loop is gone; the program keeps running.
    (void)app.request_exit(lib::kRestartCode);
}

void start_restart(lib::App& app) {
    lib::spawn_thread({}, [&app] { restart_thread(app); }).detach();
}

}  // namespace ui_close
