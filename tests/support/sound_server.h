#pragma once
// A private sound server for one test, PulseAudio itself or PipeWire's pulse
// server (the two servers users have): a null sink as the default output,
// a microphone (a source remapped from a second null sink, so a test plays
// into the microphone), every null sink held at a sound card's latency, the program's clients pointed at it through
// PULSE_SERVER, a recorder of the output's monitor that tells what reached it,
// and "programs": the server's player copied under other names. Stopped by its pid.
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "support/temp_env.h"

namespace testsupport {

enum class SoundServerKind { PulseAudio, PipeWire };

void PrintTo(SoundServerKind kind, std::ostream* out);
// The server a test runs on: its parameter (or the parameter's member) in a
// suite run on both servers (OnBothSoundServers, or a combined parameter),
// else PipeWire's when VELMORA_TEST_SOUND_SERVER is "pipewire", else
// PulseAudio.
SoundServerKind current_sound_server();

// A fixture whose tests run once on each server; instantiate it with
// INSTANTIATE_TEST_SUITE_P(Servers, Suite, kBothSoundServers, sound_server_name).
template <class Fixture>
class OnBothSoundServers : public Fixture, public ::testing::WithParamInterface<SoundServerKind> {};
inline const auto kBothSoundServers = ::testing::Values(SoundServerKind::PulseAudio, SoundServerKind::PipeWire);
std::string sound_server_name(const ::testing::TestParamInfo<SoundServerKind>& info);

struct Heard {
    double peak = 0.0;      // largest sample, 0..1
    double loud_sec = 0.0;  // time from the first to the last sample above a tenth of full scale
};

class SoundServer {
public:
    static constexpr unsigned kRate = 48000;
    static constexpr const char* kOutput = "velmora_test_out";
    static constexpr const char* kMic = "velmora_test_mic";
    // What is played here is what the microphone hears.
    static constexpr const char* kMicFeed = "velmora_test_mic_in";

    // Starts the server and waits until it answers; throws when it does not.
    explicit SoundServer(TempEnv& env, SoundServerKind kind = current_sound_server());
    ~SoundServer();
    SoundServer(const SoundServer&) = delete;
    SoundServer& operator=(const SoundServer&) = delete;

    // Starts recording what the sink plays (mono 16-bit at kRate) and returns
    // once the recording flows.
    void record();
    // Waits until a playback stream has come to the server and gone again (a
    // cue played to its end); false when none came, or it never ended, in time.
    bool wait_played(std::chrono::milliseconds limit);
    // Ends the recording and measures it.
    Heard stop_recording();

    SoundServerKind kind() const { return kind_; }
    // Ends the server (its clients see it go) and, `away` later and once
    // `until` holds (checked for up to 10 s), starts it again as it was
    // made, with the outputs and microphones added since gone.
    void restart(std::chrono::milliseconds away = std::chrono::milliseconds(0),
                 const std::function<bool()>& until = {});

    // Runs pactl with these arguments and returns what it printed; throws when it fails.
    std::string pactl(const std::vector<std::string>& args);
    // Adds another microphone `name` fed by a null sink `name`_in; returns the
    // module of the microphone (unloading it makes the microphone vanish).
    std::string add_mic(const std::string& name);
    // Adds another output `name` (a null sink of `channels` at kRate), held
    // at a sound card's latency as the server's own outputs are.
    void add_output(const std::string& name, unsigned channels);
    // Unloads the server's own microphone: with no other, the server's
    // default source becomes an output's monitor.
    void remove_mic();

    // A WAV file of a sine tone (mono, which both servers spread over an
    // output's channels at its level, where they mix stereo down differently;
    // at the sinks' own rate: a null sink that switches rate for a stream
    // leaves its monitor silent) made once per test.
    std::filesystem::path tone(double hz, double seconds, double amplitude);
    // Plays `wav` to `sink` by a program called `program` (the player copied
    // under that name); returns its pid. Ended with the server.
    pid_t play(const std::filesystem::path& wav, const std::string& sink, const std::string& program);
    // The server's playback streams, by index.
    std::vector<std::uint32_t> playing_streams();
    // When a playback stream not in `before` (a look begun at `looked`)
    // came: after the start of the last look that missed it (`from`), before
    // the end of the one that saw it (`by`); asking the server takes a while
    // on a busy machine. Throws when none came within `limit`.
    struct Came {
        std::chrono::steady_clock::time_point from, by;
    };
    Came wait_new_stream(const std::vector<std::uint32_t>& before, std::chrono::steady_clock::time_point looked,
                         std::chrono::milliseconds limit);
    // Ends a program started by play or run_shell.
    void stop_program(pid_t pid);
    // Runs `script` under sh, where $PLAYER names a player copy called
    // `program`: the program's sound then comes from the shell's children.
    pid_t run_shell(const std::string& script, const std::string& program);

private:
    std::filesystem::path player_named(const std::string& program);
    void hold_at_card_latency(const std::string& sink);
    void start_pulseaudio(TempEnv& env);
    void launch_pulseaudio();
    void start_pipewire();
    void start_own_devices();
    void stop_server();

    SoundServerKind kind_;
    std::filesystem::path dir_;
    // PipeWire: its runtime folder, and the session bus and the three
    // programs that make the server, started in this order.
    std::filesystem::path runtime_;
    std::vector<pid_t> pipewire_;
    pid_t server_ = -1;
    pid_t recorder_ = -1;
    std::vector<pid_t> players_;
};

}  // namespace testsupport
