#include "recwin/view.h"

#include <mutex>

#include "events/events.h"
#include "lib/text.h"
#include "logs/log.h"

namespace recwin {
namespace {

std::mutex g_view_lock;
nlohmann::json g_view;

bool member_is(const nlohmann::json& view, const char* key, const char* value) {
    if (!view.is_object()) return false;
    const auto it = view.find(key);
    return it != view.end() && it->is_string() && it->get_ref<const std::string&>() == value;
}

}  // namespace

void set_view(lib::App& app, nlohmann::json view) {
    const bool pick = member_is(view, "view", "pick");
    const bool focus = !member_is(view, "phase", "call") && !member_is(view, "phase", "running");
    {
        std::lock_guard lock(g_view_lock);
        g_view = view;
    }
    if (!app.has_window("rec")) {
        lib::WindowSpec rec_window;
        rec_window.label = "rec";
        rec_window.url = "rec.html";
        rec_window.title = "Запись";
        rec_window.width = pick ? 420 : 400;
        rec_window.height = pick ? 560 : 210;
        rec_window.center = true;
        rec_window.decorations = false;
        rec_window.resizable = false;
        if (const auto built = app.build_window(rec_window); !built) {
            logs::error("окно записи не создалось: " + built.error());
            return;
        }
    }
    events::emit_to("rec", "rec:view", view);
    app.show_window("rec");
    if (pick && focus) app.focus_window("rec");
}

nlohmann::json current_view() {
    std::lock_guard lock(g_view_lock);
    return g_view;
}

void hide_rec_window(lib::App& app) {
    {
        std::lock_guard lock(g_view_lock);
        g_view = nullptr;
    }
    // The shell can only take a window away whole; the next view makes it anew.
    if (app.has_window("rec")) (void)app.destroy_window("rec");
}

std::string shown_start_error(const std::string& text) {
    if (text == "запись уже идёт") return "Уже идёт другая запись. Остановите её в трее и начните снова.";
    if (text.empty()) return text;
    const auto points = text::decode_utf8(text);
    const bool lower = points && !points->empty() && text::is_lower(points->front());
    if (lower || text.find("os error") != std::string::npos || text.find('(') != std::string::npos)
        return "Не удалось начать запись. Подробности — в журнале приложения.";
    return text;
}

void report_start_error(lib::App& app, const std::string& text) {
    set_view(app, {{"view", "error"},
                   {"text", shown_start_error(text)},
                   {"retry_pick", text.starts_with("Этого окна уже нет")}});
}

}  // namespace recwin
