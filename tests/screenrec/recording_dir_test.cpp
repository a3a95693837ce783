/*
 * Checks where recordings go: the default folder worked out from the user's directories, and the
 * folder set in the config. A default folder is created on demand, but a chosen one must already
 * exist and be writable. Failures come back as texts, most of them worded for the user.
 */
#include "screenrec/recording_dir.h"

#include <gtest/gtest.h>

#include "support/temp_env.h"

#include <nlohmann/json.hpp>

namespace {

namespace fs = std::filesystem;
using testsupport::TempEnvTest;

// An empty path counts as unset, for the videos folder as well as for home. Without a videos
// folder "Videos" is added under home, and without either the result sits directly under the root.
TEST(ScreenrecRecordingDir, FallsBackFromVideosToHomeToRoot) {
    struct Case {
        std::optional<fs::path> videos;
        std::optional<fs::path> home;
        fs::path expected;
    };
    const Case cases[] = {
            {fs::path("/home/u/Видео"), fs::path("/home/u"), "/home/u/Видео/Velmora"},
            {fs::path(""), fs::path("/home/u"), "/home/u/Videos/Velmora"},
            {std::nullopt, fs::path("/home/u"), "/home/u/Videos/Velmora"},
            {std::nullopt, fs::path(""), "/Velmora"},
            {std::nullopt, std::nullopt, "/Velmora"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(screenrec::recording_dir_from(c.videos, c.home), c.expected)
                << c.videos.value_or("<none>") << " | " << c.home.value_or("<none>");
    }
}

class ScreenrecDefaultDir : public TempEnvTest {};

// Asking for the default path has no effect on the disk; creation belongs to recording_dir.
TEST_F(ScreenrecDefaultDir, WithoutUserDirsUsesHomeVideosAndCreatesNothing) {
    const fs::path home = env.root() / "home";
    const fs::path dir = screenrec::default_recording_dir();
    EXPECT_EQ(dir, home / "Videos" / "Velmora");
    EXPECT_FALSE(fs::exists(dir));
}

class ScreenrecFolderCheck : public TempEnvTest {
protected:
    // A null leaves the setting out altogether, which is how a config that never named a folder
    // looks.
    lib::Result<fs::path> check(const nlohmann::json& dir) {
        config::Config settings = nlohmann::json::object();
        if (!dir.is_null()) settings["recording"]["dir"] = dir;
        return screenrec::recording_dir(settings);
    }
};

TEST_F(ScreenrecFolderCheck, DefaultFolderIsCreatedAChosenOneNever) {
    const fs::path def = screenrec::default_recording_dir();
    // Null, blank and non-string values all mean the default. So does the default path written
    // with extra slashes or "/./", because it is compared after normalising and is therefore still
    // created.
    for (const nlohmann::json& dir : {nlohmann::json(nullptr), nlohmann::json("   "), nlohmann::json(42),
                                      nlohmann::json(def.string() + "//"), nlohmann::json(def.string() + "/./")}) {
        // Removed in each round, so that every spelling has to create it anew.
        fs::remove_all(def);
        const auto got = check(dir);
        ASSERT_TRUE(got) << dir << ": " << got.error();
        EXPECT_TRUE(fs::is_directory(def)) << dir;
    }
    // The spaces around the path are trimmed before use. Creating a missing chosen folder could
    // put recordings on the wrong disk while the real one is unplugged.
    const fs::path chosen = env.root() / "unplugged" / "Записи";
    EXPECT_EQ(check(" " + chosen.string() + " ").error(),
              "Папки для записей нет — её переименовали или отключили диск. Выберите папку в настройках «Запись "
              "экрана».");
    EXPECT_FALSE(fs::exists(chosen));
    fs::create_directories(chosen);
    EXPECT_EQ(check(" " + chosen.string() + " ").value(), chosen);
}

TEST_F(ScreenrecFolderCheck, BadFoldersGiveTheUsersText) {
    const std::string invalid = "Папка для записей задана неверно. Выберите её заново в настройках «Запись экрана».";
    const std::string missing =
            "Папки для записей нет — её переименовали или отключили диск. Выберите папку в настройках «Запись экрана».";
    const fs::path file = env.root() / "a-file";
    testsupport::write_text(file, "x");
    // Relative paths, unexpanded variables and URLs are not absolute paths and count as invalid. A
    // plain file is reported like a missing folder.
    const std::pair<std::string, std::string> cases[] = {
            {"Videos/rec", invalid},
            {"%HOME%/Videos", invalid},
            {"smb://nas/share", invalid},
            {file.string(), missing},
            // Not writable even for root.
            {"/proc", "В папку для записей нельзя писать. Выберите другую в настройках «Запись экрана»."},
    };
    for (const auto& [dir, text] : cases) EXPECT_EQ(check(dir).error(), text) << dir;
}

TEST_F(ScreenrecFolderCheck, DefaultThatCannotBeCreatedIsATechnicalText) {
    // A file named Videos blocks the creation of the default folder beneath it. The system's own
    // reason follows the fixed beginning of the text.
    testsupport::write_text(env.root() / "home" / "Videos", "a file where the folder goes");
    const auto got = check(nullptr);
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().starts_with("Не удалось создать папку для записей: ")) << got.error();
    EXPECT_NE(got.error().find("os error"), std::string::npos);
}

}  // namespace
