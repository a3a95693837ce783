#include "recwin/view.h"

#include <gtest/gtest.h>

#include "recwin/quality.h"

namespace {

TEST(RecwinStartError, UserTextsShownTechnicalOnesAsOneSentence) {
    const std::string general = "Не удалось начать запись. Подробности — в журнале приложения.";
    const std::pair<std::string, std::string> cases[] = {
            {"запись уже идёт", "Уже идёт другая запись. Остановите её в трее и начните снова."},
            {"Этого окна уже нет. Выберите окно заново.", "Этого окна уже нет. Выберите окно заново."},
            {"Папка для записей задана неверно. Выберите её заново в настройках «Запись экрана».",
             "Папка для записей задана неверно. Выберите её заново в настройках «Запись экрана»."},
            {"не найден подключённый экран", general},
            {"видео не запустилось (libx264: exit code: 1)", general},
            {"Не удалось создать папку для записей: Not a directory (os error 20)", general},
            {"Mixed os error text", general},
            {"", ""},
    };
    for (const auto& [text, shown] : cases) EXPECT_EQ(recwin::shown_start_error(text), shown) << text;
}

TEST(RecwinQuality, OnlyExactKeysChooseAPreset) {
    const std::pair<nlohmann::json, std::string> cases[] = {
            {"high", "high"},   {"low", "low"},      {"economy", "economy"}, {"medium", "medium"},
            {"High", "medium"}, {" high", "medium"}, {3, "medium"},          {nullptr, "medium"},
    };
    for (const auto& [value, key] : cases) {
        nlohmann::json settings = {{"recording", {{"quality", value}}}};
        EXPECT_EQ(recwin::quality_preset(settings).key, key) << value;
    }
    EXPECT_EQ(recwin::quality_preset(nlohmann::json::object()).height, 1080u);
}

}  // namespace
