// Opens the main window with the product's shell, goes to the settings screen
// of its page and walks through a few scenes of the first-run wizard and the
// settings. After each scene is drawn it prints one JSON line {"step": name,
// "result": the scene's shown text} and waits until the file <dir>/<name>.taken
// exists, so the test can take the window's picture.
// Argument: the hand-over folder.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "gui/probe_support.h"

namespace {

using probe::finish;
using probe::later;
using probe::poll;
using probe::print;

namespace fs = std::filesystem;

// Models, storage rows and benchmark rows the scenes show.
const char* kData = R"JS(
const models = [
  { repo: 'istupakov/gigaam-v4-rnnt', label: 'GigaAM v4 — лучший русский', vendor: 'sber', size_mb: 276, downloaded: true, active: true },
  { repo: 'nvidia/parakeet-tdt-0.6b-v3', label: 'Parakeet v3 — баланс качества', vendor: 'nvidia', size_mb: 640, downloaded: true, active: false },
  { repo: 'whisper-large-v3', label: 'Whisper large v3 — лучший английский', vendor: 'openai', size_mb: 1600, downloaded: false, active: false },
];
const ai = { presets: [
  { id: 'polza', label: 'Polza AI', needs_key: true, local: false, custom: false, default_base: '' },
  { id: 'proxyapi', label: 'ProxyAPI', needs_key: true, local: false, custom: false, default_base: '' },
  { id: 'custom', label: 'Свой адрес', needs_key: false, local: false, custom: true, default_base: '' },
  { id: 'ollama', label: 'Ollama', needs_key: false, local: true, custom: false, default_base: 'http://127.0.0.1:11434' },
  { id: 'lmstudio', label: 'LM Studio', needs_key: false, local: true, custom: true, default_base: 'http://127.0.0.1:1234/v1' },
], keys: [], ollama: { reachable: false, installed: false, model: '' }, prompts: [] };
)JS";

// Each pair holds a scene name and a piece of page script. The order matters, because a scene sets
// just the state it needs and builds on what earlier ones left: wizard-dictation does not set
// onboardingOpen, since wizard-first already did, and job-chat edits the job with id 'shot' that
// job-summary added. Likewise settings-calls turns off the docHidden that settings-audio turned
// on. When moving or removing a scene, check which keys later ones inherit. A body can use t,
// models and ai, must end its last statement itself, and must not return, as the caller appends
// the return.
const std::vector<std::pair<std::string, std::string>> kScenes = {
        {"wizard-first",
         "t.setState({ onboardingOpen: true, onbStep: 'features', onbFeatures: { dict: true, calls: false, ai: false "
         "}, backendModels: models,"
         " onbModel: 'istupakov/gigaam-v4-rnnt', componentsStatus: { asr: false, diar: false, ffmpeg: true, ytdlp: "
         "false } });"},
        {"wizard-dictation",
         "t.setState({ onbStep: 'dict', onbDlStarted: true, onbDlParts: { asr: { pct: 40 }, diar: { pct: 100 } }, "
         "dictationMode: 'hybrid',"
         " onbMicDevices: [{ id: 'a', name: 'Микрофон гарнитуры', default: true }], onbMicPicked: 'a', onbMicLevel: "
         "0.3, onbMicHeard: true });"},
        {"wizard-done",
         "t.setState({ onbStep: 'done', componentsStatus: { asr: true, diar: true, ffmpeg: true, ytdlp: true }, "
         "onbDlStarted: true,"
         " onbBenchStarted: true, bench: { seconds: 30, saved: { rows: [] } }, benchRows: [{ repo: "
         "'istupakov/gigaam-v4-rnnt', x: 41.2 },"
         " { repo: 'nvidia/parakeet-tdt-0.6b-v3', x: 12.5 }] });"},
        {"settings-storage",
         "t.setState({ onboardingOpen: false, storageScanning: false, storageAt: Math.floor(Date.now() / 1000) - 120, "
         "storageOff: ['ollama'],"
         " storage: [{ id: 'models', bytes: 2.1e9, files: 14 }, { id: 'calls', bytes: 8.4e8, files: 32 }, { id: "
         "'ollama', bytes: 4.7e9, files: 9 },"
         " { id: 'transcripts', bytes: 3.2e7, files: 210 }, { id: 'logs', bytes: 1.8e6, files: 2, partial: true }, { "
         "id: 'words', bytes: 5.4e6, files: 60 }],"
         " storageKnown: [{ id: 'models', path: '/m', clearable: false }, { id: 'calls', path: '/c', clearable: false "
         "},"
         " { id: 'logs', path: '/l', clearable: true }, { id: 'words', path: '/w', clearable: true }, { id: "
         "'transcripts', path: '/t', clearable: false }] });"
         " t.setState({ settingsPage: 'storage' });"},
        {"settings-speed",
         "t.setState({ settingsPage: 'bench', benchRows: [], bench: { seconds: 30, saved: { rows: [{ repo: "
         "'istupakov/gigaam-v4-rnnt', x: 41.2 },"
         " { repo: 'nvidia/parakeet-tdt-0.6b-v3', x: 0.8 }] } } });"},
        {"settings-cloud",
         "t.setState({ settingsPage: 'cloud', aiCloudProvider: 'custom', aiModelsFor: 'custom', aiModelFilter: '', "
         "aiModelVendor: '', aiBalanceFor: 'custom', aiBalanceOk: true, aiBalance: '12.5', aiBalanceSpent: '3',"
         " aiTestResult: 'Ключ работает, модель «openai/gpt-5-mini» отвечает',"
         " aiModels: ['openai/gpt-5', 'openai/gpt-5-mini', 'google/gemini-2.5-flash', 'google/gemini-2.5-pro', "
         "'qwen/qwen3-30b', 'qwen/qwen3-235b', 'deepseek/deepseek-chat', 'anthropic/claude-haiku-4.5',"
         " 'x-ai/grok-4', 'x-ai/grok-4-fast', 'mistralai/mistral-small', 'meta-llama/llama-4', 'moonshotai/kimi-k2'],"
         " ai: { ...ai, provider: 'custom', base_url: 'https://llm.example.org/v1', model: 'openai/gpt-5-mini',"
         " keys: [{ provider: 'polza', present: true, tail: '' }, { provider: 'custom', present: true, tail: '' }],"
         " picked_by: { custom: ['openai/gpt-5-mini', 'google/gemini-2.5-flash', 'x-ai/grok-4'] } } });"},
        {"settings-local",
         "t.setState({ settingsPage: 'models', aiLocalProvider: 'ollama', aiModelsFor: 'ollama', aiModels: "
         "['qwen3:4b-instruct'],"
         " ollamaPull: { model: 'gemma4:12b-it-q4_K_M', pct: 37, note: 'Качаю' }, ollamaBusy: 'gemma4:12b-it-q4_K_M',"
         " ollamaCatalog: { items: [{ id: 'gemma4:12b-it-q4_K_M', label: 'Gemma 4 12B', note: 'Точнее в фактах', "
         "download_label: '7,0 ГБ', installed: false, fits: true }] },"
         " ai: { ...ai, provider: 'ollama', ollama: { reachable: true, installed: true, model: 'qwen3:4b-instruct',"
         " base_url: 'http://127.0.0.1:11434', placement: { pct: 100, total: 3.6e9, vram: 3.6e9 } } } });"},
        {"settings-prompt-editor",
         "t.setState({ settingsPage: 'prompts', iconPickerOpen: true, iconQuery: 'папка', iconShown: 240,"
         " aiPromptDraft: { id: 'p1', title: 'Сроки и договорённости', body: 'Перечисли все сроки, кто и что обещал.',"
         " icon: 'lucide:folder', color: '#6ee7b7', kind: 'summary', builtin: false } }); t.loadLucide();"},
        {"job-summary",
         "t.setState({ patchnotesOpen: false, iconPickerOpen: false, aiPromptDraft: null, screen: 'job', activeJobId: "
         "'shot', ai: { ...ai, "
         "provider: 'custom',"
         " model: 'm' }, jobs: [...t.state.jobs.filter((j) => j.id !== 'shot'), { id: 'shot', file: '/m/Планёрка.wav', "
         "name: "
         "'Планёрка.wav', status: 'done', mode: 'transcribe', aiMode: 'summary', speakers: [{ name: 'Анна', color: "
         "'#63c9f5' }],"
         " transcript: [{ speakerIdx: 0, time: '0:00', text: 'Сроки сдвигаются на неделю', start: 0 }], visibleCount: "
         "1,"
         " ai: { summary: { text: '## Итог\\n- Демо переносится на **пятницу**\\n- Сроки сдвигаются на неделю', model: "
         "'m',"
         " created_at: 1765000000, source_chars: 26 } } }],"
         " aiFit: { checked: true, fits: false, known: false, need_label: '9,1 ГБ', free_label: '3,2 ГБ', "
         "total_label: '8,0 ГБ' }, aiPanelModelsOpen: true });"},
        {"job-chat",
         "t.setState({ aiPanelModelsOpen: false, ai: { ...ai, provider: 'custom', model: 'qwen/qwen-plus', think: "
         "true, picked: "
         "['qwen/qwen-plus', "
         "'deepseek/deepseek-chat'],"
         " prompts: [{ id: 'fix', title: 'Исправь ошибки', kind: 'edit', body: 'x' }, { id: 'q', title: 'Вопросы "
         "без ответа', kind: 'chat', body: 'y' }] },"
         " jobs: t.state.jobs.map((j) => (j.id === 'shot' ? { ...j, aiMode: 'chat', ai: { ...j.ai, chat: [{ role: "
         "'user', content: 'Когда демо?' },"
         " { role: 'assistant', content: 'Демо перенесли на **пятницу**.' }] } } : j)) });"
         " import('/src/screens/job-ai.js').then((m) => setTimeout(() => t.openAnchored('ai-models',"
         " { currentTarget: document.querySelector('[data-chat-tools] [data-ai-model-button]'), stopPropagation() {} "
         "},"
         " () => m.modelListPop(t), { minWidth: 320 }), 300));"},
        {"ai-setup-where",
         "t.setState({ anchorPop: null, aiSetupOpen: true, aiSetupStep: 'where', aiSetupWhere: '', ai: { ...ai }, "
         " onbHw: { local_ok: true, gpu: 'NVIDIA GeForce RTX 4060', vram_label: '8 ГБ' } });"},
        {"ai-setup-how",
         "t.setState({ aiSetupStep: 'how', aiSetupWhere: 'cloud', ollamaPull: null, ollamaBusy: '', aiTestResult: '', "
         "aiModelsFor: 'polza', aiModels: "
         "['deepseek/deepseek-chat', 'qwen/qwen-plus'],"
         " ai: { ...ai, provider: 'polza', model: 'deepseek/deepseek-chat', keys: [{ provider: 'polza', present: "
         "true, tail: '3f9a' }] } });"},
        {"settings-hotkeys",
         "t.setState({ aiSetupOpen: false, anchorPop: null, screen: 'settings', settingsPage: 'hotkeys', dictationOn: "
         "true, dictationHotkey: "
         "'ctrl+shift+space', hotkeyBindings: { capture: '', record_sound: 'ctrl+alt+KeyR', rec_stop: 'ctrl+alt+F8' },"
         " dictationFailures: { rec_pause: '«ctrl+alt+F9» занята другой программой (BadAccess)' } });"},
        {"settings-audio",
         // Without the level monitors (the window counts as hidden), so the
         // probe's machine and its sound devices stay out of the picture.
         "t.setState({ settingsPage: 'audio', docHidden: true, onbMicDevices: [{ id: 'a', name: 'Микрофон гарнитуры', "
         "default: true },"
         " { id: 'b', name: 'USB-микрофон', default: false }], onbMicPicked: 'b', onbMicError: '', onbMicLevel: 0.25, "
         "micMonitorSince: Date.now(), micLastHeard: Date.now(), sysLevel: 0.4, mixerMic: 100, mixerSys: 150 });"},
        {"settings-calls",
         "t.setState({ docHidden: false }); const midnight = new Date(); midnight.setHours(24, 0, 0, 0); t.setState({ "
         "settingsPage: 'calls', callsOn: "
         "true, callsDetected: true, callsRecording: false, callsApp: 'Zoom',"
         " callsKnownApps: [{ exe: 'zoom.exe', title: 'Zoom', rule: 'audio', on: true }, { exe: 'cpthost.exe', title: "
         "'Zoom', rule: 'audio', on: true },"
         " { exe: 'telegram.exe', title: 'Telegram', rule: 'ask', on: true, snoozed_until: midnight.getTime() / 1000 "
         "},"
         " { exe: 'discord.exe', title: 'Discord', rule: 'off', on: false }] });"},
        {"settings-recording",
         "t.setState({ settingsPage: 'recording', callsRecording: false, recInfo: { dir: "
         "'/home/user/Видео/Вельмора', is_default: false, exists: true,"
         " free_gb: 120, hours: 5, minutes: 312, quality: 'medium', presets: [{ key: 'economy', short: '480p', weight: "
         "'~0,6 ГБ/ч' },"
         " { key: 'low', short: '720p', weight: '~1 ГБ/ч' }, { key: 'medium', short: '1080p', weight: '~2 ГБ/ч' }, { "
         "key: 'high', short: '4K', weight: '~6 ГБ/ч' }],"
         " export_dir: '/home/user/Рабочий стол', export_is_default: true, countdown: true, one_file: false, "
         "open_editor: true } });"},
        {"settings-dictation",
         "t.setState({ settingsPage: 'dictation', dictationOn: true, dictationModelReady: true, autostart: false, "
         "dictationMode: 'hybrid',"
         " dictationHotkey: 'ctrl+shift+space', dictationFailures: {} });"},
        {"settings-general",
         "t.setState({ aiSetupOpen: false, screen: 'settings', settingsPage: 'general', destMode: 'folder', "
         "destFolder: "
         "'/home/user/Документы/Расшифровки', "
         "autostart: true,"
         " appVersion: '3.8.0' });"},
};

// The text a reader sees: a dialog while one is open, the whole window on a
// record's AI tab (its side panel and lists), else the settings page.
const char* kShownText =
        "const shown = document.querySelector('[data-ai-setup-dialog]')"
        " || document.querySelector('[role=\"dialog\"][aria-label=\"Настройка приложения\"]')"
        " || (document.querySelector('[data-ai-tab]') && document.querySelector('.vl-frame'))"
        " || document.querySelector('[data-screen=\"settings\"]');"
        "return shown ? shown.innerText : null;";

// Shows scene i and then starts scene i + 1 from its last callback, so the scenes form a chain
// instead of a loop: set the state, let it settle, read the text, print it, wait for the picture.
// Each step begins inside the callback of the one before, which keeps two scenes from overlapping.
// The nested lambdas capture by value, so dir, name and i stay valid in callbacks that run after
// this call has returned.
void scene(const fs::path& dir, size_t i) {
    // The end of the chain: the last scene also calls scene(dir, i + 1), so i arrives here equal
    // to the number of scenes, and the run finishes with 0. The test has to stand before the
    // lookup below, because operator[] does not check its index.
    if (i >= kScenes.size()) finish(0);
    // These names are bound to the stored pair without copying it. The [=] lambdas further down
    // then take their own copy of name, which needs C++20, as earlier standards do not let a
    // lambda capture a structured binding.
    const auto& [name, body] = kScenes[i];
    // Three parts are joined into one function body: the sample data, the alias t for the
    // component that main stored in window.__app, and the scene's statements. As the constants are
    // local to that body, declaring them again for the next scene causes no clash. It also means
    // that ai is the plain sample object every time, so a scene writing { ...ai, provider:
    // 'ollama' } drops the provider, keys and picked_by that settings-cloud had set. The closing
    // return gives the predicate its true; it shows that the statements ran, not that the page has
    // been redrawn.
    poll(
            std::string(kData) + "const t = window.__app; " + body + " return true;",
            [](const nlohmann::json& v) { return v == true; },
            [=](const nlohmann::json&) {
                // Fonts and layout settle before the picture.
                later(2500, [=] {
                    // The text is read after the delay because a scene may still be working when
                    // its script returns: job-chat opens its model list from an import followed by
                    // a 300 ms timer. The selectors are tried in order and the first match wins.
                    // In ai-setup-where the screen is still the job left by job-chat, yet the
                    // setup dialog is matched before the AI tab, so the dialog's text is reported.
                    // If nothing matches, the script gives null, which is_string() rejects, so no
                    // line is printed for that scene. An empty string is accepted.
                    poll(
                            kShownText, [](const nlohmann::json& v) { return v.is_string(); },
                            [=](const nlohmann::json& text) {
                                // Printing comes before the wait for the picture. The line tells
                                // the test that the scene is on screen; if the wait came first,
                                // the test would be waiting for the line and this program for the
                                // marker file. The same name goes into both calls, so the printed
                                // step and the marker belong together, and scene names have to be
                                // unique.
                                print(name, text);
                                // The next scene starts in this callback and not right after the
                                // print, since its setState would change the window while the
                                // picture is still being taken.
                                probe::after_picture(dir, name, [=] { scene(dir, i + 1); });
                            });
                });
            });
}

}  // namespace

// Two waits come before scene 0, and their order is fixed: the first stores the component in
// window.__app, and the second, like the scene scripts, works through it.
int main(int argc, char** argv) {
    // A missing folder argument ends the program with 2 before a window is opened and before
    // argv[1] is read.
    if (argc < 2) return 2;
    // Being static, dir can be used in the lambdas below although their capture lists are empty,
    // and it lives until the program ends. As a plain local it would have to be captured at every
    // level.
    static const fs::path dir = argv[1];
    // The first script may run before the component exists, so it tests App.instance before
    // reading its state. The loose != null turns away both null and undefined but lets false
    // through: onboarding === false means that the load has decided against the wizard, and the
    // walk can begin. Starting earlier could let that decision change the wizard state after the
    // first scene had set it.
    return probe::run_main_window("снимки настроек", [] {
        // The page's own main component, once its initial load has decided about the wizard.
        poll(
                "const { App } = await import('./src/app.js'); window.__app = App.instance;"
                " return document.documentElement.dataset.app === 'ready' && !!App.instance && "
                "App.instance.state.onboarding != null;",
                [](const nlohmann::json& v) { return v == true; },
                [](const nlohmann::json&) {
                    // The settings screen is opened once here, under the wizard scenes. The
                    // settings scenes up to settings-prompt-editor set settingsPage but not
                    // screen, so they depend on this step; without it, closing the wizard in
                    // settings-storage could leave another screen showing. The script asks for the
                    // screen and then looks for its element, so true means that the element is in
                    // the page and not merely requested.
                    poll(
                            "window.__app.goSettings(); return !!document.querySelector('[data-screen=\"settings\"]');",
                            [](const nlohmann::json& v) { return v == true; },
                            [](const nlohmann::json&) { scene(dir, 0); });
                });
    });
}
