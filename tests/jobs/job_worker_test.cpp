// The worker and the run of one job, with stand-ins for the recognition, the
// Markdown writer and the history writer.
#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>

#include "jobs/job_records.h"
#include "jobs/job_result.h"
#include "jobs/job_worker.h"
#include "config/config.h"
#include "job_fixture.h"
#include "support/log_lines.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using jobtest::JobQueueTest;
using nlohmann::json;

// Drives file jobs through the queue and its worker by the same commands a user's drop sends, then
// checks what they leave behind: events, history entries, Markdown files, caches and log lines.
// Work runs outside the test body, so tests steer it through the shared `stubs` or a set of steps
// handed to `use`, and wait for events before they assert. Steps and stubs are put in place before
// the files are enqueued. The last test calls the rule for needed components directly, with no
// worker.
const std::string kCrash = "внутренняя ошибка обработки — задача остановлена (подробности в журнале)";

// The key is a dotted path into the config. A failed ASSERT in here returns from this helper
// alone: the calling test is marked failed but carries on.
void set(const char* key, json value) {
    ASSERT_TRUE(config::update([&](config::Config& c) { config::set_path(c, key, std::move(value)); }));
}

class Worker : public JobQueueTest {
protected:
    // Drops the files and waits for each to end one way or another.
    void run(const std::vector<fs::path>& files) {
        // The paths go in one command, which makes two or more files a single drop; the batch test
        // depends on that.
        std::vector<std::string> paths;
        for (const auto& f : files) paths.push_back(f.string());
        ASSERT_TRUE(testsupport::call_command("enqueue_paths", {{"paths", paths}}).resolved());
        for (const auto& f : files) ASSERT_TRUE(ended(f.string())) << f;
    }
    // Looks through what has been recorded so far for one of the three closing events. An earlier
    // run of the same file satisfies it at once, so it suits files that are run once per test.
    bool ended(const std::string& key) {
        return wait_until([&] {
            for (const char* n : {"job:done", "job:error", "job:cancelled"})
                for (const auto& p : events.payloads(n))
                    if (p.value("key", std::string()) == key) return true;
            return false;
        });
    }
    std::vector<json> entries() {
        history::FolderEntries e;
        // A history that cannot be read comes back as an empty list, so callers check the size
        // before they index.
        return e.read_all().value_or(std::vector<json>{});
    }
};

TEST_F(Worker, FileGoesFromTheDropToJobDoneWithItsEventsInOrder) {
    const auto file = media("встреча.mp4");
    const std::string key = file.string();
    run({file});
    // Compares the whole list, so an extra, missing or swapped event fails the test. Stages carry
    // their name after the event's.
    EXPECT_EQ(names_for(key), (std::vector<std::string>{"job:queued", "job:start", "job:mode", "job:stage models",
                                                        "job:stage audio", "job:stage asr", "job:stage speakers",
                                                        "job:stage done", "job:speakers", "job:saved", "job:done"}));
    EXPECT_EQ(*wait_event("job:mode", key), (json{{"key", key}, {"mode", "transcribe"}}));
    const auto speakers = *wait_event("job:speakers", key);
    EXPECT_EQ(speakers["names"], (json{"Вы", "Спикер 2"}));
    EXPECT_EQ(speakers["utterances"][1],
              (json{{"start", 1.75}, {"end", 3.25}, {"speaker", 1}, {"text", "Добрый день"}}));

    const auto done = *wait_event("job:done", key);
    const auto stored = entries();
    ASSERT_EQ(stored.size(), 1u);
    // The event carries the very record that was stored, so a listener and a later reader of the
    // history see the same fields.
    EXPECT_EQ(done, stored[0]);
    EXPECT_EQ(done["file"], key);
    EXPECT_EQ(done["speakers"], 2);
    EXPECT_EQ(done["duration_sec"], 3.5);
    EXPECT_EQ(done["lang"], "auto");
    EXPECT_EQ(done["model"], "dovrast/parakeet-tdt-0.6b-v3-onnx");
    EXPECT_EQ(done["source_deleted"], false);
    // The two absences differ: with no compression the field is there and null, while a file
    // dropped alone has no batch field.
    EXPECT_TRUE(done["compressed"].is_null());
    EXPECT_FALSE(done.contains("batch"));
    EXPECT_EQ(done["saved_md"], done["app_md"]);
    EXPECT_EQ(testsupport::read_text(done["app_md"].get<std::string>()), "Вы: Привет всем\nСпикер 2: Добрый день\n");
    EXPECT_EQ((*wait_event("job:saved", key))["created_at"], done["created_at"]);
    // Four is the word count of the two lines, 2 + 2.
    EXPECT_EQ(state().words_cache.get(key)->words.size(), 4u);
    // The worker logs the end and plays the cue once "job:done" is out.
    EXPECT_TRUE(wait_until([&] { return stubs->cues.load() == 1; }));
    EXPECT_EQ(testsupport::log_entries_starting("INFO джоб"),
              (std::vector<std::string>{"INFO джоб начат (только текст): " + key, "INFO джоб готов: " + key}));
}

TEST_F(Worker, ConsecutiveJobsShareTheEnginesAndABatch) {
    const auto a = media("a.wav");
    const auto b = media("b.wav");
    run({a, b});
    // One load serves both jobs: the engines stay loaded from the first to the second.
    EXPECT_EQ(stubs->loads.load(), 1);
    const auto first = *wait_event("job:done", a.string());
    const auto second = *wait_event("job:done", b.string());
    // Checked before the comparison, since two null batches would also be equal.
    EXPECT_TRUE(first["batch"].is_number_unsigned());
    EXPECT_EQ(first["batch"], second["batch"]);
    std::vector<std::string> stages;
    for (const auto& p : events.payloads("job:stage"))
        if (p["stage"] == "models") stages.push_back(p["key"]);
    // The second job finds the engines loaded and announces no models stage.
    EXPECT_EQ(stages, std::vector<std::string>{a.string()});
}

TEST_F(Worker, FailuresAndCrashesAreReportedAndTheQueueGoesOn) {
    struct Case {
        std::string file;
        std::function<pipeline::Result<jobs::Transcript>()> body;
        std::string message;
    };
    // Four ways to go wrong: an error returned, an exception, a panic, and an error merely worded
    // like a cancel. The first and last keep their own text, the exception and the panic both
    // become the general crash message. The last shows that wording alone does not turn a failure
    // into a cancel.
    const Case cases[] = {
            {"fails.mp4", [] { return pipeline::Result<jobs::Transcript>(lib::fail("ffmpeg завершился с кодом 1")); },
             "ffmpeg завершился с кодом 1"},
            {"throws.mp4", []() -> pipeline::Result<jobs::Transcript> { throw std::runtime_error("boom"); }, kCrash},
            {"panics.mp4", []() -> pipeline::Result<jobs::Transcript> { lib::panic("индекс за пределами"); }, kCrash},
            {"looks-cancelled.mp4",
             [] { return pipeline::Result<jobs::Transcript>(lib::fail(pipeline::Error("задача отменена"))); },
             "задача отменена"},
    };
    for (const auto& c : cases) {
        // The stub keeps its own copy of the body and so does not refer to the loop's variable
        // when the worker calls it.
        auto body = c.body;
        stubs->recognise = [body](const fs::path& p, bool, const jobs::Flag&, const std::string&) {
            // One stub serves both files of the drop: "fails.mp4" gets the case's failure,
            // "ok-fails.mp4" the normal transcript.
            if (p.filename().string().starts_with("ok-"))
                return pipeline::Result<jobs::Transcript>(jobtest::two_speaker_transcript());
            return body();
        };
        // The engines lock is taken again by whoever comes next: a failed job left it free.
        const auto bad = media(c.file);
        const auto good = media("ok-" + c.file);
        run({bad, good});
        EXPECT_EQ(*wait_event("job:error", bad.string()), (json{{"key", bad.string()}, {"message", c.message}}))
                << c.file;
        EXPECT_TRUE(wait_event("job:done", good.string()).has_value()) << c.file;
        // Tried without blocking, so a lock left held shows as a failed check instead of hanging
        // the test.
        std::unique_lock engines(state().engines_lock, std::try_to_lock);
        EXPECT_TRUE(engines.owns_lock()) << c.file;
        // The next case starts without the transcripts of this one.
        fs::remove_all(history::transcripts_dir());
    }
    EXPECT_EQ(testsupport::log_entries_starting("ERROR джоб упал: " + media("throws.mp4").string()),
              std::vector<std::string>{"ERROR джоб упал: " + media("throws.mp4").string() + " — " + kCrash});
    // After each failed job the engines were released for a fresh start.
    EXPECT_EQ(stubs->unloads.load(), 4);
}

// A failure outlives a restart as a history entry, but never takes the place of
// the transcript the file already has.
TEST_F(Worker, AFailedJobKeepsAnEntryUnlessTheFileHasATranscript) {
    // The history's own upsert, which rewrites an entry whole.
    auto steps = jobtest::stub_steps(stubs);
    steps.upsert_entry = [](const json& record) { return history::upsert_entry(record); };
    use(std::move(steps));
    // Atomic because the test flips it while the worker may read it, and shared so that the stub
    // can keep it alive by itself.
    auto failing = std::make_shared<std::atomic<bool>>(true);
    stubs->recognise = [failing](const fs::path&, bool, const jobs::Flag&, const std::string&) {
        if (!failing->load()) return pipeline::Result<jobs::Transcript>(jobtest::two_speaker_transcript());
        return pipeline::Result<jobs::Transcript>(lib::fail("ffmpeg завершился с кодом 1"));
    };
    const auto file = media("сломан.mp4");
    const std::string key = file.string();
    // The same file runs three times here, so `ended` would be content with the first run's event.
    // Counting closing events tells the runs apart: the first failure makes 1, and the second run
    // is over when the count reaches 2.
    const auto ends = [&] { return events.payloads("job:done").size() + events.payloads("job:error").size(); };
    const auto run_again = [&] {
        // Taken before the command is sent; a quick job could otherwise finish first and be
        // counted as already there, and the wait would time out.
        const auto before = ends();
        ASSERT_TRUE(testsupport::call_command("enqueue_paths", {{"paths", {key}}}).resolved());
        ASSERT_TRUE(wait_until([&] { return ends() > before; }));
    };

    run_again();
    auto kept = history::find_file_entry(key);
    ASSERT_TRUE(kept.has_value());
    EXPECT_EQ((*kept)["error"], "ffmpeg завершился с кодом 1");
    // A failure's entry still has the utterances field, as an empty array.
    EXPECT_EQ((*kept)["utterances"], json::array());
    EXPECT_EQ((*kept)["file"], key);

    // Done at last: the transcript takes the failure's place.
    failing->store(false);
    run_again();
    // Failing again later leaves that transcript alone.
    failing->store(true);
    run_again();
    // Three runs leave one entry, since the entry is found by the file and replaced.
    ASSERT_EQ(entries().size(), 1u);
    kept = history::find_file_entry(key);
    ASSERT_TRUE(kept.has_value());
    EXPECT_FALSE(kept->contains("error")) << kept->dump();
    EXPECT_EQ((*kept)["utterances"].size(), 2u);
}

// Clustering numbers voices by talk time; the reader meets them in order.
TEST_F(Worker, SpeakersAreNumberedByTheirFirstLine) {
    stubs->recognise = [](const fs::path&, bool, const jobs::Flag&, const std::string&) {
        jobs::Transcript t;
        t.duration_sec = 6.0f;
        // The clusters appear in the order 2, 0, 2, none, 1. Numbered by first appearance, 2
        // becomes 0, 0 becomes 1 and 1 becomes 2, which gives 0, 1, 0, null, 2 below. The line
        // without a speaker takes no number.
        t.utterances = {{0.0f, 1.0f, std::size_t{2}, "Раз"},
                        {1.0f, 2.0f, std::size_t{0}, "Два"},
                        {2.0f, 3.0f, std::size_t{2}, "Три"},
                        {3.0f, 4.0f, std::nullopt, "Шум"},
                        {4.0f, 5.0f, std::size_t{1}, "Четыре"}};
        // Indexed by the clusters' original numbers, so the first speaker's voice is the third
        // vector here.
        t.centroids = {{0.0f, 1.0f}, {1.0f, 1.0f}, {1.0f, 0.0f}};
        return pipeline::Result<jobs::Transcript>(t);
    };
    const auto file = media("трое.mp4");
    run({file});
    const auto done = *wait_event("job:done", file.string());
    EXPECT_EQ(done["names"], (json{"Спикер 1", "Спикер 2", "Спикер 3"}));
    std::vector<json> speakers;
    for (const auto& u : done["utterances"]) speakers.push_back(u["speaker"]);
    EXPECT_EQ(speakers, (std::vector<json>{0, 1, 0, nullptr, 2}));
    // The voices moved with their lines: the first speaker's is the one clustered third.
    EXPECT_EQ(state().speaker_cache.get(file.string()).value()[0], (std::vector<float>{1.0f, 0.0f}));
}

// The cancel is sent from inside the step under test, or while the job is held in the queue, so
// the moment does not depend on timing.
TEST_F(Worker, CancelDuringEachStageEndsCancelledWithoutAHalfWrittenTranscript) {
    // The stage where the user presses cancel, and what must then be on disk.
    enum class At { Queue, Recognition, Markdown, Sinks, Compression };
    struct Case {
        At at;
        bool markdown_stays;
        bool entry_stays;
    };
    // What is written before the cancel stays. The Markdown file comes first, then the history
    // entry, then the sinks and compression: a cancel during the Markdown step leaves the file
    // without an entry, one during the sinks leaves both.
    for (const Case c :
         {Case{At::Queue, false, false}, Case{At::Recognition, false, false}, Case{At::Markdown, true, false},
          Case{At::Sinks, true, true}, Case{At::Compression, true, true}}) {
        // Built anew for each case, so a step replaced for one stage does not leak into the next.
        auto steps = jobtest::stub_steps(stubs);
        // The stage's number makes the name unique, "cancel2.mp4" for Markdown, which keeps events
        // and files of earlier cases from being taken for this one's.
        const auto file = media("cancel" + std::to_string(static_cast<int>(c.at)) + ".mp4");
        const std::string key = file.string();
        auto cancel = [key] { (void)testsupport::call_command("cancel_job", {{"file", key}}); };
        // `stubs` outlives the case, so the other stages put the default recognition back.
        if (c.at == At::Recognition)
            stubs->recognise = [cancel](const fs::path&, bool, const jobs::Flag& flag,
                                        const std::string& k) -> pipeline::Result<jobs::Transcript> {
                jobtest::emit_stage(k, "asr", 0.0);
                cancel();
                // The flag is already set when the command returns, with no wait in between.
                EXPECT_TRUE(flag->load());
                return lib::fail(pipeline::cancelled());
            };
        else
            stubs->recognise = jobtest::Stubs().recognise;
        if (c.at == At::Markdown) {
            auto write = steps.save_app_md;
            steps.save_app_md = [write, cancel](const fs::path& s, const jobs::Lines& l, const jobs::Names& n, double d,
                                                const std::string& t) {
                // Cancels first and still writes, so the flag is up while the file is being
                // written, and the file must come out whole.
                cancel();
                return write(s, l, n, d, t);
            };
        }
        if (c.at == At::Sinks) {
            set("integrations.webhook.enabled", true);
            set("integrations.webhook.url", "http://127.0.0.1:9/hook");
            // The post succeeds with 204, yet the job must end cancelled: the request to stop
            // counts even when the step itself went well.
            steps.webhook_post = [cancel](const std::string&, const std::string&, const fs::path&, const jobs::Lines&,
                                          const jobs::Names&, double) {
                cancel();
                return lib::Result<int>(204);
            };
        }
        if (c.at == At::Compression) {
            set("switches.compression", 1);
            steps.compress_video = [](const config::Config&, const fs::path&, const std::string& k, bool, std::uint32_t,
                                      const jobs::Flag& flag) -> pipeline::Result<std::optional<jobs::CompressedCopy>> {
                jobtest::emit_stage(k, "compress", 0.0);
                (void)testsupport::call_command("cancel_job", {{"file", k}});
                // Unlike the Markdown and webhook steps, this one notices the flag and reports the
                // cancel itself.
                if (flag->load()) return lib::fail(pipeline::cancelled());
                return std::optional<jobs::CompressedCopy>{};
            };
        }
        // Set before the file is enqueued, or the worker could start the job before the cancel
        // reaches it.
        if (c.at == At::Queue) stubs->hold_components = true;
        use(steps);
        ASSERT_TRUE(testsupport::call_command("enqueue_paths", {{"paths", {key}}}).resolved());
        if (c.at == At::Queue) {
            // The reply tells a waiting job from a running one; a waiting one is simply taken off
            // the queue.
            EXPECT_EQ(testsupport::call_command("cancel_job", {{"file", key}}).value(), "queued");
            stubs->hold_components = false;
            EXPECT_TRUE(wait_until([&] { return idle(); }));
            // Absence can be watched for just so long, hence the short limit.
            EXPECT_FALSE(wait_event("job:start", key, 200ms).has_value());
        } else {
            ASSERT_TRUE(ended(key));
            EXPECT_EQ(*wait_event("job:cancelled", key), (json{{"key", key}}));
            // The job has ended by now, so a look at what is recorded is enough, without waiting.
            EXPECT_FALSE(wait_event("job:done", key, 0ms).has_value());
            EXPECT_FALSE(wait_event("job:error", key, 0ms).has_value());
        }
        const fs::path md = env.data_dir() / "Расшифровки" / (file.stem().string() + ".md");
        EXPECT_EQ(fs::exists(md), c.markdown_stays) << static_cast<int>(c.at);
        if (c.markdown_stays) {
            // The full text, to show that the file which stayed is not cut short.
            EXPECT_EQ(testsupport::read_text(md), "Вы: Привет всем\nСпикер 2: Добрый день\n");
        }
        EXPECT_EQ(history::find_file_entry(key).has_value(), c.entry_stays) << static_cast<int>(c.at);
        set("switches.compression", 0);
        set("integrations.webhook.enabled", false);
    }
}

TEST_F(Worker, JobWaitsForItsComponentsAndStaysFirstMeanwhile) {
    auto ready = std::make_shared<std::atomic<bool>>(false);
    auto asked = std::make_shared<std::atomic<int>>(0);
    auto steps = jobtest::stub_steps(stubs);
    steps.components_ready = [ready](models::ComponentSet) { return ready->load(); };
    // Fails on purpose and counts the calls, so the job has to keep waiting.
    steps.ensure_components = [asked](models::ComponentSet) -> lib::Status {
        ++*asked;
        return lib::fail("ffmpeg не скачался: нет сети");
    };
    use(steps);
    const auto file = media("wait.mp4");
    ASSERT_TRUE(testsupport::call_command("enqueue_paths", {{"paths", {file.string()}}}).resolved());
    // At least one rather than exactly one, as the worker may ask again while it waits.
    ASSERT_TRUE(wait_until([&] { return asked->load() >= 1; }));
    // Waited for separately, because the line is logged after the failed call has been counted.
    EXPECT_TRUE(wait_until([] {
        return !testsupport::log_entries_starting(
                        "WARN очередь ждёт компоненты обработки: ffmpeg не скачался: нет сети")
                        .empty();
    }));
    EXPECT_FALSE(wait_event("job:start", file.string(), 100ms).has_value());
    // The waiting job is still listed as pending; it is not taken off until it can start.
    EXPECT_EQ(jobs::queue_snapshot(state())["pending"].size(), 1u);
    // The same file cannot be queued a second time while it waits.
    EXPECT_EQ(testsupport::call_command("enqueue_paths", {{"paths", {file.string()}}}).error(),
              "этот файл уже в работе");
    // A download that ends elsewhere wakes the worker early.
    ready->store(true);
    // Readiness is set before the wake-up; the other way round the worker could look, find nothing
    // ready and go back to waiting.
    models::notify_components();
    EXPECT_TRUE(wait_event("job:done", file.string(), 10s).has_value());
}

TEST(JobNeeds, FollowTheActionAndTheSwitches) {
    using models::kComponentAsr;
    using models::kComponentDiar;
    using models::kComponentFfmpeg;
    struct Case {
        std::optional<std::string> action;
        json settings;
        models::ComponentSet needs;
    };
    // Without an action the switches decide, and with empty settings transcription and speaker
    // separation count as on. A named action overrides the transcription switch, so "transcribe"
    // with it at 0 still needs recognition, but the diarization switch is honoured, as 0 or as
    // false. Compression alone needs just ffmpeg, and an action that is not recognised needs
    // nothing.
    const Case cases[] = {
            {std::nullopt, json::object(), kComponentAsr | kComponentDiar | kComponentFfmpeg},
            {std::nullopt, {{"switches", {{"diarization", 0}}}}, kComponentAsr | kComponentFfmpeg},
            {std::nullopt, {{"switches", {{"transcription", 0}, {"compression", 0}}}}, 0},
            {std::nullopt, {{"switches", {{"transcription", 0}, {"compression", 1}}}}, kComponentFfmpeg},
            {"compress_720", json::object(), kComponentFfmpeg},
            {"transcribe", {{"switches", {{"transcription", 0}}}}, kComponentAsr | kComponentDiar | kComponentFfmpeg},
            {"both", {{"switches", {{"diarization", false}}}}, kComponentAsr | kComponentFfmpeg},
            {"оборванный", json::object(), 0},
    };
    for (const auto& c : cases) EXPECT_EQ(jobs::job_needs(c.action, c.settings), c.needs) << c.settings;
}

}  // namespace
