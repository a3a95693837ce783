#pragma once
// Media files made by the system's ffmpeg from its lavfi sources, stand-in
// tools written as shell scripts, and the ffmpeg children of this process.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

// Runs the system ffmpeg with "-v error -y" and these arguments; throws when
// it fails. The last argument is the output file.
void make_media(const std::vector<std::string>& args);

// A one-second clip of the kind the extension names: "wav", "mp3", "m4a"
// (sine), "mkv"/"mp4" (testsrc picture with sine sound), "silent.mp4"
// (picture without sound).
void make_clip(const std::filesystem::path& path, double seconds = 1.0);

// The `audio_stream`-th sound stream of a media file as mono floats at `rate`.
std::vector<float> decoded_sound(const std::filesystem::path& media, int audio_stream, unsigned rate);

// An executable shell script `dir/name` with this body after "#!/bin/sh".
std::filesystem::path write_script(const std::filesystem::path& dir, const std::string& name, const std::string& body);

// Puts `dir` first on PATH for the rest of the test (through `env`).
class TempEnv;
void put_first_on_path(TempEnv& env, const std::filesystem::path& dir);

// A short limit for silent ffmpeg children while it lives.
class ShortSilenceLimit {
public:
    explicit ShortSilenceLimit(std::chrono::milliseconds limit);
    ~ShortSilenceLimit();
    ShortSilenceLimit(const ShortSilenceLimit&) = delete;
    ShortSilenceLimit& operator=(const ShortSilenceLimit&) = delete;
};

// Children of this process whose command name is `name`.
std::vector<std::uint32_t> children_named(const std::string& name, std::optional<std::uint32_t> parent = {});
// The state letter of /proc/<pid>/stat ('R', 'S', 'T'…); nothing once gone
// or reaped.
std::optional<char> process_state(std::uint32_t pid);

}  // namespace testsupport
