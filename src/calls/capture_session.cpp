#include "calls/capture_session.h"

#include <algorithm>
#include <cmath>

#include "calls/call_watch.h"
#include "calls/entry_update.h"
#include "calls/live_call.h"
#include "calls/live_phrases.h"
#include "calls/mic_cleanup.h"
#include "calls/rec_status.h"
#include "calls/recording_control.h"
#include "calls/recording_names.h"
#include "calls/system_sound.h"
#include "calls/video_part.h"
#include "calls/warning.h"
#include "calls/work_wav.h"
#include "config/config.h"
#include "events/events.h"
#include "logs/log.h"
#include "screenrec/wav_mix.h"

namespace calls {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto kReceiveWait = 200ms;
constexpr auto kCheckpointEvery = 5s;
constexpr auto kLevelEvery = 100ms;
constexpr auto kStatusEvery = 900ms;

std::uint64_t samples_in(std::chrono::nanoseconds span) {
    return span.count() <= 0 ? 0 : static_cast<std::uint64_t>(span.count()) * kWorkRate / 1'000'000'000ull;
}

class Session {
public:
    explicit Session(RecordingJob& job)
        : job_(job),
          pauses_(*job.config.pauses),
          live_(job.live, job.config.is_call),
          started_(Clock::now()),
          watch_(started_, !job.only_my_side, false) {}

    CaptureOutcome run();

private:
    lib::Status start_files();
    void open_other_side(bool reopen);
    SystemSoundRequest system_request(bool reopen) const;
    void note_program_fallback();
    bool note_pause_transitions();
    bool wants_system_sound() const;
    lib::Status take(const audio_in::AudioChunk& chunk);
    lib::Status take_mic(const audio_in::AudioChunk& chunk);
    void checkpoint_if_due();
    void keep_phrases_so_far();
    void note_stop();
    void tick_if_due();
    void watch_far_side(const CallWatch::Verdict& verdict);
    void emit_state();
    lib::Status stop_and_drain(Instant stop_at);
    std::optional<RecordingManifest> stop_video(Instant stop_at);
    CaptureOutcome mix();
    CaptureOutcome closed_for_next_start(Instant stop_at);
    void note_finish_begun();
    CaptureOutcome failed(const std::string& error);
    CaptureOutcome with_live(CaptureOutcome outcome);
    // The log's word for this recording.
    std::string word() const { return log_prefix(job_.config.is_call); }

    RecordingJob& job_;
    rec_status::Pauses& pauses_;
    std::optional<WorkWav> mic_;
    std::optional<WorkWav> sys_;
    audio_in::Capture system_;
    bool program_fallback_told_ = false;
    std::unique_ptr<VideoPart> video_;
    std::size_t pauses_seen_ = 0;
    bool pause_start_seen_ = false;
    float level_ = 0.0f;
    Instant last_level_{};
    Instant last_checkpoint_{};
    std::size_t phrases_kept_ = 0;
    LiveCall live_;
    Instant started_;
    Instant last_tick_{};
    CallWatch watch_;
    // The stop instant, as soon as a waiting recognition sees it.
    std::optional<Instant> stop_seen_;
    // Runs every 50 ms while a phrase is being recognised.
    LiveCall::WaitStep wait_step_ = [this] { note_stop(); };
};

lib::Status Session::start_files() {
    auto mic = WorkWav::create(track_wav_path(job_.path, "mic"));
    if (!mic) return lib::fail(mic.error());
    mic_.emplace(std::move(*mic));
    if (!job_.only_my_side) {
        auto sys = WorkWav::create(track_wav_path(job_.path, "sys"));
        if (!sys) return lib::fail(sys.error());
        sys_.emplace(std::move(*sys));
    }
    return {};
}

// The other side's track keeps the microphone's clock: the time before its
// capture opened (at the start or after a reopen) is written as silence.
void Session::open_other_side(bool reopen) {
    system_ = open_system_sound(system_request(reopen));
    program_fallback_told_ = false;
    if (!system_ || !sys_) return;
    const auto opened = system_.opened_at();
    const auto due =
            samples_in(opened - job_.mic.started - rec_status::paused_within(pauses_, job_.mic.started, opened));
    if (due > sys_->samples()) {
        const std::vector<std::int16_t> silence(due - sys_->samples(), 0);
        (void)sys_->write_pcm(silence);
    }
}

SystemSoundRequest Session::system_request(bool reopen) const {
    return {job_.chunks,       job_.exe, job_.config.target, job_.config.audio_fallback, job_.config.note.get(),
            job_.config.sound, reopen};
}

// The program's capture took the whole computer's sound, its program having
// played nothing: told once, as a program that would not open is.
void Session::note_program_fallback() {
    if (program_fallback_told_ || !system_ || !system_.took_whole_computer()) return;
    program_fallback_told_ = true;
    tell_program_fallback(system_request(false), silent_program_text(system_.source().pid));
}

// True when the video part asks to end the recording.
bool Session::note_pause_transitions() {
    std::vector<PauseInterval> copy;
    {
        std::lock_guard lock(pauses_.lock);
        copy = pauses_.value;
    }
    while (pauses_seen_ < copy.size()) {
        const auto& p = copy[pauses_seen_];
        if (!pause_start_seen_) {
            if (video_ && video_->pause(p.start)) return true;
            logs::info(word() + "пауза");
            pause_start_seen_ = true;
        }
        if (!p.end) return false;
        if (video_) video_->resume();
        logs::info(word() + "продолжаю после паузы");
        watch_.resumed(Clock::now());
        pause_start_seen_ = false;
        ++pauses_seen_;
    }
    return false;
}

// A window recording with video hears the program through its 48 kHz track;
// only without that track does the loop open the other side itself.
bool Session::wants_system_sound() const {
    if (job_.only_my_side) return false;
    if (!video_ || job_.config.target.kind != CaptureTarget::Kind::Window) return true;
    return video_->wants_system_sound();
}

lib::Status Session::take_mic(const audio_in::AudioChunk& chunk) {
    if (auto written = mic_->write(chunk.samples); !written) return written;
    if (!job_.config.mic_on) return {};
    float peak = 0.0f;
    for (const float s : chunk.samples)
        if (!std::isnan(s)) peak = std::max(peak, std::fabs(s));
    level_ = std::max(level_ * 0.75f, peak);
    const auto now = Clock::now();
    if (now - last_level_ >= kLevelEvery) {
        last_level_ = now;
        const float rounded = std::round(level_ * 100.0f) / 100.0f;
        events::emit("call:mic_level", {{"level", std::isfinite(rounded) ? nlohmann::json(rounded) : nullptr}});
    }
    return {};
}

lib::Status Session::take(const audio_in::AudioChunk& chunk) {
    const bool mic = chunk.track == 1;
    if (rec_status::paused_at(pauses_, chunk.at)) {
        live_.cut_at_pause(mic, wait_step_);
        return {};
    }
    if (mic) {
        if (auto written = take_mic(chunk); !written) return written;
    } else {
        if (!watch_.far_was_heard() && std::any_of(chunk.samples.begin(), chunk.samples.end(),
                                                   [](float s) { return s != 0.0f && !std::isnan(s); }))
            watch_.far_heard();
        if (sys_)
            if (auto written = sys_->write(chunk.samples); !written) return written;
    }
    if (live_.take(mic, chunk.samples, wait_step_)) watch_.phrase_cut(Clock::now());
    return {};
}

void Session::checkpoint_if_due() {
    const auto now = Clock::now();
    if (now - last_checkpoint_ < kCheckpointEvery) return;
    last_checkpoint_ = now;
    auto done = mic_->checkpoint();
    if (done && sys_) done = sys_->checkpoint();
    if (!done) logs::warn(word() + "контрольная точка не записалась: " + done.error());
    keep_phrases_so_far();
}

// What live recognition heard so far lies beside the tracks: a kill, or a
// session's end that cuts the finish, leaves the call its text and its sides.
// The finish writes the whole record over it.
void Session::keep_phrases_so_far() {
    const auto& phrases = live_.phrases();
    if (phrases.size() == phrases_kept_) return;
    phrases_kept_ = phrases.size();
    write_voice_record(job_.path, static_cast<float>(mic_->samples()) / kWorkRate, phrases, {});
}

void Session::emit_state() {
    const auto active = rec_status::active_time(pauses_, started_, Clock::now());
    emit_call_state(static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(active).count()),
                    live_.phrases(), live_.voice_count(), job_.config.video_bytes->load());
}

void Session::watch_far_side(const CallWatch::Verdict& verdict) {
    if (verdict.far == CallWatch::Far::Reopen) {
        if (system_) {
            (void)system_.stop();
            open_other_side(true);
        }
        logs::info(word() + "с вывода тишина — переоткрыл захват (попытка " + std::to_string(verdict.attempt) + ")");
    } else if (verdict.far == CallWatch::Far::Warn) {
        logs::warn(word() + "с устройства вывода тишина и переоткрытие не помогло — собеседник в запись не попадает");
        emit_warning(job_.config.note.get(), "far_silent",
                     "Собеседника не слышно: запись идёт с другого устройства вывода. Проверьте, куда играет звук "
                     "созвона.");
    }
}

void Session::tick_if_due() {
    const auto now = Clock::now();
    if (now - last_tick_ < kStatusEvery) return;
    last_tick_ = now;
    bool paused = false;
    {
        std::lock_guard lock(pauses_.lock);
        paused = !pauses_.value.empty() && !pauses_.value.back().end;
    }
    const auto verdict = watch_.tick(now, paused, live_.phrases());
    watch_far_side(verdict);
    if (verdict.stop_for_silence) {
        logs::info(word() + "30 минут тишины — останавливаю запись");
        (void)stop_call_recording(*job_.calls, *job_.app);
    }
    emit_state();
}

// A stop during a long recognition ends the recording when it came, not
// when the recognition is over.
void Session::note_stop() {
    if (!stop_seen_ && job_.stop_flag->load()) stop_seen_ = Clock::now();
}

// Everything captured before the stop instant reaches the tracks: the
// captures stop first, then the queue is written out.
lib::Status Session::stop_and_drain(Instant stop_at) {
    if (system_) (void)system_.stop();
    job_.mic.stop();
    while (auto chunk = job_.chunks->try_recv())
        if (chunk->at <= stop_at)
            if (auto written = take(*chunk); !written) return written;
    live_.flush();
    if (auto done = mic_->finish(); !done) return done;
    if (sys_)
        if (auto done = sys_->finish(); !done) return done;
    return {};
}

// The call keeps what was recognised of it, whatever became of its tracks.
CaptureOutcome Session::with_live(CaptureOutcome outcome) {
    outcome.voices = live_.finish_voices();
    outcome.lost_phrases = live_.lost();
    outcome.phrases = live_.take_phrases();
    return outcome;
}

std::optional<RecordingManifest> Session::stop_video(Instant stop_at) {
    if (!video_) return std::nullopt;
    auto manifest = video_->stop(stop_at);
    video_.reset();
    return manifest;
}

CaptureOutcome Session::failed(const std::string& error) {
    CaptureOutcome outcome;
    outcome.error = error;
    outcome.tracks_kept = true;
    outcome.duration = mic_ ? static_cast<float>(mic_->samples()) / kWorkRate : 0.0f;
    return with_live(std::move(outcome));
}

CaptureOutcome Session::mix() {
    const auto mic_track = track_wav_path(job_.path, "mic");
    const auto clean_track = track_wav_path(job_.path, "mic.clean");
    const bool cleaned = job_.config.clean_mic && clean_mic_track(mic_track, clean_track);
    const auto settings = config::load();
    const float mic_gain = mixer_gain(config::get_f64(settings, "mixer.mic", 100));
    const float sys_gain = mixer_gain(config::get_f64(settings, "mixer.sys", 100));
    std::optional<std::filesystem::path> other;
    if (!job_.only_my_side) other = track_wav_path(job_.path, "sys");
    auto mixed = screenrec::mix_wav_tracks(job_.path, cleaned ? clean_track : mic_track, other, mic_gain, sys_gain);
    std::error_code ec;
    std::filesystem::remove(clean_track, ec);
    if (!mixed) return failed(mixed.error());
    if (!job_.only_my_side && !watch_.far_was_heard())
        logs::warn(word() +
                   "за всю запись с устройства вывода не пришло ни одного звука — в файле только ваш микрофон");
    emit_state();
    CaptureOutcome outcome;
    outcome.duration = *mixed;
    return with_live(std::move(outcome));
}

// Before anything a kill could cut: the next start then knows the call was
// stopped, and owes its microphone the noise pass.
void Session::note_finish_begun() {
    const bool cleans = job_.config.clean_mic;
    update_entry(job_.path.string(), [cleans](nlohmann::json& e) {
        e[kFinishBegun] = true;
        if (cleans) e[kNoisePassLeft] = true;
    });
}

// Whole work tracks and nothing more: the time this takes does not grow
// with the call.
CaptureOutcome Session::closed_for_next_start(Instant stop_at) {
    // First of all, before anything that a kill at the session's end could
    // cut: the next start owes the microphone its noise pass.
    if (job_.config.clean_mic) update_entry(job_.path.string(), [](nlohmann::json& e) { e[kNoisePassLeft] = true; });
    if (auto drained = stop_and_drain(stop_at); !drained)
        logs::warn(word() + "дорожки закрыты с ошибкой: " + drained.error());
    CaptureOutcome outcome;
    outcome.left_for_next_start = true;
    outcome.duration = static_cast<float>(mic_->samples()) / kWorkRate;
    return with_live(std::move(outcome));
}

CaptureOutcome Session::run() {
    if (auto files = start_files(); !files) {
        job_.mic.stop();
        CaptureOutcome outcome;
        outcome.error = files.error();
        return outcome;
    }
    video_ = VideoPart::start(job_);
    if (wants_system_sound()) open_other_side(false);
    watch_.phrase_cut(Clock::now());
    live_.start_voices();
    last_tick_ = Clock::now();
    // The first checkpoint comes with the first samples, however long the
    // video part took to start.
    last_checkpoint_ = last_tick_ - kCheckpointEvery;
    bool video_ended = false;
    while (!job_.stop_flag->load() && !video_ended) {
        if (note_pause_transitions() || (video_ && video_->pass())) {
            video_ended = true;
            continue;
        }
        // A window whose program has no track of its own is retried on every pass.
        if (video_ && job_.config.target.kind == CaptureTarget::Kind::Window && !system_ && wants_system_sound())
            open_other_side(false);
        note_program_fallback();
        auto chunk = job_.chunks->recv_for(kReceiveWait);
        if (!chunk) continue;
        if (auto written = take(*chunk); !written) {
            // The call is kept: the video stops as usual and is mixed.
            auto video = stop_video(Clock::now());
            if (system_) (void)system_.stop();
            job_.mic.stop();
            (void)mic_->finish();
            if (sys_) (void)sys_->finish();
            auto outcome = failed(written.error());
            outcome.video = std::move(video);
            return outcome;
        }
        tick_if_due();
        checkpoint_if_due();
    }
    const auto stop_at = stop_seen_.value_or(Clock::now());
    auto video = stop_video(stop_at);
    auto outcome = [&] {
        if (job_.calls->leaving.load()) return closed_for_next_start(stop_at);
        note_finish_begun();
        if (auto drained = stop_and_drain(stop_at); !drained) return failed(drained.error());
        keep_phrases_so_far();
        job_.files_closed_flag->store(true);
        return mix();
    }();
    outcome.video = std::move(video);
    return outcome;
}

}  // namespace

float mixer_gain(double percent) {
    if (!std::isfinite(percent)) percent = 100;
    return static_cast<float>(std::clamp(percent, 0.0, 200.0) / 100.0);
}

CaptureOutcome capture_loop(RecordingJob& job) { return Session(job).run(); }

}  // namespace calls
