// Opens the main window with the product's shell, fills it with a few records
// through the native events, shows the home, record and history screens and
// writes a picture of the window for each into the folder given as argument.
// Prints one JSON line per step (for a screen: its shown text at the picture)
// and ends with 0 when every picture was taken.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "events/events.h"
#include "gui/probe_support.h"

namespace {

using probe::finish;
using probe::later;
using probe::poll;
using probe::print;

// Set once by main before the window opens and read in shoot, which adds the slash and the file
// name itself.
std::string g_dir;

// The same talk serves the file record and the call. A speaker number is an index into the
// record's names: in the first record 2 is "Мария".
nlohmann::json utterances() {
    // array() fixes the outer level as a list; each inner brace becomes an object because it holds
    // pairs that begin with a string.
    return nlohmann::json::array({
            {{"start", 0.0},
             {"end", 4.2},
             {"speaker", 0},
             {"text", "Доброе утро! Начнём с итогов прошлой недели: выпуск ушёл вовремя, жалоб нет."}},
            {{"start", 4.6},
             {"end", 9.0},
             {"speaker", 1},
             {"text", "Отлично. У меня два вопроса по планам — про сроки и про бюджет."}},
            {{"start", 9.4},
             {"end", 15.0},
             {"speaker", 0},
             {"text", "Давайте по порядку. Сроки держим, бюджет обсудим в четверг."}},
            {{"start", 15.5},
             {"end", 21.0},
             {"speaker", 2},
             {"text", "Добавлю: в тестовой сборке нашли ошибку с экспортом в SRT, уже исправляем."}},
    });
}

// Feeds the page three history records and two jobs. It must run after the page reports ready,
// which main sees to.
void fill() {
    // Every record's time is counted back from now, so the ages are the same in each run: 7200 s
    // is 2 hours, 90000 s is 25 hours and 180000 s is 50 hours.
    const double now = static_cast<double>(std::time(nullptr));
    events::emit("history:added", {{"key", "/home/user/Видео/Планёрка.mp4"},
                                   {"file", "/home/user/Видео/Планёрка.mp4"},
                                   {"created_at", now - 7200},
                                   {"updated_at", now - 7000},
                                   {"duration_sec", 1835},
                                   {"elapsed_sec", 220},
                                   {"names", {"Анна", "Иван", "Мария"}},
                                   {"utterances", utterances()},
                                   {"model", "models/parakeet-tdt-0.6b-v3"},
                                   {"lang", "ru"}});
    events::emit("history:added", {{"key", "call-1"},
                                   {"file", "/home/user/Видео/Velmora/Созвон.wav"},
                                   {"kind", "call"},
                                   {"call_app", "Zoom"},
                                   {"call_exe", "zoom.exe"},
                                   {"created_at", now - 90000},
                                   {"duration_sec", 2400},
                                   {"names", {"Вы", "Собеседник"}},
                                   {"utterances", utterances()}});
    events::emit("history:added", {{"key", "dict-1"},
                                   {"kind", "dictation"},
                                   {"created_at", now - 180000},
                                   {"text", "Купить молоко, позвонить бухгалтеру и отправить отчёт до пятницы."},
                                   {"target_app", "Заметки"},
                                   {"words", 10},
                                   {"wpm", 118},
                                   {"duration_sec", 5}});
    events::emit("job:queued", {{"key", "/home/user/Аудио/Лекция.mp3"}, {"name", "Лекция.mp3"}});
    events::emit("job:queued", {{"key", "/home/user/Видео/Интервью.mov"}, {"name", "Интервью.mov"}});
    // The stage names its job by the key it was queued with; the other job gets no stage and stays
    // as queued.
    events::emit("job:stage", {{"key", "/home/user/Видео/Интервью.mov"}, {"stage", "asr"}, {"pct", 0.42}});
}

// Each family is asked for its Cyrillic face: a family that is not served gives no face.
const char* kReady =
        "const faces = async (f) => (await document.fonts.load(f, 'Жж')).length > 0;"
        "return {app: document.documentElement.dataset.app === 'ready', fonts: document.fonts.status,"
        " onest: await faces('14px Onest'), unbounded: await faces('700 14px Unbounded'),"
        " golos: await faces('14px \"Golos Text\"')};";

struct Shot {
    // Both the stem of the picture's file and the name of the printed step.
    std::string name;
    // Statements run in the page with `app` in scope. More code is joined on directly, so the
    // script has to end with a semicolon.
    std::string script;
};

// The text of the screen the page shows, as a reader sees it (hidden parts left out).
const char* kShownText =
        "const { App } = await import('./src/app.js');"
        "const shown = document.querySelector(`[data-screen=\"${App.instance.state.screen}\"]`);"
        "return shown ? shown.innerText : null;";

// Takes shot i and calls itself for i + 1 from the innermost callback, so the shots run strictly
// one after another. The callbacks run later and therefore hold their own copies of the list.
void shoot(std::vector<Shot> shots, std::size_t i) {
    // Past the last shot, or at once for an empty list, the run ends with 0. The code below reads
    // shots[i], so it relies on finish not coming back.
    if (i == shots.size()) {
        print("done", static_cast<int>(shots.size()));
        finish(0);
    }
    // The 50 ms pause lets the page act on the script before its state is read; the returned
    // screen name goes into the printed line.
    const std::string body = "const { App } = await import('./src/app.js'); const app = App.instance;" +
                             shots[i].script +
                             "await new Promise((r) => setTimeout(r, 50)); return {screen: app.state.screen};";
    poll(
            body, [](const nlohmann::json& v) { return v.is_object(); },
            [shots, i](const nlohmann::json& shown) {
                // The text is read after this wait, just before the picture, so that the two
                // describe the same moment.
                later(1500, [shots, i, shown] {
                    // The script gives null while no element carries the current screen's name,
                    // and only a string is accepted.
                    poll(
                            kShownText, [](const nlohmann::json& v) { return v.is_string(); },
                            [shots, i, shown](const nlohmann::json& text) {
                                const std::string file = g_dir + "/" + shots[i].name + ".png";
                                // The top-level window of the page: 1360 × 900, named after the product. Under Xvfb the
                                // window's picture can lag one frame behind the page, so the second of two takes is
                                // kept.
                                const std::string take =
                                        "import -window \"$(xwininfo -root -tree | awk '/\"Velmora\"/ && / 1360x900/ "
                                        "{print $1; exit}')\" '" +
                                        file + "'";
                                // Both takes write the same file, so the second replaces the
                                // first. A failed first take skips the rest and its status is what
                                // rc gets.
                                const std::string cmd = take + " && sleep 1 && " + take;
                                // Blocks until the picture is written, so the next script can't
                                // change the screen under it. The value is a wait status, not a
                                // plain exit code: an exit with 1 reads as 256.
                                const int rc = std::system(cmd.c_str());
                                // Printed before rc is checked, so a failed shot still leaves its
                                // line.
                                print(shots[i].name,
                                      {{"screen", shown["screen"]}, {"text", text}, {"file", file}, {"rc", rc}});
                                if (rc != 0) finish(1);
                                shoot(shots, i + 1);
                            });
                });
            });
}

}  // namespace

int main(int argc, char** argv) {
    // A missing folder ends with 2, apart from the 1 of a failed picture.
    if (argc < 2) {
        std::fprintf(stderr, "usage: velmora_screens_probe <folder>\n");
        return 2;
    }
    g_dir = argv[1];
    return probe::run_main_window("снимки экранов", [] {
        poll(
                kReady,
                [](const nlohmann::json& v) {
                    // Only the app flag and the font status are waited for. A missing field falls
                    // back to a value that counts as not ready.
                    return v.is_object() && v.value("app", false) && v.value("fonts", "") == "loaded";
                },
                [](const nlohmann::json& ready) {
                    // The three font answers are only reported here: a family without its Cyrillic
                    // face shows as false and the run goes on.
                    print("load", ready);
                    later(1500, [] {
                        fill();
                        later(800, [] {
                            // The job is looked up by the last part of the first record's path in
                            // fill, so the two must change together. openHistoryJob returns a
                            // function, hence the second pair of brackets.
                            shoot({{"home", "app.goHome();"},
                                   {"job",
                                    "app.openHistoryJob(app.state.jobs.find((j) => j.name === 'Планёрка.mp4').id)();"},
                                   {"history", "app.goHistory();"}},
                                  0);
                        });
                    });
                });
    });
}
