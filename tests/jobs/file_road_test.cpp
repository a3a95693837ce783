// The program's main errand on its real parts: spoken media made by ffmpeg go
// from the drop command through the worker, ffmpeg decoding, the generated
// recognition and diarisation models, the Markdown writer and the history to
// job:done.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <thread>

#include "asr/runtime_support.h"
#include "jobs/enqueue.h"
#include "jobs/rerun.h"
#include "config/config.h"
#include "ffmpeg/decode.h"
#include "history/deletion.h"
#include "job_fixture.h"
#include "logs/log.h"
#include "models/catalog.h"
#include "models/manifest.h"
#include "models/sidecar.h"
#include "platform/process.h"
#include "store/speakers_db.h"
#include "support/asr_models.h"
#include "support/diar_models.h"
#include "support/log_lines.h"
#include "support/media.h"
#include "support/sha256.h"
#include "support/speech.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

// A GigaAM-v3-shaped model that is not in the catalogue, so no pinned digest applies to it.
const std::string kModel = "e2e/gigaam-tiny";
// With the end-to-end preprocessor every burst of speech is one token 0.
const std::string kVocab = testsupport::vocab_text(
        {{" речь", 0}, {" a", 1}, {" b", 2}, {" c", 3}, {" d", 4}, {" e", 5}, {"<unk>", 6}, {"<blk>", 7}});

// Reacts to events as they pass, on the thread that emits them, until destroyed:
// the reaction may hold what the test's scope owns, so the end waits for one
// still running, and a delivery that took the sink before the end skips it.
class OnEvent {
public:
    using React = std::function<void(const std::string& name, const json& payload)>;
    explicit OnEvent(React react) {
        auto shared = std::make_shared<Shared>();
        shared->react = std::move(react);
        std::lock_guard lock(shared->lock);
        shared->previous = events::set_sink([shared](const std::string& label, const std::string& name, const json& p) {
            events::Sink previous;
            {
                std::lock_guard l(shared->lock);
                previous = shared->previous;
            }
            if (previous) previous(label, name, p);
            // Recursive: a reaction may itself cause events on its thread.
            std::lock_guard reacting(shared->reacting);
            if (!shared->ended) shared->react(name, p);
        });
        shared_ = shared;
    }
    ~OnEvent() {
        {
            std::lock_guard lock(shared_->lock);
            events::set_sink(shared_->previous);
        }
        std::lock_guard reacting(shared_->reacting);
        shared_->ended = true;
    }

private:
    struct Shared {
        std::mutex lock;
        events::Sink previous;
        std::recursive_mutex reacting;
        bool ended = false;
        React react;
    };
    std::shared_ptr<Shared> shared_;
};

class FileRoad : public jobtest::JobQueueTest {
protected:
    void SetUp() override {
        JobQueueTest::SetUp();
        asrtest::use_build_runtime();
        // The preprocessor and the diarisation models beside the program, the
        // recogniser in the data folder, as an installed program has them.
        const fs::path app = env.root() / "app";
        platform::set_executable_path_for_tests(app / "velmora");
        testsupport::ModelTree::copy(testsupport::asr_test_models() / "e2e" / "gigaam_v3.onnx",
                                     app / "resources" / "gigaam_v3.onnx");
        testsupport::install_diar_models(app / "models");
        const fs::path model = models::asr_model_dir(kModel);
        testsupport::ModelTree::copy(testsupport::asr_test_models() / "ctc" / "v3_e2e_ctc.onnx",
                                     model / "v3_e2e_ctc.onnx");
        testsupport::write_text(model / "v3_e2e_ctc_vocab.txt", kVocab);
        ASSERT_TRUE(config::update([](config::Config& c) {
            config::set_path(c, "model.asr_model", kModel);
            c["language"] = "ru";
        }));
        // The saved voices as start-up loads them from this data folder: none yet.
        {
            std::lock_guard lock(state().voices.lock);
            speakers::load_db(paths::data_dir(), state().voices);
        }
        auto steps = jobs::default_job_steps();
        steps.ensure_components = [](models::ComponentSet) -> lib::Status {
            return lib::fail("загрузки в тестах нет");
        };
        use(steps);
    }

    void TearDown() override {
        JobQueueTest::TearDown();
        platform::set_executable_path_for_tests(std::nullopt);
    }

    // Jobs wait for their components until `stubs->hold_components` is let
    // go, so that a file can be changed between its queueing and its turn.
    void hold_components() {
        stubs->hold_components = true;
        auto steps = jobs::default_job_steps();
        steps.ensure_components = [](models::ComponentSet) -> lib::Status {
            return lib::fail("загрузки в тестах нет");
        };
        auto held = stubs;
        steps.components_ready = [held](models::ComponentSet set) {
            while (held->hold_components.load()) std::this_thread::sleep_for(2ms);
            return jobs::default_job_steps().components_ready(set);
        };
        use(steps);
    }

    fs::path spoken(const std::string& name, const std::vector<float>& samples) {
        const fs::path p = env.root() / "media" / name;
        testsupport::write_spoken_media(p, samples);
        return p;
    }

    static testsupport::CallOutcome drop(const std::vector<fs::path>& files) {
        std::vector<std::string> paths;
        for (const auto& f : files) paths.push_back(f.string());
        return testsupport::call_command("enqueue_paths", {{"paths", paths}});
    }

    // The final event of a job: job:done, job:error or job:cancelled.
    std::optional<testsupport::RecordedEvent> outcome(const fs::path& file, std::chrono::milliseconds limit = 60s) {
        std::optional<testsupport::RecordedEvent> found;
        wait_until(
                [&] {
                    // Only the small final payloads are copied while the job runs.
                    for (const char* name : {"job:done", "job:error", "job:cancelled"})
                        for (auto& p : events.payloads(name))
                            if (p.value("key", std::string()) == file.string())
                                return found = testsupport::RecordedEvent{"", name, std::move(p)}, true;
                    return false;
                },
                limit);
        return found;
    }

    // One job's events in order, repeats of one name in a row shown once.
    std::vector<std::string> road_of(const fs::path& file) const {
        auto all = names_for(file.string());
        all.erase(std::unique(all.begin(), all.end()), all.end());
        return all;
    }

    static std::vector<fs::path> markdown_files() {
        std::vector<fs::path> out;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(paths::data_dir() / "Расшифровки", ec)) out.push_back(e.path());
        return out;
    }

    static std::vector<json> entries() {
        history::FolderEntries e;
        return e.read_all().value_or(std::vector<json>{});
    }
};

const std::vector<std::string> kRoad = {
        "job:queued",         "job:start",      "job:mode",     "job:stage audio", "job:stage asr", "job:words",
        "job:stage speakers", "job:stage done", "job:speakers", "job:saved",       "job:done"};

// kRoad with the model load the first job of a run makes.
std::vector<std::string> first_road() {
    auto road = kRoad;
    road.insert(road.begin() + 3, "job:stage models");
    return road;
}

// One media kind a test, so each job has a test's whole time budget even on a busy machine.
class FileRoadKind : public FileRoad, public ::testing::WithParamInterface<const char*> {};

TEST_P(FileRoadKind, GoesFromTheDropToASavedTranscript) {
    const auto samples = testsupport::two_speaker_dialogue();
    const double seconds = static_cast<double>(samples.size()) / 16000.0;
    // The middle of the pause between the two sentences.
    const double first_turn_end =
            0.6 + static_cast<double>(testsupport::espeak(testsupport::kFirstSentence, "ru").size()) / 16000.0;
    const fs::path file = spoken(GetParam(), samples);

    // While the file is being recognised it cannot be dropped again.
    std::optional<std::string> second_drop;
    OnEvent again([&](const std::string& name, const json& p) {
        if (name == "job:stage" && p["stage"] == "asr" && p["key"] == file.string() && !second_drop)
            second_drop = drop({file}).error();
    });
    ASSERT_TRUE(drop({file}).resolved());

    const auto end = outcome(file);
    ASSERT_TRUE(end.has_value());
    ASSERT_EQ(end->name, "job:done") << end->payload.dump();
    EXPECT_EQ(road_of(file), first_road());

    const json done = end->payload;
    EXPECT_EQ(done["key"], file.string());
    EXPECT_EQ(done["model"], kModel);
    EXPECT_NEAR(done["duration_sec"].get<double>(), seconds, 0.15);
    EXPECT_EQ(done["speakers"], 2);
    EXPECT_EQ(done["names"], (json{"Спикер 1", "Спикер 2"}));
    // Each turn is its speaker's lines: one change of speaker, at the pause
    // between the sentences (speaker numbers follow the amount of talk).
    std::vector<int> turns;
    for (const auto& u : done["utterances"]) {
        ASSERT_TRUE(u["speaker"].is_number()) << u;
        if (turns.empty() || turns.back() != u["speaker"].get<int>()) turns.push_back(u["speaker"]);
        EXPECT_NE(u["text"].get<std::string>().find("речь"), std::string::npos) << u;
        const bool first_turn = u["start"].get<double>() < first_turn_end;
        EXPECT_EQ(u["speaker"] == turns.front(), first_turn) << u;
    }
    EXPECT_EQ(turns.size(), 2u) << done["utterances"];

    // What was saved: the entry as sent, the Markdown it names, the recognised words.
    EXPECT_EQ(history::find_file_entry(file.string()), std::optional<json>(done));
    ASSERT_TRUE(done["app_md"].is_string());
    const std::string md = testsupport::read_text(done["app_md"].get<std::string>());
    EXPECT_NE(md.find("Спикер 1"), std::string::npos) << md;
    EXPECT_NE(md.find("Спикер 2"), std::string::npos) << md;
    EXPECT_TRUE(fs::exists(history::words_path(file.string())));
    const auto speakers_event = wait_event("job:speakers", file.string(), 0ms);
    ASSERT_TRUE(speakers_event.has_value());
    EXPECT_EQ((*speakers_event)["utterances"], done["utterances"]);
    EXPECT_EQ(second_drop, "этот файл уже в работе");
    EXPECT_EQ(entries().size(), 1u);
    EXPECT_EQ(markdown_files().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(EveryMediaKind, FileRoadKind,
                         ::testing::Values("Встреча.wav", "встреча.mp3", "встреча.m4a", "встреча.mkv", "встреча.mp4"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             return fs::path(info.param).extension().string().substr(1);
                         });

TEST_F(FileRoad, UnreadableMediaEndInOneSentenceWithFfmpegsWordsInTheLog) {
    const auto samples = testsupport::dialogue({{testsupport::kVoiceA, "Раз, два.", "ru"}});
    const fs::path silent = spoken("экран.silent.mp4", samples);
    const fs::path text = env.root() / "media" / "заметки.mp3";
    testsupport::write_text(text, "Это не звук, а текст с расширением mp3.\n");
    const fs::path empty = env.root() / "media" / "пустой.m4a";
    testsupport::write_text(empty, "");
    const fs::path vanished = spoken("исчез.wav", samples);

    struct Case {
        fs::path file;
        std::string says;  // ffmpeg's words, in the log; none for a file gone
        const char* told;  // the user's sentence
    };
    const Case cases[] = {
            {silent, "does not contain any stream", ffmpeg::kNoSoundMedia},
            {text, "Invalid argument", ffmpeg::kUnreadableMedia},
            {empty, "moov atom not found", ffmpeg::kUnreadableMedia},
            {vanished, "", jobs::kSourceMissing},
    };
    // The vanished file is queued first, then taken away before its turn.
    hold_components();
    ASSERT_TRUE(drop({silent, text, empty, vanished}).resolved());
    fs::remove(vanished);
    stubs->hold_components = false;

    for (const auto& c : cases) {
        SCOPED_TRACE(c.file.filename().string());
        const auto end = outcome(c.file);
        ASSERT_TRUE(end.has_value());
        ASSERT_EQ(end->name, "job:error") << end->payload.dump();
        EXPECT_EQ(end->payload["message"], c.told);
        const std::string log = testsupport::read_text(logs::log_path());
        const auto said = log.find("ffmpeg не прочитал " + c.file.string());
        if (c.says.empty()) {
            EXPECT_EQ(said, std::string::npos) << log;
        } else {
            ASSERT_NE(said, std::string::npos) << log;
            EXPECT_NE(log.find(c.says, said), std::string::npos) << log.substr(said);
        }
        const auto road = road_of(c.file);
        ASSERT_GE(road.size(), 3u);
        EXPECT_EQ(road.back(), "job:error");
        EXPECT_EQ(std::count(road.begin(), road.end(), "job:stage asr"), 0);
        // The failure is kept for the history, with no transcript in it.
        const auto kept = history::find_file_entry(c.file.string());
        ASSERT_TRUE(kept.has_value());
        EXPECT_EQ((*kept)["error"], c.told);
        EXPECT_EQ((*kept)["utterances"], nlohmann::json::array());
    }
    EXPECT_TRUE(markdown_files().empty());
}

// Compression alone, switched on as the user does, on real ffmpeg: each
// failure says in Russian what failed, with no tool's words or addresses (the
// log keeps them), and the file is blamed only where it is the cause; a made
// copy keeps the clip's length, and one bigger than its source is said to be.
TEST_F(FileRoad, ACompressionSaysTrulyWhatFailedAndKeepsTheLength) {
    ASSERT_TRUE(config::update([](config::Config& c) {
        config::set_path(c, "switches.transcription", 0);
        config::set_path(c, "switches.compression", 1);
        config::set_path(c, "compression.hardware", 0);
    }));
    const fs::path media = env.root() / "media";
    const fs::path junk = media / "junk.mp4";
    testsupport::write_text(junk, "Это не ролик, а текст с расширением mp4.\n");
    const fs::path blocked = media / "занято.mp4";
    testsupport::make_clip(blocked, 0.5);
    fs::create_directories(media / "занято_compressed.part.mp4");
    const fs::path sound = media / "звук.wav";
    testsupport::make_clip(sound, 0.5);
    const fs::path gone = media / "ушёл.mp4";
    testsupport::make_clip(gone, 0.5);
    // A small, still clip scaled up to the default 720 rows grows.
    const fs::path grows = media / "растёт.mp4";
    testsupport::make_clip(grows, 3.0);

    struct Case {
        fs::path file;
        std::string told;    // job:error's message; empty: done
        std::string logged;  // a part of the log's ERROR line
    };
    const Case cases[] = {
            {junk, "сжатие не удалось: файл повреждён, недописан или это не видео",
             "Invalid data found when processing input"},
            {blocked,
             "сжатие не удалось: на месте рабочего файла «занято_compressed.part.mp4» лежит папка — уберите её и "
             "сожмите снова",
             "лежит папка"},
            {sound, "сжатие не выполнено: проверьте, что выбран видеофайл и он не является готовым _compressed", ""},
            {gone, jobs::kSourceMissing, ""},
            {grows, "", ""},
    };
    hold_components();
    ASSERT_TRUE(drop({junk, blocked, sound, gone, grows}).resolved());
    fs::remove(gone);
    stubs->hold_components = false;

    for (const auto& c : cases) {
        SCOPED_TRACE(c.file.filename().string());
        const auto end = outcome(c.file);
        ASSERT_TRUE(end.has_value());
        const std::string log = testsupport::read_text(logs::log_path());
        if (!c.told.empty()) {
            ASSERT_EQ(end->name, "job:error") << end->payload.dump();
            EXPECT_EQ(end->payload["message"], c.told);
            // Said once: the failure is the job's, not a toast beside it.
            for (const auto& p : events.payloads("job:log"))
                if (p["key"] == c.file.string()) ADD_FAILURE() << p.dump();
            if (!c.logged.empty()) {
                const auto at = log.find("[ERROR] сжатие не удалось: ");
                ASSERT_NE(at, std::string::npos) << log;
                EXPECT_NE(log.find(c.logged, at), std::string::npos) << log.substr(at);
            }
            continue;
        }
        ASSERT_EQ(end->name, "job:done") << end->payload.dump();
        const auto entry = history::find_file_entry(c.file.string());
        ASSERT_TRUE(entry.has_value());
        for (const auto& record : {end->payload, *entry}) {
            EXPECT_NEAR(record["duration_sec"].get<double>(), 3.0, 0.1) << record.dump();
            EXPECT_GT(record["compressed_bytes"].get<double>(), record["compressed_source_bytes"].get<double>());
        }
        std::vector<std::string> said;
        for (const auto& p : events.payloads("job:log"))
            if (p["key"] == c.file.string()) said.push_back(p["message"]);
        EXPECT_EQ(said, std::vector<std::string>{"сжато (H.264 · CPU) — копия вышла больше исходника"});
    }
}

// An ffmpeg that hangs on one file costs that job alone: cancelled at once
// when asked, ended with job:error when silent too long, and the queue goes on.
TEST_F(FileRoad, HungFfmpegIsCancelledOrTimesOutAndTheQueueGoesOn) {
    std::optional<testsupport::ShortSilenceLimit> limit;
    limit.emplace(3000ms);
    const auto samples = testsupport::dialogue({{testsupport::kVoiceA, "Раз, два.", "ru"}});
    const fs::path cancelled = spoken("завис-отмена.wav", samples);
    const fs::path timed_out = spoken("завис.wav", samples);
    const fs::path next = spoken("следующий.wav", samples);
    const fs::path bin = env.root() / "fakebin";
    testsupport::write_script(bin, "ffprobe", "exec /usr/bin/ffprobe \"$@\"");
    testsupport::write_script(bin, "ffmpeg", "case \"$*\" in *завис*) sleep 60;; esac; exec /usr/bin/ffmpeg \"$@\"");
    testsupport::put_first_on_path(env, bin);

    using Clock = std::chrono::steady_clock;
    Clock::time_point pressed_at, answered_at, ended_at;
    std::string answer;
    std::mutex times_lock;
    std::jthread presser;  // joined at the end whatever fails
    {
        OnEvent user([&](const std::string& name, const json& p) {
            if (p.value("key", std::string()) != cancelled.string()) return;
            if (name == "job:cancelled") {
                std::lock_guard lock(times_lock);
                ended_at = Clock::now();
            }
            if (name != "job:stage" || p["stage"] != "audio") return;
            std::lock_guard lock(times_lock);
            presser = std::jthread([&, key = cancelled.string()] {
                std::this_thread::sleep_for(500ms);
                {
                    std::lock_guard lock(times_lock);
                    pressed_at = Clock::now();
                }
                const auto asked = testsupport::call_command("cancel_job", {{"file", key}});
                std::lock_guard lock(times_lock);
                answered_at = Clock::now();
                answer = asked.answer.json;
            });
        });
        ASSERT_TRUE(drop({cancelled, timed_out, next}).resolved());
        const auto end = outcome(cancelled);
        ASSERT_TRUE(end.has_value());
        EXPECT_EQ(end->name, "job:cancelled") << end->payload.dump();
        const auto seen_at = Clock::now();
        std::jthread pressed;
        {
            std::lock_guard lock(times_lock);
            pressed = std::move(presser);
        }
        if (pressed.joinable()) pressed.join();
        std::lock_guard lock(times_lock);
        const auto ms = [&](Clock::time_point t) {
            return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(t - pressed_at).count());
        };
        EXPECT_LT(seen_at - pressed_at, 2s) << "cancel_job answered " << answer << " after " << ms(answered_at)
                                            << " ms, job:cancelled was sent after " << ms(ended_at) << " ms";
    }
    const auto error = outcome(timed_out);
    // The short limit is the hung files' alone: the real ffmpeg of the next
    // one may be quiet that long on a busy machine.
    limit.reset();
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->name, "job:error");
    EXPECT_EQ(error->payload["message"], "ffmpeg не выдал ничего за 3 с и остановлен");
    const auto done = outcome(next);
    ASSERT_TRUE(done.has_value());
    EXPECT_EQ(done->name, "job:done") << done->payload.dump();
    EXPECT_EQ(history::find_file_entry(timed_out.string()).value()["error"],
              "ffmpeg не выдал ничего за 3 с и остановлен");
    EXPECT_TRUE(history::find_file_entry(next.string()).has_value());
}

TEST_F(FileRoad, CancelDuringEachStageEndsCancelledWithNothingSaved) {
    const auto samples = testsupport::two_speaker_dialogue();
    // The event on which the user presses cancel: decoding, recognition, diarisation.
    struct Case {
        const char* name;
        std::function<bool(const std::string&, const json&)> at;
    };
    const Case cases[] = {
            {"decode", [](const std::string& n, const json& p) { return n == "job:stage" && p["stage"] == "audio"; }},
            {"recognition", [](const std::string& n, const json&) { return n == "job:words"; }},
            {"diarisation",
             [](const std::string& n, const json& p) { return n == "job:stage" && p["stage"] == "speakers"; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = spoken(std::string("отмена-") + c.name + ".wav", samples);
        std::atomic<bool> pressed{false};
        std::string answer;
        {
            OnEvent user([&](const std::string& name, const json& p) {
                if (p.value("key", std::string()) != file.string() || pressed || !c.at(name, p)) return;
                pressed = true;
                answer = testsupport::call_command("cancel_job", {{"file", file.string()}}).value().dump();
            });
            ASSERT_TRUE(drop({file}).resolved());
            const auto end = outcome(file);
            ASSERT_TRUE(end.has_value());
            EXPECT_EQ(end->name, "job:cancelled") << end->payload.dump();
            EXPECT_EQ(end->payload, (json{{"key", file.string()}}));
        }
        EXPECT_TRUE(pressed);
        EXPECT_TRUE(wait_event("job:cancel-requested", file.string(), 0ms).has_value()) << answer;
        EXPECT_FALSE(wait_event("job:saved", file.string(), 0ms).has_value());
        EXPECT_FALSE(history::find_file_entry(file.string()).has_value());
        EXPECT_FALSE(fs::exists(history::words_path(file.string())));
        // Not even a temporary file of a transcript or an entry is left behind.
        EXPECT_TRUE(markdown_files().empty());
        EXPECT_TRUE(!fs::exists(history::transcripts_dir()) || fs::is_empty(history::transcripts_dir()));
    }
    // The worker goes on: the same file is accepted again and this time finishes.
    const fs::path again = env.root() / "media" / "отмена-decode.wav";
    const auto before = events.payloads("job:done").size();
    ASSERT_TRUE(drop({again}).resolved());
    ASSERT_TRUE(wait_until([&] { return events.payloads("job:done").size() > before; }, 60s));
    EXPECT_EQ(markdown_files().size(), 1u);
}

TEST_F(FileRoad, TwoProducersAtOnceLoseNothing) {
    const auto samples = testsupport::dialogue({{testsupport::kVoiceA, "Раз, два.", "ru"}});
    std::vector<fs::path> dropped, watched;
    for (int i = 0; i < 2; ++i) dropped.push_back(spoken("drop" + std::to_string(i) + ".wav", samples));
    for (int i = 0; i < 2; ++i) watched.push_back(spoken("watch" + std::to_string(i) + ".wav", samples));
    const fs::path shared = spoken("общий.wav", samples);
    auto both = dropped;
    both.push_back(shared);
    auto from_watch = watched;
    from_watch.push_back(shared);

    std::thread page([&] { (void)drop(both); });
    auto& app = testsupport::make_fake_app();
    std::thread watch([&] {
        for (const auto& f : from_watch) jobs::enqueue_job(app, f, std::nullopt, "watch");
    });
    page.join();
    watch.join();

    std::set<std::string> expected;
    for (const auto& f : both) expected.insert(f.string());
    for (const auto& f : watched) expected.insert(f.string());
    for (const auto& key : expected) {
        const auto end = outcome(key);
        ASSERT_TRUE(end.has_value()) << key;
        EXPECT_EQ(end->name, "job:done") << key << " " << end->payload.dump();
    }
    ASSERT_TRUE(wait_until([&] { return idle(); }));
    std::multiset<std::string> done;
    for (const auto& p : events.payloads("job:done")) done.insert(p["key"].get<std::string>());
    EXPECT_EQ(std::set<std::string>(done.begin(), done.end()), expected);
    EXPECT_EQ(done.size(), expected.size()) << "a file was worked twice";
    EXPECT_EQ(entries().size(), expected.size());
}

// A catalogue model and the speaker models the user fetched by hand, put into
// the data folder's models folder under the names the program looks for. No
// release digest is known for them: they are used as they are, each noted once
// in the log, and none is renamed.
class HandPlacedModels : public FileRoad {
protected:
    static constexpr const char* kCatalogueModel = "dovrast/gigaam-v3-onnx";

    void SetUp() override {
        FileRoad::SetUp();
        if (HasFatalFailure()) return;
        models::set_pinned_data_for_tests(std::nullopt);
        const fs::path folder = models::asr_model_dir(kCatalogueModel);
        testsupport::ModelTree::copy(testsupport::asr_test_models() / "ctc" / "v3_e2e_ctc.onnx",
                                     folder / "v3_e2e_ctc.onnx");
        testsupport::write_text(folder / "v3_e2e_ctc_vocab.txt", kVocab);
        testsupport::install_diar_models(models::models_dir());
        ASSERT_TRUE(config::update([](config::Config& c) { config::set_path(c, "model.asr_model", kCatalogueModel); }));
        for (const auto& f : placed()) bytes[f] = testsupport::read_text(f);
    }
    void TearDown() override {
        FileRoad::TearDown();
        models::set_pinned_data_for_tests(std::nullopt);
    }

    static std::vector<fs::path> placed() {
        const fs::path diar = models::models_dir() / "diarization";
        return {models::asr_model_dir(kCatalogueModel) / "v3_e2e_ctc.onnx",
                models::asr_model_dir(kCatalogueModel) / "v3_e2e_ctc_vocab.txt", diar / models::kSegmentationFile,
                diar / models::kEmbedderAFile, diar / models::kEmbedderBFile};
    }
    static std::size_t warnings_for(const fs::path& file) {
        return testsupport::log_entries_starting("WARN модель без известной контрольной суммы, принята без проверки: " +
                                                 file.string())
                .size();
    }
    static std::vector<fs::path> set_aside() {
        std::vector<fs::path> out;
        for (const auto& e : fs::recursive_directory_iterator(models::models_dir()))
            if (e.path().extension() == ".corrupt") out.push_back(e.path());
        return out;
    }

    std::map<fs::path, std::string> bytes;
};

TEST_F(HandPlacedModels, AreUsedAsTheyAreWithOneWarningEach) {
    const auto samples = testsupport::two_speaker_dialogue();
    for (const char* name : {"первая.wav", "вторая.wav"}) {
        SCOPED_TRACE(name);
        const fs::path file = spoken(name, samples);
        ASSERT_TRUE(drop({file}).resolved());
        const auto end = outcome(file);
        ASSERT_TRUE(end.has_value());
        ASSERT_EQ(end->name, "job:done") << end->payload.dump();
        EXPECT_EQ(end->payload["model"], kCatalogueModel);
        EXPECT_EQ(end->payload["speakers"], 2);
    }
    for (const auto& f : placed()) {
        SCOPED_TRACE(f.string());
        EXPECT_EQ(testsupport::read_text(f), bytes[f]) << "a model put by hand stays as it is";
        EXPECT_FALSE(fs::exists(models::sha256_sidecar_path(f)));
        if (f.extension() == ".onnx") {
            EXPECT_EQ(warnings_for(f), 1u);
        }
    }
    EXPECT_TRUE(set_aside().empty());
}

TEST_F(HandPlacedModels, AFileAKnownDigestDisownsIsSetAside) {
    const fs::path model = placed()[0];
    auto pins = models::built_in_pins();
    for (auto& row : pins.manifest)
        if (row.repo == kCatalogueModel && row.remote_file == "v3_e2e_ctc.onnx")
            row.sha256 = testsupport::sha256_hex("the released file");
    models::set_pinned_data_for_tests(pins);

    const fs::path file = spoken("встреча.wav", testsupport::two_speaker_dialogue());
    ASSERT_TRUE(drop({file}).resolved());
    const auto end = outcome(file);
    ASSERT_TRUE(end.has_value());
    ASSERT_EQ(end->name, "job:error") << end->payload.dump();
    EXPECT_EQ(end->payload["message"],
              "Файл модели повреждён или подменён: v3_e2e_ctc.onnx. Скачайте модель заново в настройках — "
              "повреждённая копия убрана в сторону.");
    fs::path aside = model;
    aside += ".corrupt";
    EXPECT_EQ(set_aside(), std::vector<fs::path>{aside});
    EXPECT_EQ(testsupport::read_text(aside), bytes[model]);
    EXPECT_FALSE(models::is_asr_model_installed(kCatalogueModel));
    EXPECT_EQ(warnings_for(model), 0u);
}

// The speaker of each line of a finished job, by where the line starts: before `split` or after.
std::pair<std::string, std::string> names_before_and_after(const json& done, double split) {
    std::set<std::string> before, after;
    for (const auto& u : done["utterances"])
        (u["start"].get<double>() < split ? before : after)
                .insert(done["names"][u["speaker"].get<std::size_t>()].get<std::string>());
    EXPECT_EQ(before.size(), 1u) << done.dump();
    EXPECT_EQ(after.size(), 1u) << done.dump();
    return {before.empty() ? "" : *before.begin(), after.empty() ? "" : *after.begin()};
}

// A re-run rewrites the program's own readable copy of the entry: the copy
// with edits the re-run discards gives way to the new text, and no second copy
// appears beside it.
TEST_F(FileRoad, AReRunRewritesTheProgramsOwnCopyOfTheEntry) {
    const fs::path file = spoken("повтор.wav", testsupport::two_speaker_dialogue());
    ASSERT_TRUE(drop({file}).resolved());
    const auto first = outcome(file);
    ASSERT_TRUE(first.has_value());
    ASSERT_EQ(first->name, "job:done") << first->payload.dump();
    const fs::path copy = first->payload["app_md"].get<std::string>();
    testsupport::write_text(copy, "Правка, от которой отказались\n");

    ASSERT_TRUE(testsupport::call_command("regenerate", {{"file", file.string()}}).resolved());
    const auto finished = [&] {
        int done = 0;
        for (const auto& p : events.payloads("job:done"))
            if (p.value("key", std::string()) == file.string()) ++done;
        return done >= 2;
    };
    ASSERT_TRUE(wait_until(finished, 60s));
    EXPECT_EQ(markdown_files(), std::vector<fs::path>{copy});
    const std::string md = testsupport::read_text(copy);
    EXPECT_EQ(md.find("Правка"), std::string::npos) << md;
    EXPECT_NE(md.find("речь"), std::string::npos) << md;
    const auto entry = history::find_file_entry(file.string());
    ASSERT_TRUE(entry.has_value());
    EXPECT_EQ((*entry)["app_md"], copy.string());
}

TEST_F(FileRoad, AVoiceNamedOnceIsRecognisedByNameInTheNextRecording) {
    const fs::path first = spoken("знакомство.wav", testsupport::two_speaker_dialogue());
    ASSERT_TRUE(drop({first}).resolved());
    const auto met = outcome(first);
    ASSERT_TRUE(met.has_value());
    ASSERT_EQ(met->name, "job:done") << met->payload.dump();
    // The user names the second voice (the one that starts after the first sentence).
    const double first_end =
            0.6 + static_cast<double>(testsupport::espeak(testsupport::kFirstSentence, "ru").size()) / 16000.0;
    std::optional<std::size_t> second_voice;
    for (const auto& u : met->payload["utterances"])
        if (u["start"].get<double>() > first_end) second_voice = u["speaker"].get<std::size_t>();
    ASSERT_TRUE(second_voice.has_value()) << met->payload.dump();
    const auto named = testsupport::call_command(
            "rename_speaker", {{"file", first.string()}, {"speaker", *second_voice}, {"name", "Ольга"}});
    ASSERT_TRUE(named.resolved()) << named.error();
    EXPECT_EQ(names_before_and_after(met->payload, first_end).second, "Спикер " + std::to_string(*second_voice + 1));

    // The same two voices again, in the other order: only the named one is known.
    const fs::path next =
            spoken("планёрка.wav", testsupport::dialogue({{testsupport::kVoiceB, testsupport::kSecondSentence, "ru+f4"},
                                                          {testsupport::kVoiceA, testsupport::kFirstSentence, "ru"}}));
    ASSERT_TRUE(drop({next}).resolved());
    const auto end = outcome(next);
    ASSERT_TRUE(end.has_value());
    ASSERT_EQ(end->name, "job:done") << end->payload.dump();
    const double next_split =
            0.6 + static_cast<double>(testsupport::espeak(testsupport::kSecondSentence, "ru+f4").size()) / 16000.0;
    const auto [opening, answering] = names_before_and_after(end->payload, next_split);
    EXPECT_EQ(opening, "Ольга");
    EXPECT_TRUE(answering.starts_with("Спикер ")) << answering;
    const std::string md = testsupport::read_text(end->payload["app_md"].get<std::string>());
    EXPECT_NE(md.find("Ольга"), std::string::npos) << md;
}

TEST_F(FileRoad, ACrashWhileHoldingTheEnginesLeavesThemToTheNextReSplit) {
    const fs::path talk = spoken("разговор.wav", testsupport::two_speaker_dialogue());
    ASSERT_TRUE(drop({talk}).resolved());
    const auto first = outcome(talk);
    ASSERT_TRUE(first.has_value());
    ASSERT_EQ(first->name, "job:done") << first->payload.dump();

    // The next job's recognition throws while the worker holds the loaded engines.
    auto steps = jobs::default_job_steps();
    steps.ensure_components = [](models::ComponentSet) -> lib::Status { return lib::fail("загрузки в тестах нет"); };
    steps.transcribe = [real = steps.transcribe](jobs::LoadedEngines& engines, const fs::path& path, bool diarize,
                                                 const std::optional<std::string>& model, const jobs::Flag& cancel,
                                                 const std::string& key) -> pipeline::Result<jobs::Transcript> {
        if (path.filename() == "сбой.wav") throw std::runtime_error("сбой внутри распознавания");
        return real(engines, path, diarize, model, cancel, key);
    };
    use(steps);
    const fs::path crash = spoken("сбой.wav", testsupport::two_speaker_dialogue());
    ASSERT_TRUE(drop({crash}).resolved());
    const auto crashed = outcome(crash);
    ASSERT_TRUE(crashed.has_value());
    EXPECT_EQ(crashed->payload,
              (json{{"key", crash.string()},
                    {"message", "внутренняя ошибка обработки — задача остановлена (подробности в журнале)"}}));

    // The user then re-splits the first recording into one speaker: it runs, and is saved.
    const auto asked = testsupport::call_command("rediarize", {{"file", talk.string()}, {"numSpeakers", 1}});
    ASSERT_TRUE(asked.resolved()) << asked.error();
    EXPECT_EQ(asked.value(), false) << "a re-split job was started";
    // The first job:done of this file was its transcription; the re-split ends in the second, or in an error.
    std::optional<json> resplit;
    ASSERT_TRUE(wait_until(
            [&] {
                std::vector<json> ends;
                for (const auto& e : events.all())
                    if ((e.name == "job:done" || e.name == "job:error") && e.payload.value("key", "") == talk.string())
                        ends.push_back(e.payload);
                return ends.size() == 2 && (resplit = ends[1], true);
            },
            60s));
    ASSERT_TRUE(resplit->contains("names")) << resplit->dump();
    EXPECT_EQ((*resplit)["names"], (json{"Спикер 1"}));
    EXPECT_EQ(history::find_file_entry(talk.string()).value()["names"], (json{"Спикер 1"}));
}

}  // namespace
