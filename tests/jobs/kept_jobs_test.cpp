// The file jobs a session's end cuts short, and those waiting behind them:
// kept in the data folder by the signal road and queued again by the next
// start, on the real worker with stand-in recognition.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>

#include "events/notices.h"
#include "history/entries.h"
#include "jobs/enqueue.h"
#include "jobs/job_records.h"
#include "jobs/kept_jobs.h"
#include "jobs/queue_keeper.h"
#include "jobs/rerun.h"
#include "job_fixture.h"
#include "support/event_recorder.h"
#include "support/log_lines.h"

namespace {

namespace fs = std::filesystem;
using jobtest::JobQueueTest;

class KeptJobs : public JobQueueTest {
protected:
    std::vector<jobs::Job> queued() {
        std::lock_guard lock(state().queue_lock);
        return {state().queue.begin(), state().queue.end()};
    }
    // A recognition that runs until it is told to stop.
    void recognise_until_cancelled() {
        stubs->recognise = [](const fs::path&, bool, const jobs::Flag& cancel,
                              const std::string&) -> pipeline::Result<jobs::Transcript> {
            while (!cancel->load()) std::this_thread::sleep_for(2ms);
            return lib::fail(pipeline::cancelled());
        };
    }
    // The kept file names the jobs in work, as the queue holds them; none
    // leaves no file.
    static bool kept_as_queued(std::size_t count) {
        std::vector<std::string> problems;
        const auto kept = jobs::read_kept_jobs(jobs::kept_jobs_path(), problems);
        std::lock_guard lock(state().queue_lock);
        if (count == 0) return !fs::exists(jobs::kept_jobs_path());
        if (kept.size() != count || state().queue.size() != count) return false;
        for (std::size_t i = 0; i < count; ++i)
            if (kept[i].job.path != state().queue[i].path || kept[i].job.batch != state().queue[i].batch) return false;
        return true;
    }
    static bool running(const fs::path& file) {
        std::lock_guard lock(state().current_job_lock);
        return state().current_job && state().current_job->key == file.string();
    }
};

// A re-run of a file whose last run failed is cut while the drop of two more
// files waits: the three are kept, the re-run's entry says it was cut, and the
// next start queues them again as they were.
TEST_F(KeptJobs, TheCutReRunAndTheWaitingFilesComeBackAtTheNextStart) {
    recognise_until_cancelled();
    const auto redo = media("старый.mp4");
    ASSERT_TRUE(history::upsert_entry({{"key", redo.string()},
                                       {"file", redo.string()},
                                       {"utterances", nlohmann::json::array()},
                                       {"names", nlohmann::json::array()},
                                       {"error", "прошлая ошибка"}}));
    ASSERT_TRUE(jobs::regenerate(lib::app(), state(), redo.string()));
    ASSERT_TRUE(wait_until([&] { return running(redo); }));
    const auto a = media("a.mp4"), b = media("b.wav");
    ASSERT_TRUE(testsupport::call_command("enqueue_paths", {{"paths", {a.string(), b.string()}}}).resolved());
    // A name that is not UTF-8 is named and left out: the kept file is JSON.
    const auto unnamed = media("x\xff.mp4");
    jobs::enqueue_job(lib::app(), unnamed, std::nullopt, "watch");
    const auto batch = queued().at(0).batch;
    ASSERT_TRUE(batch);

    jobs::mark_cut_jobs(jobs::keep_jobs_for_next_start(state()));
    EXPECT_TRUE(queued().empty()) << "nothing more starts while the program ends";
    EXPECT_TRUE(wait_until([] { return idle(); })) << "the cut job was asked to stop";
    EXPECT_EQ(history::find_file_entry(redo.string()).value().value("error", ""), jobs::kCutAtExit);
    EXPECT_EQ(testsupport::log_entries_starting("INFO выход: "),
              (std::vector<std::string>{
                      "INFO выход: прерван, продолжится при следующем запуске: " + redo.string(),
                      "INFO выход: ждал в очереди, будет обработан при следующем запуске: " + a.string(),
                      "INFO выход: ждал в очереди, будет обработан при следующем запуске: " + b.string()}));
    EXPECT_EQ(testsupport::log_entries_starting("WARN выход: "),
              std::vector<std::string>{"WARN выход: имя файла не записать в очередь — не будет продолжен: " +
                                       jobs::job_key(unnamed)});
    // A second pass of the road adds nothing it already kept.
    EXPECT_TRUE(jobs::keep_jobs_for_next_start(state()).empty());

    // The next start: from the take-up on, the kept file is its queue's record.
    testsupport::reset_app_states();
    stubs->hold_components = true;
    jobs::take_up_kept_jobs(lib::app());
    EXPECT_TRUE(wait_until([] { return kept_as_queued(3); }));
    const auto again = queued();
    ASSERT_EQ(again.size(), 3u);
    EXPECT_EQ(again[0].path, redo);
    EXPECT_EQ(again[0].action, "transcribe");
    EXPECT_EQ(again[1].path, a);
    EXPECT_EQ(again[1].batch, batch);
    EXPECT_EQ(again[2].path, b);
    EXPECT_EQ(again[2].batch, batch);
    EXPECT_EQ(testsupport::log_entries_starting("INFO очередь: "),
              (std::vector<std::string>{"INFO очередь: продолжаю файл, прерванный выходом: " + redo.string(),
                                        "INFO очередь: беру файл, ждавший в очереди прошлого запуска: " + a.string(),
                                        "INFO очередь: беру файл, ждавший в очереди прошлого запуска: " + b.string()}));
    EXPECT_EQ(events.payloads("job:queued").back().value("source", ""), jobs::kKeptSource);
}

// A re-run with its own model keeps the model; a transcript the file already
// has is not replaced by the cut.
TEST_F(KeptJobs, AKeptJobKeepsItsModelAndACutTranscriptStays) {
    const auto done = media("готово.mp4");
    ASSERT_TRUE(history::upsert_entry({{"key", done.string()},
                                       {"file", done.string()},
                                       {"utterances", nlohmann::json::array({nlohmann::json{{"text", "привет"}}})},
                                       {"names", nlohmann::json::array()}}));
    ASSERT_TRUE(jobs::write_kept_jobs(
            jobs::kept_jobs_path(),
            {{{done, std::string("transcribe"), std::nullopt, std::string("whisper-base")}, true}}));
    stubs->hold_components = true;
    jobs::take_up_kept_jobs(lib::app());
    const auto again = queued();
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again[0].model, "whisper-base");

    recognise_until_cancelled();
    stubs->hold_components = false;
    ASSERT_TRUE(wait_until([&] { return running(done); }));
    jobs::mark_cut_jobs(jobs::keep_jobs_for_next_start(state()));
    const auto entry = history::find_file_entry(done.string()).value();
    EXPECT_FALSE(entry.contains("error")) << entry;
    std::vector<std::string> problems;
    const auto kept = jobs::read_kept_jobs(jobs::kept_jobs_path(), problems);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_TRUE(kept[0].cut);
    EXPECT_EQ(kept[0].job.model, "whisper-base");
}

// The session's end comes while a job runs that is not a transcription to
// be continued: a compression is kept as a compression and its row is no
// failed transcription; a job the user cancelled, still winding down in a
// slow step, is not kept at all.
TEST_F(KeptJobs, ACutCompressionComesBackAsOneAndACancelledJobIsNotKept) {
    struct Case {
        const char* name;
        std::optional<std::string> action;
        bool cancelled_by_user;
        std::size_t kept;
    };
    const Case cases[] = {{"compression", std::string("compress_720"), false, 1},
                          {"cancelled", std::string("transcribe"), true, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(jobs::kept_jobs_path());
        // The step holds on until the test lets it go, whatever was asked of it.
        auto let_go = std::make_shared<std::atomic<bool>>(false);
        auto steps = jobtest::stub_steps(stubs);
        steps.compress_video =
                [let_go](const config::Config&, const fs::path&, const std::string&, bool, std::uint32_t,
                         const jobs::Flag& cancel) -> pipeline::Result<std::optional<jobs::CompressedCopy>> {
            while (!let_go->load()) std::this_thread::sleep_for(2ms);
            return lib::fail(cancel->load() ? pipeline::cancelled() : std::string("не сжато"));
        };
        stubs->recognise = [let_go](const fs::path&, bool, const jobs::Flag&,
                                    const std::string&) -> pipeline::Result<jobs::Transcript> {
            while (!let_go->load()) std::this_thread::sleep_for(2ms);
            return lib::fail(pipeline::cancelled());
        };
        use(steps);
        const auto file = media(std::string(c.name) + ".mp4");
        jobs::enqueue_job(lib::app(), file, c.action, "watch");
        ASSERT_TRUE(wait_until([&] { return running(file); }));
        if (c.cancelled_by_user) EXPECT_EQ(jobs::cancel_job(state(), file.string()), "active");

        const auto cut = jobs::keep_jobs_for_next_start(state());
        jobs::mark_cut_jobs(cut);
        EXPECT_EQ(cut.size(), c.kept);
        EXPECT_FALSE(history::find_file_entry(file.string()).has_value()) << "no failed transcription in History";
        std::vector<std::string> problems;
        const auto kept = jobs::read_kept_jobs(jobs::kept_jobs_path(), problems);
        ASSERT_EQ(kept.size(), c.kept);
        if (c.kept) EXPECT_EQ(kept[0].job.action, c.action);
        let_go->store(true);
        EXPECT_TRUE(wait_until([] { return idle(); }));
    }
}

// What the next start cannot use is named in one Russian line each; the rest
// is queued.
TEST_F(KeptJobs, ADamagedFileOrRecordOrAGoneFileIsNamedAndTheRestIsQueued) {
    stubs->hold_components = true;
    const auto ok = media("остался.mp4");
    const auto gone = env.root() / "media" / "удалён.mp4";
    struct Case {
        std::string file;
        std::vector<std::string> warnings;
        std::size_t queued;
        bool set_aside;
    };
    const Case cases[] = {
            {"{\"path\": ",
             {"WARN очередь прошлого запуска повреждена — отложена в pending_jobs.json.broken"},
             0,
             true},
            {nlohmann::json::array({{{"path", 5}}, {{"path", gone.string()}}, {{"path", ok.string()}, {"cut", true}}})
                     .dump(),
             {"WARN в очереди прошлого запуска не разобрана запись: {\"path\":5}",
              "WARN очередь: файла из прошлого запуска больше нет — " + gone.string()},
             1,
             false},
    };
    fs::path broken = jobs::kept_jobs_path();
    broken += ".broken";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        fs::remove_all(env.data_dir() / "logs");
        fs::remove(broken);
        // Each a start of its own, whose queue is not kept till it takes up the last one's.
        testsupport::reset_app_states();
        testsupport::write_text(jobs::kept_jobs_path(), c.file);
        jobs::take_up_kept_jobs(lib::app());
        EXPECT_EQ(testsupport::log_entries_starting("WARN "), c.warnings);
        EXPECT_EQ(queued().size(), c.queued);
        EXPECT_TRUE(wait_until([&] { return kept_as_queued(c.queued); }));
        EXPECT_EQ(fs::exists(broken), c.set_aside);
        if (c.set_aside) EXPECT_EQ(testsupport::read_text(broken), c.file);
    }
}

// Each damaged queue a start finds is kept beside the earlier ones and told on
// screen; a FIFO in a job's place is named for what it is, a huge record is
// named by its head, and the files taken up again are named on screen too.
TEST_F(KeptJobs, EachDamageIsKeptAndToldOnScreenAndTheResumedFilesNamed) {
    stubs->hold_components = true;
    const fs::path folder = env.data_dir();
    const fs::path first = folder / "pending_jobs.json.broken", second = folder / "pending_jobs.json (2).broken";
    for (const char* damaged : {"{\"path\": ", "[{\"path\": tr"}) {
        // Each a start of its own, whose queue is not kept till it takes up the last one's.
        testsupport::reset_app_states();
        testsupport::EventRecorder events;
        testsupport::write_text(jobs::kept_jobs_path(), damaged);
        jobs::take_up_kept_jobs(lib::app());
        const auto told = events.payloads("app:notice");
        ASSERT_EQ(told.size(), 1u);
        EXPECT_TRUE(told[0]["warning"].get<bool>());
        const std::string where = fs::exists(second) ? "pending_jobs.json (2).broken" : "pending_jobs.json.broken";
        EXPECT_NE(told[0]["text"].get<std::string>().find("отложена в " + where), std::string::npos) << told[0];
    }
    EXPECT_EQ(testsupport::read_text(first), "{\"path\": ");
    EXPECT_EQ(testsupport::read_text(second), "[{\"path\": tr");

    fs::remove_all(folder / "logs");
    const auto ok = media("остался.mp4");
    const auto fifo = env.root() / "media" / "канал.mp4";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string long_path(1'000'000, 'x');
    testsupport::write_text(jobs::kept_jobs_path(), nlohmann::json::array({{{"path", fifo.string()}},
                                                                           {{"path", ok.string()}, {"cut", true}},
                                                                           {{"path", long_path}, {"cut", "yes"}}})
                                                            .dump());
    testsupport::reset_app_states();
    testsupport::EventRecorder events;
    jobs::take_up_kept_jobs(lib::app());
    const auto warnings = testsupport::log_entries_starting("WARN ");
    ASSERT_EQ(warnings.size(), 2u);
    EXPECT_LT(warnings[0].size(), 1000u);
    EXPECT_TRUE(warnings[0].starts_with("WARN в очереди прошлого запуска не разобрана запись: {\"cut\":\"yes\""))
            << warnings[0].substr(0, 200);
    EXPECT_EQ(warnings[1], "WARN очередь: на месте файла из прошлого запуска канал (FIFO), не файл — " + fifo.string());
    std::vector<std::string> texts;
    for (const auto& n : events.payloads("app:notice")) texts.push_back(n["text"]);
    EXPECT_EQ(texts, (std::vector<std::string>{"Из очереди прошлого запуска не взято файлов: 2 — подробности в журнале",
                                               "Продолжаю файлы прошлого запуска: остался.mp4"}));
    EXPECT_EQ(events::notices().back()["text"], texts.back()) << "kept for a page that loads later";
}

// From the start's take-up on, the kept file follows the queue: a job
// taken, removed or cancelled changes it at once, a cancelled running job
// is left out, and the user's quit, which told what it drops, removes it.
TEST_F(KeptJobs, TheKeptFileFollowsTheQueueAndTheUsersQuitDropsIt) {
    recognise_until_cancelled();
    jobs::take_up_kept_jobs(lib::app());
    const auto a = media("a.mp4"), b = media("b.mp4"), c = media("c.mp4");
    for (const auto& file : {a, b, c}) ASSERT_TRUE(jobs::enqueue_job(lib::app(), file, std::nullopt, "watch"));
    const auto kept_now = [](const std::vector<std::pair<fs::path, bool>>& expected) {
        std::vector<std::string> problems;
        std::vector<std::pair<fs::path, bool>> kept;
        for (const auto& job : jobs::read_kept_jobs(jobs::kept_jobs_path(), problems))
            kept.emplace_back(job.job.path, job.cut);
        return kept == expected;
    };
    ASSERT_TRUE(wait_until([&] { return running(a); }));
    EXPECT_TRUE(wait_until([&] { return kept_now({{a, true}, {b, false}, {c, false}}); }));
    EXPECT_EQ(jobs::cancel_job(state(), b.string()), "queued");
    EXPECT_TRUE(wait_until([&] { return kept_now({{a, true}, {c, false}}); }));
    EXPECT_EQ(jobs::cancel_job(state(), a.string()), "active");
    EXPECT_TRUE(wait_until([&] { return running(c) && kept_now({{c, true}}); }));

    jobs::forget_queue_at_quit();
    EXPECT_FALSE(fs::exists(jobs::kept_jobs_path()));
    ASSERT_TRUE(jobs::enqueue_job(lib::app(), b, std::nullopt, "watch"));
    std::this_thread::sleep_for(200ms);
    EXPECT_FALSE(fs::exists(jobs::kept_jobs_path())) << "nothing is kept after the quit";
}

// The session's end does not write over a kept file it cannot read: the
// file is set aside as the next start would, and the new one holds the jobs.
TEST_F(KeptJobs, TheSessionsEndSetsADamagedFileAsideBeforeKeepingItsJobs) {
    stubs->hold_components = true;
    const auto waiting = media("ждёт.mp4");
    testsupport::write_text(jobs::kept_jobs_path(), "{\"path\": ");
    jobs::enqueue_job(lib::app(), waiting, std::nullopt, "watch");
    EXPECT_TRUE(jobs::keep_jobs_for_next_start(state()).empty()) << "nothing was cut";
    fs::path broken = jobs::kept_jobs_path();
    broken += ".broken";
    EXPECT_EQ(testsupport::read_text(broken), "{\"path\": ");
    EXPECT_EQ(
            testsupport::log_entries_starting("WARN "),
            std::vector<std::string>{"WARN очередь прошлого запуска повреждена — отложена в pending_jobs.json.broken"});
    std::vector<std::string> problems;
    const auto kept = jobs::read_kept_jobs(jobs::kept_jobs_path(), problems);
    EXPECT_TRUE(problems.empty());
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].job.path, waiting);
}

}  // namespace
