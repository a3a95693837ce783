// `regenerate` and `rediarize` through the dispatcher: their checks, the
// word files they read back, and the fallback to a full transcription. The
// worker is held before its first job, so the queue stays as they left it.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <future>

#include "jobs/call_rediarize.h"
#include "commands/rerun_commands.h"
#include "history/deletion.h"
#include "history/entries.h"
#include "models/catalog.h"
#include "store/call_voices.h"
#include "job_fixture.h"
#include "support/log_lines.h"

namespace {

namespace fs = std::filesystem;
using jobtest::JobQueueTest;
using nlohmann::json;
using testsupport::call_command;
using testsupport::read_text;
using testsupport::write_text;

// Tests here look at a command's answer, at the queue and at the recorded events. A true answer
// from rediarize means the file was queued for transcription, false that the speakers are split
// from data already at hand.
class Rerun : public JobQueueTest {
protected:
    void SetUp() override {
        JobQueueTest::SetUp();
        // With the worker held, a queued job stays in the queue and can be counted. Otherwise it
        // might be taken out before the test looks. Tests that need a finished job switch this off
        // themselves.
        stubs->hold_components = true;
    }

    // Returns a copy made under the queue lock, so a test can go through it at leisure without
    // blocking the worker or seeing the queue change.
    std::vector<jobs::Job> queued() {
        std::lock_guard lock(state().queue_lock);
        return {state().queue.begin(), state().queue.end()};
    }

    // A stored word file of `key` last changed `age` ago.
    fs::path word_file(const std::string& key, const std::string& stored_key, std::chrono::hours age) {
        // The file's place comes from `key` while the key written inside is `stored_key`. Passing
        // two different values makes a file that lies in the right place but belongs to another
        // recording.
        const fs::path file = history::words_path(key);
        write_text(file, json({{"key", stored_key},
                               {"duration_sec", 3.5},
                               {"words", {{{"text", "Привет"}, {"start", 0.0}, {"end", 0.75}}}}})
                                 .dump());
        // The age must be set after the writing, since writing makes the file new again.
        fs::last_write_time(file, fs::file_time_type::clock::now() - age);
        return file;
    }

    // Waits for the re-split the command started to end (here it cannot read
    // the stand-in media, so it ends with job:error).
    void settle(const std::string& key) { EXPECT_TRUE(wait_event("job:error", key)); }
};

// Every refused path fails for its own reason: a text file, a folder with a media name, a link to
// a valid recording and a path where nothing exists. All get the same sentence.
TEST_F(Rerun, RegenerateQueuesOnlyExistingMediaFiles) {
    const auto notes = media("notes.txt");
    fs::create_directories(env.root() / "media" / "folder.mp4");
    const auto target = media("target.mp4");
    fs::create_symlink(target, env.root() / "media" / "link.mp4");
    for (const fs::path& bad : {notes, env.root() / "media" / "folder.mp4", env.root() / "media" / "link.mp4",
                                env.root() / "media" / "gone.mp4"}) {
        const auto out = call_command("regenerate", {{"file", bad.string()}});
        EXPECT_EQ(out.error(), "исходный файл не найден — возможно, перемещён") << bad;
    }
    // Checked before the good request, so that the single queue entry and event found later can
    // only come from it.
    EXPECT_TRUE(queued().empty());
    EXPECT_TRUE(events.payloads("job:queued").empty());

    const auto out = call_command("regenerate", {{"file", target.string()}});
    ASSERT_TRUE(out.resolved()) << out.error();
    EXPECT_TRUE(out.value().is_null());
    const std::vector<json> announced{{{"key", target.string()}, {"name", "target.mp4"}}};
    // The whole list is compared, which also rules out a second announcement.
    EXPECT_EQ(events.payloads("job:queued"), announced);
    const auto q = queued();
    ASSERT_EQ(q.size(), 1u);
    EXPECT_EQ(q[0].path, target);
    EXPECT_EQ(q[0].action, std::optional<std::string>("transcribe"));

    // The first request is still waiting in the queue, and that alone counts as being in work; the
    // refusal must not add a second job.
    EXPECT_EQ(call_command("regenerate", {{"file", target.string()}}).error(), "этот файл уже в работе");
    EXPECT_EQ(queued().size(), 1u);
}

TEST_F(Rerun, BadArgumentsAnswerTheReaderSentenceAndTouchNothing) {
    const auto file = media("talk.mp4").string();
    // The words are an hour old and carry the right key, so a rediarize call that got past its
    // arguments could load them. The empty cache at the end shows that none did.
    const fs::path words = word_file(file, file, std::chrono::hours(1));
    const std::string stored_words = read_text(words);
    ASSERT_TRUE(history::upsert_entry({{"key", file}, {"file", file}, {"created_at", 7}, {"names", {"Анна"}}}));
    // Reads the content of the entries and not just their names, so an entry rewritten in place
    // would be noticed too.
    const auto entries = [] {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(history::transcripts_dir())) out.push_back(read_text(e.path()));
        return out;
    };
    const auto before = entries();

    struct Case {
        const char* command;
        json args;
        std::string starts_with;
    };
    // Only the beginning of each sentence is fixed: which argument, which command and, mostly,
    // what kind of error. For 1.5 it ends even sooner, because the reason for refusing a fraction
    // is left open.
    const Case cases[] = {
            {"rediarize", json::object(),
             "invalid args `file` for command `rediarize`: command rediarize missing required key file"},
            {"rediarize", {{"file", 5}}, "invalid args `file` for command `rediarize`: invalid type: "},
            {"rediarize",
             {{"file", file}, {"numSpeakers", "2"}},
             "invalid args `numSpeakers` for command `rediarize`: invalid type: "},
            {"rediarize",
             {{"file", file}, {"numSpeakers", 1.5}},
             "invalid args `numSpeakers` for command `rediarize`: "},
            {"regenerate", {{"file", true}}, "invalid args `file` for command `regenerate`: invalid type: "},
            {"regenerate",
             {{"path", file}},
             "invalid args `file` for command `regenerate`: command regenerate missing required key file"},
            {"regenerate",
             {{"file", file}, {"model", 5}},
             "invalid args `model` for command `regenerate`: invalid type: "},
    };
    for (const auto& c : cases) {
        const auto out = call_command(c.command, c.args);
        ASSERT_TRUE(out.rejected()) << c.args.dump();
        EXPECT_TRUE(out.error().starts_with(c.starts_with)) << out.error();
    }
    EXPECT_EQ(entries(), before);
    EXPECT_EQ(read_text(words), stored_words);
    EXPECT_FALSE(state().words_cache.get(file));
    EXPECT_TRUE(queued().empty());
    // Not one event of any name may have been sent, so a rejected call is also invisible to the
    // page.
    EXPECT_TRUE(events.all().empty());
}

TEST_F(Rerun, RegenerateWithAModelRunsThatJobWithItAndLeavesTheSettingAlone) {
    const std::string chosen = "someone/gigaam-v3-small";
    // With these two files in its folder the model passes the check that "someone/not-downloaded"
    // fails below. Their content does not matter here, as the stubbed steps never open them as a
    // model.
    write_text(models::repo_dir(chosen) / "v3_e2e_ctc.onnx", "weights");
    write_text(models::repo_dir(chosen) / "v3_e2e_ctc_vocab.txt", "vocabulary");
    // The configured model is deliberately another one, so a job that fell back to the setting
    // could be told from one that used the requested model.
    ASSERT_TRUE(config::update(
            [](config::Config& c) { config::set_path(c, "model.asr_model", "dovrast/parakeet-tdt-0.6b-v3-onnx"); }));
    // Taken after the update, this copy is the state the settings must still have once the jobs
    // are queued and again when they are done.
    const json settings = config::load();
    const auto file = media("talk.mp4").string();

    struct Refusal {
        std::string model;
        std::string error;
    };
    // Each value is stopped at a different check: an empty id, an id that would lead out of the
    // models folder, and a well-formed id whose files are not there.
    const Refusal refusals[] = {
            {"", "некорректный идентификатор модели"},
            {"../models", "нужен безопасный id вида org/repo (или имя whisper-*)"},
            {"someone/not-downloaded", "эта модель не скачана — сначала скачай её"},
    };
    for (const auto& r : refusals)
        EXPECT_EQ(call_command("regenerate", {{"file", file}, {"model", r.model}}).error(), r.error) << r.model;
    EXPECT_TRUE(queued().empty());
    EXPECT_TRUE(events.payloads("job:queued").empty());

    ASSERT_TRUE(call_command("regenerate", {{"file", file}, {"model", chosen}}).resolved());
    const auto next = media("next.mp4").string();
    // A null model is accepted and means no choice for this job, which is why the queued job holds
    // an empty optional rather than an empty string.
    ASSERT_TRUE(call_command("regenerate", {{"file", next}, {"model", nullptr}}).resolved());
    const auto q = queued();
    ASSERT_EQ(q.size(), 2u);
    EXPECT_EQ(q[0].model, chosen);
    EXPECT_EQ(q[1].model, std::nullopt);
    EXPECT_EQ(config::load(), settings);

    // Released only after the queue has been inspected, because from here on the worker empties
    // it.
    stubs->hold_components = false;
    const auto done = wait_event("job:done", file);
    ASSERT_TRUE(done);
    ASSERT_TRUE(wait_event("job:done", next));
    EXPECT_EQ((*done)["model"], chosen) << "the record names the model that made it";
    {
        // The worker thread fills these lists, so they are read under their lock. Two jobs ran,
        // but only the one with its own model appears among the engine loads. The recognition list
        // has both in queue order, with an empty value for the second.
        std::lock_guard lock(stubs->lock);
        EXPECT_EQ(stubs->engine_models, std::vector<std::string>{chosen}) << "the engines were loaded for the re-run";
        EXPECT_EQ(stubs->recognition_models, (std::vector<std::optional<std::string>>{chosen, std::nullopt}));
    }
    EXPECT_EQ(config::load(), settings) << "the configured model is untouched";
}

TEST_F(Rerun, RediarizeRefusesMissingFilesAndFilesInWork) {
    const auto gone = (env.root() / "media" / "gone.mp4").string();
    EXPECT_EQ(call_command("rediarize", {{"file", gone}}).error(), "исходный файл не найден — возможно, перемещён");
    // Without words to re-split, only what regenerate takes is queued.
    const auto folder = env.root() / "media" / "folder.mp4";
    fs::create_directories(folder);
    const auto notes = media("notes.txt").string();
    // Neither path has words, so rediarize would have to fall back to the queue, and there the
    // folder and the text file meet the same refusal as in regenerate.
    for (const std::string& other : {folder.string(), notes})
        EXPECT_EQ(call_command("rediarize", {{"file", other}}).error(), "исходный файл не найден — возможно, перемещён")
                << other;
    EXPECT_TRUE(queued().empty());

    const auto file = media("talk.mp4").string();
    ASSERT_TRUE(call_command("regenerate", {{"file", file}}).resolved());
    // The words are put in the cache so that only the job in the queue stands in the way: the
    // request could otherwise be met by a re-split. The refusal has its own sentence, different
    // from the one regenerate gives for a busy file.
    state().words_cache.put(file, jobs::WordsEntry{{{"Привет", 0.0f, 0.5f}}, 1.0f});
    EXPECT_EQ(call_command("rediarize", {{"file", file}, {"numSpeakers", 2}}).error(),
              "файл ещё обрабатывается — переопределить спикеров можно после окончания");
    EXPECT_EQ(queued().size(), 1u);
    // The refusal came before any re-split began.
    EXPECT_TRUE(events.payloads("job:start").empty());
}

TEST_F(Rerun, WithoutWordsTheFileIsQueuedForAFullTranscription) {
    const auto file = media("talk.mp4").string();
    // A word file of another key spelling (letter case) is not this file's.
    const std::string upper = (env.root() / "media" / "TALK.mp4").string();
    // The file is only an hour old and lies exactly where this recording's words belong, so the
    // differing key inside is the sole reason to ignore it. Keys are compared letter by letter:
    // TALK.mp4 is not talk.mp4.
    word_file(file, upper, std::chrono::hours(1));
    const auto out = call_command("rediarize", {{"file", file}, {"numSpeakers", nullptr}});
    ASSERT_TRUE(out.resolved()) << out.error();
    EXPECT_EQ(out.value(), true);
    // The foreign words must not enter the cache under this key either, or the next request would
    // split the wrong text.
    EXPECT_FALSE(state().words_cache.get(file));
    const std::vector<json> announced{{{"key", file}, {"name", "talk.mp4"}}};
    EXPECT_EQ(events.payloads("job:queued"), announced);
    const auto q = queued();
    ASSERT_EQ(q.size(), 1u);
    EXPECT_EQ(q[0].action, std::optional<std::string>("transcribe"));
    EXPECT_TRUE(events.payloads("job:start").empty());
}

// A FIFO where the words file belongs is never the program's: the re-split
// goes on without it (a blocking read stopped every history command after it).
TEST_F(Rerun, AFifoInPlaceOfTheWordsFileIsNotRead) {
    const auto file = media("talk.mp4").string();
    const fs::path words = history::words_path(file);
    // Nothing has stored words yet, so the folder may be absent, and mkfifo does not create parent
    // folders.
    fs::create_directories(words.parent_path());
    ASSERT_EQ(::mkfifo(words.c_str(), 0600), 0);
    // Opening a FIFO for reading normally blocks until someone opens it for writing, and nobody
    // does here. The command is therefore dispatched without waiting, and the test gives it ten
    // seconds instead of hanging along with it.
    auto answer = testsupport::dispatch_command("rediarize", {{"file", file}});
    ASSERT_EQ(answer.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "the words file was waited on";
    EXPECT_EQ(answer.get().json, "true");
    EXPECT_FALSE(state().words_cache.get(file));
    EXPECT_EQ(queued().size(), 1u);
}

TEST_F(Rerun, WordFilesOlderThanTenDaysAreDeletedYoungerOnesLoaded) {
    const auto old_file = media("old.mp4").string();
    // Eleven days, or 264 hours, lie just past the ten-day limit. The nine days used below, 216
    // hours, lie just within it.
    const fs::path old_words = word_file(old_file, old_file, std::chrono::hours(24 * 11));
    const auto out_old = call_command("rediarize", {{"file", old_file}});
    // An expired file is treated like a missing one: it is deleted and the recording goes to the
    // queue for a full transcription.
    EXPECT_EQ(out_old.value(), true);
    EXPECT_FALSE(fs::exists(old_words));
    EXPECT_FALSE(state().words_cache.get(old_file));

    const auto recent = media("recent.mp4").string();
    const fs::path recent_words = word_file(recent, recent, std::chrono::hours(24 * 9));
    const auto out_recent = call_command("rediarize", {{"file", recent}, {"numSpeakers", 2}});
    EXPECT_EQ(out_recent.value(), false);
    EXPECT_TRUE(fs::exists(recent_words));
    // The cache holds what the file said, 3.5 s and one word, so the running re-split works from
    // the words read from disk.
    const auto cached = state().words_cache.get(recent);
    ASSERT_TRUE(cached);
    EXPECT_FLOAT_EQ(cached->duration_sec, 3.5f);
    ASSERT_EQ(cached->words.size(), 1u);
    EXPECT_EQ(cached->words[0].text, "Привет");
    EXPECT_EQ(testsupport::log_entries_starting("INFO слова подняты с диска: "),
              std::vector<std::string>{"INFO слова подняты с диска: " + recent});
    EXPECT_EQ(queued().size(), 1u) << "only the old file went to the queue";
    // The re-split goes on after the command has answered. Waiting for its end keeps it from
    // running into the tear-down of the state it uses.
    settle(recent);
}

TEST_F(Rerun, FinishedJobLeavesItsWordsForALaterResplitInMemoryAndOnDisk) {
    // The finished job is made to write its words to the path the rediarize command reads from;
    // the last part of the test depends on both using the same one.
    auto steps = jobtest::stub_steps(stubs);
    steps.words_path = [](const std::string& key) { return history::words_path(key); };
    // The worker is let go only after the changed steps are installed, so the job cannot start
    // with the earlier ones.
    use(steps);
    stubs->hold_components = false;
    const auto file = media("talk.mp4").string();
    ASSERT_TRUE(call_command("regenerate", {{"file", file}}).resolved());
    ASSERT_TRUE(wait_event("job:done", file));

    const auto cached = state().words_cache.get(file);
    ASSERT_TRUE(cached);
    EXPECT_EQ(cached->words.size(), 4u);
    EXPECT_FLOAT_EQ(cached->duration_sec, 3.5f);
    // The stored key is checked as well, since a file whose key does not match would later be
    // passed over.
    const json stored = json::parse(read_text(history::words_path(file)));
    EXPECT_EQ(stored["key"], file);
    EXPECT_EQ(stored["words"].size(), 4u);

    // Newer jobs pushed the words out of memory; the file brings them back.
    for (int i = 0; i < 32; ++i) state().words_cache.put("/other/" + std::to_string(i), {});
    // Makes sure the memory copy is gone, so that the four words found after the next command must
    // have come from the file.
    ASSERT_FALSE(state().words_cache.get(file));
    EXPECT_EQ(call_command("rediarize", {{"file", file}}).value(), false);
    EXPECT_EQ(state().words_cache.get(file)->words.size(), 4u);
    settle(file);
}

// A call recording with its phrases and voices kept beside it and a history
// entry, as the recording engine leaves them.
class CallRerun : public Rerun {
protected:
    // The entry is written straight to a file with a fixed name, so tests can compare its bytes
    // without searching for it. It starts without lines, names or a speaker count; whatever
    // appears there later was put in by the re-split.
    void SetUp() override {
        Rerun::SetUp();
        file = media("Созвон.m4a").string();
        write_text(history::transcripts_dir() / "call.json",
                   json({{"key", file}, {"file", file}, {"created_at", 5}, {"duration_sec", 9.5}}).dump());
    }
    // The duration stays at 9.5 s whatever the phrases say, and a test can recognise it in the
    // result as taken from stored data rather than worked out from the last phrase.
    void keep_voices(const std::vector<callvoices::CallPhrase>& phrases) {
        callvoices::CallVoices record;
        record.duration_sec = 9.5f;
        record.phrases = phrases;
        write_text(callvoices::record_path(file), *callvoices::render(record));
    }
    json entry() { return json::parse(read_text(history::transcripts_dir() / "call.json")); }

    std::string file;
};

// The three vectors have length 1 and stand at right angles: the cosine is 1 for a voice with
// itself and 0 for two different ones. The grouping is thus never a close call.
const std::vector<float> kMine = {1, 0, 0};
const std::vector<float> kTheirs = {0, 1, 0};
const std::vector<float> kThird = {0, 0, 1};

// Speech adds up to 12 s for "me", 24 s for the second voice (13 to 25 and 39 to 51) and 24 s for
// the third (26 to 38 and 52 to 64). That makes three speakers, though the record knows only two
// sides. The last phrase has no vectors and runs backwards, from 70.0 to 69.5.
TEST_F(CallRerun, TheKeptVoicesSplitTheSpeakersAtOnce) {
    // Each voice talks long enough to count as a speaker of its own.
    keep_voices({{"me", 0.0f, 12.0f, "Привет", kMine, kMine},
                 {"them", 13.0f, 25.0f, "Здравствуйте", kTheirs, kTheirs},
                 {"them", 26.0f, 38.0f, "Это я", kThird, kThird},
                 {"them", 39.0f, 51.0f, "И я", kTheirs, kTheirs},
                 {"them", 52.0f, 64.0f, "Ещё", kThird, kThird},
                 {"them", 70.0f, 69.5f, "Да", {}, {}}});
    EXPECT_EQ(call_command("rediarize", {{"file", file}, {"numSpeakers", 0}}).value(), false);

    // Read without waiting: by the time the command answers, the split is done and announced. The
    // fixture's media could not be decoded, so the result must come from the kept record alone.
    const auto done = events.payloads("job:done");
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0]["key"], file);
    EXPECT_EQ(done[0]["file"], file);
    EXPECT_EQ(done[0]["speakers"], 3);
    EXPECT_FLOAT_EQ(done[0]["duration_sec"].get<float>(), 9.5f);
    ASSERT_EQ(done[0]["utterances"].size(), 6u);
    EXPECT_EQ(done[0]["utterances"][5]["end"], 70.0) << "an end before the start becomes the start";
    // The microphone's side is named for the user, while the others get their names from the
    // split.
    EXPECT_EQ(done[0]["names"][0], "Вы");
    const json stored = entry();
    EXPECT_EQ(stored["names"], done[0]["names"]);
    EXPECT_EQ(stored["utterances"], done[0]["utterances"]);
    EXPECT_EQ(stored["num_speakers"], 0);
    EXPECT_TRUE(state().cached_speaker(file, 1)) << "naming a speaker later can save the voice";
    EXPECT_TRUE(queued().empty());
    EXPECT_EQ(testsupport::log_entries_starting("INFO созвон: спикеры пересчитаны мгновенно"),
              std::vector<std::string>{"INFO созвон: спикеры пересчитаны мгновенно (" + file + ")"});
}

TEST_F(CallRerun, AskingForTwoWhenOneVoiceWasHeardChangesNothing) {
    // The far side's one second is a stray fragment and goes.
    keep_voices({{"me", 0.0f, 3.0f, "Раз", kMine, kMine}, {"them", 3.0f, 4.0f, "Два", kTheirs, kTheirs}});
    const std::string before = read_text(history::transcripts_dir() / "call.json");
    // The refusal comes back as the command's own error, not as a later job:error event, because
    // this kind of split finishes within the call.
    EXPECT_EQ(call_command("rediarize", {{"file", file}, {"numSpeakers", 2}}).error(), jobs::kOneVoiceOnly);
    EXPECT_EQ(read_text(history::transcripts_dir() / "call.json"), before);
    EXPECT_TRUE(events.payloads("job:done").empty());
}

TEST_F(CallRerun, WithoutClusteringVectorsTheOtherWaysApply) {
    // Of the two vectors in a phrase only the second is given. That one alone does not allow a
    // split from the record, and with no stored words either, the file ends up in the queue.
    keep_voices({{"me", 0.0f, 3.0f, "Раз", {}, kMine}});
    EXPECT_EQ(call_command("rediarize", {{"file", file}}).value(), true);
    ASSERT_EQ(queued().size(), 1u);
    EXPECT_TRUE(events.payloads("job:done").empty());
}

}  // namespace
