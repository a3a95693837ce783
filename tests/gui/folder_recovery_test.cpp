// The real program started on a copy or a moved version of a data folder
// whose call was recording or was killed: a copy's start reports the entry
// that names the other folder's files and keeps it, and never rewrites,
// removes or cuts short the original's recording; a moved folder's start,
// the old place gone, recovers the call from its own tracks; and a start on
// a folder whose list of unfinished entries was put back still finds the
// killed call, by its lock that nobody holds.
#include <signal.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <map>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "calls/recording_lock.h"
#include "calls/recording_names.h"
#include "config/config.h"
#include "gui/gui_support.h"
#include "gui/road_setting.h"
#include "gui/status_watcher.h"
#include "gui/tray_call.h"
#include "history/entries.h"
#include "history/history.h"
#include "history/unfinished.h"
#include "screenrec/wav_reader.h"
#include "support/log_lines.h"
#include "support/sound_server.h"
#include "support/temp_env.h"
#include "test_paths.h"

namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using guitest::Background;
using guitest::eventually;
using testsupport::SoundServer;

enum class Road {
    CopyWhileRecording,        // cp -a of the folder while its call records
    CopyOfAKilledCall,         // cp -a of a folder whose program was killed mid-call
    MoveOfAKilledCall,         // mv of such a folder: the old place is gone, the call is this folder's
    StaleListOverAKilledCall,  // the killed call's folder with its list of unfinished entries put back
};

// Every file under `folder` by its path inside it, with its size and a
// digest of its bytes (a failure prints these, not megabytes of sound).
std::map<fs::path, std::pair<std::size_t, std::size_t>> bytes_under(const fs::path& folder) {
    std::map<fs::path, std::pair<std::size_t, std::size_t>> out;
    for (const auto& item : fs::recursive_directory_iterator(folder)) {
        if (!item.is_regular_file()) continue;
        const auto bytes = testsupport::read_text(item.path());
        out[fs::relative(item.path(), folder)] = {bytes.size(), std::hash<std::string>{}(bytes)};
    }
    return out;
}

// A road, the sound server its call records on, and whether every processor is busy beside it.
struct RecoveryRow {
    Road road;
    testsupport::SoundServerKind server;
    bool loaded = false;
};

class FolderRecovery : public testsupport::TempEnvTest, public testing::WithParamInterface<RecoveryRow> {
protected:
    fs::path original_home() const { return env.root() / "data"; }
    fs::path other_home() const { return env.root() / "other"; }
    fs::path other_folder() const { return other_home() / "Velmora"; }

    void start_original(std::optional<Background>& program) {
        program.emplace(std::vector<std::string>{VELMORA_EXE, "--autostart"}, env.root(), env.root() / "velmora.out");
    }
    // The program on the other folder, as a second user session would run
    // it: its own data folder and its own instance.
    Background start_other() {
        const auto runtime = env.root() / "other-runtime";
        fs::create_directories(runtime);
        fs::permissions(runtime, fs::perms::owner_all);
        return Background({"/usr/bin/env", "XDG_DATA_HOME=" + other_home().string(),
                           "XDG_RUNTIME_DIR=" + runtime.string(), VELMORA_EXE, "--autostart"},
                          env.root(), env.root() / "other.out");
    }
    // What `read` gives on the other folder.
    template <class Read>
    auto on_other(Read read) {
        env.set_env("XDG_DATA_HOME", other_home().string());
        auto value = read();
        env.set_env("XDG_DATA_HOME", original_home().string());
        return value;
    }
    std::optional<nlohmann::json> entry_of(const fs::path& file) {
        for (const auto& e : history::list_entries())
            if (e.value("key", std::string()) == file.string()) return e;
        return std::nullopt;
    }
    // The original's own start recovers its killed call `file`.
    void expect_recovered(const fs::path& file) {
        EXPECT_TRUE(eventually([&] {
            return !testsupport::log_entries_starting("WARN созвон: прошлый запуск оборвался на записи — уцелело ")
                            .empty();
        })) << testsupport::log_text();
        EXPECT_TRUE(eventually([&] {
            const auto entry = entry_of(file);
            return entry && entry->value("interrupted", false);
        }));
        EXPECT_GE(screenrec::wav_sample_count(file).value_or(0), 2u * 16000u);
    }
};

// Real time: each road records a call of a few seconds from the tray.
TEST_P(FolderRecovery, TheOriginalsRecordingStaysWholeAndTheEntryIsKept) {
    const Road road = GetParam().road;
    const guitest::LoadBeside busy(GetParam().loaded);
    guitest::StatusWatcher watcher;
    ASSERT_TRUE(watcher.owns_name());
    SoundServer server{env, GetParam().server};
    guitest::play_a_call(server);
    testsupport::write_text(config::config_path(),
                            R"({"onboarding": {"completed": true}, "sounds": {"enabled": false}})");
    std::optional<Background> original;
    start_original(original);
    const auto file = guitest::record_from_the_tray(watcher, env.root() / "velmora.out");
    ASSERT_TRUE(file);
    const auto began = std::chrono::steady_clock::now();
    ASSERT_TRUE(eventually([&] { return guitest::mic_samples(*file) >= 2u * 16000u; })) << testsupport::log_text();

    std::map<fs::path, std::pair<std::size_t, std::size_t>> left;  // the killed call's files as the kill left them
    if (road != Road::CopyWhileRecording) {
        ASSERT_EQ(::kill(original->pid(), SIGKILL), 0);
        original.reset();
        left = bytes_under(file->parent_path());
    }
    if (road == Road::StaleListOverAKilledCall) {
        // A backup or a sync puts back the list as it stood before the call,
        // with a fresh time, the history folder older than it by then: only
        // the call's lock, which nobody holds, tells it was cut off.
        std::this_thread::sleep_for(2500ms);
        testsupport::write_text(history::unfinished_path(history::transcripts_dir()), "[]");
        start_original(original);
        expect_recovered(*file);
        EXPECT_TRUE(guitest::logged(
                "WARN история: список незавершённых не называет прерванную запись — читаю историю целиком"));
        EXPECT_FALSE(fs::exists(calls::recording_lock_path(*file)));
        return;
    }
    fs::create_directories(other_home());
    if (road == Road::MoveOfAKilledCall)
        fs::rename(env.data_dir(), other_folder());
    else
        ASSERT_EQ(std::system(("cp -a '" + env.data_dir().string() + "' '" + other_folder().string() + "'").c_str()),
                  0);

    if (road == Road::MoveOfAKilledCall) {
        // The old place is gone: the moved folder's start recovers the call from its own tracks.
        auto other = start_other();
        const fs::path moved = other_folder() / "Созвоны" / file->filename();
        EXPECT_TRUE(eventually(
                [&] {
                    return !on_other([] {
                                return testsupport::log_entries_starting(
                                        "WARN созвон: прошлый запуск оборвался на записи — уцелело ");
                            }).empty();
                },
                60s))
                << on_other([] { return testsupport::log_text(); });
        std::optional<nlohmann::json> recovered;
        EXPECT_TRUE(eventually(
                [&] {
                    recovered = on_other([&] { return entry_of(moved); });
                    return recovered && recovered->value("interrupted", false);
                },
                10s))
                << (recovered ? recovered->dump() : "no entry");
        EXPECT_FALSE(on_other([&] { return entry_of(*file); }).has_value()) << "the old place's entry was rewritten";
        EXPECT_TRUE(
                on_other([] { return testsupport::log_entries_starting("WARN запись лежит в другой папке"); }).empty());
        EXPECT_GE(screenrec::wav_sample_count(moved).value_or(0), 2u * 16000u);
        ASSERT_EQ(::kill(other.pid(), SIGTERM), 0);
        EXPECT_TRUE(other.wait(30s));
        return;
    }
    {
        auto other = start_other();
        const std::string note = "запись лежит в другой папке: " + file->string();
        EXPECT_TRUE(eventually([&] { return on_other([&] { return guitest::logged("WARN " + note); }); }, 30s))
                << on_other([] { return testsupport::log_text(); });
        // The entry is kept, and says so once the line is written.
        std::optional<nlohmann::json> kept;
        EXPECT_TRUE(eventually(
                [&] {
                    kept = on_other([&] { return entry_of(*file); });
                    return kept && kept->value("error", std::string()) == note;
                },
                10s))
                << (kept ? kept->dump() : "no entry");
        ASSERT_TRUE(kept);
        EXPECT_EQ(kept->value("in_progress", true), false);
        EXPECT_TRUE(on_other([] { return testsupport::log_entries_starting("WARN созвон: прошлый запуск"); }).empty());
        ASSERT_EQ(::kill(other.pid(), SIGTERM), 0);
        EXPECT_TRUE(other.wait(30s));
    }

    if (road == Road::CopyOfAKilledCall) {
        EXPECT_EQ(bytes_under(file->parent_path()), left);
        // The original's own next start still recovers it.
        start_original(original);
        expect_recovered(*file);
        return;
    }

    // The original went on recording all along and ends whole, however long it ran.
    EXPECT_TRUE(fs::exists(calls::track_wav_path(*file, "mic")));
    // The call goes on for its own length, whatever the other start did to it.
    std::this_thread::sleep_until(began + 6s);
    const auto recorded = guitest::mic_samples(*file);
    EXPECT_GE(recorded, 5u * 16000u);
    const auto [owner, path] = watcher.items().front();
    EXPECT_TRUE(guitest::TrayItem(owner, path).click("Остановить запись"));
    ASSERT_TRUE(eventually([&] {
        const auto entry = entry_of(*file);
        return entry && !entry->value("in_progress", true);
    })) << testsupport::log_text();
    EXPECT_GE(screenrec::wav_sample_count(*file).value_or(0), std::max<std::uint64_t>(recorded, 5u * 16000u));
    const auto entry = entry_of(*file);
    EXPECT_FALSE(entry->value("interrupted", false));
    EXPECT_FALSE(entry->contains("error"));
    EXPECT_TRUE(testsupport::log_entries_starting("ERROR созвон: запись сорвалась").empty()) << testsupport::log_text();
    EXPECT_TRUE(testsupport::log_entries_starting("WARN созвон: шумодав не сработал").empty());
    // The work track goes once the entry holds the mixed file, a moment after the row changes.
    EXPECT_TRUE(eventually([&] { return !fs::exists(calls::track_wav_path(*file, "mic")); }, 10s));
    ASSERT_EQ(::kill(original->pid(), SIGTERM), 0);
    EXPECT_TRUE(original->wait(30s));
}

std::string road_name(Road road) {
    switch (road) {
        case Road::CopyWhileRecording:
            return "CopyWhileRecording";
        case Road::CopyOfAKilledCall:
            return "CopyOfAKilledCall";
        case Road::MoveOfAKilledCall:
            return "MoveOfAKilledCall";
        case Road::StaleListOverAKilledCall:
            return "StaleListOverAKilledCall";
    }
    return "Road";
}

// The call that goes on recording runs on each server, once beside a busy
// machine; the killed calls share the servers out.
INSTANTIATE_TEST_SUITE_P(
        Roads, FolderRecovery,
        testing::Values(RecoveryRow{Road::CopyWhileRecording, testsupport::SoundServerKind::PulseAudio},
                        RecoveryRow{Road::CopyWhileRecording, testsupport::SoundServerKind::PipeWire, true},
                        RecoveryRow{Road::CopyOfAKilledCall, testsupport::SoundServerKind::PipeWire},
                        RecoveryRow{Road::MoveOfAKilledCall, testsupport::SoundServerKind::PulseAudio},
                        RecoveryRow{Road::StaleListOverAKilledCall, testsupport::SoundServerKind::PipeWire}),
        [](const testing::TestParamInfo<RecoveryRow>& info) {
            return road_name(info.param.road) + "_" + testing::PrintToString(info.param.server) +
                   (info.param.loaded ? "_Loaded" : "");
        });

}  // namespace
