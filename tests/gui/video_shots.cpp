// Opens the main window with the product's shell, opens the screen recording
// titled "Демо экрана" from the history on its "Видео" tab and walks through
// scenes of the editor: the stage, the timeline with blocks, each panel tab,
// the export footer and the filter dialog. After each scene is drawn it prints
// {"step": name + " stage", "result": where the stage's video and camera are
// on top} and {"step": name, "result": the tab's shown text}, one JSON line
// each, and waits until <dir>/<name>.taken exists, so the test can take the
// window's picture.
// Before the scenes it adds a music block and prints {"step": "media"} once the
// program has answered the wish to play it.
// Arguments: the hand-over folder, and "narrow" for the scenes of a narrow window.
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "gui/probe_support.h"
#include "gui/video_tab.h"

namespace {

using probe::finish;
using probe::later;
using probe::poll;
using probe::print;

namespace fs = std::filesystem;

using Scenes = std::vector<std::pair<std::string, std::string>>;

// Each scene runs with `t` the main component and `ed` its video editor.
const Scenes kWide = {
        {"video-stage", "ed.set({ panelTab: 'bg', sel: null });"},
        {"video-timeline",
         "ed.seek(1500); ed.split(); ed.seek(3000); ed.split(); ed.seek(2000); ed.removePiece();"
         " ed.addBlock('zoom', 4200); ed.addBlock('blur', 600); ed.clearSelection(); ed.set({ panelTab: 'effects' });"},
        {"video-block", "const z = ed.project.lanes.zoom[0]; ed.selectBlock('zoom', z.id);"},
        {"video-cursor", "ed.clearSelection(); ed.set({ panelTab: 'cursor' });"},
        {"video-sound", "ed.set({ panelTab: 'sound' });"},
        {"video-camera", "ed.set({ panelTab: 'cam' });"},
        {"video-export",
         "ed.set({ panelTab: 'bg' }); ed.setExp(ed.key, { state: 'running', key: ed.key, id: 1, pct: 42, eta_sec: 95 "
         "});"},
        {"video-export-error",
         "ed.setExp(ed.key, { state: 'error', key: ed.key, reason: 'Не найден FFmpeg — без него выгрузка не работает.' "
         "});"},
        {"video-filters",
         "ed.setExp(ed.key, null); ed.set({ panelTab: 'sound' }); ed.openFilters('mix');"
         " ed.filters.addFilter('mix', 'compressor');"},
};

// In a window the test has narrowed the panel is a drawer opened from the header.
const Scenes kNarrow = {
        {"video-narrow",
         "ed.seek(1500); ed.split(); ed.seek(3000); ed.split(); ed.seek(2000); ed.removePiece(); ed.clearSelection();"
         " t.closeJobSidebar(); ed.set({ panelTab: 'bg' });"},
        {"video-narrow-drawer", "if (!t.state.jobSidebarOpen) t.toggleJobSidebar();"},
        {"video-narrowest-drawer", "if (!t.state.jobSidebarOpen) t.toggleJobSidebar(); ed.set({ panelTab: 'sound' });"},
};

const Scenes* scenes = &kWide;

// The tab's text, after an open dialog's and, in a narrow window, the header buttons' beside the tab.
const char* kShownText =
        "const tab = document.querySelector('[data-video-tab]');"
        " const dialog = document.querySelector('[role=\"dialog\"][aria-modal=\"true\"]');"
        " const header = document.querySelector('[data-header-export]');"
        " return tab && tab.querySelector('[data-timeline]') ? (dialog ? dialog.innerText + '\\n' : '') + "
        "(header ? header.parentElement.innerText + '\\n' : '') + tab.innerText : null;";

// Window points where the stage's video and its camera bubble are on top
// (nothing over them): a grid over the video's box and the bubble's middle.
// The preview's picture is the canvas inside its player. They are read once
// both players have drawn a picture (a busy machine opens the camera's frames
// late), or after 25 s.
const char* kStagePoints =
        "const t = window.__app;"
        " const cam = t.videoEd.refs.camVideo.current;"
        " const drawing = (t.videoRef && t.videoRef.readyState < 4) ||"
        "  (t.videoEd.refs.camBox.current && (!cam || cam.readyState < 4));"
        " window.__stageSince = window.__stageSince || Date.now();"
        " if (drawing && Date.now() - window.__stageSince < 25000) return null;"
        " window.__stageSince = 0;"
        " const points = (el, box, inset) => {"
        "  const out = [];"
        "  if (!el || !box) return out;"
        "  const r = box.getBoundingClientRect();"
        "  for (let i = 0; i < 8; i++) for (let j = 0; j < 6; j++) {"
        "   const x = Math.round(r.left + r.width * (inset + (1 - 2 * inset) * i / 7));"
        "   const y = Math.round(r.top + r.height * (inset + (1 - 2 * inset) * j / 5));"
        "   const hit = document.elementFromPoint(x, y);"
        "   if (hit && el.contains(hit)) out.push([x, y]);"
        "  }"
        "  return out;"
        " };"
        " return { video: points(t.videoRef, t.videoEd.refs.box.current, 0.1),"
        " camera: points(cam, cam && cam.parentElement, 0.3) };";

void scene(const fs::path& dir, size_t i) {
    if (i >= scenes->size()) finish(0);
    const auto& [name, body] = (*scenes)[i];
    poll(
            "const t = window.__app; const ed = t.videoEd; " + body + " return true;",
            [](const nlohmann::json& v) { return v == true; },
            [=](const nlohmann::json&) {
                // Pictures, fonts and the layout settle before the picture.
                later(2500, [=] {
                    poll(
                            kStagePoints, [](const nlohmann::json& v) { return v.is_object(); },
                            [=](const nlohmann::json& points) {
                                print(name + " stage", points);
                                poll(
                                        kShownText, [](const nlohmann::json& v) { return v.is_string(); },
                                        [=](const nlohmann::json& text) {
                                            print(name, text);
                                            probe::after_picture(dir, name, [=] { scene(dir, i + 1); });
                                        });
                            });
                });
            });
}

// A music block on the copy beside the recording, played from its start:
// the program is asked to play its file (the page makes no sound element of
// its own), and once it has answered the wish is printed as "media". Paused,
// the program is told the music stopped ("media closed").
void play_media(const fs::path& dir) {
    poll(
            "const ed = window.__app.videoEd;"
            " const b = window.__app.backend;"
            " if (!window.__musicWishes) {"
            "  window.__musicWishes = [];"
            "  const ask = b.previewSound.bind(b);"
            "  b.previewSound = (w) => {"
            "   const told = (w.tracks[0] || {}).id === 'music' || !w.tracks.length ? { playing: w.playing, player: "
            "w.player,"
            " path: (w.tracks[0] || {}).path || '' } : null;"
            "   if (told) window.__musicWishes.push(told);"
            "   return ask(w).then((a) => { if (told) told.answered = true; return a; },"
            " (e) => { if (told) told.refused = String(e); throw e; });"
            "  };"
            " }"
            " if (!ed.project.lanes.music.length) ed.addBlock('music', 300, { from: 300, to: 3300 },"
            " { file: 'Экран.video-music-1.m4a', name: 'Музыка', dur: 6000 });"
            " const play = document.querySelector('[data-video-tab] [data-timeline] button[aria-label=\"Играть\"]');"
            " if (play && !window.__musicPlayed) { window.__musicPlayed = true; play.click(); }"
            " const w = window.__musicWishes.find((x) => x.playing && (x.answered || x.refused));"
            " return w ? { ...w, elements: document.querySelectorAll('audio').length } : null;",
            [](const nlohmann::json& v) { return v.is_object(); },
            [=](const nlohmann::json& v) {
                print("media", v);
                poll(
                        "const pause = document.querySelector("
                        "'[data-video-tab] [data-timeline] button[aria-label=\"Пауза\"]');"
                        " if (pause) pause.click();"
                        " const last = window.__musicWishes[window.__musicWishes.length - 1];"
                        " return !pause && !!last && !last.playing;",
                        [](const nlohmann::json& closed) { return closed == true; },
                        [=](const nlohmann::json& closed) {
                            print("media closed", closed);
                            scene(dir, 0);
                        },
                        200);
            },
            200);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    static const fs::path dir = argv[1];
    if (argc > 2 && std::string(argv[2]) == "narrow") scenes = &kNarrow;
    return probe::run_main_window("снимки видео", [] {
        probe::open_video_tab(
                "Демо экрана", [] { print("history", true); },
                [] {
                    poll(
                            "const e = window.__app.state.vEd; if (e.status === "
                            "'ready' && "
                            "!document.querySelector('[data-timeline]')) return "
                            "false;"
                            " const v = document.querySelector('[data-stage] "
                            "video');"
                            " return e.status === 'loading' || e.status === 'idle' "
                            "? false : e.status === 'ready' ? 'ready ' : "
                            "[e.status, e.message,"
                            " v && v.currentSrc, v && v.readyState, v && "
                            "v.networkState,"
                            " v && v.error && v.error.code, "
                            "window.__app.state.videoPictureMissing].join(' ');",
                            [](const nlohmann::json& v) { return v.is_string(); },
                            [](const nlohmann::json& v) {
                                print("opened", v);
                                if (v != "ready ") finish(1);
                                play_media(dir);
                            },
                            1800);
                });
    });
}
