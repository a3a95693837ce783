#include "support/sound_server.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "support/process.h"

namespace testsupport {
namespace {

using namespace std::chrono_literals;

using Overrides = std::vector<std::pair<std::string, std::string>>;

// Starts argv in the background with its output in `log`, in this process's
// environment with `overrides` set.
pid_t start(const std::vector<std::string>& argv, const std::filesystem::path& log, const Overrides& overrides = {}) {
    std::vector<std::string> vars;
    for (const auto& [name, value] : overrides) vars.push_back(name + "=" + value);
    const auto envp = exec_env(vars);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::runtime_error("cannot start " + argv[0]);
    return pid;
}

void end(pid_t& pid, int sig) {
    if (pid <= 0) return;
    ::kill(pid, sig);
    ::waitpid(pid, nullptr, 0);
    pid = -1;
}

bool answers(const char* what) {
    const auto out = run_process({"/usr/bin/pactl", "list", "short", what});
    return out.exit_code == 0;
}

template <class Done>
bool wait_until(Done done, int tries, std::chrono::milliseconds every) {
    for (int i = 0; i < tries; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(every);
    }
    return done();
}

// The server's own devices, as pactl commands (a PulseAudio start script
// holds them as lines).
std::vector<std::vector<std::string>> own_devices() {
    const std::string rate = "rate=" + std::to_string(SoundServer::kRate);
    return {{"load-module", "module-null-sink", std::string("sink_name=") + SoundServer::kOutput, rate, "channels=1"},
            {"load-module", "module-null-sink", std::string("sink_name=") + SoundServer::kMicFeed, rate},
            {"load-module", "module-remap-source", std::string("source_name=") + SoundServer::kMic,
             std::string("master=") + SoundServer::kMicFeed + ".monitor"},
            {"set-default-sink", SoundServer::kOutput},
            {"set-default-source", SoundServer::kMic}};
}

}  // namespace

void PrintTo(SoundServerKind kind, std::ostream* out) {
    *out << (kind == SoundServerKind::PipeWire ? "PipeWire" : "PulseAudio");
}

std::string sound_server_name(const ::testing::TestParamInfo<SoundServerKind>& info) {
    return ::testing::PrintToString(info.param);
}

SoundServerKind current_sound_server() {
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string param = test && test->value_param() ? test->value_param() : "";
    // The parameter itself, or one member of a combined parameter.
    if (param.find("PipeWire") != std::string::npos) return SoundServerKind::PipeWire;
    if (param.find("PulseAudio") != std::string::npos) return SoundServerKind::PulseAudio;
    // Any other sound test is run on PipeWire by hand with this set.
    const char* chosen = std::getenv("VELMORA_TEST_SOUND_SERVER");
    return chosen && std::string(chosen) == "pipewire" ? SoundServerKind::PipeWire : SoundServerKind::PulseAudio;
}

SoundServer::SoundServer(TempEnv& env, SoundServerKind kind) : kind_(kind), dir_(env.root() / "pulse") {
    std::filesystem::create_directories(dir_);
    if (kind_ == SoundServerKind::PipeWire) {
        // A unix socket's path is short: the runtime folder sits directly in the test's folder.
        runtime_ = env.root() / "pw";
        env.set_env("PULSE_SERVER", "unix:" + (runtime_ / "pulse" / "native").string());
        start_pipewire();
    } else {
        env.set_env("PULSE_SERVER", "unix:" + (dir_ / "native").string());
        start_pulseaudio(env);
    }
}

void SoundServer::start_pulseaudio(TempEnv& env) {
    {
        std::ofstream script(dir_ / "server.pa");
        for (const auto& command : own_devices()) {
            for (std::size_t i = 0; i < command.size(); ++i) script << (i ? " " : "") << command[i];
            script << "\n";
        }
        script << "load-module module-native-protocol-unix auth-anonymous=1 socket=" << (dir_ / "native").string()
               << "\n";
    }
    // One rate for everything: a null sink that switches rate for a new
    // stream leaves its monitor silent.
    const char* config_home = std::getenv("XDG_CONFIG_HOME");
    const auto daemon_conf = std::filesystem::path(config_home ? config_home : env.root().string()) / "pulse";
    std::filesystem::create_directories(daemon_conf);
    std::ofstream(daemon_conf / "daemon.conf")
            << "default-sample-rate = " << kRate << "\nalternate-sample-rate = " << kRate << "\n";
    launch_pulseaudio();
}

void SoundServer::launch_pulseaudio() {
    server_ = start({"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--disallow-exit", "-F",
                     (dir_ / "server.pa").string(), "--log-target=stderr"},
                    dir_ / "server.log");
    if (!wait_until([] { return answers("sinks"); }, 200, 50ms))
        throw std::runtime_error("the test's sound server did not start");
    hold_at_card_latency(kOutput);
    hold_at_card_latency(kMicFeed);
}

// PipeWire without a user session: its own runtime folder and session bus,
// then the core, the session manager and the pulse server, each pointed
// there. The devices are made as a PulseAudio client makes them.
void SoundServer::start_pipewire() {
    std::filesystem::create_directories(runtime_);
    std::filesystem::permissions(runtime_, std::filesystem::perms::owner_all);
    for (const char* sub : {"home", "config", "state"}) std::filesystem::create_directories(runtime_ / sub);
    // A restart finds the sockets of the last start, which nothing answers.
    for (const char* stale : {"bus", "pipewire-0", "pipewire-0.lock", "pulse/native"})
        std::filesystem::remove(runtime_ / stale);
    const std::string bus = "unix:path=" + (runtime_ / "bus").string();
    const Overrides overrides{{"XDG_RUNTIME_DIR", runtime_.string()},
                              {"HOME", (runtime_ / "home").string()},
                              {"XDG_CONFIG_HOME", (runtime_ / "config").string()},
                              {"XDG_STATE_HOME", (runtime_ / "state").string()},
                              {"DBUS_SESSION_BUS_ADDRESS", bus}};
    const auto started = [&](const std::filesystem::path& socket, const char* what) {
        if (!wait_until([&] { return std::filesystem::exists(socket); }, 200, 25ms))
            throw std::runtime_error(std::string("the test's ") + what + " did not start");
    };
    pipewire_.push_back(start({"dbus-daemon", "--session", "--address=" + bus, "--nofork", "--nopidfile"},
                              dir_ / "dbus.log", overrides));
    started(runtime_ / "bus", "session bus");
    pipewire_.push_back(start({"pipewire"}, dir_ / "pipewire.log", overrides));
    started(runtime_ / "pipewire-0", "PipeWire");
    pipewire_.push_back(start({"wireplumber"}, dir_ / "wireplumber.log", overrides));
    pipewire_.push_back(start({"pipewire-pulse"}, dir_ / "pipewire-pulse.log", overrides));
    if (!wait_until([] { return answers("sinks"); }, 200, 50ms))
        throw std::runtime_error("the test's PipeWire pulse server did not start");
    start_own_devices();
}

void SoundServer::start_own_devices() {
    // PipeWire's pulse server answers before its graph takes every module: on
    // a busy machine a first load can come back "Not supported". Each
    // command is asked again for a few seconds before it counts as failed.
    for (const auto& command : own_devices()) {
        std::string failed;
        const auto done = [&] {
            try {
                pactl(command);
                return true;
            } catch (const std::runtime_error& e) {
                failed = e.what();
                return false;
            }
        };
        if (!wait_until(done, 100, 50ms)) throw std::runtime_error(failed);
    }
    // The session manager takes the defaults up a moment later.
    const auto taken = [this] {
        const auto info = pactl({"info"});
        return info.find(std::string("Default Sink: ") + kOutput + "\n") != std::string::npos &&
               info.find(std::string("Default Source: ") + kMic + "\n") != std::string::npos;
    };
    if (!wait_until(taken, 200, 25ms)) throw std::runtime_error("the test's sound server did not take its defaults");
    hold_at_card_latency(kOutput);
    hold_at_card_latency(kMicFeed);
}

void SoundServer::stop_server() {
    end(server_, SIGTERM);
    // The pulse server first, the bus last.
    while (!pipewire_.empty()) {
        end(pipewire_.back(), SIGTERM);
        pipewire_.pop_back();
    }
}

void SoundServer::restart(std::chrono::milliseconds away, const std::function<bool()>& until) {
    for (auto& pid : players_) end(pid, SIGKILL);
    players_.clear();
    stop_server();
    std::this_thread::sleep_for(away);
    if (until) wait_until(until, 500, 20ms);
    if (kind_ == SoundServerKind::PipeWire)
        start_pipewire();
    else
        launch_pulseaudio();
}

// Left without a listener asking for low latency, a null sink renders two
// seconds ahead and cannot take that back when a stream comes, so a new
// stream is played up to two seconds after it was written; a sound card
// rewinds instead and plays it at once. A reader of the sink's monitor that
// asks for 10 ms keeps the null sink that close to the clock, as a card is;
// what was rendered before it came goes with a suspend and resume.
void SoundServer::hold_at_card_latency(const std::string& sink) {
    const auto readers = [] { return run_process({"/usr/bin/pactl", "list", "short", "source-outputs"}).out; };
    const auto listed = readers();
    const auto before = std::count(listed.begin(), listed.end(), '\n');
    players_.push_back(start({"parecord", "--raw", "--latency-msec=10", "--device=" + sink + ".monitor", "/dev/null"},
                             dir_ / ("hold-" + sink + ".log")));
    for (int i = 0; i < 250; ++i) {
        const auto now = readers();
        if (std::count(now.begin(), now.end(), '\n') > before) {
            // PipeWire's null sink keeps to its graph's clock already, and a
            // remapped source of its monitor comes back from a suspend with
            // its second channel silent.
            if (kind_ == SoundServerKind::PipeWire) return;
            pactl({"suspend-sink", sink, "1"});
            pactl({"suspend-sink", sink, "0"});
            return;
        }
        std::this_thread::sleep_for(20ms);
    }
    throw std::runtime_error("the reader holding " + sink + " did not start");
}

SoundServer::~SoundServer() {
    for (auto& pid : players_) end(pid, SIGKILL);
    end(recorder_, SIGTERM);
    stop_server();
}

void SoundServer::record() {
    std::filesystem::remove(dir_ / "heard.raw");
    recorder_ = start(
            {"parecord", std::string("--device=") + kOutput + ".monitor", "--raw", "--format=s16le",
             "--rate=" + std::to_string(kRate), "--channels=1", "--latency-msec=20", (dir_ / "heard.raw").string()},
            dir_ / "recorder.log");
    // The null sink's monitor delivers silence all along: the recording flows
    // once the first 50 ms of it are in the file.
    for (int i = 0; i < 400; ++i) {
        std::error_code ec;
        if (std::filesystem::file_size(dir_ / "heard.raw", ec) >= kRate / 10 && !ec) return;
        std::this_thread::sleep_for(25ms);
    }
    throw std::runtime_error("the recorder did not start");
}

bool SoundServer::wait_played(std::chrono::milliseconds limit) {
    const auto playing = [this] { return !playing_streams().empty(); };
    const auto end = std::chrono::steady_clock::now() + limit;
    bool came = false;
    while (std::chrono::steady_clock::now() < end) {
        const bool now = playing();
        if (came && !now) {
            // What was played reaches the monitor a moment later.
            std::this_thread::sleep_for(300ms);
            return true;
        }
        came = came || now;
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

std::string SoundServer::pactl(const std::vector<std::string>& args) {
    std::vector<std::string> argv{"/usr/bin/pactl"};
    argv.insert(argv.end(), args.begin(), args.end());
    const auto out = run_process(argv);
    if (out.exit_code != 0) throw std::runtime_error("pactl failed: " + out.err);
    return out.out;
}

void SoundServer::add_output(const std::string& name, unsigned channels) {
    pactl({"load-module", "module-null-sink", "sink_name=" + name, "rate=" + std::to_string(kRate),
           "channels=" + std::to_string(channels)});
    hold_at_card_latency(name);
}

std::string SoundServer::add_mic(const std::string& name) {
    pactl({"load-module", "module-null-sink", "sink_name=" + name + "_in"});
    hold_at_card_latency(name + "_in");
    auto module =
            pactl({"load-module", "module-remap-source", "source_name=" + name, "master=" + name + "_in.monitor"});
    while (!module.empty() && (module.back() == '\n' || module.back() == ' ')) module.pop_back();
    return module;
}

void SoundServer::remove_mic() {
    const std::string listed = pactl({"list", "short", "modules"});
    const std::string wanted = std::string("source_name=") + kMic + " ";
    std::size_t line = 0;
    while (line < listed.size()) {
        const auto end = std::min(listed.find('\n', line), listed.size());
        const auto text = listed.substr(line, end - line) + " ";
        if (text.find(wanted) != std::string::npos) {
            pactl({"unload-module", text.substr(0, text.find_first_of(" \t"))});
            return;
        }
        line = end + 1;
    }
    throw std::runtime_error("the server's microphone is not loaded");
}

std::filesystem::path SoundServer::tone(double hz, double seconds, double amplitude) {
    // Every parameter names the file: a quiet tone must not be taken for a loud one made before.
    const auto path = dir_ / ("tone-" + std::to_string(static_cast<int>(hz)) + "-" +
                              std::to_string(static_cast<int>(seconds * 1000)) + "-" +
                              std::to_string(static_cast<int>(amplitude * 1000)) + ".wav");
    if (std::filesystem::exists(path)) return path;
    const auto out = run_process({"/usr/bin/sox", "-D", "-n", "-r", std::to_string(kRate), "-c", "1", "-b", "16",
                                  path.string(), "synth", std::to_string(seconds), "sine", std::to_string(hz), "vol",
                                  std::to_string(amplitude)});
    if (out.exit_code != 0) throw std::runtime_error("sox failed: " + out.err);
    return path;
}

std::filesystem::path SoundServer::player_named(const std::string& program) {
    const auto copy = dir_ / program;
    if (!std::filesystem::exists(copy)) std::filesystem::copy_file("/usr/bin/pacat", copy);
    return copy;
}

pid_t SoundServer::play(const std::filesystem::path& wav, const std::string& sink, const std::string& program) {
    const auto player = player_named(program);
    const auto before = playing_streams().size();
    players_.push_back(start({player.string(), "--playback", "--file-format=wav", "--device=" + sink,
                              "--latency-msec=100", wav.string()},
                             dir_ / (program + ".log")));
    // Returns once the server plays it.
    for (int i = 0; i < 250 && playing_streams().size() <= before; ++i) std::this_thread::sleep_for(20ms);
    return players_.back();
}

std::vector<std::uint32_t> SoundServer::playing_streams() {
    std::istringstream listed(run_process({"/usr/bin/pactl", "list", "short", "sink-inputs"}).out);
    std::vector<std::uint32_t> streams;
    std::string line;
    while (std::getline(listed, line))
        if (!line.empty()) streams.push_back(static_cast<std::uint32_t>(std::stoul(line)));
    return streams;
}

SoundServer::Came SoundServer::wait_new_stream(const std::vector<std::uint32_t>& before,
                                               std::chrono::steady_clock::time_point looked,
                                               std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    const auto is_new = [&](std::uint32_t stream) { return std::ranges::find(before, stream) == before.end(); };
    auto missed_at = looked;
    for (auto look = std::chrono::steady_clock::now(); std::ranges::none_of(playing_streams(), is_new);
         look = std::chrono::steady_clock::now()) {
        missed_at = look;
        if (missed_at > end) throw std::runtime_error("no new playback stream came");
        std::this_thread::sleep_for(5ms);
    }
    return {missed_at, std::chrono::steady_clock::now()};
}

void SoundServer::stop_program(pid_t pid) {
    for (auto& p : players_)
        if (p == pid) end(p, SIGKILL);
}

pid_t SoundServer::run_shell(const std::string& script, const std::string& program) {
    const auto player = player_named(program);
    players_.push_back(start({"/bin/sh", "-c", "PLAYER=" + player.string() + "; " + script}, dir_ / "shell.log"));
    return players_.back();
}

Heard SoundServer::stop_recording() {
    end(recorder_, SIGINT);
    std::ifstream in(dir_ / "heard.raw", std::ios::binary);
    std::vector<std::int16_t> samples;
    std::int16_t s;
    while (in.read(reinterpret_cast<char*>(&s), sizeof s)) samples.push_back(s);
    Heard heard;
    std::ptrdiff_t first = -1, last = -1;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const double v = std::abs(samples[i] / 32768.0);
        heard.peak = std::max(heard.peak, v);
        if (v > 0.1) {
            if (first < 0) first = static_cast<std::ptrdiff_t>(i);
            last = static_cast<std::ptrdiff_t>(i);
        }
    }
    if (first >= 0) heard.loud_sec = static_cast<double>(last - first) / kRate;
    return heard;
}

}  // namespace testsupport
