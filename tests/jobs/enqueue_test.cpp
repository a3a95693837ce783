// Putting files into the queue: the drop command and the other producers.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <thread>

#include "jobs/enqueue.h"
#include "jobs/job_records.h"
#include "job_fixture.h"
#include "app/second_instance.h"
#include "support/log_lines.h"

namespace {

namespace fs = std::filesystem;
using jobtest::JobQueueTest;

// The worker is held before its first job, so the queue stays as the producers left it.
class Enqueue : public JobQueueTest {
protected:
    void SetUp() override {
        JobQueueTest::SetUp();
        // Set before any test drops a file; set later, the worker might already have taken a job
        // and the queue sizes checked below would vary from run to run.
        stubs->hold_components = true;
    }

    // Copies the queue under its lock, so the checks work on a snapshot and do not hold up
    // producers on other threads.
    std::vector<jobs::Job> queued() {
        std::lock_guard lock(state().queue_lock);
        return {state().queue.begin(), state().queue.end()};
    }

    // Goes through the named command rather than calling jobs::enqueue_job, because only the
    // command's outcome carries the refusal sentence.
    testsupport::CallOutcome drop(const std::vector<std::string>& paths) {
        return testsupport::call_command("enqueue_paths", {{"paths", paths}});
    }
};

TEST_F(Enqueue, DropRefusalsNameWhatWasWrong) {
    const auto a = media("a.mp4").string();
    const auto notes = media("notes.txt").string();
    // A directory with a media extension: the name alone must not be enough to get it accepted.
    fs::create_directories(env.root() / "media" / "folder.mp4");
    const auto folder = (env.root() / "media" / "folder.mp4").string();
    // A name that is only a dot and letters has an empty extension for std::filesystem, so this
    // counts as unsupported although it ends in .mp4.
    const auto dotonly = media(".mp4").string();
    const auto missing = (env.root() / "media" / "gone.mp4").string();
    // Queues a first, so that the cases below meet it as a file already at work.
    ASSERT_FALSE(drop({a}).rejected());

    struct Case {
        std::vector<std::string> paths;
        std::string error;
    };
    // Nothing usable gives one sentence, only queued files give another, and a mix gives a third:
    // {a, notes} has one of each. No case queues anything, so they can share one state in any
    // order.
    const Case cases[] = {
            {{}, "не найдено поддерживаемых аудио- или видеофайлов"},
            {{notes, folder, dotonly, missing}, "не найдено поддерживаемых аудио- или видеофайлов"},
            {{a}, "этот файл уже в работе"},
            {{a, a, a}, "этот файл уже в работе"},
            {{a, notes}, "часть файлов уже в работе, остальные не поддерживаются"},
    };
    for (const auto& c : cases) EXPECT_EQ(drop(c.paths).error(), c.error);
    // The one job and the one event come from the accepted drop above; refusals add neither.
    EXPECT_EQ(queued().size(), 1u);
    EXPECT_EQ(events.payloads("job:queued").size(), 1u);
}

TEST_F(Enqueue, AcceptedFilesAreQueuedInOrderWithOneBatchMark) {
    const auto a = media("TALK.MP4").string();
    const auto b = media("звонок с пробелами.wav").string();
    const auto c = media("--dash \"quoted\" 'x'.mkv").string();
    const auto notes = media("notes.txt").string();
    // One unsupported file does not fail the drop: notes is left out without a word and the other
    // three keep their order.
    ASSERT_TRUE(drop({a, notes, b, c}).resolved());
    const auto jobs = queued();
    ASSERT_EQ(jobs.size(), 3u);
    EXPECT_EQ(jobs[0].path, a);
    EXPECT_EQ(jobs[1].path, b);
    EXPECT_EQ(jobs[2].path, c);
    for (const auto& j : jobs) {
        EXPECT_FALSE(j.action.has_value());
        ASSERT_TRUE(j.batch.has_value());
        EXPECT_EQ(j.batch, jobs[0].batch);
    }
    // The names arrive unchanged, including upper case, Cyrillic, spaces, leading dashes and
    // quotes. A drop's payload has no source, unlike that of jobs::enqueue_job below.
    EXPECT_EQ(events.payloads("job:queued"),
              (std::vector<nlohmann::json>{{{"key", a}, {"name", "TALK.MP4"}},
                                           {{"key", b}, {"name", "звонок с пробелами.wav"}},
                                           {{"key", c}, {"name", "--dash \"quoted\" 'x'.mkv"}}}));
    // Nothing logged and no window raised by the drop itself.
    EXPECT_TRUE(testsupport::log_entries_starting("INFO в очередь").empty());
}

TEST_F(Enqueue, OneNewFileBesideAQueuedOneCarriesNoBatch) {
    const auto a = media("a.mp4").string();
    const auto b = media("b.mp4").string();
    ASSERT_TRUE(drop({a}).resolved());
    // The batch mark depends on how many files are accepted, not on how many are dropped: two
    // paths come in, a is already queued, and b alone gets no mark.
    ASSERT_TRUE(drop({a, b}).resolved());
    const auto jobs = queued();
    ASSERT_EQ(jobs.size(), 2u);
    EXPECT_FALSE(jobs[0].batch.has_value());
    EXPECT_FALSE(jobs[1].batch.has_value());
    EXPECT_EQ(events.payloads("job:queued").size(), 2u);
}

TEST_F(Enqueue, OneFileWrittenSeveralWaysInOneDropIsOneJob) {
    const fs::path a = media("a.mp4");
    fs::create_symlink(a, env.root() / "media" / "link.mp4");
    const std::string dir = (env.root() / "media").string();
    // Five spellings of one file: plain, doubled slash, dot segment, symlink and a plain repeat.
    // They count as one accepted file, hence one job and no batch mark.
    ASSERT_TRUE(drop({a.string(), dir + "//a.mp4", dir + "/./a.mp4", dir + "/link.mp4", a.string()}).resolved());
    const auto jobs = queued();
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_FALSE(jobs[0].batch.has_value());
    EXPECT_EQ(drop({dir + "/link.mp4"}).error(), "этот файл уже в работе");
}

TEST_F(Enqueue, TheRunningFileIsRefusedUntilItsResultIsFinal) {
    const auto a = media("a.mp4");
    jobs::ActiveJob running{a.string()};
    {
        std::lock_guard lock(state().current_job_lock);
        // The state gets a copy of running, but both share the finished flag, so setting it
        // through the local object below also changes what the state sees.
        state().current_job = running;
    }
    EXPECT_EQ(drop({a.string()}).error(), "этот файл уже в работе");
    EXPECT_EQ(drop({(env.root() / "media" / "." / "a.mp4").string()}).error(), "этот файл уже в работе");
    running.finished->store(true);
    // current_job is still set here; the finished flag alone is what lets the file in again.
    EXPECT_TRUE(drop({a.string()}).resolved());
    std::lock_guard lock(state().current_job_lock);
    state().current_job.reset();
}

TEST_F(Enqueue, ProducerStepIsSilentOnRefusalAndLogsWhatItQueues) {
    auto& app = testsupport::make_fake_app();
    const auto a = media("Lecture.MP4");
    const auto notes = media("notes.txt");
    fs::create_directories(env.root() / "media" / "dir.mp4");
    // Wrong extension, a directory and a missing file: each call returns without a job or an
    // event.
    for (const fs::path& p : {notes, env.root() / "media" / "dir.mp4", env.root() / "media" / "gone.mp4"})
        jobs::enqueue_job(app, p, std::nullopt, "watch");
    EXPECT_TRUE(queued().empty());
    EXPECT_TRUE(events.all().empty());

    jobs::enqueue_job(app, a, std::nullopt, "watch");
    // The empty part only adds a separator, so this is the same path again. A different action and
    // source do not make it a new job: no second entry, event or log line follows.
    jobs::enqueue_job(app, env.root() / "media" / "" / "Lecture.MP4", "transcribe", "ctx");
    ASSERT_EQ(queued().size(), 1u);
    EXPECT_EQ(events.payloads("job:queued"),
              (std::vector<nlohmann::json>{{{"key", a.string()}, {"name", "Lecture.MP4"}, {"source", "watch"}}}));
    // With no action given, the log line says the settings decide.
    EXPECT_EQ(testsupport::log_entries_starting("INFO в очередь"),
              std::vector<std::string>{"INFO в очередь (watch, по настройкам): " + a.string()});
}

TEST_F(Enqueue, OnlyALaunchsFileRaisesTheWindow) {
    struct Case {
        const char* source;
        bool raises;
    };
    for (const Case c :
         {Case{"watch", false}, Case{"watch-catchup", false}, Case{"resume", false}, Case{"ctx", true},
          Case{"link", false}, Case{"оборванный созвон", false}, Case{"созвон с потерянными фразами", false}}) {
        // A new app for each source, since a window raised for one would otherwise still be there
        // for the next. The file is named after the source, so none is refused as a duplicate.
        auto& app = testsupport::make_fake_app();
        lib::set_app(&app);
        jobs::enqueue_job(app, media(std::string(c.source) + ".mp4"), std::nullopt, c.source);
        EXPECT_EQ(app.has_window("main"), c.raises) << c.source;
    }
    EXPECT_EQ(testsupport::log_entries_starting("INFO окно поднято"),
              std::vector<std::string>{"INFO окно поднято: файл из контекст-меню или перетаскиванием"});
}

// A file-manager launch with a file that is no media is refused in words:
// in the log, at once to a loaded page, and to a page that loads later.
TEST_F(Enqueue, ALaunchWithAFileThatIsNoMediaIsRefusedWithTheDropSentence) {
    const auto notes = media("notes.txt");
    const auto gone = env.root() / "media" / "gone.mp4";
    for (const auto& file : {notes, gone}) {
        auto& app = testsupport::make_fake_app();
        lib::set_app(&app);
        app::on_second_instance(app, {"velmora", "--ctx", "transcribe", file.string()}, "/");
        // The window comes up even though the file is refused, so that the user can see why.
        EXPECT_TRUE(app.has_window("main")) << file;
    }
    EXPECT_TRUE(queued().empty());
    EXPECT_EQ(testsupport::log_entries_starting("WARN файл из контекст-меню"),
              (std::vector<std::string>{
                      "WARN файл из контекст-меню не принят: " + notes.string() + " — " + jobs::kNoMediaFiles,
                      "WARN файл из контекст-меню не принят: " + gone.string() + " — " + jobs::kNoMediaFiles}));
    EXPECT_EQ(events.payloads("job:error"),
              (std::vector<nlohmann::json>{{{"key", notes.string()}, {"message", jobs::kNoMediaFiles}},
                                           {{"key", gone.string()}, {"message", jobs::kNoMediaFiles}}}));
    // The snapshot is how a page that loads after the event still learns of both refusals.
    auto failed = jobs::queue_snapshot(state())["failed"];
    ASSERT_EQ(failed.size(), 2u);
    // The at field is taken out so that the rest of the record can be compared as a whole.
    failed[0].erase("at");
    EXPECT_EQ(failed[0],
              (nlohmann::json{{"key", notes.string()}, {"name", "notes.txt"}, {"message", jobs::kNoMediaFiles}}));
}

TEST_F(Enqueue, TwoProducersAtOnceLoseNothingAndDoubleNothing) {
    std::vector<fs::path> files;
    // Three producers offer the same 40 files, 120 attempts in all, and exactly 40 jobs must come
    // out.
    for (int i = 0; i < 40; ++i) files.push_back(media("f" + std::to_string(i) + ".mp4"));
    auto& app = testsupport::make_fake_app();
    auto produce = [&](const char* source) {
        for (const auto& f : files) jobs::enqueue_job(app, f, std::nullopt, source);
    };
    std::thread one(produce, "watch"), two(produce, "resume");
    std::vector<std::string> dropped;
    for (const auto& f : files) dropped.push_back(f.string());
    // The outcome is ignored because it depends on the race: if the other two have queued every
    // file first, the whole drop is refused.
    std::thread three([&] { (void)drop(dropped); });
    one.join();
    two.join();
    three.join();
    std::set<std::string> seen;
    // insert reports false for a path already seen, which catches doubles; the size check after
    // the loop catches losses.
    for (const auto& j : queued()) EXPECT_TRUE(seen.insert(j.path.string()).second) << j.path;
    EXPECT_EQ(seen.size(), files.size());
    EXPECT_EQ(events.payloads("job:queued").size(), files.size());
}

}  // namespace
