#include "calls/recovery.h"

#include <algorithm>
#include <cmath>
#include <functional>

#include "calls/call_voices.h"
#include "calls/camera_join.h"
#include "calls/capture_session.h"
#include "calls/entry_update.h"
#include "calls/mic_cleanup.h"
#include "calls/mix_segments.h"
#include "calls/moved_folder.h"
#include "calls/recording_lock.h"
#include "calls/recording_names.h"
#include "calls/track_tail.h"
#include "calls/track_voices.h"
#include "config/config.h"
#include "events/events.h"
#include "history/entries.h"
#include "history/recordings.h"
#include "logs/log.h"
#include "record_files/lookup.h"
#include "record_files/record_files.h"
#include "screenrec/work_files.h"
#include "screenrec/wav_mix.h"
#include "screenrec/wav_reader.h"
#include "storage/fsutil.h"
#include "store/call_voices.h"

namespace recovery {
namespace fs = std::filesystem;
namespace {

bool recovery_regular_file(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(fs::symlink_status(path, ec));
}

std::string text_or(const nlohmann::json& entry, const char* key, std::string fallback) {
    const auto it = entry.find(key);
    return it != entry.end() && it->is_string() ? it->get<std::string>() : fallback;
}

// A screen recording's entry says it is no call; its lines and job name it so.
bool is_call_entry(const nlohmann::json& entry) {
    const auto it = entry.find("video_call");
    return it == entry.end() || !it->is_boolean() || it->get<bool>();
}

// A crash leaves a track's header as old as its last checkpoint, but every
// sample written after it is the user's too: tracks are read to their size.
constexpr auto kTrackLength = screenrec::WavLength::OnDisk;

// The recording file holds the whole call when its header counts at least
// as many samples as each work track holds.
bool mix_is_whole(const fs::path& file, const fs::path& mic, const std::optional<fs::path>& sys) {
    const auto mixed = screenrec::wav_sample_count(file);
    if (!mixed) return false;
    const auto mic_count = screenrec::wav_sample_count(mic, kTrackLength).value_or(0);
    const auto sys_count = sys ? screenrec::wav_sample_count(*sys, kTrackLength).value_or(0) : 0;
    return *mixed >= std::max(mic_count, sys_count);
}

void remove_tracks(const fs::path& mic, const std::optional<fs::path>& sys) {
    std::error_code ec;
    fs::remove(mic, ec);
    if (sys) fs::remove(*sys, ec);
}

// Quarter-second windows of the 16 kHz work tracks; a window sounds when its
// level is above room noise (about −36 dBFS).
constexpr std::uint64_t kSidesWindow = 4000;
constexpr double kSoundingLevel = 520.0;
constexpr float kSidesTrackRate = 16000.0f;

void add_sounding_stretches(const std::filesystem::path& track, const char* side, std::vector<calls::LivePhrase>& out) {
    auto reader = screenrec::WavSampleReader::open(track, screenrec::WavLength::OnDisk);
    if (!reader) return;
    std::optional<std::uint64_t> opened;
    std::uint64_t at = 0;
    const auto close = [&](std::uint64_t end) {
        if (opened)
            out.push_back({"", side, static_cast<float>(*opened) / kSidesTrackRate,
                           static_cast<float>(end) / kSidesTrackRate});
        opened.reset();
    };
    while (!reader->at_end()) {
        double sum = 0;
        std::uint64_t n = 0;
        for (; n < kSidesWindow; ++n) {
            const auto sample = reader->next();
            if (!sample) break;
            sum += static_cast<double>(*sample) * *sample;
        }
        if (n == 0) break;
        if (std::sqrt(sum / static_cast<double>(n)) >= kSoundingLevel) {
            if (!opened) opened = at;
        } else {
            close(at);
        }
        at += n;
        if (n < kSidesWindow) break;
    }
    close(at);
}

// The stretches in which each work track sounds ("me" for the microphone,
// "them" for the other side), in order of their start, as phrases without text.
std::vector<calls::LivePhrase> sounding_track_phrases(const std::filesystem::path& mic,
                                                      const std::optional<std::filesystem::path>& sys) {
    std::vector<calls::LivePhrase> phrases;
    add_sounding_stretches(mic, "me", phrases);
    if (sys) add_sounding_stretches(*sys, "them", phrases);
    std::stable_sort(phrases.begin(), phrases.end(),
                     [](const calls::LivePhrase& a, const calls::LivePhrase& b) { return a.start < b.start; });
    return phrases;
}

// Whether a voice record the call's finish or its last checkpoint wrote
// stands beside it. One that cannot be read (a link, a FIFO, a folder, a
// huge or damaged file) is set aside, so the call is taken up as one killed
// before its first checkpoint.
bool has_usable_record(const fs::path& file, bool is_call) {
    const auto record = callvoices::load(file);
    if (record) return true;
    if (record.error() == std::errc::no_such_file_or_directory) return false;
    fsutil::set_aside(callvoices::record_path(file), std::string(calls::log_prefix(is_call)) + "файл голосов",
                      record.error());
    return false;
}

float tracks_seconds(const fs::path& mic, const std::optional<fs::path>& sys) {
    const auto samples = std::max(screenrec::wav_sample_count(mic, kTrackLength).value_or(0),
                                  sys ? screenrec::wav_sample_count(*sys, kTrackLength).value_or(0) : 0);
    return static_cast<float>(samples) / kSidesTrackRate;
}

// When nothing could be recognised, the stretches in which each track
// sounds still tell the call's sides apart for its transcription.
void keep_track_sides(const fs::path& file, const fs::path& mic, const std::optional<fs::path>& sys) {
    const auto phrases = sounding_track_phrases(mic, sys);
    if (phrases.empty()) return;
    calls::write_voice_record(file, tracks_seconds(mic, sys), phrases, {});
}

// The live phrases went with the crash, all of them (a kill before the
// record's first checkpoint, a record set aside) or those after the last
// checkpoint: each side's track is recognised on its own, so each side keeps
// its speaker whatever its voice. A record the finish wrote stays.
void recognise_lost_phrases(const fs::path& file, const fs::path& mic, const std::optional<fs::path>& sys,
                            bool is_call) {
    if (has_usable_record(file, is_call)) {
        calls::add_track_tail_phrases(file, mic, sys, is_call);
        return;
    }
    if (!calls::recognise_whole_tracks(file, mic, sys, tracks_seconds(mic, sys), is_call))
        keep_track_sides(file, mic, sys);
}

// A session's end closes a call's tracks and leaves the noise pass of its
// microphone to this start, and so does a kill that cuts the finish of a
// stopped call; the entry says so until the call is mixed.
bool noise_pass_owed(const nlohmann::json& entry) { return history::is_true(entry, calls::kNoisePassLeft); }

// What the entry kept for this start is done once the call is mixed.
void drop_owed_steps(const nlohmann::json& entry, const fs::path& file) {
    if (!entry.contains(calls::kNoisePassLeft) && !entry.contains(calls::kFinishBegun)) return;
    calls::update_entry(file.string(), [](nlohmann::json& e) {
        e.erase(calls::kNoisePassLeft);
        e.erase(calls::kFinishBegun);
    });
}

// The seconds of the call that survived, remixed from its work tracks when
// the recording file is missing, unfinished or shorter than they are. The
// tracks go only once the recording file holds them.
float salvage_audio(const nlohmann::json& entry, const fs::path& file) {
    std::error_code ec;
    fs::remove(calls::track_wav_path(file, "mic.clean"), ec);
    fs::remove(screenrec::mix_part_path(file), ec);
    const auto mic = calls::track_wav_path(file, "mic");
    std::optional<fs::path> sys;
    if (recovery_regular_file(calls::track_wav_path(file, "sys"))) sys = calls::track_wav_path(file, "sys");
    if (!recovery_regular_file(mic)) {
        if (!recovery_regular_file(file)) return 0.0f;
        return history::wav_duration(file).value_or(0.0f);
    }
    const bool is_call = is_call_entry(entry);
    recognise_lost_phrases(file, mic, sys, is_call);
    calls::add_track_voices(file, mic, sys, is_call);
    if (mix_is_whole(file, mic, sys)) {
        remove_tracks(mic, sys);
        return history::wav_duration(file).value_or(0.0f);
    }
    const auto settings = config::load();
    const float mic_gain = calls::mixer_gain(config::get_f64(settings, "mixer.mic", 100));
    const float sys_gain = calls::mixer_gain(config::get_f64(settings, "mixer.sys", 100));
    const auto clean = calls::track_wav_path(file, "mic.clean");
    const bool owed = noise_pass_owed(entry);
    if (owed)
        logs::info(std::string(calls::log_prefix(is_call)) +
                   "шум микрофона убираю сейчас — прошлый запуск до него не дошёл (" + file.string() + ")");
    const bool cleaned = owed && calls::clean_mic_track(mic, clean);
    auto mixed = screenrec::mix_wav_tracks(file, cleaned ? clean : mic, sys, mic_gain, sys_gain, kTrackLength);
    fs::remove(clean, ec);
    if (mixed) {
        remove_tracks(mic, sys);
        return *mixed;
    }
    logs::warn(std::string(calls::log_prefix(is_call_entry(entry))) +
               "дорожки оборванной записи не свелись: " + mixed.error() + " (" + file.string() + ")");
    // A damaged microphone track does not take the other side down with it;
    // the damaged track itself stays where it is.
    if (sys && !screenrec::wav_sample_count(mic) && screenrec::wav_sample_count(*sys)) {
        auto other = screenrec::mix_wav_tracks(file, *sys, std::nullopt, sys_gain, 0.0f, kTrackLength);
        if (other) {
            remove_tracks(*sys, std::nullopt);
            return *other;
        }
    }
    return 0.0f;
}

// The clip was made before the crash, perhaps not its camera file: the camera
// segments are joined again before the work files go, and stay when that fails.
void finish_made_clip(const nlohmann::json& entry, const fs::path& file, const fs::path& clip) {
    auto copy = entry;
    copy["video"] = clip.string();
    const auto [camera, description] = record_files::camera_paths(clip);
    std::vector<fs::path> kept;
    if (!recovery_regular_file(camera) && !recovery_regular_file(description))
        if (const auto manifest = read_manifest(copy, file); manifest && manifest->camera)
            calls::join_camera(*manifest->camera, clip, clip, false, kept);
    if (kept.empty()) {
        delete_work_files(file);
        return;
    }
    for (const auto& path : screenrec::video_segment_files(file)) screenrec::remove_quietly(path);
    for (const char* track : {"mic48.pcm", "sys48.pcm"}) screenrec::remove_quietly(screenrec::work_file(file, track));
}

void recover_pending_clip(lib::App& app, const nlohmann::json& entry) {
    const fs::path file = entry.at("file").get<std::string>();
    // The finish saved the sound before the crash: the recording file holds
    // both tracks, which a crash right after the save left beside it.
    calls::remove_work_tracks(file);
    nlohmann::json change = nlohmann::json::object();
    const auto planned = entry.find("video_planned");
    if (planned != entry.end() && planned->is_string()) {
        const fs::path clip = planned->get<std::string>();
        if (recovery_regular_file(clip)) {
            finish_made_clip(entry, file, clip);
            change = {{"video", clip.string()}};
        } else {
            auto copy = entry;
            copy["video"] = clip.string();
            if (auto manifest = read_manifest(copy, file)) {
                const auto mixed = calls::mix_segments(std::move(*manifest));
                if (mixed) {
                    logs::info("запись экрана: ролик после падения собран");
                    change = {{"video", mixed->string()}};
                } else {
                    logs::warn("запись экрана: ролик после падения не собрался: " + mixed.error());
                    change = {{"video_error", mixed.error()}};
                }
            } else {
                delete_work_files(file);
                change = {{"video_error", "рабочие файлы ролика не найдены"}};
            }
        }
    }
    history::attach_screen_video(app, file.string(), change);
}

// The clip's path once something was moved to its final name: the finish
// and every assembly here name it in "video_planned" before the move.
std::optional<fs::path> made_clip(const nlohmann::json& entry) {
    const auto planned = entry.find("video_planned");
    if (planned == entry.end() || !planned->is_string()) return std::nullopt;
    const fs::path clip = planned->get<std::string>();
    return recovery_regular_file(clip) ? std::optional(clip) : std::nullopt;
}

// The clip's fate settles the entry: it no longer waits for a clip, so the
// next start does not take it again. (A rewrite keeps a stored key it
// leaves out, hence false rather than gone.)
void settle_clip(const std::string& key, const std::function<void(nlohmann::json&)>& change) {
    calls::update_entry(key, [&](nlohmann::json& e) {
        change(e);
        if (e.contains("video_pending")) e["video_pending"] = false;
    });
}

// The clip of an interrupted recording, rebuilt from its work files; its path
// when it was made. A start killed while it assembled the clip finds the
// clip it moved into place and does not make a second one.
std::optional<fs::path> recover_interrupted_clip(const nlohmann::json& entry, const fs::path& file) {
    if (!entry.contains("video")) return std::nullopt;
    const std::string key = file.string();
    const auto& video = entry.at("video");
    if (const auto clip = made_clip(entry)) {
        finish_made_clip(entry, file, *clip);
        settle_clip(key, [&](nlohmann::json& e) { e["video"] = clip->string(); });
        return clip;
    }
    // A clip finished before the crash (the transcript kept the entry open):
    // its work files are gone and the entry already names it.
    if (video.is_string() && recovery_regular_file(video.get<std::string>()) &&
        !recovery_regular_file(screenrec::video_segment_path(file, 1)))
        return fs::path(video.get<std::string>());
    auto manifest = read_manifest(entry, file);
    if (!manifest) {
        delete_work_files(file);
        settle_clip(key, [](nlohmann::json& e) { e.erase("video"); });
        return std::nullopt;
    }
    const auto mixed = calls::mix_segments(std::move(*manifest), [&key](const fs::path& final_path) {
        calls::update_entry(key, [&](nlohmann::json& e) { e["video_planned"] = final_path.string(); });
    });
    if (!mixed) {
        logs::warn("запись экрана: ролик оборванной записи не собрался: " + mixed.error());
        settle_clip(key, [&](nlohmann::json& e) {
            e["video_error"] = mixed.error();
            e.erase("video");
        });
        return std::nullopt;
    }
    logs::info("запись экрана: ролик оборванной записи собран");
    settle_clip(key, [&](nlohmann::json& e) { e["video"] = mixed->string(); });
    return *mixed;
}

std::optional<SalvagedCall> recover_call(const nlohmann::json& entry) {
    const fs::path file = entry.at("file").get<std::string>();
    const bool is_call = is_call_entry(entry);
    const std::string word = calls::log_prefix(is_call);
    const auto clip = recover_interrupted_clip(entry, file);
    const float survived = salvage_audio(entry, file);
    drop_owed_steps(entry, file);
    // A too-short recording killed while it was thrown away: nothing of it
    // is left, so neither is its entry.
    if (!clip && !recovery_regular_file(file) && !recovery_regular_file(calls::track_wav_path(file, "mic")) &&
        !recovery_regular_file(calls::track_wav_path(file, "sys"))) {
        logs::info(word + "от оборванной записи ничего не осталось — строка Истории убрана (" + file.string() + ")");
        std::error_code ec;
        fs::remove(callvoices::record_path(file), ec);
        calls::remove_entry(file.string());
        return std::nullopt;
    }
    return SalvagedCall{file,
                        survived,
                        clip,
                        text_or(entry, "call_app", "Созвон"),
                        text_or(entry, "call_exe", ""),
                        is_call,
                        history::is_true(entry, history::kClosedAtExit),
                        history::is_true(entry, calls::kFinishBegun)};
}

bool has_file(const nlohmann::json& entry) {
    return entry.is_object() && entry.contains("file") && entry.at("file").is_string();
}

// An entry of a copied or moved data folder: its files stay as they are
// wherever they lie, and the entry stays, says where they are and is no
// longer taken as unfinished, so the next start does not report it again.
void report_elsewhere(const nlohmann::json& entry, const fs::path& file) {
    const std::string note = "запись лежит в другой папке: " + file.string();
    logs::warn(note);
    nlohmann::json changed;
    calls::update_entry(text_or(entry, "key", file.string()), [&](nlohmann::json& e) {
        if (e.contains("in_progress")) e["in_progress"] = false;
        if (e.contains("video_pending")) e["video_pending"] = false;
        e["error"] = note;
        changed = e;
    });
    if (changed.is_object()) events::emit("history:added", changed);
}

// The entry's recording when this start may repair it: it lies in this data
// folder and no live process holds it. The lock is kept while it is repaired.
std::optional<calls::RecoveryClaim> claim_entry(nlohmann::json& entry) {
    const fs::path file = entry.at("file").get<std::string>();
    auto claim = calls::claim_for_recovery(file, record_files::calls_dir());
    // A moved data folder's call: its paths now name this folder's files.
    if (claim.kind == calls::RecoveryClaim::Kind::Elsewhere)
        if (auto moved = calls::take_moved_entry(entry, file, record_files::calls_dir()); moved && has_file(*moved)) {
            entry = std::move(*moved);
            return claim_entry(entry);
        }
    switch (claim.kind) {
        case calls::RecoveryClaim::Kind::Own:
            return claim;
        case calls::RecoveryClaim::Kind::Live:
            logs::info("запись ещё идёт в другом процессе — её файлы не трогаю (" + file.string() + ")");
            return std::nullopt;
        case calls::RecoveryClaim::Kind::Elsewhere:
            report_elsewhere(entry, file);
            return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace

std::vector<SalvagedCall> recover_recordings(lib::App& app, std::vector<nlohmann::json> in_progress,
                                             std::vector<nlohmann::json> pending_clips) {
    for (auto& entry : pending_clips)
        if (has_file(entry))
            if (const auto claim = claim_entry(entry)) recover_pending_clip(app, entry);
    std::vector<SalvagedCall> salvaged;
    for (auto& entry : in_progress)
        if (has_file(entry))
            if (const auto claim = claim_entry(entry))
                if (auto call = recover_call(entry)) salvaged.push_back(std::move(*call));
    return salvaged;
}

}  // namespace recovery
