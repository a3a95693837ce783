// The first-run wizard and settings pages in the real window (WebKitGTK,
// 1360 × 900): what each scene shows, and its picture, saved under the build
// folder for people to look at.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "gui/gui_support.h"
#include "gui/probe_steps.h"
#include "support/temp_env.h"
#include "test_paths.h"

namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using guitest::Background;
using guitest::eventually;

class SettingsShots : public testsupport::TempEnvTest {};

TEST_F(SettingsShots, WizardAndSettingsPagesShowTheirSceneAndArePictured) {
    const fs::path handover = env.root() / "shots";
    fs::create_directories(handover);
    const fs::path out = env.root() / "probe.out";
    // A user past the first run, so the page starts no wizard of its own.
    testsupport::write_text(env.data_dir() / "config.json", R"({"onboarding": {"completed": true}})");
    // Drawn without GL compositing, the window's pixels follow the page closely.
    ::setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 1);
    Background probe({VELMORA_SETTINGS_SHOTS, handover.string()}, env.root(), out);
    const fs::path shots = fs::path(VELMORA_BUILD_DIR) / "gui";
    fs::create_directories(shots);
    std::string id;
    fs::path previous;
    ASSERT_TRUE(eventually([&] { return !(id = guitest::shot_window_of("Velmora")).empty(); }))
            << testsupport::read_text(out);
    // What each scene shows, from the state the probe set.
    const std::vector<std::pair<std::string, std::vector<std::string>>> scenes = {
            {"wizard-first", {"Скачать"}},
            {"wizard-dictation", {"Микрофон гарнитуры"}},
            {"wizard-done", {"41"}},
            {"settings-storage",
             {"Приложение занимает 3.0 ГБ", "Модели распознавания", "14 файлов", "2.1 ГБ", "840 МБ", "не меньше 2 МБ"}},
            {"settings-speed", {"41"}},
            {"settings-cloud",
             {"Свой адрес", "На счету 12,50 ₽ · всего потрачено 3,00 ₽", "Все 13",
              "Доступные в AI-чате 3/10", "Ключ работает, модель «openai/gpt-5-mini» отвечает"}},
            {"settings-local", {"Подключена", "qwen3:4b-instruct", "Gemma 4", "37%", "Целиком в видеопамяти"}},
            {"settings-prompt-editor", {"Свой промпт", "Название", "Выбрать значок", "Текст промпта"}},
            {"job-summary", {"Итог", "Демо переносится на пятницу", "Не хватает видеопамяти", "ВАРИАНТ"}},
            {"job-chat", {"Демо перенесли на пятницу", "Размышления", "Исправь ошибки", "deepseek/deepseek-chat"}},
            {"ai-setup-where",
             {"Где считать", "Железо потянет локальную модель: NVIDIA GeForce RTX 4060, 8 ГБ", "Локально"}},
            {"ai-setup-how", {"Ключ и модель", "Ключ доступа", "Вернуться к записи"}},
            {"settings-hotkeys",
             {"ИЗ ЛЮБОЙ ПРОГРАММЫ", "Вернуть Shift + Print Screen", "Ctrl + Alt + R", "Не назначена",
              "«Ctrl + Alt + F9» занята другой программой", "В ОКНЕ ВЕЛЬМОРЫ"}},
            {"settings-audio", {"МИКРОФОН", "USB-микрофон", "Убирать шум", "ЗВУК КОМПЬЮТЕРА", "150%"}},
            {"settings-calls", {"Созвон идёт в Zoom — запись не ведётся", "не пишу до конца дня", "Добавить свою"}},
            {"settings-recording", {"Качество", "1080p", "примерно 5 часов", "Вернуть папку по умолчанию"}},
            {"settings-dictation", {"Клавиша диктовки", "Оба способа", "пишет дальше без\u00a0клавиши", "Общее"}},
            {"settings-general", {"Куда класть файл расшифровки", "Версия приложения", "v3.8.0"}},
    };
    for (const auto& [name, parts] : scenes) {
        nlohmann::json text;
        ASSERT_TRUE(eventually(
                [&] {
                    auto steps = guitest::probe_steps(testsupport::read_text(out));
                    return steps.count(name) && (text = steps[name], true);
                },
                90s))
                << testsupport::read_text(out);
        EXPECT_TRUE(guitest::shows(text, parts)) << name;
        const fs::path shot = shots / (name + ".png");
        // The window's pixels follow the page a moment later: a picture equal
        // to the previous scene's is the window not yet repainted.
        EXPECT_TRUE(eventually(
                [&] {
                    const auto taken = testsupport::run_process({"/usr/bin/import", "-window", id, shot.string()});
                    if (taken.exit_code != 0) return false;
                    const auto same = testsupport::run_process(
                            {"/usr/bin/compare", "-metric", "AE", shot.string(), previous.string(), "null:"});
                    return previous.empty() || same.exit_code != 0;
                },
                60s))
                << name << ": the window is repainted";
        // Once more after the repaint settles (fonts, the last layout pass).
        std::this_thread::sleep_for(1500ms);
        ASSERT_EQ(testsupport::run_process({"/usr/bin/import", "-window", id, shot.string()}).exit_code, 0);
        previous = shot;
        std::ofstream(handover / (name + ".taken")) << "";
    }
    EXPECT_EQ(probe.wait(60s), 0) << testsupport::read_text(out);
}

}  // namespace
