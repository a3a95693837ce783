// Works the main window on Home as a user does, through the display: a right
// click on the page, a right click in the "Файл, ссылка…" field, a reload the
// page asks for, then a link put in the field and Enter pressed. Prints one
// JSON line per step: "page-menu" and "field-menu" (the labels of the menu
// shown, empty when none), "reload" (whether the page is the same one) and
// "enter" (the field and the rows once the link went, or after 10 s) and
// ends with 0.
#include <string>

#include <nlohmann/json.hpp>

#include "gui/home_field.h"
#include "gui/probe_support.h"

namespace {

using probe::finish;
using probe::later;
using probe::poll;
using probe::print;

const char* kApp = probe::kHomeApp;
const char* kField = probe::kLinkField;

// Right-clicks the page point the script returns, then prints the menu shown as `step`.
void right_click(const std::string& step, const std::string& where, std::function<void()> next) {
    poll(
            std::string(kApp) + where, [](const nlohmann::json& v) { return v.is_object(); },
            [=](const nlohmann::json& at) {
                if (!probe::click_page("main", at["x"].get<double>(), at["y"].get<double>(), 3)) finish(1);
                later(1500, [=] {
                    print(step, probe::shown_menu());
                    probe::press_key("Escape");
                    later(500, next);
                });
            });
}

void enter() {
    const std::string link = "https://video.example.test/watch?v=1";
    poll(
            std::string(kApp) + "const f = " + kField +
                    "; if (!f) return null; const r = f.getBoundingClientRect();"
                    " return {x: r.left + r.width / 2, y: r.top + r.height / 2};",
            [](const nlohmann::json& v) { return v.is_object(); },
            [=](const nlohmann::json& at) {
                // The field gets the focus by a click; the link comes in as a paste would put it.
                probe::click_page("main", at["x"].get<double>(), at["y"].get<double>());
                later(500, [=] {
                    probe::paste_in_field(link, false, [=] {
                        later(300, [=] {
                            probe::press_key("Return");
                            auto last = std::make_shared<nlohmann::json>();
                            poll(
                                    std::string(kApp) + "return {field: " + kField +
                                            ".value, rows: t.state.jobs.map((j) => j.id)};",
                                    [last](const nlohmann::json& v) {
                                        *last = v;
                                        return v.is_object() && !v["rows"].empty();
                                    },
                                    [last](const nlohmann::json&) {
                                        print("enter", *last);
                                        finish(0);
                                    },
                                    100);
                        });
                    });
                });
            });
}

}  // namespace

int main() {
    return probe::run_main_window("проверка окна", [] {
        probe::on_home([] {
            right_click("page-menu", "return {x: window.innerWidth / 2, y: window.innerHeight - 24};", [] {
                right_click("field-menu",
                            std::string("const r = ") + kField +
                                    ".getBoundingClientRect(); return {x: r.left + 20, y: r.top + "
                                    "r.height / 2};",
                            [] {
                                poll(
                                        "window.__before = true; location.reload(); return true;",
                                        [](const nlohmann::json& v) { return v == true; },
                                        [](const nlohmann::json&) {
                                            later(2000, [] {
                                                poll(
                                                        "return window.__before === true;",
                                                        [](const nlohmann::json& v) { return v.is_boolean(); },
                                                        [](const nlohmann::json& same) {
                                                            print("reload", {{"same", same}});
                                                            enter();
                                                        });
                                            });
                                        });
                            });
            });
        });
    });
}
