// Dictation's delays on the generated recogniser: hot-key press to the first
// interim text, and end of speech to the text received by a GTK text field,
// as absolute times. The generated model, once loaded, decodes the phrase in
// about a millisecond, so its decode time is no yardstick to divide by; it is printed
// beside the delays only to show how little of them the engine takes, and
// the delays are the whole path (capture, chunking, queue, insertion) that a
// user waits for. A program to run by hand, not a test:
//
//     build/<flavour>/velmora_dictation_bench [rounds]
//
// It starts its own Xvfb with openbox, a private sound server that plays
// espeak-ng speech into the microphone, and a temporary data folder.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "asr/runtime_support.h"
#include "config/config.h"
#include "dictation/dictation.h"
#include "hotkeys/register.h"
#include "lib/state_store.h"
#include "live_asr/live_engine.h"
#include "live_asr/recognize.h"
#include "platform/global_keys.h"
#include "support/app_states.h"
#include "support/asr_models.h"
#include "support/event_recorder.h"
#include "support/fake_app.h"
#include "support/process.h"
#include "support/sound_server.h"
#include "support/speech.h"
#include "support/temp_env.h"
#include "support/x_display.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// The first moment a dictation:state event matching `pred` was seen, polling the recorder.
template <typename Pred>
std::optional<Clock::time_point> wait_event(testsupport::EventRecorder& events, std::size_t after, Pred pred,
                                            std::chrono::seconds limit) {
    const auto until = Clock::now() + limit;
    while (Clock::now() < until) {
        const auto all = events.payloads("dictation:state");
        for (std::size_t i = after; i < all.size(); ++i)
            if (pred(all[i])) return Clock::now();
        std::this_thread::sleep_for(2ms);
    }
    return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);  // each figure as soon as it is known
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    asrtest::use_build_runtime();
    testsupport::TempEnv env;
    testsupport::XDisplay display{env};
    testsupport::SoundServer sound{env};
    testsupport::FakeApp app;
    testsupport::reset_app_states();
    lib::set_app(&app);
    testsupport::install_speech_model(env.root() / "app");
    auto& state = lib::states().get<dictation::Dictation>();
    state.live = live_asr::start();
    (void)config::update([](config::Config& c) {
        config::set_path(c, "onboarding.completed", true);
        config::set_path(c, "dictation.enabled", 1);
        config::set_path(c, "dictation.mode", "hold");
        config::set_path(c, "dictation.clipboard", 0);
        config::set_path(c, "dictation.live_insert", 0);
        config::set_path(c, "sounds.enabled", 0);
    });
    if (!hotkeys::register_all(app).empty()) {
        std::fprintf(stderr, "the dictation key could not be grabbed\n");
        return 1;
    }

    const auto samples = testsupport::espeak("Добрый день, коллеги. Начинаем планёрку.", "ru");
    const double speech_sec = static_cast<double>(samples.size()) / 16000.0;
    const auto mono = env.root() / "speech16k.wav";
    const auto wav = env.root() / "speech.wav";
    testsupport::write_wav(mono, samples);
    if (testsupport::run_process({"/usr/bin/sox", "-D", mono.string(), "-r", "48000", "-c", "2", wav.string()})
                .exit_code != 0)
        return 1;

    std::vector<double> to_interim, to_window, decode;
    for (int round = 1; round <= rounds; ++round) {
        // The engine on the same audio, alone.
        const auto d0 = Clock::now();
        const auto words = live_asr::recognize_timed(*state.live, samples, 60s);
        const double decode_ms = ms(Clock::now() - d0);
        if (!words) {
            std::fprintf(stderr, "engine: %s\n", words.error().c_str());
            return 1;
        }

        const auto report = env.root() / ("field-" + std::to_string(round) + ".txt");
        const auto window = display.open_text_window("bench-field-" + std::to_string(round), report.string());
        display.activate(window);
        testsupport::EventRecorder events;
        const auto pressed = Clock::now();
        display.keys({"Control_L", "Shift_L", "space"}, true);
        sound.play(wav, testsupport::SoundServer::kMicFeed, "speaker");
        const auto interim = wait_event(
                events, 0, [](const nlohmann::json& p) { return !p.value("interim", std::string()).empty(); }, 30s);
        std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<int>(speech_sec * 1000)) -
                                    (Clock::now() - pressed) + 300ms);
        const auto speech_end = Clock::now();
        display.keys({"Control_L", "Shift_L", "space"}, false);
        std::optional<Clock::time_point> received;
        const auto until = Clock::now() + 30s;
        while (!received && Clock::now() < until) {
            if (fs::exists(report) && !testsupport::read_text(report).empty()) received = Clock::now();
            std::this_thread::sleep_for(2ms);
        }
        testsupport::XDisplay::close_window(window);
        if (!interim || !received) {
            std::fprintf(stderr, "round %d: %s\n", round, !interim ? "no interim text" : "the window got nothing");
            return 1;
        }
        to_interim.push_back(ms(*interim - pressed));
        to_window.push_back(ms(*received - speech_end));
        decode.push_back(decode_ms);
        std::printf("round %d: press → interim %.0f ms, end of speech → window %.0f ms, engine decode %.1f ms\n", round,
                    to_interim.back(), to_window.back(), decode_ms);
        for (int i = 0; i < 200 && state.running->load(); ++i) std::this_thread::sleep_for(20ms);
    }
    std::printf("medians of %d rounds (%.1f s of speech), absolute:\n", rounds, speech_sec);
    std::printf("  hot-key press → first interim text: %.0f ms\n", median(to_interim));
    std::printf("  end of speech → text in the window: %.0f ms\n", median(to_window));
    std::printf("  (engine decode of the same audio alone: %.1f ms)\n", median(decode));

    state.request_stop();
    state.live->requests->close();
    platform::unregister_all_shortcuts();
    testsupport::reset_speech_model();
    lib::set_app(nullptr);
    return 0;
}
