#pragma once
// The preview players' sound, played by the program itself: the window's web
// engine reads no sound from the program's own addresses, and a sound output
// of its web process left open across a restart of the sound server froze
// the window for good. The page's player stays the clock: it tells where it
// is, and one ffmpeg per track decodes from there into the program's own
// output, kept on that time.
#include <cstdint>
#include <filesystem>
#include <map>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/result.h"

namespace video_stream {

struct SoundTrack {
    std::string id;  // the meter's name: "mix", "mic", "sys"
    std::filesystem::path path;
    double gain = 1.0;
};

// {"id", "path", "gain"}: the page's form of a track.
void from_json(const nlohmann::json& j, SoundTrack& track);

// What the page's player wants heard.
struct SoundWanted {
    std::vector<SoundTrack> tracks;
    double at = 0.0;  // seconds into the tracks, now
    double rate = 1.0;
    bool playing = false;
    // Which player tells: each plays beside the others, on its own time and
    // out of an output of its own (a picture's sound and its music), and one
    // that stops stops only its own sound.
    std::string player;
};

struct SoundHeard {
    bool playing = false;  // the output plays the tracks now
    double at = 0.0;       // the time heard now, while it plays
    bool ended = false;    // every track gave all it had
    // Each track's highest sample (after its gain) since the last wish.
    std::map<std::string, double> levels;
};

// Takes a player's wish and answers what its output plays. A player that
// plays tells again at least every few seconds; one silent longer than that
// (its page went) is no longer heard.
SoundHeard follow_preview_sound(SoundWanted wanted);

// The same while every track is where it was and still reads (still_played);
// else the player's sound stops at once and the error says why.
lib::Result<SoundHeard> follow_played_sound(SoundWanted wanted);

inline constexpr std::uint32_t kSoundRate = 48000;
inline constexpr std::uint8_t kSoundChannels = 2;

// The arguments of an ffmpeg run decoding a file's first sound track from
// `at` seconds, at `rate` times its speed, into interleaved stereo floats.
std::vector<std::string> sound_decoder_args(const std::filesystem::path& file, double at, double rate);

// Whether what plays (`playing`, heard now at `heard_at`) cannot follow the
// wish by slipping: other files or speed, or a seek.
bool sound_must_restart(const SoundWanted& playing, double heard_at, const SoundWanted& wanted);

// Frames to skip (above 0) or to wait with silence (below 0) so that sound
// heard at `heard_at` comes back to `wanted_at`; 0 within a frame time of it.
std::int64_t sound_slip_frames(double heard_at, double wanted_at, double rate);

// Adds `track` into `mix` at a gain going from `from_gain` at its first frame
// to `to_gain` at its last, and returns the highest sample added.
double mix_track(std::span<float> mix, std::span<const float> track, double from_gain, double to_gain);

}  // namespace video_stream
