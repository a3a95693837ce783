// The first-run wizard and settings pages in the real window (WebKitGTK,
// 1360 × 900): what each scene shows, and its picture, saved under the build
// folder for people to look at.
#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "gui/shot_probe.h"
#include "support/temp_env.h"
#include "test_paths.h"

namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Supplies `env`, whose data folder holds the config and whose root holds the probe's output and
// handover files.
class SettingsShots : public testsupport::TempEnvTest {};

// Walks the scenes in step with the probe: read the scene's text, wait for its pixels, take the
// final picture, then release the probe. ASSERT ends the test where going on makes no sense, while
// EXPECT records a wrong scene and still lets the rest be pictured.
TEST_F(SettingsShots, WizardAndSettingsPagesShowTheirSceneAndArePictured) {
    // A user past the first run, so the page starts no wizard of its own.
    testsupport::write_text(env.data_dir() / "config.json", R"({"onboarding": {"completed": true}})");
    // Built after the config is written, since the constructor launches the program that reads it.
    guitest::ShotProbe probe(env.root(), VELMORA_SETTINGS_SHOTS, "gui");
    // Also stores the window id that every later `import` call needs.
    ASSERT_TRUE(probe.find_window()) << probe.output();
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
    // Steps are looked up by name, so each name must match one the probe prints.
    for (const auto& [name, parts] : scenes) {
        const auto text = probe.step(name, 90s);
        ASSERT_TRUE(text) << probe.output();
        EXPECT_TRUE(guitest::shows(*text, parts)) << name;
        // For wizard-first there is no previous picture, so the first successful shot is enough;
        // wizard-dictation must then differ from wizard-first.png.
        EXPECT_TRUE(probe.picture_repainted(name, 60s)) << name << ": the window is repainted";
        // Once more after the repaint settles (fonts, the last layout pass).
        std::this_thread::sleep_for(1500ms);
        // Overwrites the file picture_repainted left, so the settled picture is the one kept.
        ASSERT_EQ(testsupport::run_process({"/usr/bin/import", "-window", probe.window(), probe.picture(name).string()})
                          .exit_code,
                  0);
        // Must follow the last shot: it makes this file the one the next scene is compared with,
        // and writes the .taken file that lets the probe move on.
        probe.taken(name);
    }
    // A probe still running after 60 s gives -1, which fails here like any other nonzero exit
    // code.
    EXPECT_EQ(probe.wait(60s), 0) << probe.output();
}

}  // namespace
