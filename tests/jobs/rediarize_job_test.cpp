// The speaker re-split of a stored transcript, end to end: the command through
// the dispatcher, ffmpeg decoding a real file, the generated diarisation
// models, the history entry rewritten, and the job's events.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "jobs/app_state.h"
#include "jobs/job_steps.h"
#include "jobs/loaded_engines.h"
#include "jobs/rediarize_job.h"
#include "compress/pause_state.h"
#include "config/config.h"
#include "history/entries.h"
#include "lib/app.h"
#include "pipeline/device.h"
#include "pipeline/pipeline_fixture.h"
#include "platform/process.h"
#include "store/call_voices.h"
#include "support/running_compression.h"
#include "support/app_states.h"
#include "support/command_call.h"
#include "support/diar_models.h"
#include "support/fake_app.h"
#include "support/media.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using testsupport::call_command;

// Compared as part of a whole error payload, so any rewording of the message in the job has to be
// repeated here.
constexpr const char* kBusy = "сейчас идёт другая обработка — попробуйте, когда она закончится";

// Voice A talks 18 s, voice B 12 s, in four turns.
const std::vector<testsupport::Turn> kDialogue{{testsupport::kVoiceA, 0.0, 10.0},
                                               {testsupport::kVoiceB, 10.0, 16.0},
                                               {testsupport::kVoiceA, 16.0, 24.0},
                                               {testsupport::kVoiceB, 24.0, 30.0}};

// One recognised word in each turn; every one ends a sentence.
const std::vector<jobs::Word> kWords{
        {"Раз.", 1.0f, 1.5f}, {"Два.", 11.0f, 11.5f}, {"Три.", 17.0f, 17.5f}, {"Четыре.", 25.0f, 25.5f}};

// The fixture keeps the default job steps except engine loading, which it replaces so loads can be
// counted. A test prepares a record, starts the re-split, waits in finished() for its end event,
// then compares the event payload with the history entry on disk.
class RediarizeJob : public pipetest::PipelineTest {
protected:
    // The base set-up goes first because the temporary root and the services used further down
    // come from it. The replaced steps are installed last, once the model and the diarisation
    // files are in place.
    void SetUp() override {
        PipelineTest::SetUp();
        testsupport::ensure_process_states();
        testsupport::reset_app_states();
        lib::set_app(&testsupport::make_fake_app());
        use_model("someone/gigaam-v3-small");
        install_diarisation();
        jobs::JobSteps steps = jobs::default_job_steps();
        // The replacement picks a device for the current settings and builds the pipeline from it.
        // A failed choice is passed on as the loader's own error, so the job sees it as a failed
        // load. It captures the fixture, so it must be uninstalled before the fixture goes.
        steps.load_engines =
                [this](const config::Config& settings) -> pipeline::Result<std::shared_ptr<jobs::LoadedEngines>> {
            // Counted before the device is chosen, so a load that fails counts too. A test reads
            // the number to tell a reuse of the loaded engines from a new load.
            ++engine_loads;
            auto chosen = pipeline::choose_device(settings, services.device);
            if (!chosen) return lib::fail(chosen.error());
            auto loaded = std::make_shared<jobs::LoadedEngines>();
            // Only the pipeline is filled in; a re-split works from words already recognised, so
            // the other engines are left at their defaults.
            loaded->pipeline = std::move(*chosen);
            return loaded;
        };
        scoped.emplace(std::move(steps));
    }

    void TearDown() override {
        {
            // The engines belong to the application state, not to the fixture, and would outlive
            // it. They are dropped under the lock jobs hold while using them, so this also waits
            // for a job that still has them.
            std::lock_guard lock(state().engines_lock);
            state().engines.reset();
        }
        // Ends the replaced steps while the fixture members their lambda captured still exist, and
        // before the base takes the environment down.
        scoped.reset();
        PipelineTest::TearDown();
    }

    static jobs::AppState& state() { return lib::states().get<jobs::AppState>(); }

    // A WAV file that ffmpeg made from the samples.
    fs::path wav(const std::string& name, const std::vector<float>& samples) {
        // The samples go to disk as bare floats with no header, next to the "rec" folder rather
        // than in it, so only the finished WAV lies where recordings are kept.
        const fs::path raw = env.root() / (name + ".f32");
        {
            // The inner block closes the stream, which flushes it; ffmpeg would otherwise read a
            // file with its last samples missing.
            std::ofstream out(raw, std::ios::binary);
            out.write(reinterpret_cast<const char*>(samples.data()),
                      static_cast<std::streamsize>(samples.size() * sizeof(float)));
        }
        const fs::path file = env.root() / "rec" / name;
        fs::create_directories(file.parent_path());
        // Raw floats say nothing about themselves, so format, rate and channel count must stand
        // before -i, where ffmpeg applies them to the input. At 16000 mono samples a second, 30 s
        // are 480000 floats or 1920000 bytes.
        testsupport::make_media({"-f", "f32le", "-ar", "16000", "-ac", "1", "-i", raw.string(), file.string()});
        return file;
    }

    // The dialogue recorded, its words cached and a one-speaker transcript
    // stored whose line the user edited by hand.
    std::string prepared_talk() {
        // This path string is the key everywhere: in the words cache, in the history entry and in
        // the events. Another spelling of the same path would be another record.
        const std::string file = wav("talk.wav", testsupport::recording(kDialogue, 30.0)).string();
        state().words_cache.put(file, jobs::WordsEntry{kWords, 30.0f});
        // The values are chosen to differ from what a re-split produces: one line instead of four,
        // a typed name, a count of 1. Title and batch have no part in the split and are there to
        // show that they survive it.
        const json entry = {{"key", file},
                            {"file", file},
                            {"created_at", 1700000000},
                            {"title", "Планёрка"},
                            {"batch", 5},
                            {"utterances", {{{"start", 0.0}, {"end", 30.0}, {"speaker", 0}, {"text", "правка рукой"}}}},
                            {"names", {"Анна"}},
                            {"num_speakers", 1},
                            {"speakers", 1}};
        EXPECT_TRUE(history::upsert_entry(entry));
        return file;
    }

    // The nth end (job:done or job:error) of the key's re-splits, waiting for it.
    json finished(const std::string& key, std::size_t nth = 1) {
        // The limit is generous because real decoding and real models run behind it. Each pass
        // recounts from the first recorded event, so an end that came before this call is found as
        // well.
        const auto end = std::chrono::steady_clock::now() + 120s;
        while (std::chrono::steady_clock::now() < end) {
            std::size_t seen = 0;
            // The counter stands last in the condition, so it grows only for an end event of this
            // key. With two ends recorded, nth = 2 skips the first and returns the second.
            for (const auto& e : events.all())
                if ((e.name == "job:done" || e.name == "job:error") && e.payload.value("key", "") == key &&
                    ++seen == nth)
                    return {{"event", e.name}, {"payload", e.payload}};
            std::this_thread::sleep_for(10ms);
        }
        // A fatal assertion cannot be used in a function that returns a value, so the timeout is
        // recorded as a failure and a null value goes back.
        ADD_FAILURE() << "the re-split did not end";
        return {};
    }

    // Lists the key's events in the order they were recorded, with the stage name added, as in
    // "job:stage speakers". Payloads that are no objects are skipped first, because value() throws
    // on them.
    std::vector<std::string> trail(const std::string& key) const {
        std::vector<std::string> out;
        for (const auto& e : events.all()) {
            if (!e.payload.is_object() || e.payload.value("key", "") != key) continue;
            out.push_back(e.name == "job:stage" ? e.name + " " + e.payload.value("stage", "") : e.name);
        }
        return out;
    }

    // A line without a speaker holds null in the JSON, and reading that as a number would throw,
    // so it becomes an empty optional and stays distinct from speaker 0.
    std::vector<std::optional<std::size_t>> speakers_of(const json& lines) {
        std::vector<std::optional<std::size_t>> out;
        for (const auto& l : lines)
            out.push_back(l["speaker"].is_null() ? std::nullopt : std::optional(l["speaker"].get<std::size_t>()));
        return out;
    }

    testsupport::EventRecorder events;
    std::atomic<int> engine_loads{0};
    // Optional because the steps can be built only during set-up and must be withdrawn at a chosen
    // point of the tear-down, not whenever members are destroyed.
    std::optional<jobs::ScopedJobSteps> scoped;
};

using testsupport::RunningCompression;

TEST_F(RediarizeJob, AutomaticCountSplitsOneSpeakerIntoTwoThenAFixedCountJoinsThem) {
    const std::string file = prepared_talk();
    const auto out = call_command("rediarize", {{"file", file}, {"numSpeakers", nullptr}});
    ASSERT_TRUE(out.resolved()) << out.error();
    // False means the re-split was started from known words; true would mean the file was queued
    // for a full transcription.
    EXPECT_EQ(out.value(), false);
    // The re-split is no queued job: cancelling finds nothing and it runs on.
    EXPECT_EQ(call_command("cancel_job", {{"file", file}}).value(), "");

    auto end = finished(file);
    ASSERT_EQ(end["event"], "job:done") << end.dump();
    const json done = end["payload"];
    // The exact list also shows what did not happen: the cancel request left no event, and no
    // pause was logged since no compression was running.
    EXPECT_EQ(trail(file), (std::vector<std::string>{"job:start", "job:stage speakers", "job:done"}));
    EXPECT_EQ(events.payloads("job:start").at(0)["name"], "talk.wav");
    EXPECT_EQ(events.payloads("job:stage").at(0)["pct"], 0.0);
    EXPECT_EQ(done["speakers"], 2);
    EXPECT_EQ(done["names"], json({"Спикер 1", "Спикер 2"}));
    EXPECT_EQ(done["file"], file);
    EXPECT_EQ(done["duration_sec"], 30.0);
    ASSERT_EQ(done["utterances"].size(), 4u);
    // Which voice gets which number is up to the clustering, so only the pattern is checked: the
    // first two lines differ, and the third and fourth repeat them, as the turns A, B, A, B do.
    const auto who = speakers_of(done["utterances"]);
    ASSERT_TRUE(who[0] && who[1]);
    EXPECT_NE(*who[0], *who[1]);
    EXPECT_EQ(who, (std::vector<std::optional<std::size_t>>{who[0], who[1], who[0], who[1]}));
    EXPECT_EQ(done["utterances"][0]["text"], "Раз.") << "lines come back from the recognised words";

    auto entry = history::find_file_entry(file).value();
    EXPECT_EQ(entry["utterances"], done["utterances"]);
    EXPECT_EQ(entry["names"], done["names"]);
    // The automatic count, sent as null, is stored as 0, although two speakers were found.
    EXPECT_EQ(entry["num_speakers"], 0);
    EXPECT_EQ(entry["title"], "Планёрка");
    EXPECT_EQ(entry["batch"], 5);
    EXPECT_TRUE(entry.contains("updated_at"));
    ASSERT_EQ(entry["voices"].size(), 2u);
    EXPECT_FALSE(entry["voices"][0].empty());
    EXPECT_TRUE(state().cached_speaker(file, 1));
    EXPECT_EQ(engine_loads.load(), 1);

    // A settings change asked for fresh engines meanwhile.
    state().engines_stale = true;
    ASSERT_EQ(call_command("rediarize", {{"file", file}, {"numSpeakers", 1}}).value(), false);
    // The recorder still holds the first run's end, so the second one has to be asked for by
    // number.
    end = finished(file, 2);
    ASSERT_EQ(end["event"], "job:done") << end.dump();
    // Engines were already loaded, so without the flag a reuse would leave the count at 1. The new
    // load must also clear the flag, or the next run would load once more.
    EXPECT_EQ(engine_loads.load(), 2);
    EXPECT_FALSE(state().engines_stale.load());
    entry = history::find_file_entry(file).value();
    EXPECT_EQ(entry["num_speakers"], 1);
    EXPECT_EQ(entry["names"], json({"Спикер 1"}));
    EXPECT_EQ(entry["voices"].size(), 1u);
    // Joining the speakers does not merge the lines: there are still four, each with speaker 0.
    EXPECT_EQ(speakers_of(entry["utterances"]), (std::vector<std::optional<std::size_t>>(4, 0)));
    EXPECT_TRUE(events.payloads("job:words").empty());
    EXPECT_TRUE(events.payloads("job:saved").empty());
}

// Three runs over one recording compare the two sources of names: the call's own record and the
// saved voices. Only the saved voices and the setting change between the runs.
TEST_F(RediarizeJob, NamesTheMicrophoneOwnerAndSavedVoicesUnlessSwitchedOff) {
    const std::string file = prepared_talk();
    // The call's own record says when the microphone's owner (voice A) spoke;
    // its phrases carry no vectors.
    callvoices::CallVoices record;
    record.duration_sec = 30.0f;
    // Turns of voice A become "me", the others "them", told apart by their low frequency. With the
    // vectors left empty the record cannot supply the split itself, so the audio is still decoded
    // and only the times help with naming.
    for (const auto& t : kDialogue)
        record.phrases.push_back({t.voice.low_hz == testsupport::kVoiceA.low_hz ? "me" : "them",
                                  static_cast<float>(t.start),
                                  static_cast<float>(t.end),
                                  "фраза",
                                  {},
                                  {}});
    testsupport::write_text(callvoices::record_path(file), callvoices::render(record).value());

    ASSERT_EQ(call_command("rediarize", {{"file", file}}).value(), false);
    auto end = finished(file);
    ASSERT_EQ(end["event"], "job:done") << end.dump();
    // The "me" phrases cover 0 to 10 s and 16 to 24 s, which are the first speaker's lines. The
    // other speaker keeps the numbered name of its place, hence 2 and not 1.
    EXPECT_EQ(end["payload"]["names"], json({"Вы", "Спикер 2"}));
    const auto voices = history::find_file_entry(file).value()["voices"];
    ASSERT_EQ(voices.size(), 2u);

    {
        // The voices just stored are saved under names, so the next run should find near-exact
        // matches. They are added in reverse order: voices[1] first, then voices[0]. Names handed
        // out by position in the store would therefore come out swapped.
        auto& store = state().voices;
        std::lock_guard lock(store.lock);
        store.db.speakers.push_back({"Борис", voices[1].get<std::vector<float>>(), 1});
        store.db.speakers.push_back({"Двойник", voices[0].get<std::vector<float>>(), 1});
    }
    ASSERT_EQ(call_command("rediarize", {{"file", file}, {"numSpeakers", 0}}).value(), false);
    end = finished(file, 2);
    EXPECT_EQ(end["payload"]["names"], json({"Двойник", "Борис"})) << "a saved voice wins over the owner's label";

    // The saved voices stay in the store, so the names falling back to those of the first run can
    // only come from the setting.
    ASSERT_TRUE(config::update([](config::Config& c) { config::set_path(c, "speakers.recognize_saved", 0); }));
    ASSERT_EQ(call_command("rediarize", {{"file", file}}).value(), false);
    end = finished(file, 3);
    EXPECT_EQ(end["payload"]["names"], json({"Вы", "Спикер 2"}));
    EXPECT_EQ(history::find_file_entry(file).value()["names"], json({"Вы", "Спикер 2"}));
}

// The test thread keeps the engines lock until the end event has arrived. A job that waited for
// the lock instead of refusing would never end, and finished() would run into its time limit.
TEST_F(RediarizeJob, EnginesHeldByAnotherJobRefuseAtOnce) {
    const std::string file = prepared_talk();
    const auto before = history::find_file_entry(file).value();
    std::unique_lock held(state().engines_lock);
    ASSERT_EQ(call_command("rediarize", {{"file", file}}).value(), false);
    const auto end = finished(file);
    held.unlock();
    EXPECT_EQ(end["event"], "job:error");
    EXPECT_EQ(end["payload"], json({{"key", file}, {"message", kBusy}}));
    EXPECT_EQ(trail(file), (std::vector<std::string>{"job:start", "job:stage speakers", "job:error"}));
    // The refused run leaves the hand-edited line and the typed name exactly as stored.
    EXPECT_EQ(history::find_file_entry(file).value(), before);
    EXPECT_EQ(engine_loads.load(), 0);
}

TEST_F(RediarizeJob, WordsGoneAfterTheStartFailAfterDecodingWithCompressionThawed) {
    const std::string file = prepared_talk();
    const auto before = history::find_file_entry(file).value();
    RunningCompression encoder;
    // Without a live process the later check of its state would prove nothing, so the test stops
    // here.
    ASSERT_NE(encoder.pid, 0u);
    // Thirty-two newer records push this one's words out of the cache.
    for (int i = 0; i < 32; ++i) state().words_cache.put("/other/" + std::to_string(i) + ".wav", {kWords, 1.0f});
    // Confirms the eviction before the job runs; with the words still cached it would succeed and
    // the failure path would go untested.
    ASSERT_FALSE(state().words_cache.get(file));
    // As the thread the command starts would, after the words were evicted.
    jobs::rediarize_job(state(), {std::nullopt, file, file});
    const auto end = finished(file);
    EXPECT_EQ(end["payload"]["message"], "данные распознавания этой записи не загружены — нужна полная перегенерация");
    // The log line between stage and error shows that compression was really paused in this run,
    // which is what gives the checks for its resumption their meaning.
    EXPECT_EQ(trail(file), (std::vector<std::string>{"job:start", "job:stage speakers", "job:log", "job:error"}));
    EXPECT_EQ(events.payloads("job:log").at(0)["message"], "Сжатие на паузе — разбираем голоса");
    // T is the state letter Linux gives a stopped process. The encoder must have been resumed
    // although the job ended in an error.
    EXPECT_NE(testsupport::process_state(encoder.pid).value_or('?'), 'T');
    EXPECT_FALSE(compress::pause_state().paused);
    EXPECT_EQ(history::find_file_entry(file).value(), before);
    // The job has to have released this lock on its failure path, or this line would block.
    std::lock_guard lock(state().engines_lock);
    EXPECT_TRUE(state().engines) << "the engines built for the run stay loaded";
    EXPECT_TRUE(state().engines->pipeline.diariser);
}

TEST_F(RediarizeJob, FailuresOfDecodingAndOfTheHistoryReachThePageAsText) {
    // Not media at all: ffmpeg's own complaint.
    const fs::path junk = env.root() / "rec" / "notes.wav";
    testsupport::write_text(junk, "not a recording");
    // Cached words are what take the command past the fallback to a full transcription, so that
    // the junk file reaches ffmpeg.
    state().words_cache.put(junk.string(), jobs::WordsEntry{kWords, 30.0f});
    ASSERT_EQ(call_command("rediarize", {{"file", junk.string()}}).value(), false);
    auto end = finished(junk.string());
    EXPECT_EQ(end["event"], "job:error");
    // The wording is ffmpeg's and may differ between its versions, so only its presence is
    // checked.
    EXPECT_FALSE(end["payload"]["message"].get<std::string>().empty());

    // A recording whose words are known but which the history never stored.
    const std::string other = prepared_talk();
    // prepared_talk() has just stored the only entry, so the first file in the folder is that one.
    // Its text is kept for a byte-for-byte comparison at the end.
    const std::string stored = testsupport::read_text(*fs::directory_iterator(history::transcripts_dir()));
    const std::string file = wav("unknown.wav", testsupport::recording(kDialogue, 30.0)).string();
    state().words_cache.put(file, jobs::WordsEntry{kWords, 30.0f});
    ASSERT_EQ(call_command("rediarize", {{"file", file}, {"numSpeakers", 2}}).value(), false);
    end = finished(file);
    EXPECT_EQ(end["payload"], json({{"key", file}, {"message", "запись не найдена в истории"}}));
    // Nothing was written: the one entry there is as it was.
    std::vector<fs::path> entries{fs::directory_iterator(history::transcripts_dir()), fs::directory_iterator()};
    // A failed run must not create an entry for the unknown recording either, so the count is
    // checked as well as the content.
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(testsupport::read_text(entries[0]), stored);
    EXPECT_NE(other, file);
}

}  // namespace
