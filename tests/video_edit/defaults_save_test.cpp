// Saving the editor's defaults: what is kept, what is refused with nothing
// written, and the plug-in states and picture carried over from a recording.
#include "video_edit/defaults_save.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "history/entries.h"
#include "live_filters/chain.h"
#include "record_files/lookup.h"
#include "support/log_lines.h"
#include "support/temp_env.h"
#include "video_edit/defaults.h"
#include "video_edit/work_files.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testsupport::read_text;
using testsupport::write_text;
using video_defaults::defaults_dir;
using video_defaults::save_defaults;

json plugin(const std::string& id) {
    return {{"id", id}, {"type", "vst3"}, {"path", "/p.so"}, {"cid", std::string(32, 'A')}};
}

json with_chain(json chain, const char* background = "color") {
    return {{"sound", {{"filters", {{"mic", std::move(chain)}}}}}, {"background", {{"kind", background}}}};
}

class DefaultsSave : public testsupport::TempEnvTest {
protected:
    void SetUp() override {
        record_files::clear_record_cache();
        key = (record_files::calls_dir() / "созвон.wav").string();
        const auto video = env.root() / "Экран.mp4";
        write_text(key, "wav");
        write_text(video, "video");
        write_text(history::transcripts_dir() / "e.json", json{{"key", key}, {"video", video.string()}}.dump());
        base = record_files::resolve_recording(key).value().base;
    }
    fs::path state(const std::string& id) const { return defaults_dir() / ("defaults.video-vst-" + id + ".state"); }
    json saved() const { return json::parse(read_text(defaults_dir() / "defaults.json")); }
    std::string key;
    fs::path base;
};

TEST_F(DefaultsSave, KeepsOnlyTheSevenObjectMembers) {
    ASSERT_TRUE(save_defaults(std::nullopt, json{{"zoom", {{"z", 2}}}, {"frame", 5}, {"other", json::object()}}));
    EXPECT_EQ(saved(), (json{{"zoom", {{"z", 2}}}}));
    EXPECT_EQ(read_text(defaults_dir() / "defaults.json"), saved().dump(2));
}

TEST_F(DefaultsSave, RefusalsWriteNothing) {
    ASSERT_TRUE(save_defaults(":defaults", json{{"zoom", {{"z", 1}}}}));
    const auto before = read_text(defaults_dir() / "defaults.json");
    const auto refused = [](const json& defaults) { return save_defaults("", defaults).error(); };
    EXPECT_EQ(refused(json::array()), "Настройки ролика не сохранились: неверный формат.");
    EXPECT_EQ(refused(json{{"sound", {{"filters", json::array()}}}}),
              "Настройки ролика не сохранились: неверный формат.");
    EXPECT_EQ(testsupport::log_entries_starting("WARN настройки ролика: фильтры не разобрались: filters: не объект")
                      .size(),
              1u);
    // Compact "{"zoom":{"p":"…"}}" is 17 bytes around the text.
    EXPECT_TRUE(save_defaults("", json{{"zoom", {{"p", std::string(262144 - 17, 'x')}}}}));
    EXPECT_EQ(refused(json{{"zoom", {{"p", std::string(262144 - 16, 'x')}}}}),
              "Настройки ролика не сохранились: слишком большие.");
    EXPECT_NE(read_text(defaults_dir() / "defaults.json"), before) << "the 262,144-byte object was saved";
    EXPECT_FALSE(save_defaults("/nowhere/rec.wav", json::object()));
}

TEST_F(DefaultsSave, StatesAndPictureComeFromTheRecordingAndStaleStatesGo) {
    write_text(live_filters::vst_state_path(base, "abc1"), "state abc1");
    write_text(live_filters::vst_state_path(base, "Big"), "state Big");
    write_text(video_edit::bg_name(base, "jpeg"), "jpeg picture");
    fs::create_directories(defaults_dir());
    for (const char* ext : {"png", "jpg", "webp", "bmp"})
        write_text(defaults_dir() / ("bg." + std::string(ext)), "old");
    write_text(state("Big"), "stale");
    write_text(state(""), "nameless");
    write_text(defaults_dir() / "notes.state", "not ours");

    // An upper-case id is no plug-in state id (the chain parser refuses it), so its state is stale.
    ASSERT_TRUE(save_defaults(key, with_chain(json::array({plugin("abc1")}), "image")));
    EXPECT_EQ(read_text(state("abc1")), "state abc1");
    EXPECT_FALSE(fs::exists(state("Big")));
    EXPECT_FALSE(fs::exists(state("")));
    EXPECT_TRUE(fs::exists(defaults_dir() / "notes.state"));
    EXPECT_EQ(read_text(defaults_dir() / "bg.jpeg"), "jpeg picture");
    for (const char* ext : {"png", "jpg", "webp", "bmp"})
        EXPECT_FALSE(fs::exists(defaults_dir() / ("bg." + std::string(ext))));

    // Without a recording nothing is copied, yet states the chains no longer name go.
    ASSERT_TRUE(save_defaults(std::nullopt, with_chain(json::array())));
    EXPECT_FALSE(fs::exists(state("abc1")));
    EXPECT_TRUE(fs::exists(defaults_dir() / "bg.jpeg")) << "another background kind keeps the picture";
}

TEST_F(DefaultsSave, FailedWriteKeepsTheStatesItsSettingsName) {
    ASSERT_TRUE(save_defaults(key, with_chain(json::array({plugin("keep")}))));
    write_text(live_filters::vst_state_path(base, "keep"), "keep");
    ASSERT_TRUE(save_defaults(key, with_chain(json::array({plugin("keep")}))));
    ASSERT_TRUE(fs::exists(state("keep")));
    // The settings cannot be replaced: the old ones stay, and so do the states they name.
    fs::remove(defaults_dir() / "defaults.json");
    fs::create_directories(defaults_dir() / "defaults.json" / "x");
    const auto failed = save_defaults(std::nullopt, with_chain(json::array()));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().rfind("Настройки ролика не сохранились: ", 0), 0u);
    EXPECT_TRUE(fs::exists(state("keep")));
}

// Defaults left in place (a folder at their name) are told once however often
// they are looked at; defaults of another kind go aside at the first look,
// and a save through a link to the user's own file lands there.
TEST_F(DefaultsSave, UnreadableDefaultsAreToldOnceAndALinkIsSavedThrough) {
    const fs::path file = defaults_dir() / "defaults.json";
    fs::create_directories(file);
    for (int look = 0; look < 3; ++look) EXPECT_EQ(video_defaults::load_defaults(), json::object());
    EXPECT_EQ(testsupport::log_entries_starting("WARN файл настроек роликов по умолчанию сейчас не читается (").size(),
              1u);
    fs::remove(file);
    fs::create_symlink("/dev/zero", file);
    EXPECT_EQ(video_defaults::load_defaults(), json::object());
    EXPECT_EQ(fs::symlink_status(file.string() + ".broken").type(), fs::file_type::symlink);
    EXPECT_FALSE(fs::exists(fs::symlink_status(file)));

    const fs::path kept = env.root() / "dotfiles" / "video.json";
    write_text(kept, R"({"zoom": {"auto": false}})");
    fs::create_symlink(kept, file);
    EXPECT_EQ(video_defaults::load_defaults(), json({{"zoom", {{"auto", false}}}}));
    ASSERT_TRUE(save_defaults(std::nullopt, json({{"zoom", {{"auto", true}}}})));
    EXPECT_TRUE(fs::is_symlink(file));
    EXPECT_EQ(json::parse(read_text(kept)), json({{"zoom", {{"auto", true}}}}));
}

}  // namespace
