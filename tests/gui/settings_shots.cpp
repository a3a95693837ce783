// Opens the main window with the product's shell, mounts the settings screen
// and the first-run wizard in its page (the stand-in of the page tests) and
// walks through a few scenes. After each scene is drawn it prints one JSON
// line {"step": "scene", "result": name} and waits until the file
// <dir>/<name>.taken exists, so the test can take the window's picture.
// Arguments: the stand-in script, the hand-over folder.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "calls/calls.h"
#include "commands/app_state.h"
#include "dictation/dictation.h"
#include "hotkeys/hotkey_state.h"
#include "lib/main_window.h"
#include "lib/state_store.h"
#include "platform/gui.h"
#include "platform/webview.h"
#include "shell/gtk_host.h"
#include "ui_close/coordinator.h"
#include "updater/pending_update.h"

namespace {

namespace fs = std::filesystem;

void print(const std::string& step, const nlohmann::json& result) {
    std::printf("%s\n", nlohmann::json{{"step", step}, {"result", result}}.dump().c_str());
    std::fflush(stdout);
}

[[noreturn]] void finish(int code) {
    std::fflush(nullptr);
    std::_Exit(code);
}

void later(int ms, std::function<void()> then) {
    std::thread([=] {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        platform::gui_post(then);
    }).detach();
}

void poll(const std::string& body, std::function<bool(const nlohmann::json&)> ok,
          std::function<void(const nlohmann::json&)> then, int tries = 300) {
    platform::call_page_function("main", body, [=](lib::Result<std::string> result) {
        nlohmann::json value = result ? nlohmann::json::parse(*result, nullptr, false) : nlohmann::json(result.error());
        if (result && ok(value)) return then(value);
        if (tries <= 0) {
            print("timeout", value);
            finish(1);
        }
        later(100, [=] { poll(body, ok, then, tries - 1); });
    });
}

// Models, storage rows and benchmark rows the scenes show.
const char* kData = R"JS(
const models = [
  { repo: 'istupakov/gigaam-v4-rnnt', label: 'GigaAM v4 — лучший русский', vendor: 'sber', size_mb: 276, downloaded: true, active: true },
  { repo: 'nvidia/parakeet-tdt-0.6b-v3', label: 'Parakeet v3 — баланс качества', vendor: 'nvidia', size_mb: 640, downloaded: true, active: false },
  { repo: 'whisper-large-v3', label: 'Whisper large v3 — лучший английский', vendor: 'openai', size_mb: 1600, downloaded: false, active: false },
];
)JS";

const std::vector<std::pair<std::string, std::string>> kScenes = {
    {"wizard-first",
     "t.setState({ onboardingOpen: true, onbStep: 'features', onbFeatures: { dict: true, calls: false, ai: false }, backendModels: models,"
     " onbModel: 'istupakov/gigaam-v4-rnnt', componentsStatus: { asr: false, diar: false, ffmpeg: true, ytdlp: false } });"},
    {"wizard-dictation",
     "t.setState({ onbStep: 'dict', onbDlStarted: true, onbDlParts: { asr: { pct: 40 }, diar: { pct: 100 } }, dictationMode: 'hybrid',"
     " onbMicDevices: [{ id: 'a', name: 'Микрофон гарнитуры', default: true }], onbMicPicked: 'a', onbMicLevel: 0.3, onbMicHeard: true });"},
    {"wizard-done",
     "t.setState({ onbStep: 'done', componentsStatus: { asr: true, diar: true, ffmpeg: true, ytdlp: true }, onbDlStarted: true,"
     " onbBenchStarted: true, bench: { seconds: 30, saved: { rows: [] } }, benchRows: [{ repo: 'istupakov/gigaam-v4-rnnt', x: 41.2 },"
     " { repo: 'nvidia/parakeet-tdt-0.6b-v3', x: 12.5 }] });"},
    {"settings-storage",
     "t.setState({ onboardingOpen: false, storageScanning: false, storageAt: Math.floor(Date.now() / 1000) - 120, storageOff: ['ollama'],"
     " storage: [{ id: 'models', bytes: 2.1e9, files: 14 }, { id: 'calls', bytes: 8.4e8, files: 32 }, { id: 'ollama', bytes: 4.7e9, files: 9 },"
     " { id: 'transcripts', bytes: 3.2e7, files: 210 }, { id: 'logs', bytes: 1.8e6, files: 2, partial: true }, { id: 'words', bytes: 5.4e6, files: 60 }],"
     " storageKnown: [{ id: 'models', path: '/m', clearable: false }, { id: 'calls', path: '/c', clearable: false },"
     " { id: 'logs', path: '/l', clearable: true }, { id: 'words', path: '/w', clearable: true }, { id: 'transcripts', path: '/t', clearable: false }] });"
     " t.setState({ settingsPage: 'storage' });"},
    {"settings-speed",
     "t.setState({ settingsPage: 'bench', benchRows: [], bench: { seconds: 30, saved: { rows: [{ repo: 'istupakov/gigaam-v4-rnnt', x: 41.2 },"
     " { repo: 'nvidia/parakeet-tdt-0.6b-v3', x: 0.8 }] } } });"},
    {"settings-general",
     "t.setState({ settingsPage: 'general', destMode: 'folder', destFolder: '/home/user/Документы/Расшифровки', autostart: true,"
     " appVersion: '3.8.0' });"},
};

void scene(const fs::path& dir, size_t i) {
    if (i >= kScenes.size()) finish(0);
    const auto& [name, body] = kScenes[i];
    poll(std::string(kData) + "const t = window.__t; " + body + " return true;",
         [](const nlohmann::json& v) { return v == true; },
         [=](const nlohmann::json&) {
             // Fonts and layout settle before the picture.
             later(2500, [=] {
                 print("scene", name);
                 auto check = std::make_shared<std::function<void(int)>>();
                 *check = [=](int tries) {
                     if (fs::exists(dir / (name + ".taken"))) return scene(dir, i + 1);
                     if (tries <= 0) {
                         print("timeout", name);
                         finish(1);
                     }
                     later(100, [=] { (*check)(tries - 1); });
                 };
                 (*check)(600);
             });
         });
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    std::ifstream in(argv[1]);
    std::stringstream stand_in;
    stand_in << in.rdbuf();
    static const std::string mount = stand_in.str();
    static const fs::path dir = argv[2];
    lib::states().manage(std::make_shared<commands::AppState>());
    lib::states().manage(std::make_shared<ui_close::Coordinator>());
    lib::states().manage(std::make_shared<updater::PendingUpdate>());
    lib::states().manage(std::make_shared<hotkeys::HotkeyState>());
    lib::states().manage(std::make_shared<dictation::Dictation>());
    lib::states().manage(std::make_shared<calls::Calls>());
    if (!platform::gui_init()) {
        print("display", "no display");
        return 2;
    }
    static shell::GtkHost host(shell::generate_context());
    lib::set_app(&host);
    host.run([] {
        main_window::open(host, "снимки настроек", std::nullopt);
        poll("return !!window.__VL__ && document.readyState === 'complete';", [](const nlohmann::json& v) { return v == true; },
             [](const nlohmann::json&) {
                 poll(mount, [](const nlohmann::json& v) { return v == true; }, [](const nlohmann::json&) {
                     poll("return !!document.querySelector('[data-screen=\"settings\"]');",
                          [](const nlohmann::json& v) { return v == true; }, [](const nlohmann::json&) { scene(dir, 0); });
                 }, 0);
             });
    });
    return 3;
}
