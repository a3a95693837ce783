// Recovery of calls a crash interrupted: the recording file remixed from its
// work tracks when it is missing, unfinished or shorter than they are; the
// entry marked; nothing deleted that no finished file holds.
#include "app/call_recovery.h"

#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>

#include "asr/runtime_support.h"
#include "calls/capture_session.h"
#include "calls/recent_recordings.h"
#include "calls/recording_fixture.h"
#include "calls/recording_lock.h"
#include "calls/recording_names.h"
#include "calls/work_wav.h"
#include "config/config.h"
#include "history/deletion.h"
#include "history/entries.h"
#include "history/history.h"
#include "history/recordings.h"
#include "jobs/call_rediarize.h"
#include "jobs/job_fixture.h"
#include "models/catalog.h"
#include "models/manifest.h"
#include "screenrec/wav_mix.h"
#include "screenrec/wav_reader.h"
#include "screenrec/work_files.h"
#include "diar/mic_side_spans.h"
#include "store/call_voices.h"
#include "support/diar_models.h"
#include "support/fake_app.h"
#include "support/log_lines.h"
#include "support/process.h"
#include "support/speech.h"
#include "support/temp_env.h"

namespace {

namespace fs = std::filesystem;

void track(const fs::path& path, std::size_t samples, std::int16_t value) {
    auto wav = calls::WorkWav::create(path);
    ASSERT_TRUE(wav);
    ASSERT_TRUE(wav->write_pcm(std::vector<std::int16_t>(samples, value)));
    ASSERT_TRUE(wav->finish());
}

class CallRecovery : public jobtest::JobQueueTest {
protected:
    testsupport::FakeApp app;
    fs::path file;

    void SetUp() override {
        JobQueueTest::SetUp();
        stubs->hold_components = true;
        calltest::without_live_engine();
        fs::create_directories(env.data_dir() / "Созвоны");
        file = env.data_dir() / "Созвоны" / "2026 · Zoom.wav";
        // Not a first run: the log exists.
        testsupport::write_text(env.data_dir() / "app.log", "");
    }
    nlohmann::json started_entry() {
        nlohmann::json e = {{"kind", "call"},     {"key", file.string()}, {"file", file.string()},
                            {"call_app", "Zoom"}, {"in_progress", true},  {"created_at", 1}};
        EXPECT_TRUE(history::upsert_entry(e));
        return e;
    }
    bool remembered() {
        bool listed = false;
        for (const auto& r : calls::recent_recordings()) listed = listed || r.path == file;
        EXPECT_EQ(listed, jobtest::queued_for_transcription(file));
        return listed;
    }
};

TEST_F(CallRecovery, MissingUnfinishedOrShortFileIsRemixedFromTheTracks) {
    const struct {
        const char* what;
        std::optional<std::size_t> existing;  // samples of a finished earlier mix; none: no file
        bool empty_file;
    } cases[] = {{"no file", std::nullopt, false},
                 {"empty file of the start", std::nullopt, true},
                 {"shorter mix", 16000, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(file);
        if (c.empty_file) testsupport::write_text(file, "");
        if (c.existing) track(file, *c.existing, 5);
        track(calls::track_wav_path(file, "mic"), 56000, 1000);
        track(calls::track_wav_path(file, "sys"), 48000, 1000);
        app::recover_unfinished_recordings(app, {started_entry()}, {});
        EXPECT_EQ(screenrec::wav_sample_count(file), 56000u);
        EXPECT_FALSE(fs::exists(calls::track_wav_path(file, "mic")));
        EXPECT_FALSE(fs::exists(calls::track_wav_path(file, "sys")));
        const auto entry = history::list_entries().at(0);
        EXPECT_EQ(entry["in_progress"], false);
        EXPECT_EQ(entry["interrupted"], true);
        EXPECT_TRUE(remembered());
    }
    EXPECT_EQ(
            testsupport::log_entries_starting("WARN созвон: прошлый запуск оборвался на записи — уцелело 4с (").size(),
            3u);
    // A recovered call is queued quietly: the window stays where it was.
    EXPECT_FALSE(app.has_window("main"));
    EXPECT_TRUE(testsupport::log_entries_starting("INFO окно поднято").empty());
}

// An interrupted screen recording is told as one, in its lines and its job.
TEST_F(CallRecovery, AnInterruptedScreenRecordingIsNamedSoNotACall) {
    auto entry = started_entry();
    entry["video_call"] = false;
    ASSERT_TRUE(history::upsert_entry(entry));
    track(calls::track_wav_path(file, "mic"), 64000, 1000);
    app::recover_unfinished_recordings(app, {entry}, {});
    EXPECT_EQ(testsupport::log_entries_starting("WARN запись экрана: прошлый запуск оборвался на записи — уцелело 4с (")
                      .size(),
              1u);
    EXPECT_EQ(testsupport::log_entries_starting("INFO в очередь (оборванная запись экрана, transcribe): ").size(), 1u);
    for (const auto& line : testsupport::log_entries()) EXPECT_EQ(line.find("созвон"), std::string::npos) << line;
}

// A track as a crash leaves it: the header counts the samples of its last
// checkpoint, the file holds `samples` and half a sample more.
void crashed_track(const fs::path& path, std::size_t counted, std::size_t samples) {
    auto bytes = calls::wav_header(counted);
    bytes.resize(bytes.size() + samples * 2 + 1, 0x10);
    testsupport::write_text(path, std::string(bytes.begin(), bytes.end()));
}

TEST_F(CallRecovery, EveryWholeSampleOnDiskIsRecovered) {
    const struct {
        const char* what;
        std::size_t counted;  // by the tracks' headers
        std::optional<std::size_t> existing_mix;
    } cases[] = {{"no checkpoint yet", 0, std::nullopt},
                 {"older checkpoint", 16000, std::nullopt},
                 {"mix as long as the headers", 16000, 16000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(file);
        if (c.existing_mix) track(file, *c.existing_mix, 5);
        crashed_track(calls::track_wav_path(file, "mic"), c.counted, 56000);
        crashed_track(calls::track_wav_path(file, "sys"), c.counted, 40000);
        app::recover_unfinished_recordings(app, {started_entry()}, {});
        EXPECT_EQ(screenrec::wav_sample_count(file), 56000u);
        EXPECT_FALSE(fs::exists(calls::track_wav_path(file, "mic")));
    }
}

// A work track of silence and sound: `parts` of (samples, value) in turn.
void track_of(const fs::path& path, const std::vector<std::pair<std::size_t, std::int16_t>>& parts) {
    auto wav = calls::WorkWav::create(path);
    ASSERT_TRUE(wav);
    for (const auto& [samples, value] : parts) ASSERT_TRUE(wav->write_pcm(std::vector<std::int16_t>(samples, value)));
    ASSERT_TRUE(wav->finish());
}

// The live phrases die with the program; the tracks tell who spoke when, and
// the call's transcription names its sides as a finished call does.
TEST_F(CallRecovery, TheCallsSidesOutliveTheCrashIntoItsTranscription) {
    stubs->hold_components = false;
    track_of(calls::track_wav_path(file, "mic"), {{32000, 3000}, {48000, 3}});
    track_of(calls::track_wav_path(file, "sys"), {{40000, -2}, {40000, 2500}});
    app::recover_unfinished_recordings(app, {started_entry()}, {});

    const auto mine = callvoices::mic_side_spans(file);
    ASSERT_EQ(mine.size(), 1u);
    EXPECT_FLOAT_EQ(mine[0].start, 0.0f);
    EXPECT_FLOAT_EQ(mine[0].end, 2.0f);
    const auto record = callvoices::load(file);
    ASSERT_TRUE(record);
    EXPECT_FLOAT_EQ(record->duration_sec, 5.0f);
    ASSERT_EQ(record->phrases.size(), 2u);
    EXPECT_EQ(record->phrases[1].side, "them");
    EXPECT_FLOAT_EQ(record->phrases[1].start, 2.5f);
    EXPECT_FLOAT_EQ(record->phrases[1].end, 5.0f);

    const auto done = wait_event("job:done", file.string());
    ASSERT_TRUE(done);
    const auto entry = history::find_file_entry(file.string());
    ASSERT_TRUE(entry);
    EXPECT_EQ((*entry)["names"], (nlohmann::json{"Вы", "Собеседник"}));

    // A record the call's own finish wrote is the truth and stays.
    const std::string finished = R"({"version":1,"duration_sec":4,"phrases":[{"side":"me","start":0,"end":4}]})";
    testsupport::write_text(callvoices::record_path(file), finished);
    track_of(calls::track_wav_path(file, "mic"), {{64000, 3000}});
    fs::remove(file);
    app::recover_unfinished_recordings(app, {started_entry()}, {});
    EXPECT_EQ(testsupport::read_text(callvoices::record_path(file)), finished);
}

// The tracks of a call in which each side says one sentence in turn, in
// one and the same voice: nothing that listens to voices tells them apart.
// The seconds at which the far side begins.
double same_voice_tracks(const fs::path& file) {
    const auto mine = testsupport::dialogue({{testsupport::kVoiceA, testsupport::kFirstSentence, "ru"}});
    const auto theirs = testsupport::dialogue({{testsupport::kVoiceA, testsupport::kSecondSentence, "ru"}});
    const auto pcm = [](const std::vector<float>& samples) {
        std::vector<std::int16_t> out;
        for (const float s : samples) out.push_back(static_cast<std::int16_t>(std::clamp(s, -1.0f, 1.0f) * 32767));
        return out;
    };
    auto mic = pcm(mine);
    mic.resize(mine.size() + theirs.size(), 0);
    auto sys = std::vector<std::int16_t>(mine.size(), 0);
    const auto spoken = pcm(theirs);
    sys.insert(sys.end(), spoken.begin(), spoken.end());
    for (const auto& [name, samples] : {std::pair{"mic", &mic}, {"sys", &sys}}) {
        auto wav = calls::WorkWav::create(calls::track_wav_path(file, name));
        EXPECT_TRUE(wav && wav->write_pcm(*samples) && wav->finish());
    }
    return static_cast<double>(mine.size()) / calls::kWorkRate;
}

// Each utterance of the entry under the speaker of the side that said it.
void expect_each_side_under_its_name(const nlohmann::json& entry, double far_from) {
    ASSERT_EQ(entry["names"], (nlohmann::json{"Вы", "Собеседник"})) << entry;
    std::set<std::string> heard;
    for (const auto& u : entry["utterances"]) {
        const std::string said_by = u["start"].get<double>() < far_from ? "Вы" : "Собеседник";
        EXPECT_EQ(entry["names"][u["speaker"].get<std::size_t>()], said_by) << u;
        heard.insert(said_by);
    }
    EXPECT_EQ(heard.size(), 2u) << entry;
}

// The seat of a plain user of the test's own for the rows that need a file
// the program cannot read: while it is held, this process acts with that
// user's rights over files, the test's folder made its own.
class PlainUserSeat {
public:
    explicit PlainUserSeat(const fs::path& folder) {
        name_ = "vltest" + std::to_string(::getpid());
        const auto made = testsupport::run_process(
                {"/usr/sbin/useradd", "--system", "--no-create-home", "--shell", "/usr/sbin/nologin", name_});
        EXPECT_EQ(made.exit_code, 0) << made.err;
        const passwd* user = ::getpwnam(name_.c_str());
        if (!user) return;
        for (const auto& item : fs::recursive_directory_iterator(folder))
            (void)::lchown(item.path().c_str(), user->pw_uid, user->pw_gid);
        (void)::lchown(folder.c_str(), user->pw_uid, user->pw_gid);
        seated_ = ::setegid(user->pw_gid) == 0 && ::seteuid(user->pw_uid) == 0;
        EXPECT_TRUE(seated_);
    }
    ~PlainUserSeat() {
        EXPECT_EQ(::seteuid(0), 0);
        EXPECT_EQ(::setegid(0), 0);
        (void)testsupport::run_process({"/usr/sbin/userdel", name_});
    }
    PlainUserSeat(const PlainUserSeat&) = delete;
    PlainUserSeat& operator=(const PlainUserSeat&) = delete;

private:
    std::string name_;
    bool seated_ = false;
};

// A call killed before its voice record's first checkpoint, or whose record
// cannot be read (set aside with one line), keeps both its speakers from its
// two tracks, as a finished call does: the tracks are recognised each on
// its own, so the far side's words stay its own even where the voices are
// one and the same, and the call is saved at once.
TEST_F(CallRecovery, AnUnreadableVoiceRecordIsSetAsideAndTheTracksKeepBothSpeakers) {
    stubs->hold_components = false;
    calltest::LiveEngine live(env.root() / "program");
    const auto fifo = [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); };
    const auto link = [](const fs::path& p) { fs::create_symlink("/dev/zero", p); };
    const auto folder = [](const fs::path& p) { fs::create_directories(p / "inside"); };
    const auto huge = [](const fs::path& p) {
        testsupport::write_text(p, R"({"version":1,"duration_sec":5,"phrases":[)");
        fs::resize_file(p, 200ull << 20);
    };
    const auto garbage = [](const fs::path& p) { testsupport::write_text(p, "{\"version\":1,\"dur\x01 ]]"); };
    const auto bad_utf8 = [](const fs::path& p) {
        testsupport::write_text(p,
                                "{\"version\":1,\"duration_sec\":5,\"phrases\":[{\"side\":\"me\",\"start\":0,"
                                "\"end\":5,\"text\":\"\xFF\xFE\"}]}");
    };
    const auto unreadable = [](const fs::path& p) {
        testsupport::write_text(p, R"({"version":1,"duration_sec":5,"phrases":[{"side":"me","start":0,"end":5}]})");
        fs::permissions(p, fs::perms::none);
    };
    const struct {
        const char* what;
        std::function<void(const fs::path&)> make;  // none: no record at all
        std::optional<fs::file_type> aside;
        bool as_plain_user = false;  // root reads a file of any mode
    } cases[] = {{"killed before the first checkpoint", nullptr, std::nullopt},
                 {"FIFO", fifo, fs::file_type::fifo},
                 {"link", link, fs::file_type::symlink},
                 {"folder", folder, fs::file_type::directory},
                 {"200 MB", huge, fs::file_type::regular},
                 {"garbage", garbage, fs::file_type::regular},
                 {"bad UTF-8", bad_utf8, fs::file_type::regular},
                 {"mode 000", unreadable, fs::file_type::regular, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(env.data_dir() / "logs");
        file = env.data_dir() / "Созвоны" / (std::string(c.what) + ".wav");
        const double far_from = same_voice_tracks(file);
        const fs::path record = callvoices::record_path(file);
        if (c.make) c.make(record);
        {
            std::optional<PlainUserSeat> seat;
            if (c.as_plain_user && ::geteuid() == 0) seat.emplace(env.root());
            app::recover_unfinished_recordings(app, {started_entry()}, {});
        }

        const fs::path aside = record.string() + ".broken";
        if (c.aside) EXPECT_EQ(fs::symlink_status(aside).type(), *c.aside);
        EXPECT_EQ(testsupport::log_entries_starting("WARN созвон: файл голосов не читается (").size(),
                  c.aside ? 1u : 0u)
                << testsupport::log_text();
        EXPECT_EQ(testsupport::log_entries_starting("INFO созвон: запись без файла голосов распознана по дорожкам "
                                                    "сторон — фраз: ")
                          .size(),
                  1u)
                << testsupport::log_text();
        EXPECT_FALSE(jobtest::queued_for_transcription(file));
        const auto entry = history::find_file_entry(file.string());
        ASSERT_TRUE(entry);
        EXPECT_EQ((*entry)["interrupted"], true);
        expect_each_side_under_its_name(*entry, far_from);
    }
}

// The session's end closed the call and its record was then damaged: the
// call keeps both speakers and is still told as closed with the session.
TEST_F(CallRecovery, ACallClosedWithTheSessionKeepsItsMarkWhenItsRecordIsDamaged) {
    calltest::LiveEngine live(env.root() / "program");
    const double far_from = same_voice_tracks(file);
    testsupport::write_text(callvoices::record_path(file), "not a record");
    auto entry = started_entry();
    entry[history::kClosedAtExit] = true;
    entry[calls::kNoisePassLeft] = true;
    ASSERT_TRUE(history::upsert_entry(entry));
    app::recover_unfinished_recordings(app, {entry}, {});
    const auto saved = history::find_file_entry(file.string()).value();
    EXPECT_EQ(saved["interrupted"], false);
    EXPECT_EQ(saved[history::kClosedAtExit], true);
    EXPECT_FALSE(saved.contains(calls::kNoisePassLeft)) << saved;
    expect_each_side_under_its_name(saved, far_from);
}

// A call the user stopped, killed during its finish (its microphone's noise
// pass under way): the next start does the pass, says so, mixes the cleaned
// microphone, and tells the call as stopped, not as cut short.
TEST_F(CallRecovery, AFinishCutByAKillIsDoneAtTheNextStart) {
    track_of(calls::track_wav_path(file, "mic"), {{16000, 0}, {48000, 6000}, {16000, 0}});
    track_of(calls::track_wav_path(file, "sys"), {{80000, 0}});
    testsupport::write_text(calls::track_wav_path(file, "mic.clean"), "RIFF half a pass");
    auto entry = started_entry();
    entry[calls::kFinishBegun] = true;
    entry[calls::kNoisePassLeft] = true;
    ASSERT_TRUE(history::upsert_entry(entry));
    // What a mix of the raw microphone would be.
    const fs::path raw = env.root() / "raw.wav";
    ASSERT_TRUE(screenrec::mix_wav_tracks(raw, calls::track_wav_path(file, "mic"), calls::track_wav_path(file, "sys"),
                                          1.0f, 1.0f));
    app::recover_unfinished_recordings(app, {entry}, {});

    EXPECT_EQ(testsupport::log_entries_starting("INFO созвон: шум микрофона убираю сейчас — прошлый запуск до него не "
                                                "дошёл (" +
                                                file.string() + ")")
                      .size(),
              1u)
            << testsupport::log_text();
    EXPECT_EQ(testsupport::log_entries_starting("INFO созвон: шум микрофона убран (").size(), 1u);
    EXPECT_EQ(testsupport::log_entries_starting("INFO созвон: прошлый запуск оборвался, когда запись уже была "
                                                "остановлена — завершение доделано, сведено 5с (")
                      .size(),
              1u)
            << testsupport::log_text();
    EXPECT_TRUE(testsupport::log_entries_starting("WARN созвон: прошлый запуск оборвался на записи").empty());
    EXPECT_EQ(screenrec::wav_sample_count(file), 80000u);
    EXPECT_NE(testsupport::read_text(file), testsupport::read_text(raw));
    EXPECT_FALSE(fs::exists(calls::track_wav_path(file, "mic.clean")));
    const auto saved = history::find_file_entry(file.string()).value();
    EXPECT_EQ(saved["in_progress"], false);
    EXPECT_EQ(saved["interrupted"], false);
    EXPECT_FALSE(saved.contains(history::kClosedAtExit)) << saved;
    EXPECT_FALSE(saved.contains(calls::kFinishBegun)) << saved;
    EXPECT_FALSE(saved.contains(calls::kNoisePassLeft)) << saved;
}

TEST_F(CallRecovery, WholeMixIsKeptAndAShortCallIsNotQueued) {
    track(file, 46000, 7);
    track(calls::track_wav_path(file, "mic"), 46000, 1000);
    app::recover_unfinished_recordings(app, {started_entry()}, {});
    auto reader = screenrec::WavSampleReader::open(file);
    ASSERT_TRUE(reader);
    EXPECT_EQ(reader->next(), 7);  // not remixed
    EXPECT_FALSE(fs::exists(calls::track_wav_path(file, "mic")));
    EXPECT_FALSE(remembered());  // 2.9 s
}

TEST_F(CallRecovery, DamagedTrackKeepsEveryFileAndTheProgramGoesOn) {
    testsupport::write_text(calls::track_wav_path(file, "mic"), "RIFF junk");
    track(calls::track_wav_path(file, "sys"), 64000, 1000);
    app::recover_unfinished_recordings(app, {nlohmann::json("junk"), nlohmann::json{{"file", 3}}, started_entry()}, {});
    EXPECT_EQ(testsupport::log_entries_starting("WARN созвон: дорожки оборванной записи не свелись: ").size(), 1u);
    // The other side is saved alone; the damaged track stays for a look.
    EXPECT_TRUE(fs::exists(calls::track_wav_path(file, "mic")));
    EXPECT_FALSE(fs::exists(calls::track_wav_path(file, "sys")));
    EXPECT_EQ(screenrec::wav_sample_count(file), 64000u);
    EXPECT_EQ(history::list_entries().at(0)["in_progress"], false);
    EXPECT_TRUE(remembered());
}

// A too-short call killed while its finish threw it away: with nothing of it
// on disk its entry goes; a damaged track alone keeps it.
TEST_F(CallRecovery, AnEntryWithNothingLeftGoesAndADamagedTrackKeepsIt) {
    app::recover_unfinished_recordings(app, {started_entry()}, {});
    EXPECT_TRUE(history::list_entries().empty());
    EXPECT_FALSE(remembered());

    testsupport::write_text(calls::track_wav_path(file, "mic"), "RIFF junk");
    app::recover_unfinished_recordings(app, {started_entry()}, {});
    ASSERT_EQ(history::list_entries().size(), 1u);
    EXPECT_EQ(history::list_entries().at(0)["interrupted"], true);
    EXPECT_TRUE(fs::exists(calls::track_wav_path(file, "mic")));
}

TEST_F(CallRecovery, MixerSettingsApplyToTheRemix) {
    ASSERT_TRUE(config::update([](config::Config& c) {
        config::set_path(c, "mixer.mic", 250);
        config::set_path(c, "mixer.sys", -5);
    }));
    track(calls::track_wav_path(file, "mic"), 10, 10000);
    track(calls::track_wav_path(file, "sys"), 10, 10000);
    app::recover_unfinished_recordings(app, {started_entry()}, {});
    auto reader = screenrec::WavSampleReader::open(file);
    ASSERT_TRUE(reader);
    EXPECT_EQ(reader->next(), 16000);  // 10000 × 0.8 × 2, the other side at 0
}

}  // namespace

namespace {

// Every file under `folder` with its bytes.
std::map<fs::path, std::string> folder_bytes(const fs::path& folder) {
    std::map<fs::path, std::string> out;
    for (const auto& item : fs::recursive_directory_iterator(folder))
        if (item.is_regular_file()) out[item.path()] = testsupport::read_text(item.path());
    return out;
}

// A call whose live phrases lie beside it (the session's end closed it, or a
// kill cut it after a checkpoint) is saved from them as a finished call is:
// both sides, the entry told as it ended, nothing queued; re-splitting its
// speakers finds both again.
TEST_F(CallRecovery, ACallWithItsPhrasesKeptIsSavedWithBothSpeakersAsItEnded) {
    for (const bool closed_at_exit : {true, false}) {
        SCOPED_TRACE(closed_at_exit ? "the session's end" : "a kill");
        fs::remove_all(env.data_dir() / "logs");
        track(calls::track_wav_path(file, "mic"), 64000, 1000);
        track(calls::track_wav_path(file, "sys"), 64000, 1000);
        callvoices::CallVoices record;
        record.duration_sec = 4.0f;
        record.phrases = {{"me", 0.2f, 1.0f, "Добрый день", {1, 0, 0}, {1, 0, 0}},
                          {"them", 1.0f, 3.5f, "Здравствуйте, начинаем", {0, 1, 0}, {0, 1, 0}},
                          {"me", 3.5f, 4.0f, "Да", {1, 0.1f, 0}, {1, 0.1f, 0}}};
        testsupport::write_text(callvoices::record_path(file), callvoices::render(record).value());
        auto entry = started_entry();
        // What recovery wrote of the recording stays beside its text.
        entry["video_error"] = "ролик не собрался";
        if (closed_at_exit) entry[history::kClosedAtExit] = true;
        ASSERT_TRUE(history::upsert_entry(entry));
        app::recover_unfinished_recordings(app, {entry}, {});
        EXPECT_FALSE(jobtest::queued_for_transcription(file));
        const auto saved = history::find_file_entry(file.string()).value();
        EXPECT_EQ(saved["names"], nlohmann::json({"Вы", "Собеседник"}));
        std::vector<std::uint64_t> speakers;
        for (const auto& u : saved["utterances"]) speakers.push_back(u["speaker"]);
        EXPECT_EQ(speakers, (std::vector<std::uint64_t>{0, 1, 0}));
        EXPECT_EQ(saved["in_progress"], false);
        EXPECT_EQ(saved["interrupted"], !closed_at_exit);
        EXPECT_EQ(saved.value(history::kClosedAtExit, false), closed_at_exit);
        EXPECT_EQ(saved["video_error"], "ролик не собрался");
        EXPECT_EQ(testsupport::log_entries_starting("WARN созвон: прошлый запуск оборвался на записи").size(),
                  closed_at_exit ? 0u : 1u);
        EXPECT_EQ(testsupport::log_entries_starting("INFO созвон: запись закрыта с концом прошлого сеанса").size(),
                  closed_at_exit ? 1u : 0u);

        ASSERT_TRUE(jobs::rediarize_call(state(), file.string(), std::nullopt).has_value());
        EXPECT_EQ(history::find_file_entry(file.string()).value()["names"], nlohmann::json({"Вы", "Собеседник"}));
        ASSERT_TRUE(history::delete_entry(file.string(), std::nullopt, false));
    }
}

// A kill during the call leaves its phrases without voices: recovery embeds
// them from each side's own track, so the saved call and a later re-split
// of its speakers find both voices, as after a finish. Without the voice
// models the record stays as it was.
TEST_F(CallRecovery, AKilledCallsPhrasesGetTheirVoicesFromItsTracks) {
    asrtest::use_build_runtime();
    models::set_pinned_data_for_tests(testsupport::pins_for_generated_diar_models());
    for (const bool with_models : {true, false}) {
        SCOPED_TRACE(with_models ? "voice models installed" : "no voice models");
        fs::remove_all(models::models_dir() / "diarization");
        if (with_models) testsupport::install_diar_models(models::models_dir());
        const auto voiced = [&](const std::vector<testsupport::Turn>& turns, const char* name) {
            std::vector<std::int16_t> pcm;
            for (const float s : testsupport::recording(turns, 6.0))
                pcm.push_back(static_cast<std::int16_t>(s * 32767));
            auto wav = calls::WorkWav::create(calls::track_wav_path(file, name));
            ASSERT_TRUE(wav && wav->write_pcm(pcm) && wav->finish());
        };
        voiced({{testsupport::kVoiceA, 0.5, 2.5}, {testsupport::kVoiceA, 4.5, 5.5}}, "mic");
        voiced({{testsupport::kVoiceB, 2.5, 4.5}}, "sys");
        callvoices::CallVoices record;
        record.duration_sec = 6.0f;
        record.phrases = {{"me", 0.5f, 2.5f, "Добрый день", {}, {}},
                          {"them", 2.5f, 4.5f, "Здравствуйте, начинаем", {}, {}},
                          {"me", 4.5f, 5.5f, "Да", {}, {}}};
        testsupport::write_text(callvoices::record_path(file), callvoices::render(record).value());
        app::recover_unfinished_recordings(app, {started_entry()}, {});

        const auto kept = callvoices::load(file).value();
        ASSERT_EQ(kept.phrases.size(), 3u);
        for (const auto& p : kept.phrases) EXPECT_EQ(p.cl.empty() && p.xv.empty(), !with_models) << p.text;
        const auto saved = history::find_file_entry(file.string()).value();
        EXPECT_EQ(saved["names"], nlohmann::json({"Вы", "Собеседник"}));
        const auto split = jobs::rediarize_call(state(), file.string(), 2u);
        ASSERT_EQ(split.has_value(), with_models);
        if (with_models) {
            EXPECT_TRUE(*split) << split->error();
            const auto again = history::find_file_entry(file.string()).value();
            EXPECT_EQ(again["names"].size(), 2u) << again;
            std::vector<std::uint64_t> speakers;
            for (const auto& u : again["utterances"]) speakers.push_back(u["speaker"]);
            EXPECT_EQ(speakers, (std::vector<std::uint64_t>{0, 1, 0}));
        }
        ASSERT_TRUE(history::delete_entry(file.string(), std::nullopt, false));
    }
    models::set_pinned_data_for_tests(std::nullopt);
}

}  // namespace

// A copied or moved data folder holds entries naming the files of another
// folder (perhaps still being written): they are reported and kept, and
// those files stay exactly as they are.
TEST_F(CallRecovery, AnotherFoldersRecordingIsReportedAndItsFilesStay) {
    const struct {
        const char* what;
        fs::path folder;
    } cases[] = {{"the original of a copied folder", env.root() / "original" / "Velmora" / "Созвоны"},
                 {"a folder named alike", env.data_dir() / "Созвоны старые"},
                 {"a path climbing out of the calls folder", env.data_dir() / "Созвоны" / ".." / "Чужие"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::create_directories(c.folder);
        const auto call = c.folder / "2026 · Zoom.wav";
        const auto clip = c.folder / "2026 · Экран.wav";
        track(calls::track_wav_path(call, "mic"), 56000, 1000);
        track(calls::track_wav_path(call, "sys"), 48000, 1000);
        testsupport::write_text(call, "");
        testsupport::write_text(screenrec::video_segment_path(clip, 1), "not yet a clip");
        const auto before = folder_bytes(c.folder);
        nlohmann::json interrupted = {{"kind", "call"},
                                      {"key", call.string()},
                                      {"file", call.string()},
                                      {"in_progress", true},
                                      {"created_at", 1}};
        nlohmann::json pending = {{"kind", "call"},
                                  {"key", clip.string()},
                                  {"file", clip.string()},
                                  {"video_pending", true},
                                  {"video_planned", (c.folder / "2026.mp4").string()},
                                  {"created_at", 2}};
        ASSERT_TRUE(history::upsert_entry(interrupted));
        ASSERT_TRUE(history::upsert_entry(pending));

        app::recover_unfinished_recordings(app, {interrupted}, {pending});
        EXPECT_EQ(folder_bytes(c.folder), before);
        for (const auto& [path, note] : {std::pair{call, "in_progress"}, {clip, "video_pending"}}) {
            const auto entries = history::list_entries();
            const auto entry = std::find_if(entries.begin(), entries.end(),
                                            [&](const auto& e) { return e["key"] == path.string(); });
            ASSERT_NE(entry, entries.end()) << path;
            EXPECT_EQ((*entry)[note], false);
            EXPECT_EQ((*entry)["error"], "запись лежит в другой папке: " + path.string());
            EXPECT_EQ(testsupport::log_entries_starting("WARN запись лежит в другой папке: " + path.string()).size(),
                      1u);
        }
        EXPECT_FALSE(jobtest::queued_for_transcription(call));
        fs::remove_all(env.data_dir() / "transcripts");
    }
    EXPECT_TRUE(testsupport::log_entries_starting("WARN созвон: прошлый запуск оборвался").empty());
}

// While a live process still records into this folder's files (it holds
// them), recovery leaves them to it; once it is gone they are recovered.
TEST_F(CallRecovery, ARecordingSomeoneStillHoldsIsLeftToIt) {
    track(calls::track_wav_path(file, "mic"), 56000, 1000);
    track(calls::track_wav_path(file, "sys"), 48000, 1000);
    const auto folder = file.parent_path();
    std::optional<platform::FileLock> holder;
    {
        auto held = calls::hold_recording(file);
        ASSERT_TRUE(held) << held.error();
        holder.emplace(std::move(*held));
    }
    const auto before = folder_bytes(folder);
    app::recover_unfinished_recordings(app, {started_entry()}, {});
    EXPECT_EQ(folder_bytes(folder), before);
    EXPECT_EQ(history::list_entries().at(0)["in_progress"], true);
    EXPECT_FALSE(history::list_entries().at(0).contains("error"));
    EXPECT_EQ(testsupport::log_entries_starting("INFO запись ещё идёт в другом процессе — её файлы не трогаю (" +
                                                file.string() + ")")
                      .size(),
              1u);

    holder.reset();
    app::recover_unfinished_recordings(app, {started_entry()}, {});
    EXPECT_EQ(screenrec::wav_sample_count(file), 56000u);
    EXPECT_EQ(history::list_entries().at(0)["interrupted"], true);
    EXPECT_FALSE(fs::exists(calls::recording_lock_path(file)));
    EXPECT_TRUE(remembered());
}
