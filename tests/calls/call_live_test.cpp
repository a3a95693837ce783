// Calls recorded on a private PulseAudio server when something gives way: a
// dead live engine, a disk that fills mid-recording; and the other side taken
// from the call program alone or from the output it plays to.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>

#include "calls/recording_control.h"
#include "calls/recording_fixture.h"
#include "calls/recording_names.h"
#include "app/call_recovery.h"
#include "config/config.h"
#include "history/history.h"
#include "history/recordings.h"
#include "jobs/job_fixture.h"
#include "screenrec/wav_reader.h"
#include "support/log_lines.h"
#include "support/sound_server.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::SoundServer;

class CallGivesWay : public jobtest::JobQueueTest {
protected:
    std::optional<SoundServer> server;
    std::optional<calltest::LiveEngine> live;
    calls::Calls calls;

    void SetUp() override {
        JobQueueTest::SetUp();
        // Queued jobs wait, so the queue can be looked at.
        stubs->hold_components = true;
        server.emplace(env);
        live.emplace(env.root() / "app");
        ASSERT_TRUE(config::update([](config::Config& c) {
            config::set_path(c, "sounds.enabled", false);
            config::set_path(c, "calls.clean_mic", 0);
        }));
    }

    fs::path start(const std::string& exe = "") {
        EXPECT_TRUE(calls::start_call_recording(calls, lib::app(), "Zoom", exe, calls::CaptureTarget::audio(), true,
                                                std::nullopt));
        return calltest::active_path(calls);
    }
    void stop() {
        ASSERT_TRUE(calls::stop_call_recording(calls, lib::app()));
        ASSERT_TRUE(calltest::wait_finished(calls));
    }
};

TEST_F(CallGivesWay, ADeadLiveEngineLeavesTheCallToTheQueue) {
    const auto speech = calltest::speech_wav(env.root());
    calltest::LiveEngine::handle()->requests->close();
    const auto path = start();
    server->play(speech, SoundServer::kMicFeed, "speaker");
    std::this_thread::sleep_for(6s);
    stop();
    EXPECT_FALSE(testsupport::log_entries_starting(
                         "WARN созвон: фраза не распозналась даже повторно: поток распознавания не отвечает")
                         .empty());
    EXPECT_EQ(testsupport::log_entries_starting("WARN созвон: не распознано фраз: ").size(), 1u);
    EXPECT_TRUE(jobtest::queued_for_transcription(path));
    const auto entry = history::list_entries().at(0);
    EXPECT_EQ(entry["in_progress"], false);
    EXPECT_TRUE(entry["utterances"].empty());
    EXPECT_TRUE(fs::exists(path));
}

// Files of this process may not grow past `bytes` while it lives; a write
// beyond fails as on a full disk.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &saved_);
        old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = saved_;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, old_handler_);
    }

private:
    rlimit saved_{};
    void (*old_handler_)(int) = nullptr;
};

TEST_F(CallGivesWay, ADiskFillingMidRecordingKeepsWhatWasRecordedAndSaid) {
    const auto speech = calltest::speech_wav(env.root());
    testsupport::EventRecorder events;
    fs::path path;
    {
        // About 8 s of a work track: the sentence has ended by then.
        FileSizeLimit limit(256 * 1024);
        path = start();
        server->play(speech, SoundServer::kMicFeed, "speaker");
        ASSERT_TRUE(calltest::wait_finished(calls, 30s));
    }
    const auto errors = events.payloads("call:error");
    ASSERT_EQ(errors.size(), 1u);
    // Said in the user's words, not the system's English.
    EXPECT_EQ(errors[0]["message"], "файл слишком велик для этого диска");
    // What was said before is kept with the entry, which waits for recovery.
    const auto entry = history::list_entries().at(0);
    EXPECT_EQ(entry["in_progress"], true);
    ASSERT_FALSE(entry["utterances"].empty());
    EXPECT_EQ(entry["utterances"][0]["text"].get<std::string>().rfind("Речь", 0), 0u);
    const auto mic = calls::track_wav_path(path, "mic");
    ASSERT_TRUE(fs::exists(mic));
    EXPECT_FALSE(calls.is_recording());

    // The next start rebuilds the recording from its tracks and saves it
    // with what live recognition heard, as a finished call is saved.
    testsupport::write_text(env.data_dir() / "app.log", "");
    app::recover_unfinished_recordings(lib::app(), {entry}, {});
    const auto duration = history::wav_duration(path);
    ASSERT_TRUE(duration);
    EXPECT_GT(*duration, 7.0f);
    EXPECT_FALSE(jobtest::queued_for_transcription(path));
    const auto saved = history::list_entries().at(0);
    EXPECT_EQ(saved["in_progress"], false);
    EXPECT_EQ(saved["interrupted"], true);
    EXPECT_EQ(saved["utterances"], entry["utterances"]);
}

// The largest sample of the finished recording, 0..1.
double peak_of(const fs::path& wav) {
    auto reader = screenrec::WavSampleReader::open(wav);
    EXPECT_TRUE(reader);
    std::int32_t peak = 0;
    while (reader && !reader->at_end()) peak = std::max(peak, std::abs(reader->next().value_or(0)));
    return peak / 32768.0;
}

TEST_F(CallGivesWay, TheOtherSideFollowsTheCallProgram) {
    server->add_output("velmora_second", 2);
    const auto quiet = server->tone(300, 30, 0.02);
    const auto loud = server->tone(500, 30, 0.5);
    const struct {
        const char* what;
        double app_audio_only;
        const char* exe;
        const char* call_sink;   // where the call program plays its quiet tone
        const char* music_sink;  // where another program plays a loud one
        bool loud_in_mix;
        const char* log;
    } cases[] = {
            {"the whole computer", 0, "zoomprog.exe", SoundServer::kOutput, SoundServer::kOutput, true, nullptr},
            {"only the call program", 0.5, "zoomprog.exe", SoundServer::kOutput, SoundServer::kOutput, false,
             "INFO созвон: пишем только звук zoomprog.exe (процесс "},
            {"the call program plays nothing", 1, "silentapp.exe", SoundServer::kOutput, SoundServer::kOutput, true,
             "WARN созвон: у silentapp.exe нет активной сессии вывода — пишем весь звук системы"},
            {"the call program's own output", 0, "zoomprog.exe", "velmora_second", "velmora_second", true,
             "INFO созвон: zoomprog.exe сидит не на устройствах по умолчанию — пишу с его устройств"},
            {"the default output without a call program", 0, "", "velmora_second", "velmora_second", false, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(config::update(
                [&](config::Config& s) { config::set_path(s, "calls.app_audio_only", c.app_audio_only); }));
        const auto logged_before = c.log ? testsupport::log_entries_starting(c.log).size() : 0;
        const auto call = server->play(quiet, c.call_sink, "zoomprog");
        const auto music = server->play(loud, c.music_sink, "music");
        std::this_thread::sleep_for(300ms);
        const auto path = start(c.exe);
        std::this_thread::sleep_for(3500ms);
        stop();
        server->stop_program(call);
        server->stop_program(music);
        const double peak = peak_of(path);
        if (c.loud_in_mix)
            EXPECT_GT(peak, 0.25);
        else
            EXPECT_LT(peak, 0.1);
        if (c.log) {
            EXPECT_EQ(testsupport::log_entries_starting(c.log).size() - logged_before, 1u);
        }
    }
}

TEST_F(CallGivesWay, APageAsksForTheStartCueWhateverTheSoundSetting) {
    server->record();
    const auto out = testsupport::call_command("play_sound", {{"name", "start"}});
    ASSERT_TRUE(out.resolved()) << out.error();
    EXPECT_TRUE(out.value().is_null());
    ASSERT_TRUE(server->wait_played(5s));
    const auto heard = server->stop_recording();
    EXPECT_GT(heard.peak, 0.05);
    EXPECT_GT(heard.loud_sec, 0.1);
    EXPECT_LT(heard.loud_sec, 0.6);
}

}  // namespace
