#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "shell/asset_scope.h"
#include "support/command_call.h"
#include "support/temp_env.h"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using testsupport::call_command;
using testsupport::write_text;

constexpr const char* kNotFound = "видеофайл не найден — возможно, он был перемещён или удалён";

class MediaCommands : public testsupport::TempEnvTest {
protected:
    void SetUp() override {
        testsupport::ensure_process_states();
        shell::clear_asset_scope();
        root = fs::canonical(env.root());
        media = root / "media";
        write_text(media / "clip.mp4", "video");
        write_text(media / "song.MP3", "audio");
        write_text(media / "notes.txt", "text");
        fs::create_directories(media / "folder.mp4");
        fs::create_symlink(media / "clip.mp4", media / "link.mp4");
        fs::create_symlink("/etc/passwd", media / "passwd.mp4");
        fs::create_directory_symlink(media, root / "linked-folder");
        ASSERT_EQ(::mkfifo((media / "pipe.mp4").c_str(), 0600), 0);
    }
    void TearDown() override { shell::clear_asset_scope(); }

    fs::path root;
    fs::path media;
};

TEST_F(MediaCommands, AnExistingMediaFileEntersTheScopeAlone) {
    for (const char* name : {"clip.mp4", "song.MP3"}) {
        const auto out = call_command("allow_asset", json{{"path", (media / name).string()}});
        ASSERT_TRUE(out.resolved()) << name << ": " << out.error();
        EXPECT_EQ(out.value(), json(nullptr));
        EXPECT_EQ(shell::asset_in_scope(media / name), media / name);
    }
    EXPECT_FALSE(shell::asset_in_scope(media / "notes.txt")) << "the folder is not granted";
}

TEST_F(MediaCommands, EverythingElseGetsTheOneSentenceAndGrantsNothing) {
    const std::string m = media.string();
    const std::string paths[] = {
        m + "/notes.txt",
        m + "/folder.mp4",
        m + "/missing.mp4",
        m + "/pipe.mp4",
        m + "/link.mp4",
        m + "/passwd.mp4",
        root.string() + "/linked-folder/clip.mp4",
        m + "/folder.mp4/../clip.mp4",
        m + "/./clip.mp4",
        m + "//clip.mp4",
        m + "/clip.mp4/",
        "media/clip.mp4",
        "clip.mp4",
        "",
        m + std::string("/clip.mp4\0/../notes.txt", 23),
        m + "/" + std::string(1 << 20, 'x') + ".mp4",
        "/etc/passwd",
    };
    for (const auto& path : paths) {
        const auto out = call_command("allow_asset", json{{"path", path}});
        EXPECT_EQ(out.error(), kNotFound) << path.substr(0, 120);
    }
    EXPECT_FALSE(shell::asset_in_scope(media / "clip.mp4"));
    EXPECT_FALSE(shell::asset_in_scope("/etc/passwd"));
    EXPECT_TRUE(fs::exists(media / "clip.mp4"));
}

TEST_F(MediaCommands, ArgumentsAreReadAsForEveryCommand) {
    const std::string prefix = "invalid args `path` for command `allow_asset`: ";
    EXPECT_EQ(call_command("allow_asset").error(), prefix + "command allow_asset missing required key path");
    EXPECT_EQ(call_command("allow_asset", json{{"path", nullptr}}).error(), prefix + "invalid type: null, expected a string");
    EXPECT_EQ(call_command("allow_asset", json{{"path", json::array({(media / "clip.mp4").string()})}}).error(),
              prefix + "invalid type: sequence, expected a string");
    EXPECT_EQ(call_command("allow_asset", commands::Body(commands::Bytes{1})).error(),
              prefix + "command allow_asset expected a value for key path but the IPC call used a bytes payload");
    EXPECT_FALSE(shell::asset_in_scope(media / "clip.mp4"));
}

}  // namespace
