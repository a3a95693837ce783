// The product itself ended by what gives it no say: a kill, or a library's
// own fatal error (GLib's g_error stops at a breakpoint, as the page engine's
// does when a page's process dies as it starts). The queue and the running
// job are on disk as they change, so the next start does them all; a cut
// compression has one owner whatever cut it.
#include <signal.h>

#include <string>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/exit_tasks.h"
#include "config/config.h"
#include "gui/gui_support.h"
#include "gui/ready_user.h"
#include "history/entries.h"
#include "jobs/kept_jobs.h"
#include "support/log_lines.h"
#include "support/media.h"
#include "support/speech.h"
#include "support/temp_env.h"
#include "test_paths.h"
#include "watch/seen.h"

namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using guitest::Background;
using guitest::eventually;
using guitest::logged;

class KilledRun : public testsupport::TempEnvTest {
protected:
    // The user's program with its components, watching a folder that queues
    // what is dropped into it quietly.
    void SetUp() override {
        exe_ = guitest::ready_user(env.root() / "program");
        fs::create_directories(inbox());
        ASSERT_TRUE(config::update([this](config::Config& c) {
            config::set_path(c, "sounds.enabled", false);
            c["watch_folder"] = inbox().string();
        }));
        env.set_env("ORT_DYLIB_PATH", VELMORA_ORT_LIBRARY);
    }
    Background start() {
        fs::remove_all(env.data_dir() / "logs");
        return Background({exe_.string(), "--autostart"}, env.root(), env.root() / "velmora.out");
    }
    // The first start, once its watch has looked at the folder: what is
    // dropped from then on is a new file to it.
    Background start_watching() {
        auto velmora = start();
        EXPECT_TRUE(eventually([] { return fs::exists(watch::seen_path()); })) << testsupport::log_text();
        return velmora;
    }
    std::string output() { return testsupport::read_text(env.root() / "velmora.out"); }
    fs::path inbox() const { return env.root() / "Входящие"; }
    // Made aside and dropped whole by a copy, as a user's file manager does.
    fs::path drop(const fs::path& made) {
        fs::copy_file(made, inbox() / made.filename());
        return inbox() / made.filename();
    }
    // The kept file names these files, in this order.
    bool kept_on_disk(const std::vector<fs::path>& files) {
        std::vector<std::string> problems;
        const auto kept = jobs::read_kept_jobs(jobs::kept_jobs_path(), problems);
        if (kept.size() != files.size()) return false;
        for (std::size_t i = 0; i < files.size(); ++i)
            if (kept[i].job.path != files[i]) return false;
        return true;
    }
    // Ends the program by `signal`, which must be what it dies of.
    void end_by(Background& velmora, int signal) {
        ASSERT_EQ(::kill(velmora.pid(), signal), 0);
        const auto code = velmora.wait(app::kSessionEndLimit);
        ASSERT_TRUE(code) << output();
        if (signal != SIGTERM) EXPECT_EQ(*code, -signal) << output();
    }

private:
    fs::path exe_;
};

struct EndRow {
    int signal;
    const char* name;
};

class KilledQueue : public KilledRun, public testing::WithParamInterface<EndRow> {
protected:
    // `loops` turns of a two-speaker dialogue, made in the test's folder.
    fs::path talk(const std::string& name, int loops) {
        const fs::path turn = env.root() / "turn.wav";
        if (!fs::exists(turn)) testsupport::write_wav(turn, testsupport::two_speaker_dialogue());
        const fs::path made = env.root() / name;
        testsupport::make_media(
                {"-stream_loop", std::to_string(loops), "-i", turn.string(), "-c", "copy", made.string()});
        return made;
    }
};

// A file job runs and two more wait when the program is ended: the next
// start takes up all three as after a session's end, and History ends up
// with each one's transcript.
TEST_P(KilledQueue, TheNextStartDoesTheRunningJobAndTheWaitingOnes) {
    const auto row = GetParam();
    const auto long_one = talk("Долгая встреча.wav", 30);
    const auto second = talk("Вторая.wav", 0);
    const auto third = talk("Третья.wav", 0);
    auto velmora = start_watching();
    const fs::path running = drop(long_one);
    ASSERT_TRUE(eventually([&] { return logged("INFO джоб начат (только текст): " + running.string()); }))
            << testsupport::log_text();
    const fs::path waiting[] = {drop(second), drop(third)};
    for (const auto& file : waiting)
        ASSERT_TRUE(eventually([&] { return logged("INFO в очередь (watch, transcribe): " + file.string()); }))
                << testsupport::log_text();
    // What the queue holds is on disk within moments of its change.
    ASSERT_TRUE(eventually(
            [&] {
                return kept_on_disk({running, waiting[0], waiting[1]});
            },
            10s))
            << testsupport::read_text(jobs::kept_jobs_path());
    ASSERT_TRUE(velmora.running());
    ASSERT_FALSE(logged("INFO джоб готов: " + running.string())) << "the first job ended before the program did";

    end_by(velmora, row.signal);
    // Every crash leaves its line; a kill leaves none.
    const auto crashes = testsupport::log_entries_starting("CRASH ");
    if (row.signal == SIGTRAP) {
        ASSERT_EQ(crashes.size(), 1u) << testsupport::log_text();
        EXPECT_TRUE(crashes[0].starts_with("CRASH приложение упало: исключение 0x80000003 в ")) << crashes[0];
    } else {
        EXPECT_TRUE(crashes.empty()) << testsupport::log_text();
    }

    auto next = start();
    // Its entry saved, the job ends after its last steps.
    const auto transcribed = [](const fs::path& file) {
        const auto entry = history::find_file_entry(file.string());
        return entry && !entry->value("utterances", nlohmann::json::array()).empty() &&
               logged("INFO джоб готов: " + file.string());
    };
    ASSERT_TRUE(eventually([&] { return transcribed(running) && transcribed(waiting[0]) && transcribed(waiting[1]); },
                           240s))
            << testsupport::log_text();
    EXPECT_TRUE(logged("INFO очередь: продолжаю файл, прерванный выходом: " + running.string()))
            << testsupport::log_text();
    for (const auto& file : {running, waiting[0], waiting[1]}) {
        EXPECT_TRUE(logged("INFO в очередь (прерванная очередь, transcribe): " + file.string()));
        EXPECT_EQ(testsupport::log_entries_starting("INFO джоб готов: " + file.string()).size(), 1u);
    }
    for (const auto& file : waiting)
        EXPECT_TRUE(logged("INFO очередь: беру файл, ждавший в очереди прошлого запуска: " + file.string()));
    // Done, the queue leaves nothing for a start after this one.
    EXPECT_TRUE(eventually([] { return !fs::exists(jobs::kept_jobs_path()); }, 10s));
    end_by(next, SIGTERM);
}

INSTANTIATE_TEST_SUITE_P(Ends, KilledQueue, testing::Values(EndRow{SIGKILL, "SIGKILL"}, EndRow{SIGTRAP, "SIGTRAP"}),
                         [](const testing::TestParamInfo<EndRow>& info) { return std::string(info.param.name); });

class CutCompression : public KilledRun, public testing::WithParamInterface<EndRow> {};

// A watched folder's video is compressed when the program is ended, by the
// session's end or by a kill: the next start compresses it once, and no
// failure is told of a compression that succeeds.
TEST_P(CutCompression, TheNextStartCompressesItOnce) {
    const auto row = GetParam();
    ASSERT_TRUE(config::update([](config::Config& c) { config::set_path(c, "watch.action", "compress"); }));
    const fs::path made = env.root() / "Лекция.mp4";
    testsupport::make_media({"-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=30:duration=60", "-f", "lavfi", "-i",
                             "sine=frequency=440:duration=60", "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac",
                             "-shortest", made.string()});
    auto velmora = start_watching();
    const fs::path video = drop(made);
    const fs::path work = inbox() / "Лекция_compressed.part.mp4";
    // Cut once the encoder has written some of the work file.
    ASSERT_TRUE(eventually([&] {
        std::error_code ec;
        return fs::file_size(work, ec) > 64 * 1024 && !ec;
    })) << testsupport::log_text();
    ASSERT_TRUE(velmora.running());
    end_by(velmora, row.signal);

    auto next = start();
    const fs::path finished = inbox() / "Лекция_compressed.mp4";
    ASSERT_TRUE(eventually(
            [&] {
                const auto entry = history::find_file_entry(video.string());
                return entry && entry->value("compressed", "") == finished.string();
            },
            180s))
            << testsupport::log_text();
    const auto lines = [&](const std::string& prefix) { return testsupport::log_entries_starting(prefix).size(); };
    EXPECT_EQ(lines("INFO сжатие начато ("), 1u) << testsupport::log_text();
    EXPECT_EQ(lines("INFO сжато ("), 1u);
    EXPECT_EQ(lines("INFO в очередь ("), 1u) << "queued once, by the compression's own pick-up";
    EXPECT_EQ(lines("INFO в очередь (resume, compress_720): " + video.string()), 1u);
    EXPECT_EQ(lines("INFO очередь: сжатие прерванного файла продолжит журнал сжатий: " + video.string()), 1u);
    EXPECT_EQ(
            lines(std::string("INFO ") + (row.signal == SIGTERM ? "сжатие оборвалось на выходе" : "сжатие прервалось") +
                  " — начинаю заново: " + video.string()),
            1u);
    // The false failure a second owner met: a toast comes of a job's error.
    EXPECT_EQ(lines("ERROR джоб упал: "), 0u);
    EXPECT_EQ(lines("ERROR сжатие не удалось: "), 0u);
    EXPECT_EQ(lines("INFO джоб готов: " + video.string()), 1u);
    EXPECT_TRUE(fs::exists(finished));
    EXPECT_FALSE(fs::exists(work));
    end_by(next, SIGTERM);
}

INSTANTIATE_TEST_SUITE_P(Ends, CutCompression, testing::Values(EndRow{SIGTERM, "SIGTERM"}, EndRow{SIGKILL, "SIGKILL"}),
                         [](const testing::TestParamInfo<EndRow>& info) { return std::string(info.param.name); });

}  // namespace
