// The start of every recording: one at a time, its files named, the
// microphone opened, the recording thread started, the history entry made.
#include <ctime>

#include "audio_in/capture.h"
#include "calls/indicators.h"
#include "calls/recording_control.h"
#include "calls/recording_job.h"
#include "calls/recording_lock.h"
#include "calls/recording_names.h"
#include "calls/recording_thread.h"
#include "calls/system_sound.h"
#include "calls/warning.h"
#include "capture/recording_prefs.h"
#include "config/config.h"
#include "dictation/dictation.h"
#include "events/events.h"
#include "history/entries.h"
#include "lib/state_store.h"
#include "lib/threads.h"
#include "logs/log.h"
#include "screenrec/supervisor.h"
#include "sounds/sounds.h"
#include "storage/paths.h"
#include "storage/write_failure.h"

namespace calls {
namespace {

using namespace std::chrono_literals;

// The longest a start waits for the recording thread to end after the history entry failed; the
// error is returned after that either way.
constexpr auto kHistoryFailureWait = 5s;

std::string local_date_text() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[32];
    // Hyphens stand in the time where colons would be, since the text goes into file names. Two
    // starts within one second get the same text.
    std::strftime(text, sizeof text, "%Y-%m-%d %H-%M-%S", &local);
    return text;
}

std::uint64_t unix_seconds() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    // A clock set before 1970 gives a negative count, which would turn into a huge number when
    // cast to unsigned.
    return since.count() < 0
                   ? 0
                   : static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(since).count());
}

// Frees the slot a start holds when the start gives up, and the file it claimed.
class StartingSlot {
public:
    // Must be built with active_lock held, as it writes `starting` without taking the lock. The
    // destructor takes that lock itself, so it must not run under it unless release() was called
    // before.
    StartingSlot(Calls& calls, std::shared_ptr<std::atomic<bool>> stop_flag) : calls_(calls) {
        calls_.starting = std::move(stop_flag);
    }
    ~StartingSlot() {
        if (released_) return;
        {
            std::lock_guard lock(calls_.active_lock);
            calls_.starting.reset();
        }
        std::error_code ec;
        // Empty when no file was claimed yet or keep_file() was called. The error code keeps a
        // failed removal from throwing out of the destructor.
        if (!claimed_.empty()) std::filesystem::remove(claimed_, ec);
    }
    void claim(std::filesystem::path path) { claimed_ = std::move(path); }
    // Gives up only the file: the slot is still freed if the start fails later. release() turns
    // off both clean-ups.
    void keep_file() { claimed_.clear(); }
    void release() { released_ = true; }

private:
    Calls& calls_;
    std::filesystem::path claimed_;
    bool released_ = false;
};

// Yields either a real capture or a thread that feeds silence into the same channel, so the rest
// of the recording gets its chunks one way. Only the real capture can fail the start.
lib::Result<MicSource> open_microphone(const std::shared_ptr<audio_in::ChunkChannel>& chunks, bool mic_on,
                                       const std::optional<std::string>& device, SoundPresence& sound) {
    MicSource mic;
    if (!mic_on) {
        logs::info("запись: микрофон выключен — пишу тишину вместо него");
        mic.started = std::chrono::steady_clock::now();
        mic.silence_stop = std::make_shared<std::atomic<bool>>(false);
        try {
            // The thread is detached, so it holds its own references to the channel and the stop
            // flag; both outlive this function.
            lib::spawn_thread("vl-silent-mic", [chunks, started = mic.started, stop = mic.silence_stop] {
                audio_in::silent_mic_loop(chunks, started, stop);
            }).detach();
        } catch (const std::system_error&) {
            // The recording goes on without microphone chunks.
        }
        return mic;
    }
    auto capture = audio_in::start_capture({audio_in::SourceKind::Mic, 0}, {16000, 1, false, true}, device,
                                           audio_in::recording_sink(chunks, 1), sound.watch(audio_in::SourceKind::Mic));
    if (!capture) return lib::fail(capture.error());
    // The moment the device opened, not the moment of the call, which could be much earlier with a
    // slow device.
    mic.started = capture->opened_at();
    mic.capture = std::move(*capture);
    return mic;
}

const screenrec::QualityPreset& preset_named(const std::string& key) {
    for (const auto& preset : screenrec::kQualityPresets)
        if (preset.key == key) return preset;
    // An unknown or missing quality gets the second preset. The reference points into the static
    // table, so video_plan() can keep its address.
    return screenrec::kQualityPresets[1];
}

// The devices a recording takes besides the defaults: the call program's
// own, unless a microphone is chosen in the settings.
struct AppDevices {
    std::optional<std::string> mic;
    std::optional<std::string> output;
};

// The picture part of a recording whose start gave options for it; its
// tracks hear the same devices as the call's two sides.
VideoCapture video_plan(const nlohmann::json& options, const config::Config& settings, const std::string& date,
                        const std::string& cleaned, const AppDevices& devices) {
    // `options` must be a JSON object: value() throws on other types, and also when a key is there
    // with the wrong type. Missing keys take the defaults given here.
    const bool one_file = capture::recording_prefs(settings).one_file;
    VideoCapture video;
    video.video_path = std::filesystem::path(options.value("dir", std::string())) / video_file_name(date, cleaned);
    if (const auto camera = options.find("camera_device"); camera != options.end() && camera->is_string())
        video.camera_device = camera->get<std::string>();
    video.mic_device = devices.mic;
    video.speaker_device = devices.output;
    video.mic = options.value("mic", true);
    // The microphone gets its chain for live filters or for one file, the computer's sound only
    // for one file. Filters on and separate files: microphone only. Filters off and one file:
    // both. Microphone off and one file: computer's sound only.
    if (video.mic && (config::get_f64(settings, "audio.live_filters", 0) >= 0.5 || one_file))
        video.mic_chain = live_chain_from_defaults("mic");
    if (one_file) video.sys_chain = live_chain_from_defaults("sys");
    video.preset = &preset_named(options.value("quality", std::string()));
    video.separate = options.value("video_separate", true);
    video.one_file = one_file;
    return video;
}

}  // namespace

// Takes the slot, claims and locks the main file, opens the microphone, starts the thread, stores
// the history entry and only then publishes the recording in `calls`. Up to the thread's start, a
// failure can simply return: the slot's destructor frees the slot and removes the claimed file.
lib::Status start_call_recording(Calls& calls, lib::App& app, const std::string& display_name,
                                 const std::string& executable, const CaptureTarget& target, bool is_call,
                                 const std::optional<nlohmann::json>& options) {
    auto stop_flag = std::make_shared<std::atomic<bool>>(false);
    // Declared before the file lock and the job, so on an early return it is destroyed after them:
    // the lock is let go before the file is removed.
    std::optional<StartingSlot> slot;
    {
        std::lock_guard lock(calls.active_lock);
        // The check and the claim share one lock, so two simultaneous starts cannot both pass. The
        // refused one returns before its slot exists and so leaves the other's `starting` alone.
        if (calls.active || calls.starting) return lib::fail("запись уже идёт");
        calls.set_current(std::nullopt);
        slot.emplace(calls, stop_flag);
    }
    const auto settings = config::load();
    const bool mic_on = !options || options->value("mic", true);
    // Given options outrank the settings: {"system_audio": false} records only this side whatever
    // "calls.only_my_side" says. Without options the microphone is on.
    const bool only_my_side =
            options ? !options->value("system_audio", true) : config::get_f64(settings, "calls.only_my_side", 0) >= 0.5;

    // The call program's own devices when they are not the defaults; a
    // microphone chosen in the settings wins over the program's.
    auto [app_mic, app_output] = call_app_devices(executable);
    // Drops only the program's microphone; its output device is still used.
    if (audio_in::mic_device_id()) app_mic.reset();
    const AppDevices devices{app_mic, app_output};
    if (app_mic || app_output)
        logs::info("созвон: " + executable + " сидит не на устройствах по умолчанию — пишу с его устройств");

    const auto folder = paths::data_dir() / "Созвоны";
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return lib::fail(storage::write_reason(ec));
    const std::string date = local_date_text();
    const std::string cleaned = clean_app_name(display_name);
    auto path = claim_main_file(folder, main_file_name(date, cleaned));
    if (!path) return lib::fail(path.error());
    // Must follow the claim directly, or one of the returns below would leave the claimed file
    // behind.
    slot->claim(*path);
    auto files_lock = hold_recording(*path);
    if (!files_lock) return lib::fail(files_lock.error());

    RecordingJob job;
    job.app = &app;
    job.calls = &calls;
    job.chunks = std::make_shared<audio_in::ChunkChannel>();
    job.live = lib::states().get<dictation::Dictation>().live;
    job.path = *path;
    job.exe = executable;
    job.app_name = display_name;
    // Both conditions are needed: a window or region target without options is recorded as sound
    // only. Later steps look at config.video, not at the target, to tell whether there is a
    // picture.
    if (target.kind != CaptureTarget::Kind::Audio && options)
        job.config.video = video_plan(*options, settings, date, cleaned, devices);
    job.config.target = target;
    // The shared objects from here on are handed to both the thread's job and `active`, so each
    // side sees what the other changes.
    job.config.video_bytes = std::make_shared<std::atomic<std::uint64_t>>(0);
    job.config.audio_fallback = std::make_shared<std::atomic<bool>>(false);
    job.config.note = std::make_shared<Guarded<std::optional<RecordingNote>>>();
    // Needs the note created just above. It must be owned by a shared_ptr, because watch() hands
    // out weak references to it.
    job.config.sound = std::make_shared<SoundPresence>(job.config.note);
    job.config.pauses = std::make_shared<Guarded<std::vector<PauseInterval>>>();
    if (target.kind == CaptureTarget::Kind::Region)
        job.config.region_moves = std::make_shared<screenrec::RegionQueue>();
    job.config.is_call = is_call;
    // Only for recordings without a picture, and on unless the settings turn it off.
    job.config.clean_mic = !job.config.video && config::get_f64(settings, "calls.clean_mic", 1) >= 0.5;
    job.config.mic_on = mic_on;
    job.stop_flag = stop_flag;
    job.start_gate = std::make_shared<StartGate>();
    job.finished_flag = std::make_shared<std::atomic<bool>>(false);
    job.files_closed_flag = std::make_shared<std::atomic<bool>>(false);
    job.only_my_side = only_my_side;
    job.files_lock = std::move(*files_lock);

    // The slot is not locked while the device opens: stop, tray and exit
    // never wait on a hung microphone. A chosen microphone is the capture's
    // own choice, so clearing it mid-call moves to the default.
    job.config.mic_device = app_mic;
    auto mic = open_microphone(job.chunks, mic_on, app_mic, *job.config.sound);
    if (!mic) return lib::fail(mic.error());
    job.mic = std::move(*mic);

    // Filled before the job is moved into the thread, as are the copies below; `job` must not be
    // read after that move.
    ActiveRecording active;
    active.app = display_name;
    active.exe = executable;
    active.path = *path;
    active.target = target;
    active.stop_flag = stop_flag;
    active.video_bytes = job.config.video_bytes;
    active.audio_fallback = job.config.audio_fallback;
    active.note = job.config.note;
    active.pauses = job.config.pauses;
    active.sound = job.config.sound;
    active.region_moves = job.config.region_moves;
    active.is_call = is_call;
    active.mic_on = mic_on;
    const auto gate = job.start_gate;
    const std::optional<VideoCapture> video = job.config.video;
    const auto finished = job.finished_flag;
    const auto files_closed = job.files_closed_flag;
    const bool cleans_mic = job.config.clean_mic;
    try {
        // If the thread cannot be started, the job dies with this pointer, closing the microphone
        // and the file lock, and the slot then removes the file.
        auto owned = std::make_shared<RecordingJob>(std::move(job));
        lib::spawn_thread("vl-call-record", [owned] { recording_thread_main(std::move(*owned)); }).detach();
    } catch (const std::system_error& e) {
        return lib::fail(std::string(e.what()));
    }
    // The thread owns the file from here on.
    slot->keep_file();

    const std::string key = path->string();
    // A placeholder while the recording runs: zero length, no utterances, "in_progress" set. The
    // main file's path serves as its key.
    nlohmann::json entry = {{"kind", "call"},
                            {"call_app", display_name},
                            {"call_exe", executable},
                            {"key", key},
                            {"file", key},
                            {"duration_sec", 0.0},
                            {"utterances", nlohmann::json::array()},
                            {"speakers", 0},
                            {"names", nlohmann::json::array()},
                            {"in_progress", true},
                            {"created_at", unix_seconds()}};
    if (video) {
        entry["video_mode"] = target_name(target.kind);
        entry["video_call"] = is_call;
        entry["video"] = video->video_path.string();
        entry["video_separate"] = video->separate;
    }
    if (auto stored = history::upsert_entry(entry); !stored) {
        // The flag goes up before the gate, so a thread that gets past the gate already finds the
        // stop. From the thread's start on, both ways out raise the gate.
        stop_flag->store(true);
        gate->raise();
        // Frees the slot before the wait, so a new start is not refused meanwhile. The main file
        // stays, since keep_file() was already called.
        slot.reset();
        const auto asked = std::chrono::steady_clock::now();
        while (!finished->load() && std::chrono::steady_clock::now() - asked < kHistoryFailureWait)
            std::this_thread::sleep_for(25ms);
        return lib::fail("не удалось создать запись в истории: " + stored.error());
    }

    {
        std::lock_guard lock(calls.active_lock);
        {
            // finishing_lock is taken inside active_lock; code that needs both must keep this
            // order or risk a deadlock.
            std::lock_guard finishing(calls.finishing_lock);
            calls.finishing = finished;
            calls.finishing_is_call = is_call;
            calls.finishing_path = *path;
            calls.finishing_files_closed = files_closed;
            calls.finishing_cleans_mic = cleans_mic;
        }
        // Cleared under the same lock that sets `active`, so another start cannot slip in between
        // the two.
        calls.starting.reset();
        slot->release();
        // A stop that came while the microphone opened: the recording ends at once.
        if (!stop_flag->load()) {
            active.started = std::chrono::steady_clock::now();
            calls.active = std::move(active);
        }
        // Raised only once `active` is set or the stop was seen, so what follows the gate finds
        // the state already settled.
        gate->raise();
    }
    // A start stopped this early still counts as a success, but without sound, events or
    // indicators.
    if (stop_flag->load()) return {};

    logs::info(std::string(log_prefix(is_call)) + "запись начата (" + display_name + ")");
    if (config::get_f64(settings, "sounds.enabled", 1) >= 0.5) sounds::play(sounds::Cue::Start);
    events::emit("history:added", entry);
    events::emit(
            "call:started",
            {{"app", display_name}, {"video", video.has_value()}, {"mode", target_name(target.kind)}, {"mic", mic_on}});
    // The last argument is true only for a camera name that is set and not empty.
    show_recording_indicators(app, settings, display_name, video.has_value(),
                              video && video->camera_device && !video->camera_device->empty());
    return {};
}

}  // namespace calls
