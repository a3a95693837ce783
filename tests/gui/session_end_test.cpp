// The product itself when the session ends under it: logout's SIGTERM, a
// closed terminal's SIGHUP, Ctrl+C's SIGINT. It names the signal in its log,
// finishes what it was recording and ends by itself within the bound of the
// work it had; a second signal ends it at once.
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/exit_tasks.h"
#include "app/setup.h"
#include "calls/recording_names.h"
#include "calls/work_wav.h"
#include "config/config.h"
#include "gui/gui_support.h"
#include "gui/road_setting.h"
#include "gui/status_watcher.h"
#include "gui/tray_call.h"
#include "history/entries.h"
#include "history/history.h"
#include "jobs/app_state.h"
#include "jobs/call_rediarize.h"
#include "jobs/kept_jobs.h"
#include "screenrec/wav_reader.h"
#include "store/call_voices.h"
#include "history/recordings.h"
#include "support/asr_models.h"
#include "support/http_server.h"
#include "support/media.h"
#include "support/sound_server.h"
#include "support/speech.h"
#include "support/temp_env.h"
#include "test_paths.h"

namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using guitest::Background;
using guitest::eventually;
using guitest::logged;
using testsupport::SoundServer;

class SessionEnd : public testsupport::TempEnvTest {
protected:
    Background start(std::vector<std::string> args = {}, const fs::path& exe = VELMORA_EXE) {
        args.insert(args.begin(), exe.string());
        return Background(args, env.root(), env.root() / "velmora.out");
    }
    std::string output() { return testsupport::read_text(env.root() / "velmora.out"); }

    std::optional<fs::path> record_from_the_tray(guitest::StatusWatcher& watcher) {
        return guitest::record_from_the_tray(watcher, env.root() / "velmora.out");
    }

    void settings_for_a_call() {
        testsupport::write_text(config::config_path(),
                                R"({"onboarding": {"completed": true}, "sounds": {"enabled": false}})");
    }
};

// Real time: each row records a call of a few seconds while a long file job
// runs and another waits, then the signal comes; the next start finds it all.
// The rows share out the sound servers, and one runs beside a busy machine.
struct SignalRow {
    int signal;
    const char* name;
    // The running file's last run failed: the job is a re-run of its entry.
    bool rerun;
    // The session manager's SIGKILL 2 s after the signal, should the road
    // still run: nothing recorded or queued may be lost to it.
    bool killed_after_2s = false;
    testsupport::SoundServerKind server = testsupport::SoundServerKind::PulseAudio;
    bool loaded = false;
};

class SessionEndWithModels : public SessionEnd {
protected:
    // Models for the file jobs and a watched folder that queues them quietly.
    void settings_for_a_call_and_file_jobs() {
        testsupport::place_ready_components(program(), env.data_dir() / "models");
        // The program finds its resources beside itself: a link of its own
        // beside the test's recogniser's.
        fs::create_hard_link(VELMORA_EXE, program() / "velmora");
        fs::create_directories(inbox());
        testsupport::write_text(config::config_path(),
                                nlohmann::json{{"onboarding", {{"completed", true}}},
                                               {"sounds", {{"enabled", false}}},
                                               {"model", {{"asr_model", testsupport::kSpeechModel}}},
                                               {"watch_folder", inbox().string()}}
                                        .dump());
        env.set_env("ORT_DYLIB_PATH", VELMORA_ORT_LIBRARY);
    }
    fs::path program() const { return env.root() / "program"; }
    fs::path inbox() const { return env.root() / "Входящие"; }
};

class SessionEndRoad : public SessionEndWithModels, public testing::WithParamInterface<SignalRow> {
protected:
    // Half an hour of talk, made in the test's folder: dropped into the
    // watched one later by a copy, the watch sees it whole at once.
    fs::path make_long_file(const std::string& name) {
        const fs::path turn = env.root() / "turn.wav";
        if (!fs::exists(turn)) testsupport::write_wav(turn, testsupport::two_speaker_dialogue());
        const fs::path made = env.root() / name;
        testsupport::make_media({"-stream_loop", "150", "-i", turn.string(), "-c", "copy", made.string()});
        return made;
    }
    fs::path drop(const fs::path& made) {
        fs::copy_file(made, inbox() / made.filename());
        return inbox() / made.filename();
    }
};

TEST_P(SessionEndRoad, TheSignalKeepsTheJobsAndClosesTheCallAndTheNextStartTakesThemUp) {
    const auto row = GetParam();
    const guitest::LoadBeside busy(row.loaded);
    guitest::StatusWatcher watcher;
    ASSERT_TRUE(watcher.owns_name());
    SoundServer server{env, row.server};
    guitest::play_a_call(server);
    settings_for_a_call_and_file_jobs();
    const fs::path running = inbox() / "Долгая встреча.wav";
    if (row.rerun)
        ASSERT_TRUE(history::upsert_entry({{"key", running.string()},
                                           {"file", running.string()},
                                           {"utterances", nlohmann::json::array()},
                                           {"names", nlohmann::json::array()},
                                           {"error", "прошлая ошибка"}}));
    const auto long_file = make_long_file(running.filename().string());
    const auto second_file = make_long_file("Вторая встреча.wav");
    auto velmora = start({"--autostart"}, program() / "velmora");
    const auto file = record_from_the_tray(watcher);
    ASSERT_TRUE(file);
    ASSERT_TRUE(eventually([&] {
        const auto counted =
                screenrec::wav_sample_count(calls::track_wav_path(*file, "mic"), screenrec::WavLength::OnDisk);
        return counted && *counted >= 3u * 16000u;
    })) << testsupport::log_text();
    // What live recognition heard is the text the next start saves the call
    // with: the signal comes once a phrase is in the call's voices record.
    // On two quiet cores the first phrase came after 3 s of sound, and the
    // call then waited for its text behind half an hour of queued files.
    ASSERT_TRUE(eventually(
            [&] {
                const auto record = callvoices::load(*file);
                return record && std::any_of(record->phrases.begin(), record->phrases.end(),
                                             [](const auto& p) { return !p.text.empty(); });
            },
            60s))
            << testsupport::log_text();
    // The signal comes within a second of the job's start: the job takes
    // seconds more.
    ASSERT_EQ(drop(long_file), running);
    ASSERT_TRUE(eventually([&] { return logged("INFO джоб начат (только текст): " + running.string()); }))
            << testsupport::log_text();
    const fs::path waiting = drop(second_file);
    ASSERT_TRUE(eventually([&] { return logged("INFO в очередь (watch, transcribe): " + waiting.string()); }));

    const auto sent = std::chrono::steady_clock::now();
    ASSERT_EQ(::kill(velmora.pid(), row.signal), 0);
    if (row.killed_after_2s) {
        std::this_thread::sleep_until(sent + 2s);
        (void)::kill(velmora.pid(), SIGKILL);
    }
    const auto code = velmora.wait(app::kSessionEndLimit);
    const auto took = std::chrono::steady_clock::now() - sent;
    EXPECT_LT(took, app::kSessionEndLimit);
    std::printf("%s: the road took %.2f s\n", row.name, std::chrono::duration<double>(took).count());
    // A road that ended within the 2 s leaves the kill nothing to cut.
    const bool ended_itself = !row.killed_after_2s || took < 2s;
    if (ended_itself) EXPECT_EQ(code, 0) << output();
    EXPECT_EQ(testsupport::log_entries_starting(std::string("INFO выход: ") + row.name +
                                                " — сохраняю начатое и завершаюсь")
                      .size(),
              1u)
            << testsupport::log_text();
    EXPECT_TRUE(logged("INFO выход: прерван, продолжится при следующем запуске: " + running.string()));
    EXPECT_TRUE(logged("INFO выход: ждал в очереди, будет обработан при следующем запуске: " + waiting.string()));
    EXPECT_TRUE(testsupport::log_entries_starting("WARN выход: завершение не уложилось").empty());
    if (ended_itself) EXPECT_EQ(testsupport::log_entries().back(), "INFO выход");
    EXPECT_EQ(history::find_file_entry(running.string()).value_or(nlohmann::json()).value("error", ""),
              jobs::kCutAtExit);

    // The road closed the call's tracks whole and did nothing that grows with
    // the call: no noise pass, no mix; the entry waits for the next start.
    std::uint64_t recorded = 0;
    for (const auto& track : {calls::track_wav_path(*file, "mic"), calls::track_wav_path(*file, "sys")}) {
        const auto counted = screenrec::wav_sample_count(track);
        ASSERT_TRUE(counted) << track;
        EXPECT_EQ(counted, screenrec::wav_sample_count(track, screenrec::WavLength::OnDisk)) << track;
        recorded = std::max(recorded, *counted);
    }
    EXPECT_GE(recorded, 3u * 16000u);
    // The start's claim on the name holds no sound yet.
    EXPECT_EQ(screenrec::wav_sample_count(*file).value_or(0), 0u) << *file;
    EXPECT_FALSE(fs::exists(calls::track_wav_path(*file, "mic.clean")));
    EXPECT_EQ(app::interrupted_entries(history::list_entries()).in_progress.size(), 1u);

    fs::remove_all(env.data_dir() / "logs");
    auto next = start({"--autostart"}, program() / "velmora");
    // What live recognition heard of the call is its text: the call is saved
    // at once, told as closed by the session's end.
    ASSERT_TRUE(eventually([&] {
        return testsupport::log_entries_starting("INFO созвон: запись закрыта с концом прошлого сеанса — сведено ")
                               .size() == 1 &&
               history::find_file_entry(file->string()).value_or(nlohmann::json()).value("speakers", 0) > 0;
    })) << testsupport::log_text();
    EXPECT_EQ(history::find_file_entry(file->string()).value().value(history::kClosedAtExit, false), true);
    EXPECT_TRUE(logged("INFO очередь: продолжаю файл, прерванный выходом: " + running.string()));
    EXPECT_TRUE(logged("INFO в очередь (прерванная очередь, transcribe): " + running.string()));
    EXPECT_TRUE(logged("INFO очередь: беру файл, ждавший в очереди прошлого запуска: " + waiting.string()));
    EXPECT_TRUE(logged("INFO в очередь (прерванная очередь, transcribe): " + waiting.string()));
    // The call is mixed whole from its tracks, after the noise pass the road left.
    EXPECT_EQ(testsupport::log_entries_starting("INFO созвон: шум микрофона убран (").size(), 1u);
    // (The noise filter's frames may round the microphone up by a few milliseconds.)
    const auto mixed = screenrec::wav_sample_count(*file).value_or(0);
    EXPECT_GE(mixed, recorded) << *file;
    EXPECT_LE(mixed, recorded + 1600) << *file;
    EXPECT_TRUE(app::interrupted_entries(history::list_entries()).in_progress.empty());
    EXPECT_FALSE(history::find_file_entry(file->string()).value_or(nlohmann::json()).contains("noise_pass_left"));
    ASSERT_EQ(::kill(next.pid(), SIGTERM), 0);
    EXPECT_EQ(next.wait(app::kSessionEndLimit), 0) << output();
}

INSTANTIATE_TEST_SUITE_P(
        Signals, SessionEndRoad,
        testing::Values(SignalRow{SIGTERM, "SIGTERM", false},
                        SignalRow{SIGHUP, "SIGHUP", true, false, testsupport::SoundServerKind::PipeWire},
                        SignalRow{SIGINT, "SIGINT", false, false, testsupport::SoundServerKind::PipeWire, true},
                        SignalRow{SIGTERM, "SIGTERM", true, true}),
        [](const testing::TestParamInfo<SignalRow>& info) {
            return std::string(info.param.name) + (info.param.rerun ? "_rerun" : "_fresh") +
                   (info.param.killed_after_2s ? "_killed" : "") + "_" + testing::PrintToString(info.param.server) +
                   (info.param.loaded ? "_Loaded" : "");
        });

// How a row's program ends: the session's end (SIGTERM, then the session
// manager's SIGKILL 2 s later should the road still run), or a kill.
enum class CallEnd { Term, TermThenKill, Kill };

struct CallEndRow {
    const char* name;
    CallEnd end;
    // How long the call records before the signal or its stop: a short call
    // ends soon after both sides have spoken, a long one records many
    // checkpoints and phrases of each side first.
    std::chrono::seconds recorded;
    // The signal comes while the stopped call is still being finished, not
    // while it records: its transcript's webhook answers far later than a
    // session's end waits, as a long call's mixing and recognition would.
    bool finishing;
};

constexpr auto kShortCall = 0s;
constexpr auto kLongCall = 40s;

// Real time: a call with a voice on each side, short and long, ended each
// way while it records, and while its finish is under way (the end then
// waits on the finish a moment only, and leaves it). Each start finds
// the last row's call transcribed as a finished call is, with both speakers
// and all its length, and told as the session's end closed it, as broken,
// or as stopped when only its finish was killed, then records the next
// row's; the starts are shared by neighbouring rows.
TEST_F(SessionEndWithModels, ACallEndedByTheSessionOrAKillKeepsBothSpeakers) {
    const CallEndRow rows[] = {{"SIGTERM_short", CallEnd::Term, kShortCall, false},
                               {"SIGTERM_SIGKILL_short", CallEnd::TermThenKill, kShortCall, false},
                               {"SIGKILL_short", CallEnd::Kill, kShortCall, false},
                               {"SIGTERM_long", CallEnd::Term, kLongCall, false},
                               {"SIGTERM_SIGKILL_long", CallEnd::TermThenKill, kLongCall, false},
                               {"SIGKILL_long", CallEnd::Kill, kLongCall, false},
                               {"SIGTERM_finishing", CallEnd::Term, kShortCall, true},
                               {"SIGTERM_SIGKILL_finishing", CallEnd::TermThenKill, kShortCall, true},
                               {"SIGKILL_finishing", CallEnd::Kill, kShortCall, true}};
    SoundServer server{env};
    // Each side says its sentence again and again for as long as the rows take.
    const auto spoken = [&](testsupport::ToneVoice tone, const char* text, const char* voice, const std::string& name) {
        const fs::path turn = env.root() / ("turn-" + name);
        testsupport::write_wav(turn, testsupport::dialogue({{tone, text, voice}}));
        testsupport::make_media(
                {"-stream_loop", "120", "-i", turn.string(), "-c", "copy", (env.root() / name).string()});
        return env.root() / name;
    };
    server.play(spoken(testsupport::kVoiceA, testsupport::kFirstSentence, "ru", std::string("me.wav")),
                SoundServer::kMicFeed, "speaker");
    server.play(spoken(testsupport::kVoiceB, testsupport::kSecondSentence, "ru+f4", std::string("them.wav")),
                SoundServer::kOutput, "zoom");
    // The finish's last step waits for a webhook that answers in 3 s; in a
    // finishing row's call, in 30 s.
    testsupport::HttpServer hook;
    testsupport::HttpReply slow = testsupport::HttpReply::ok("ok");
    slow.stall_after = 0;
    slow.stall = 3s;
    hook.route("/hook", slow);
    testsupport::HttpReply slower = slow;
    slower.stall = 30s;
    settings_for_a_call_and_file_jobs();
    ASSERT_TRUE(config::update([&](config::Config& c) {
        config::set_path(c, "integrations.webhook.enabled", true);
        config::set_path(c, "integrations.webhook.url", hook.url("/hook"));
    }));

    // Each side said something, and the far side for longer than the two
    // seconds under which the program takes it for the near side's echo and
    // drops it: a call cut that short has one speaker by design.
    const auto both_sides_heard = [](const fs::path& file) {
        const auto record = callvoices::load(file);
        const auto said = [&](const char* side) {
            double seconds = 0;
            if (record)
                for (const auto& p : record->phrases)
                    if (p.side == side && !p.text.empty())
                        seconds += std::max(0.0, static_cast<double>(p.end) - p.start);
            return seconds;
        };
        return said("me") > 0 && said("them") >= 2.5;
    };
    const auto speakers_of = [](const nlohmann::json& entry) {
        std::set<std::uint64_t> speakers;
        for (const auto& u : entry.value("utterances", nlohmann::json::array()))
            if (u.contains("speaker")) speakers.insert(u["speaker"].get<std::uint64_t>());
        return speakers;
    };
    // The start's recovery has given the call its text: both speakers, and
    // how it ended.
    const auto found_as_told = [&speakers_of](const fs::path& file, const CallEndRow& row) {
        ASSERT_TRUE(eventually([&] {
            const auto entry = history::find_file_entry(file.string());
            return entry && entry->value("in_progress", true) == false && entry->value("speakers", 0) > 0;
        })) << testsupport::log_text();
        const auto entry = history::find_file_entry(file.string()).value_or(nlohmann::json::object());
        EXPECT_EQ(entry.value("names", nlohmann::json()), nlohmann::json({"Вы", "Собеседник"})) << entry;
        const bool killed = row.end == CallEnd::Kill;
        // A call stopped before the kill came was not cut short, only its finish.
        const bool cut_short = killed && !row.finishing;
        EXPECT_EQ(entry.value("interrupted", false), cut_short) << entry;
        EXPECT_EQ(entry.value(history::kClosedAtExit, false), !killed) << entry;
        EXPECT_EQ(speakers_of(entry).size(), 2u) << entry << "\n" << testsupport::log_text();
        // Nothing of the call is lost: its text runs to the end of its
        // sound, which speaks to the last second, whatever the live
        // recognition had kept when the call ended.
        double last_end = 0;
        for (const auto& u : entry.value("utterances", nlohmann::json::array()))
            last_end = std::max(last_end, u.value("end", 0.0));
        const double heard = entry.value("duration_sec", 0.0);
        EXPECT_GE(heard, std::chrono::duration<double>(row.recorded).count() - 1) << entry;
        EXPECT_GE(last_end, heard - 4) << entry;
        // A call the session's end closed is not told as a crash.
        EXPECT_EQ(testsupport::log_entries_starting("WARN созвон: прошлый запуск оборвался на записи").size(),
                  cut_short ? 1u : 0u)
                << testsupport::log_text();
    };

    // Made in place: a Background that goes ends its process. Each start
    // has a panel of its own, which knows only its tray icon.
    std::optional<Background> velmora;
    std::optional<guitest::StatusWatcher> watcher;
    const auto start_next = [&] {
        fs::remove_all(env.data_dir() / "logs");
        velmora.reset();
        watcher.reset();
        watcher.emplace();
        EXPECT_TRUE(watcher->owns_name());
        velmora.emplace(std::vector<std::string>{(program() / "velmora").string(), "--autostart"}, env.root(),
                        env.root() / "velmora.out");
    };
    std::vector<std::pair<fs::path, CallEndRow>> calls_made;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        start_next();
        if (!calls_made.empty()) found_as_told(calls_made.back().first, calls_made.back().second);
        const auto file = record_from_the_tray(*watcher);
        const auto recording_since = std::chrono::steady_clock::now();
        ASSERT_TRUE(file);
        ASSERT_TRUE(eventually([&] { return both_sides_heard(*file); })) << testsupport::log_text();
        std::this_thread::sleep_until(recording_since + row.recorded);
        if (row.finishing) {
            hook.route("/hook", slower);
            const auto [owner, path] = watcher->items().front();
            ASSERT_TRUE(guitest::TrayItem(owner, path).click("Остановить запись"));
            ASSERT_TRUE(eventually([&] { return hook.hits("/hook") > 0; })) << testsupport::log_text();
        }
        const auto sent = std::chrono::steady_clock::now();
        ASSERT_EQ(::kill(velmora->pid(), row.end == CallEnd::Kill ? SIGKILL : SIGTERM), 0);
        if (row.end == CallEnd::TermThenKill) {
            std::this_thread::sleep_until(sent + 2s);
            (void)::kill(velmora->pid(), SIGKILL);
        }
        ASSERT_TRUE(velmora->wait(app::kSessionEndLimit)) << output();
        const auto took = std::chrono::steady_clock::now() - sent;
        EXPECT_LT(took, app::kSessionEndLimit);
        // However long the finish would take, the end waits on it a moment
        // only (the margin is a loaded machine's).
        if (row.finishing && row.end == CallEnd::Term) EXPECT_LT(took, app::kSessionEndFinishTime + 4s);
        std::printf("%s: ended in %.2f s\n", row.name, std::chrono::duration<double>(took).count());
        EXPECT_TRUE(testsupport::log_entries_starting("WARN выход: завершение не уложилось").empty());
        hook.route("/hook", slow);
        calls_made.emplace_back(*file, row);
    }
    start_next();
    found_as_told(calls_made.back().first, calls_made.back().second);
    ASSERT_EQ(::kill(velmora->pid(), SIGTERM), 0);
    EXPECT_EQ(velmora->wait(app::kSessionEndLimit), 0) << output();
    // "Переопределить спикеров" on each call splits it from its voice record,
    // a killed one's too, and finds both voices there.
    jobs::AppState state;
    for (const auto& [file, row] : calls_made) {
        SCOPED_TRACE(row.name);
        const auto split = jobs::rediarize_call(state, file.string(), std::nullopt);
        ASSERT_TRUE(split.has_value()) << "no voices kept beside " << file;
        EXPECT_TRUE(*split) << split->error();
        const auto entry = history::find_file_entry(file.string()).value_or(nlohmann::json::object());
        EXPECT_EQ(speakers_of(entry).size(), 2u) << entry;
    }
}

// What became of a killed call's voice record before the next start.
enum class RecordFate { AsTheKillLeftIt, Fifo, Garbage, Absent };

struct KilledCallRow {
    const char* name;
    RecordFate record;
    // Stopped from the tray and killed once its microphone's noise pass
    // began, not killed while it records.
    bool killed_in_noise_pass = false;
};

// Real time: a call whose two sides speak in one and the same voice (the
// generated embedders hear no difference), killed 10 s in, its voice record
// then left, made a FIFO, garbage or gone; and one stopped from the tray
// and killed in its finish's noise pass. Each next start gives the call
// «Вы» and «Собеседник», each side's words under its own name; the stopped
// call's noise pass is done then and the call is not told as cut short.
TEST_F(SessionEndWithModels, AKilledCallKeepsBothSpeakersWhateverBecameOfItsVoiceRecord) {
    const KilledCallRow rows[] = {{"killed at 10 s", RecordFate::AsTheKillLeftIt},
                                  {"FIFO", RecordFate::Fifo},
                                  {"garbage", RecordFate::Garbage},
                                  {"absent", RecordFate::Absent},
                                  {"killed in the noise pass", RecordFate::AsTheKillLeftIt, true}};
    SoundServer server{env};
    // The sides take turns: the near side's sentence while the far side is
    // quiet, then the far side's, in the same voice over the same tone; each
    // turn short enough that any 10 s of the call hold more than the two
    // seconds of each side under which the far side counts as an echo.
    const auto turn = [&](const char* text) { return testsupport::dialogue({{testsupport::kVoiceA, text, "ru"}}); };
    const auto mine = turn("Добрый день, коллеги. Сегодня короткая встреча.");
    const auto theirs = turn("Здравствуйте, начинаем. Первый вопрос про отчёт.");
    const auto looped = [&](std::vector<float> samples, bool far_side, const std::string& name) {
        if (far_side)
            samples.insert(samples.begin(), mine.size(), 0.0f);
        else
            samples.resize(mine.size() + theirs.size(), 0.0f);
        const fs::path once = env.root() / ("once-" + name);
        testsupport::write_wav(once, samples);
        testsupport::make_media(
                {"-stream_loop", "60", "-i", once.string(), "-c", "copy", (env.root() / name).string()});
        return env.root() / name;
    };
    server.play(looped(mine, false, "me.wav"), SoundServer::kMicFeed, "speaker");
    server.play(looped(theirs, true, "them.wav"), SoundServer::kOutput, "zoom");
    settings_for_a_call_and_file_jobs();

    // Every utterance's phrase in the voice record says whose it was.
    const auto found_with_both_sides = [](const fs::path& file, const KilledCallRow& row) {
        ASSERT_TRUE(eventually([&] {
            const auto entry = history::find_file_entry(file.string());
            return entry && entry->value("in_progress", true) == false && entry->value("speakers", 0) > 0;
        })) << testsupport::log_text();
        const auto entry = history::find_file_entry(file.string()).value_or(nlohmann::json::object());
        ASSERT_EQ(entry.value("names", nlohmann::json()), nlohmann::json({"Вы", "Собеседник"})) << entry;
        const auto record = callvoices::load(file);
        ASSERT_TRUE(record) << testsupport::log_text();
        std::set<std::string> named;
        for (const auto& u : entry.value("utterances", nlohmann::json::array())) {
            const auto phrase = std::find_if(record->phrases.begin(), record->phrases.end(), [&](const auto& p) {
                return std::abs(p.start - u.value("start", -1.0)) < 0.01;
            });
            ASSERT_NE(phrase, record->phrases.end()) << u;
            const std::string name = entry["names"][u["speaker"].get<std::size_t>()];
            EXPECT_EQ(name, phrase->side == "me" ? "Вы" : "Собеседник") << u;
            named.insert(name);
        }
        EXPECT_EQ(named.size(), 2u) << entry;
        EXPECT_EQ(entry.value("interrupted", false), !row.killed_in_noise_pass) << entry;
        EXPECT_FALSE(entry.value(history::kClosedAtExit, false)) << entry;
        if (row.killed_in_noise_pass) {
            EXPECT_TRUE(guitest::logged("INFO созвон: шум микрофона убираю сейчас — прошлый запуск до него не дошёл (" +
                                        file.string() + ")"))
                    << testsupport::log_text();
            EXPECT_FALSE(testsupport::log_entries_starting("INFO созвон: шум микрофона убран (").empty());
        }
    };

    std::optional<Background> velmora;
    std::optional<guitest::StatusWatcher> watcher;
    std::optional<std::pair<fs::path, KilledCallRow>> last;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        fs::remove_all(env.data_dir() / "logs");
        velmora.reset();
        watcher.reset();
        watcher.emplace();
        EXPECT_TRUE(watcher->owns_name());
        velmora.emplace(std::vector<std::string>{(program() / "velmora").string(), "--autostart"}, env.root(),
                        env.root() / "velmora.out");
        if (last) found_with_both_sides(last->first, last->second);
        const auto file = record_from_the_tray(*watcher);
        ASSERT_TRUE(file);
        std::this_thread::sleep_for(10s);
        if (row.killed_in_noise_pass) {
            const auto [owner, path] = watcher->items().front();
            ASSERT_TRUE(guitest::TrayItem(owner, path).click("Остановить запись"));
            ASSERT_TRUE(eventually([&] { return fs::exists(calls::track_wav_path(*file, "mic.clean")); }))
                    << testsupport::log_text();
        }
        ASSERT_EQ(::kill(velmora->pid(), SIGKILL), 0);
        ASSERT_TRUE(velmora->wait(10s));
        const fs::path record = callvoices::record_path(*file);
        if (row.record != RecordFate::AsTheKillLeftIt) fs::remove(record);
        if (row.record == RecordFate::Fifo) ASSERT_EQ(::mkfifo(record.c_str(), 0600), 0);
        if (row.record == RecordFate::Garbage) testsupport::write_text(record, "{\"version\":1,\"phr\x01 ]]");
        last.emplace(*file, row);
    }
    fs::remove_all(env.data_dir() / "logs");
    velmora.reset();
    watcher.reset();
    velmora.emplace(std::vector<std::string>{(program() / "velmora").string(), "--autostart"}, env.root(),
                    env.root() / "velmora.out");
    found_with_both_sides(last->first, last->second);
}

// With nothing recorded the end is quick, whichever signal brings it, even
// with the main window and its page open: the page is not asked.
TEST_F(SessionEnd, EachSignalEndsAnIdleProgramQuickly) {
    settings_for_a_call();
    for (const auto& [signal, name] : {std::pair{SIGTERM, "SIGTERM"}, {SIGHUP, "SIGHUP"}, {SIGINT, "SIGINT"}}) {
        SCOPED_TRACE(name);
        fs::remove_all(env.data_dir() / "logs");
        auto velmora = start();
        ASSERT_TRUE(eventually([] { return !guitest::find_windows("Velmora").empty(); })) << output();
        ASSERT_TRUE(eventually([] { return logged("INFO старт Velmora v3.8.0 (x86_64)"); })) << output();
        const auto sent = std::chrono::steady_clock::now();
        ASSERT_EQ(::kill(velmora.pid(), signal), 0);
        EXPECT_EQ(velmora.wait(app::kSessionEndQuietTime), 0) << output();
        EXPECT_LT(std::chrono::steady_clock::now() - sent, app::kSessionEndQuietTime);
        EXPECT_TRUE(logged(std::string("INFO выход: ") + name + " — сохраняю начатое и завершаюсь"))
                << testsupport::log_text();
        EXPECT_EQ(testsupport::log_entries().back(), "INFO выход");
        EXPECT_FALSE(logged("INFO закрытие: запрос 1 (1) отправлен интерфейсу"));
        EXPECT_TRUE(eventually([] { return guitest::find_windows("Velmora").empty(); }));
    }
}

using SessionEndOnServers = testsupport::OnBothSoundServers<SessionEnd>;

// Real time: a call records while the signals come.
TEST_P(SessionEndOnServers, ASecondSignalEndsAtOnceLeavingTheCallToRecovery) {
    guitest::StatusWatcher watcher;
    ASSERT_TRUE(watcher.owns_name());
    SoundServer server{env};
    server.play(server.tone(300, 120, 0.4), SoundServer::kMicFeed, "speaker");
    settings_for_a_call();
    auto velmora = start({"--autostart"});
    const auto file = record_from_the_tray(watcher);
    ASSERT_TRUE(file);
    // Back to back: the first to arrive starts the road, the other ends the
    // process long before a call could be stopped and written.
    const auto sent = std::chrono::steady_clock::now();
    ASSERT_EQ(::kill(velmora.pid(), SIGTERM), 0);
    ASSERT_EQ(::kill(velmora.pid(), SIGINT), 0);
    const auto code = velmora.wait(5s);
    EXPECT_LT(std::chrono::steady_clock::now() - sent, 5s);
    ASSERT_TRUE(code) << output();
    EXPECT_TRUE(*code == 128 + SIGINT || *code == 128 + SIGTERM) << *code;
    EXPECT_FALSE(logged("INFO выход"));
    // Whatever was saved is whole: the settings parse, every history entry
    // reads, and the call is left for the next start's recovery.
    EXPECT_TRUE(nlohmann::json::accept(testsupport::read_text(config::config_path())));
    const auto left = app::interrupted_entries(history::list_entries());
    EXPECT_EQ(left.in_progress.size(), 1u) << testing::PrintToString(history::list_entries());
}

INSTANTIATE_TEST_SUITE_P(Servers, SessionEndOnServers, testsupport::kBothSoundServers, testsupport::sound_server_name);

}  // namespace
