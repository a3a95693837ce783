/*
 * Runs jobs::compression_resume on real files and checks which way one journal entry goes: trash,
 * finished result, fresh start through the queue, or left for later. A test lays down a source, a
 * work file, history entries and a journal as needed, calls the resume, then reads back the disk,
 * the journal, the queue, the recorded events and the log. The last argument is true for an orphan
 * and false for an entry taken from the journal, and several tests turn on that difference. The
 * fixture replaces two job steps so that a queued job stays visible instead of running.
 */
#include "jobs/compression_resume.h"

#include <gtest/gtest.h>

#include "jobs/app_state.h"
#include "jobs/job_steps.h"
#include "compress/journal.h"
#include "history/entries.h"
#include "lib/state_store.h"
#include "support/app_states.h"
#include "support/event_recorder.h"
#include "support/fake_app.h"
#include "support/log_lines.h"
#include "support/media.h"
#include "support/temp_env.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testsupport::log_entries;
using testsupport::log_entries_starting;

class CompressionResume : public testsupport::TempEnvTest {
protected:
    // The app states are reached through lib::states(), not owned by the fixture, so each test
    // starts by resetting them. The members below, including the held job steps, are already
    // constructed when this runs.
    void SetUp() override { testsupport::reset_app_states(); }
    // The held job goes with the test: once the steps are restored, the
    // queue's worker would run it while the process ends.
    void TearDown() override {
        // The worker shares this queue, so it is emptied under queue_lock, and before the
        // fixture's members are destroyed and the real steps come back.
        auto& state = lib::states().get<jobs::AppState>();
        std::lock_guard lock(state.queue_lock);
        state.queue.clear();
    }
    fs::path dir() const { return env.root() / "videos"; }
    // Only builds paths: entry("talk") names talk.mp4 and talk_compressed.part.mp4 in the videos
    // folder with height 720. Neither file exists until a test creates it.
    compress::Entry entry(const std::string& stem) const {
        return {dir() / (stem + ".mp4"), dir() / (stem + "_compressed.part.mp4"), 720};
    }
    // A clip of `seconds` (silent picture, so lengths are exact).
    void clip(const fs::path& path, double seconds) {
        // The "file:" prefix makes ffmpeg take the rest as a plain path, even if it holds a colon.
        // At 25 frames a second, a 2.0 s clip is 50 frames.
        testsupport::make_media({"-f", "lavfi", "-i", "testsrc=size=64x48:rate=25:duration=" + std::to_string(seconds),
                                 "-c:v", "libx264", "-preset", "ultrafast", "-f", "mp4", "file:" + path.string()});
    }
    void history_entry(const std::string& file_name, json entry) {
        fs::create_directories(env.data_dir() / "transcripts");
        testsupport::write_text(env.data_dir() / "transcripts" / file_name, entry.dump());
    }
    json history_file(const std::string& file_name) {
        return json::parse(testsupport::read_text(env.data_dir() / "transcripts" / file_name));
    }
    // Returns a copy taken under the lock, so the assertions can read the jobs without holding it.
    std::vector<jobs::Job> queue() {
        auto& state = lib::states().get<jobs::AppState>();
        std::lock_guard lock(state.queue_lock);
        return {state.queue.begin(), state.queue.end()};
    }

    testsupport::FakeApp app;
    testsupport::EventRecorder events;
    // The worker finds its components missing, so a queued job stays queued
    // where the test can see it.
    jobs::ScopedJobSteps held{[] {
        auto steps = jobs::default_job_steps();
        steps.components_ready = [](models::ComponentSet) { return false; };
        steps.ensure_components = [](models::ComponentSet) { return lib::Status(lib::fail("held by the test")); };
        return steps;
    }()};
};

// The work file may be the only copy of the video once the source is gone.
TEST_F(CompressionResume, MissingSourceSendsTheWorkFileToTheTrash) {
    const auto e = entry("gone");
    fs::create_directories(dir());
    testsupport::write_text(e.part, "partial video");
    // The only entry in the journal, so settling it must make the journal file itself disappear,
    // as the last check expects.
    compress::journal_write(compress::journal_path(), {e});
    jobs::compression_resume(app, e, false);
    EXPECT_FALSE(fs::exists(e.part));
    // Trashed files lie under Trash/files, the freedesktop.org layout, and here the work file
    // keeps its own name.
    const fs::path trashed = env.root() / "data" / "Trash" / "files" / e.part.filename();
    ASSERT_TRUE(fs::exists(trashed));
    EXPECT_EQ(testsupport::read_text(trashed), "partial video");
    EXPECT_EQ(log_entries(), (std::vector<std::string>{"INFO сжатие не продолжено: исходника нет — " + e.src.string(),
                                                       "INFO недожатый файл перемещён в Корзину: " + e.part.string()}));
    EXPECT_TRUE(queue().empty());
    EXPECT_FALSE(fs::exists(compress::journal_path()));
}

TEST_F(CompressionResume, CompleteWorkFileBecomesTheResult) {
    const auto e = entry("talk");
    clip(e.src, 3.0);
    clip(e.part, 2.0);  // 2.0 + 2 s allowance ≥ 3.0
    // Occupies the first choice of name. Dropping ".part" from the work file gives
    // talk_compressed.mp4, which is taken, so the result must become "talk_compressed (2).mp4".
    testsupport::write_text(dir() / "talk_compressed.mp4", "taken");
    // Two history entries play different parts: a.json describes the source and should gain the
    // compressed fields, while b.json describes the work file itself and must follow it to its new
    // name in key, file and video.
    history_entry("a.json", {{"key", e.src.string()}, {"file", e.src.string()}});
    history_entry("b.json", {{"key", e.part.string()}, {"file", e.part.string()}, {"video", e.part.string()}});
    const compress::Entry other{dir() / "other.mp4", dir() / "other_compressed.part.mp4", 720};
    compress::journal_write(compress::journal_path(), {e, other});

    jobs::compression_resume(app, e, false);

    const fs::path target = dir() / "talk_compressed (2).mp4";
    EXPECT_TRUE(fs::exists(target));
    EXPECT_FALSE(fs::exists(e.part));
    EXPECT_TRUE(queue().empty());
    const json repointed = history_file("b.json");
    EXPECT_EQ(repointed["key"], target.string());
    EXPECT_EQ(repointed["file"], target.string());
    EXPECT_EQ(repointed["video"], target.string());
    const json source = history_file("a.json");
    EXPECT_EQ(source["compressed"], target.string());
    EXPECT_EQ(source["compressed_bytes"], fs::file_size(target));
    EXPECT_EQ(source["compressed_source_bytes"], fs::file_size(e.src));
    EXPECT_EQ(events.payloads("history:removed"), (std::vector<json>{{{"key", e.part.string()}}}));
    // Asserted, not just expected, because the next lines index both events. Their order matters:
    // the repointed work file entry comes first, the updated source entry second.
    ASSERT_EQ(events.payloads("history:added").size(), 2u);
    EXPECT_EQ(events.payloads("history:added")[0]["key"], target.string());
    EXPECT_EQ(events.payloads("history:added")[1]["compressed"], target.string());
    EXPECT_EQ(log_entries_starting("INFO сжатие из прошлого запуска забрано: "),
              (std::vector<std::string>{"INFO сжатие из прошлого запуска забрано: " + target.string()}));
    // Only the settled entry leaves the journal.
    EXPECT_EQ(compress::journal_read(compress::journal_path()), (std::vector<compress::Entry>{other}));
}

// A finished work file that finds every name taken overwrites none of them
// and keeps its entry for the next start.
TEST_F(CompressionResume, FinishedWorkFileWithEveryNameTakenKeepsItsEntry) {
    const auto e = entry("stuck");
    clip(e.src, 1.0);
    // Equal lengths pass the completeness test (1.0 + 2 ≥ 1.0), so the resume reaches the renaming
    // step instead of starting again.
    clip(e.part, 1.0);
    testsupport::write_text(dir() / "stuck_compressed.mp4", "user's");
    // With the plain name above this takes 999 names, up to "(999)". The resume must then give up
    // with one warning and leave the work file where it is.
    for (int n = 2; n <= 999; ++n)
        testsupport::write_text(dir() / ("stuck_compressed (" + std::to_string(n) + ").mp4"), "user's");
    compress::journal_write(compress::journal_path(), {e});
    jobs::compression_resume(app, e, false);
    EXPECT_TRUE(fs::exists(e.part));
    EXPECT_EQ(testsupport::read_text(dir() / "stuck_compressed.mp4"), "user's");
    EXPECT_EQ(testsupport::read_text(dir() / "stuck_compressed (999).mp4"), "user's");
    EXPECT_EQ(log_entries_starting("WARN готовое сжатие не переименовано").size(), 1u);
    EXPECT_EQ(compress::journal_read(compress::journal_path()), (std::vector<compress::Entry>{e}));
}

TEST_F(CompressionResume, IncompleteWorkFileStartsAgainThroughTheQueue) {
    const auto e = entry("long");
    clip(e.src, 3.5);
    clip(e.part, 1.0);  // 1.0 + 2 < 3.5
    // No journal was written beforehand, so the entry found afterwards was put there by the resume
    // itself. If the program died before the queued job ran, the next start would still find it.
    jobs::compression_resume(app, e, false);
    EXPECT_FALSE(fs::exists(e.part));
    EXPECT_EQ(compress::journal_read(compress::journal_path()), (std::vector<compress::Entry>{e}));
    const auto jobs = queue();
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0].path, e.src);
    // The action carries the height of the entry, so the new run aims at the same 720 as the
    // interrupted one.
    EXPECT_EQ(jobs[0].action, "compress_720");
    EXPECT_EQ(events.payloads("job:queued"),
              (std::vector<json>{{{"key", e.src.string()}, {"name", "long.mp4"}, {"source", "resume"}}}));
    EXPECT_EQ(log_entries_starting("INFO недожатый файл удалён: "),
              (std::vector<std::string>{"INFO недожатый файл удалён: " + e.part.string()}));
    EXPECT_EQ(log_entries_starting("INFO сжатие прервалось"),
              (std::vector<std::string>{"INFO сжатие прервалось — начинаю заново: " + e.src.string()}));
    EXPECT_TRUE(app.built.empty()) << "a resumed job does not raise the window";
}

TEST_F(CompressionResume, MissingWorkFileRestartsWithoutADeletionLine) {
    const auto e = entry("nowork");
    clip(e.src, 0.5);
    jobs::compression_resume(app, e, false);
    EXPECT_EQ(queue().size(), 1u);
    // Both the deletion line and the trash line begin with this word, so an empty list shows that
    // neither was logged for a work file that never existed.
    EXPECT_TRUE(log_entries_starting("INFO недожатый").empty());
}

TEST_F(CompressionResume, UnmeasurableSourceWaitsForTheNextStart) {
    const auto e = entry("broken");
    fs::create_directories(dir());
    // The source exists but its length can't be read, so the resume has nothing to compare the
    // work file with. It must neither delete the part nor start again.
    testsupport::write_text(e.src, "not a video");
    testsupport::write_text(e.part, "partial");
    // Gives the orphan call the history entry it requires, so the unreadable source is what is
    // left to stop it.
    history_entry("a.json", {{"key", e.src.string()}});
    jobs::compression_resume(app, e, true);  // an orphan: nothing at all
    EXPECT_FALSE(fs::exists(compress::journal_path()));
    compress::journal_write(compress::journal_path(), {e});
    jobs::compression_resume(app, e, false);
    EXPECT_EQ(compress::journal_read(compress::journal_path()), (std::vector<compress::Entry>{e}));
    EXPECT_EQ(testsupport::read_text(e.part), "partial");
    EXPECT_TRUE(log_entries().empty());
    EXPECT_TRUE(queue().empty());
}

TEST_F(CompressionResume, OrphansNeedAHistoryEntryAndAnUnfinishedCompression) {
    const auto e = entry("orphan");
    clip(e.src, 0.5);
    testsupport::write_text(e.part, "partial");
    // No history entry mentions this source yet, so the orphan is left alone although the source
    // is a valid video.
    jobs::compression_resume(app, e, true);
    EXPECT_EQ(testsupport::read_text(e.part), "partial");

    // Done before: the history names an existing result, so the part goes.
    testsupport::write_text(dir() / "orphan_compressed.mp4", "done");
    history_entry("a.json", {{"key", e.src.string()}, {"compressed", (dir() / "orphan_compressed.mp4").string()}});
    // The history now knows the source, but its compressed file exists, so there is nothing
    // unfinished to resume and the orphan call still leaves the part.
    jobs::compression_resume(app, e, true);
    EXPECT_EQ(testsupport::read_text(e.part), "partial");
    // The same files handled as a journal entry: the leftover part is deleted because a result
    // already exists, and no job is queued.
    jobs::compression_resume(app, e, false);
    EXPECT_FALSE(fs::exists(e.part));
    EXPECT_TRUE(queue().empty());
    EXPECT_TRUE(log_entries_starting("INFO сжатие").empty());
}

}  // namespace
