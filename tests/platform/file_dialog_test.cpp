#include "platform/file_dialog.h"

#include <gtest/gtest.h>

#include "support/temp_env.h"

namespace {
namespace fs = std::filesystem;

class DialogFolder : public testsupport::TempEnvTest {};

// A dialog opens beside what the page names when that folder exists; a save dialog otherwise opens in the
// user's own folders (here, without Documents in the user dirs, the home), never in the working folder.
TEST_F(DialogFolder, NamedFolderElseTheUsersOwn) {
    const fs::path home = env.root() / "home";
    const fs::path media = env.root() / "Записи";
    fs::create_directories(media);
    const struct {
        bool save;
        std::string default_path;
        fs::path folder;
    } cases[] = {
            {true, (media / "Обзор.md").string(), media},
            {true, media.string(), media},
            {false, (media / "Обзор.wav").string(), media},
            {true, "Обзор.md", home},
            {true, (env.root() / "нет такой папки" / "Обзор.md").string(), home},
            {true, "", home},
            {false, "Обзор.wav", {}},
            {false, "", {}},
    };
    for (const auto& c : cases) {
        platform::FileDialogOptions options;
        options.save = c.save;
        options.default_path = c.default_path;
        EXPECT_EQ(platform::dialog_folder(options), c.folder) << c.save << " " << c.default_path;
    }
}

}  // namespace
