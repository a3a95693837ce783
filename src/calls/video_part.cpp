/*
 * Drives the picture side of a recording from the capture loop's calls. start opens the camera,
 * the first screen segment and the sound tracks; pass then polls them, and pause and resume end
 * one segment and begin the next. What the polls find becomes a list of events, which hand_over
 * gives to screenrec::video_tick one by one; its answer decides whether the recording has to end.
 * state_ is shared by all these steps, and stop comes last, since it closes the captures and
 * builds the manifest from what they left.
 */
#include "calls/video_part.h"

#include <cmath>

#include "calls/warning.h"
#include "compress/foreground_pause.h"
#include "live_filters/mic_track.h"
#include "live_filters/system_chain.h"
#include "logs/log.h"
#include "screenrec/encoders.h"
#include "screenrec/session_start.h"
#include "screenrec/video_stop.h"
#include "screenrec/windows/ffmpeg_log.h"
#include "screenrec/windows/segment_start.h"
#include "screenrec/work_files.h"

namespace calls {
namespace fs = std::filesystem;
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace ev = screenrec::video_event;

// Often enough that a capture which ended (a lost monitor) is replaced
// within a frame or two of its end; each pass only polls.
constexpr auto kPassEvery = 50ms;
// The slower checks (file growth, disk space) run at this pace; an ended capture is looked for on
// each pass.
constexpr auto kWatchEvery = 5s;
// With a check every 5 s, the third check in a row without growth reaches this limit.
constexpr auto kStallLimit = 15s;
// Held back from the free space of both folders when the remaining minutes are worked out.
constexpr double kReserveBytes = 2'000'000'000.0;
// pass compares the start of a loss text with this, to tell a stalled file from an encoder that
// failed.
constexpr const char* kStalled = "видеофайл не растёт";

// symlink_status does not follow links, so a symbolic link counts as no regular file even when its
// target is one. The error code keeps a missing file from throwing: it gives false.
bool regular_file(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(fs::symlink_status(path, ec));
}

std::vector<RecordedSegment> recorded(const std::vector<screenrec::VideoSegment>& segments) {
    std::vector<RecordedSegment> out;
    for (const auto& s : segments) out.push_back({s.n, s.at_ms, s.video_ms, s.path});
    return out;
}

// No timing means no camera in the manifest. The segments keep their own start and length, while
// the offset and the picture size are given once for the whole camera track.
std::optional<CameraPlan> camera_plan(const std::optional<screenrec::CameraTiming>& timing) {
    if (!timing) return std::nullopt;
    CameraPlan plan{{}, timing->device, timing->offset_ms, timing->width, timing->height};
    for (const auto& s : timing->segments) plan.segments.push_back({s.n, s.at_ms, s.video_ms, s.path});
    return plan;
}

// Takes the filter report out of the slot, so a second call finds nothing. The swap is all that
// happens under the lock; the block is filled afterwards from the local copy. The failure fields
// stay unset when the chain ran without a failure.
std::optional<FinishBlock> finish_block(live_filters::ReportSlot& slot) {
    std::optional<live_filters::ChainReport> report;
    {
        std::lock_guard lock(slot.lock);
        report.swap(slot.report);
    }
    if (!report) return std::nullopt;
    FinishBlock block;
    block.chain = report->chain_json;
    if (report->failure) {
        block.failed_at_ms = report->failure->at_ms;
        block.reason = report->failure->reason;
        block.id = report->failure->filter_id;
    }
    return block;
}

// The start of the open pause when the recording is paused, else the stop.
Instant stop_instant(audio_in::PauseList& pauses, Instant stop_at) {
    // Paused at 60 s and stopped at 75 s gives 60 s, as the open pause has no end yet. Once that
    // pause is closed, the stop instant itself is used.
    std::lock_guard lock(pauses.lock);
    if (!pauses.value.empty() && !pauses.value.back().end) return std::min(stop_at, pauses.value.back().start);
    return stop_at;
}

}  // namespace

// Both the video config and the segment target are dereferenced unchecked, so start has to test
// them first. plan_ refers into the job's config and job_ to the job itself, so the job must
// outlive this object. plan_ is declared before state_, which reads the preset through it.
VideoPart::VideoPart(RecordingJob& job)
    : job_(job),
      plan_(*job.config.video),
      state_(*screenrec::segment_target(job.config.target), *plan_.preset, job.path, job.config.pauses),
      context_{*job.app, job.path.string(), job.config.is_call, job.config.note.get(), job.mic.started} {}

// Gives back the answer pause_for_recording gave in start; it stays false if that call was never
// reached.
VideoPart::~VideoPart() { compress::resume_after_recording(compression_paused_); }

std::unique_ptr<VideoPart> VideoPart::start(RecordingJob& job) {
    if (!job.config.video || !screenrec::segment_target(job.config.target)) return nullptr;
    // The constructor is private, out of make_unique's reach. From here on the destructor undoes
    // the compression pause on every way out.
    std::unique_ptr<VideoPart> part(new VideoPart(job));
    part->compression_paused_ = compress::pause_for_recording();
    if (job.config.target.kind == CaptureTarget::Kind::Window) {
        // The program's track is the other side of a window recording.
        std::lock_guard lock(part->listener_->lock);
        // Set before open_tracks hands the listener to the captures, so the first block already
        // has somewhere to go. The callback holds its own copy of the channel pointer, and a block
        // the channel does not take is dropped.
        part->listener_->on_block = [chunks = job.chunks](std::vector<float> block) {
            (void)chunks->send(audio_in::AudioChunk{std::move(block), 0, Clock::now()});
        };
    }
    const auto& plan = part->plan_;
    if (plan.camera_device && !plan.camera_device->empty()) {
        part->state_.camera =
                std::make_unique<screenrec::CameraTrack>(job.path, *plan.camera_device, plan.preset->quality);
        screenrec::start_camera_thread(*part->state_.camera, 1);
    }
    screenrec::start_video_segment(part->state_, 1);
    part->open_tracks();
    // Counts the first slow check from now, which gives the new captures 5 s before their files
    // are measured.
    part->last_watch_ = Clock::now();
    return part;
}

// Opens the microphone and the other side independently: one that fails leaves its state empty and
// the other still runs. For a window the other side is the program's own sound, unless
// audio_fallback already says that the whole computer is being recorded.
void VideoPart::open_tracks() {
    audio_in::TrackCaptureContext context{job_.config.pauses, listener_, plan_.mic_device, plan_.speaker_device};
    if (const auto sound = job_.config.sound)
        context.watch_for = [sound](audio_in::SourceKind kind) { return sound->watch(kind); };
    if (plan_.mic) {
        auto mic = live_filters::run_mic_track(plan_.mic_chain, context, screenrec::work_file(job_.path, "mic48.pcm"),
                                               mic_report_);
        if (mic) state_.mic = screenrec::AudioCapture{std::move(mic)};
    }
    if (job_.only_my_side) return;
    const auto track = screenrec::work_file(job_.path, "sys48.pcm");
    const bool window = job_.config.target.kind == CaptureTarget::Kind::Window;
    const bool program = window && !job_.config.audio_fallback->load();
    auto sys = live_filters::run_system_chain(
            plan_.sys_chain, context, track,
            program ? audio_in::Source{audio_in::SourceKind::Program, job_.config.target.pid}
                    : audio_in::Source{audio_in::SourceKind::System});
    if (!sys && program) {
        logs::warn("запись экрана: звук программы для ролика не открылся — пишу весь звук компьютера");
        sys = live_filters::run_system_chain(plan_.sys_chain, context, track, {audio_in::SourceKind::System});
        if (sys) {
            // Set only once the replacement has opened. If it fails too, state_.sys stays empty
            // and wants_system_sound tells the loop to open the other side itself.
            job_.config.audio_fallback->store(true);
            emit_warning(job_.config.note.get(), "audio_fallback",
                         "Звук программы не взялся — пишется весь звук компьютера.");
        }
    }
    if (sys) state_.sys = screenrec::AudioCapture{std::move(sys)};
}

// The program's track took the whole computer's sound, its program having
// played nothing: told once, as a program that would not open is.
void VideoPart::note_program_fallback() {
    // pass calls this each time, so the flag is what keeps the warning from repeating.
    if (program_fallback_told_ || !state_.sys || !state_.sys->capture.took_whole_computer()) return;
    program_fallback_told_ = true;
    logs::warn("запись экрана: звук программы для ролика не открылся — пишу весь звук компьютера");
    job_.config.audio_fallback->store(true);
    emit_warning(job_.config.note.get(), "audio_fallback", "Звук программы не взялся — пишется весь звук компьютера.");
}

bool VideoPart::wants_system_sound() const {
    return job_.config.target.kind == CaptureTarget::Kind::Window && !job_.only_my_side && !state_.sys;
}

bool VideoPart::hand_over(const std::vector<screenrec::VideoEvent>& events) {
    bool end = false;
    // video_tick stands on the left of the || so that it runs for every event, even after an
    // earlier one has asked to end.
    for (const auto& event : events) end = screenrec::video_tick(context_, state_, event) || end;
    return end;
}

bool VideoPart::pause(Instant at) {
    // The request is remembered in end_asked_, so each later pass repeats it even if the caller
    // misses this answer.
    if (hand_over(screenrec::pause_video(state_, at))) end_asked_ = true;
    screenrec::update_history_row(context_, {{"video_segments", screenrec::segments_json(state_.segments)}});
    return end_asked_;
}

void VideoPart::resume() {
    // A new segment needs a picture that has started before, no start still under way, nothing
    // running and a window that is not minimised. A start already pending is settled by pass, so a
    // second one here would double it.
    if (state_.video_start && !state_.pending_start && !state_.running && !state_.window_iconified) {
        screenrec::start_video_segment(state_, screenrec::next_segment_number(state_));
    }
    if (state_.camera && !state_.camera->given_up) screenrec::camera::resume(*state_.camera);
}

// Looks at the camera only while it runs and no start is pending. A failure is left in the
// camera's own state through camera::fail, and pass picks it up from there as an event.
std::optional<screenrec::VideoEvent> VideoPart::watch_camera(Instant now) {
    auto& camera = *state_.camera;
    if (camera.given_up || !camera.running || camera.start) return std::nullopt;
    auto& run = *camera.running;
    std::optional<std::string> failure;
    const auto exited = platform::try_wait_child(run.child.pid());
    // An error while asking about the process is treated like an exit. The reason shown is the end
    // of the log if there is one, then the exit status, then the error of the query.
    if (!exited || *exited) {
        run.child.forget();
        const auto tail = screenrec::windows::ffmpeg_log_tail(run.log);
        failure = tail ? *tail : exited ? platform::describe(**exited) : exited.error();
    } else if (const auto size = screenrec::windows::file_bytes(run.output); size > run.last_size) {
        run.last_size = size;
        run.last_growth = now;
    } else if (now - run.last_growth >= kStallLimit) {
        run.child.release();
        failure = "файл камеры не растёт " + std::to_string(kStallLimit.count()) + " с";
    }
    if (failure) screenrec::camera::fail(camera, *failure);
    return std::nullopt;
}

// Turns the free space of the video's folder and of the recording's folder into minutes left.
// Space that cannot be read counts as 2^64 bytes, which gives billions of minutes, so an unknown
// disk never looks full; the log mentions it once.
std::optional<screenrec::VideoEvent> VideoPart::watch_disk() {
    const auto free_or_unknown = [this](const fs::path& folder, double unknown) {
        const auto free = screenrec::free_space_of(folder);
        if (free) return static_cast<double>(*free);
        if (!std::exchange(space_unknown_warned_, true))
            logs::warn("запись экрана: свободное место не узнать — проверка места выключена");
        return unknown;
    };
    constexpr double kUnknown = 18446744073709551616.0;  // 2^64
    const double video_free = free_or_unknown(plan_.video_path.parent_path(), kUnknown);
    const double recording_free = free_or_unknown(job_.path.parent_path(), kUnknown) - kReserveBytes;
    const double written = static_cast<double>(screenrec::recorded_bytes(state_));
    const double rate = plan_.preset->gb_per_hour * 2 + 1.0368 + 0.3456;
    // For a preset of 1 GB per hour the rate is 3.3824 GB per hour; 10 GB left after the
    // subtractions then give 60 * 10 / 3.3824, about 177 minutes.
    const double video_minutes = 60 * ((video_free - written - kReserveBytes) / 1e9 / rate);
    const double recording_minutes = 60 * (recording_free / 1e9 / rate);
    return screenrec::disk_event(state_, video_minutes, recording_minutes);
}

void VideoPart::write_camera_fields() {
    auto* camera = state_.camera.get();
    if (!camera || !camera->manifest_dirty) return;
    nlohmann::json fields;
    if (camera->given_up && camera->segments.empty()) {
        fields = screenrec::camera::manifest_entries(std::nullopt);
    } else if (state_.video_start) {
        fields = screenrec::camera::manifest_entries(
                screenrec::segment_timing(camera, *state_.video_start, *state_.pauses));
    } else {
        // The dirty mark stays set here, so a later pass writes the fields once the screen picture
        // has a start to measure the camera against.
        return;
    }
    camera->manifest_dirty = false;
    screenrec::update_history_row(context_, fields);
}

bool VideoPart::pass() {
    if (end_asked_) return true;
    const Instant now = Clock::now();
    // The loop may call far more often than this; calls that come too early cost one clock
    // reading.
    if (now - last_pass_ < kPassEvery) return false;
    last_pass_ = now;
    if (job_.config.region_moves && screenrec::region_move(context_, &state_, *job_.config.region_moves)) return true;

    std::vector<screenrec::VideoEvent> events;
    const bool watch = now - last_watch_ >= kWatchEvery;
    if (auto* camera = state_.camera.get()) {
        // A finished start is taken in before the watch, because watch_camera skips a camera whose
        // start is still pending.
        if (!camera->given_up && camera->start && camera->start->done()) screenrec::camera::finish(*camera);
        if (watch) watch_camera(now);
        // The exchange empties the failure, so it is reported as one event only.
        if (auto failure = std::exchange(camera->failure, std::nullopt))
            events.push_back(ev::CameraFailed{failure->text, failure->had_recorded});
    }
    if (state_.pending_start && state_.pending_start->done())
        for (auto& e : screenrec::settle_video_start(state_)) events.push_back(std::move(e));
    if (watch) last_watch_ = now;
    {
        // Copied before the check, which works on the same state and may end the segment that
        // holds the name.
        const std::string encoder = state_.running ? state_.running->encoder : std::string();
        if (auto lost = watch ? screenrec::watch_video(state_, now) : screenrec::video_exit(state_, now)) {
            const auto* failed = std::get_if<ev::Lost>(&*lost);
            // A file that stopped growing is not blamed on the encoder; other losses mark it as
            // failed.
            if (failed && !encoder.empty() && !failed->text.starts_with(kStalled))
                screenrec::mark_encoder_failed(encoder);
            events.push_back(std::move(*lost));
        }
    }
    if (watch)
        if (auto disk = watch_disk()) events.push_back(std::move(*disk));
    note_program_fallback();
    const bool end = hand_over(events);
    job_.config.video_bytes->store(screenrec::recorded_bytes(state_));
    write_camera_fields();
    return end;
}

std::optional<RecordingManifest> VideoPart::stop(Instant asked) {
    // An asked instant in the future is cut to now, then moved back to the start of an open pause.
    const Instant stop_at = stop_instant(*state_.pauses, std::min(asked, Clock::now()));
    // The filtered microphone and its clean copy end where the work tracks do.
    mic_report_->cut_at(stop_at);
    (void)hand_over(screenrec::settle_start_at_stop(state_, stop_at));
    // Noted before end_video receives the state, so the manifest does not depend on what is left
    // in it.
    const bool mic_ran = state_.mic.has_value(), sys_ran = state_.sys.has_value();
    const auto mic_lead = state_.mic_lead_ms, sys_lead = state_.sys_lead_ms;
    auto ended = screenrec::end_video(state_, stop_at);
    auto block = finish_block(*mic_report_);
    if (!ended || !state_.video_start) return std::nullopt;

    // The row lists every segment with its length before the mixing starts.
    screenrec::update_history_row(context_, {{"video_segments", screenrec::segments_json(ended->segments)}});
    RecordingManifest manifest;
    manifest.finish_block = std::move(block);
    manifest.video_work_file = screenrec::video_segment_path(job_.path, 1);
    manifest.segments = recorded(ended->segments);
    manifest.output_path = plan_.video_path;
    const auto mic_track = screenrec::work_file(job_.path, "mic48.pcm");
    // A track is listed only if its capture was open at the stop and its file exists; a lead that
    // was never measured counts as 0 ms.
    if (mic_ran && regular_file(mic_track)) manifest.mic = WorkTrack{mic_track, mic_lead.value_or(0), 1};
    const auto sys_track = screenrec::work_file(job_.path, "sys48.pcm");
    if (sys_ran && regular_file(sys_track)) manifest.sys = WorkTrack{sys_track, sys_lead.value_or(0), 2};
    manifest.camera = camera_plan(ended->camera);
    const auto clean = live_filters::clean_track_path(mic_track);
    if (regular_file(clean)) manifest.clean_mic_file = clean;
    // The sound ends with the picture.
    manifest.audio_end_ms =
            ended->picture_end_ms.value_or(screenrec::timeline_ms(*state_.pauses, *state_.video_start, stop_at));
    manifest.separate_tracks = plan_.separate;
    manifest.one_file = plan_.one_file;
    job_.config.video_bytes->store(ended->bytes);
    return manifest;
}

}  // namespace calls
