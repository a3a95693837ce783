// Dictation's delays on the generated recogniser: hot-key press to the first
// interim text, and end of speech to the text received by a GTK text field.
// The generated model, once loaded, decodes the phrase in about a
// millisecond, so its decode time is no yardstick to divide by; it is printed
// beside the delays only to show how little of them the engine takes. The
// reference is the same text typed into the same kind of field through XTest
// without recognition (the program's own typing: batches of keys remapped one
// character each), from the start of the typing to the same moments: the
// first characters and the whole text in the field. The two take turns, and
// each delay is given as a ratio to it. A program to run by hand, not a test:
//
//     build/<flavour>/velmora_dictation_bench [rounds]
//
// It starts its own Xvfb with openbox, a private sound server that plays
// espeak-ng speech into the microphone, and a temporary data folder.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "asr/runtime_support.h"
#include "config/config.h"
#include "dictation/dictation.h"
#include "dictation/inject.h"
#include "hotkeys/register.h"
#include "lib/state_store.h"
#include "live_asr/live_engine.h"
#include "live_asr/recognize.h"
#include "platform/desktop_input.h"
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

// What a text field's report file held and when, polled from a thread of its own.
class FieldWatch {
public:
    explicit FieldWatch(fs::path report) : report_(std::move(report)), thread_([this] { poll(); }) {}
    ~FieldWatch() {
        done_ = true;
        thread_.join();
    }
    // Once the field has held `text` for a second (or 30 s have passed):
    // when it first held something, and when it came to hold the whole text.
    struct Seen {
        std::optional<Clock::time_point> first, whole;
    };
    Seen wait_whole(const std::string& text) {
        const auto until = Clock::now() + 30s;
        while (Clock::now() < until) {
            {
                std::lock_guard lock(lock_);
                if (whole_ && content_ == text && Clock::now() - changed_ > 1s) return {first_, whole_};
            }
            std::this_thread::sleep_for(10ms);
        }
        std::lock_guard lock(lock_);
        return {first_, content_ == text ? whole_ : std::nullopt};
    }
    // What the field holds once it has been still for a second.
    std::string settled() {
        const auto until = Clock::now() + 30s;
        while (Clock::now() < until) {
            {
                std::lock_guard lock(lock_);
                if (first_ && Clock::now() - changed_ > 1s) return content_;
            }
            std::this_thread::sleep_for(10ms);
        }
        std::lock_guard lock(lock_);
        return content_;
    }

private:
    void poll() {
        while (!done_) {
            std::string now = fs::exists(report_) ? testsupport::read_text(report_) : std::string();
            const auto at = Clock::now();
            {
                std::lock_guard lock(lock_);
                if (now != content_) {
                    content_ = std::move(now);
                    changed_ = at;
                    if (!content_.empty() && !first_) first_ = at;
                    whole_ = at;
                }
            }
            std::this_thread::sleep_for(2ms);
        }
    }

    fs::path report_;
    std::mutex lock_;
    std::string content_;
    Clock::time_point changed_ = Clock::now();
    std::optional<Clock::time_point> first_, whole_;
    std::atomic<bool> done_{false};
    std::thread thread_;
};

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

    // The dictation's round: the delays from the press to the first interim
    // text, and from the end of speech to the first and the whole text in the field.
    struct Dictated {
        double interim = 0, first = 0, whole = 0;
        std::string text;
    };
    const auto dictate = [&](int round) -> std::optional<Dictated> {
        const auto report = env.root() / ("field-" + std::to_string(round) + ".txt");
        const auto window = display.open_text_window("bench-field-" + std::to_string(round), report.string());
        display.activate(window);
        testsupport::EventRecorder events;
        FieldWatch field(report);
        const auto pressed = Clock::now();
        display.keys({"Control_L", "Shift_L", "space"}, true);
        sound.play(wav, testsupport::SoundServer::kMicFeed, "speaker");
        const auto interim = wait_event(
                events, 0, [](const nlohmann::json& p) { return !p.value("interim", std::string()).empty(); }, 30s);
        std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<int>(speech_sec * 1000)) -
                                    (Clock::now() - pressed) + 300ms);
        const auto speech_end = Clock::now();
        display.keys({"Control_L", "Shift_L", "space"}, false);
        const std::string text = field.settled();
        const auto seen = field.wait_whole(text);
        testsupport::XDisplay::close_window(window);
        for (int i = 0; i < 200 && state.running->load(); ++i) std::this_thread::sleep_for(20ms);
        if (!interim || text.empty() || !seen.first || !seen.whole) {
            std::fprintf(stderr, "round %d: %s\n", round, !interim ? "no interim text" : "the window got nothing");
            return std::nullopt;
        }
        return Dictated{ms(*interim - pressed), ms(*seen.first - speech_end), ms(*seen.whole - speech_end), text};
    };
    // The reference's round: the same text typed without recognition.
    const auto typed = [&](int round, const std::string& text) -> std::optional<std::pair<double, double>> {
        const auto report = env.root() / ("typed-" + std::to_string(round) + ".txt");
        const auto window = display.open_text_window("bench-typed-" + std::to_string(round), report.string());
        display.activate(window);
        FieldWatch field(report);
        const auto began = Clock::now();
        bool first_batch = true;
        for (const auto& batch : inject::typing_batches(text)) {
            if (!first_batch) std::this_thread::sleep_for(4ms);
            first_batch = false;
            if (auto done = platform::type_chars(batch); !done) {
                std::fprintf(stderr, "typing: %s\n", done.error().c_str());
                return std::nullopt;
            }
        }
        const auto seen = field.wait_whole(text);
        testsupport::XDisplay::close_window(window);
        if (!seen.first || !seen.whole) {
            std::fprintf(stderr, "round %d: the typed text did not reach the window whole\n", round);
            return std::nullopt;
        }
        return std::pair{ms(*seen.first - began), ms(*seen.whole - began)};
    };

    std::vector<double> to_interim, to_first, to_whole, ref_first, ref_whole, first_ratio, whole_ratio, decode;
    std::string text;
    for (int round = 1; round <= rounds; ++round) {
        // The engine on the same audio, alone.
        const auto d0 = Clock::now();
        const auto words = live_asr::recognize_timed(*state.live, samples, 60s);
        const double decode_ms = ms(Clock::now() - d0);
        if (!words) {
            std::fprintf(stderr, "engine: %s\n", words.error().c_str());
            return 1;
        }
        // The sides take turns; the reference types what the first dictation gave.
        std::optional<Dictated> ours;
        std::optional<std::pair<double, double>> ref;
        if (round % 2 == 1 || text.empty()) {
            ours = dictate(round);
            if (ours && text.empty()) text = ours->text;
            if (ours) ref = typed(round, text);
        } else {
            ref = typed(round, text);
            if (ref) ours = dictate(round);
        }
        if (!ours || !ref) return 1;
        to_interim.push_back(ours->interim);
        to_first.push_back(ours->first);
        to_whole.push_back(ours->whole);
        ref_first.push_back(ref->first);
        ref_whole.push_back(ref->second);
        first_ratio.push_back(ours->first / ref->first);
        whole_ratio.push_back(ours->whole / ref->second);
        decode.push_back(decode_ms);
        std::printf(
                "round %d (%s first): press → interim %.0f ms; end of speech → first text %.0f ms, whole text %.0f "
                "ms; typed alone: first %.0f ms, whole %.0f ms (ratios %.2f and %.2f); engine decode %.1f ms\n",
                round, round % 2 == 1 ? "dictation" : "typing", ours->interim, ours->first, ours->whole, ref->first,
                ref->second, first_ratio.back(), whole_ratio.back(), decode_ms);
    }
    std::printf("medians of %d rounds (%.1f s of speech, %zu bytes of text):\n", rounds, speech_sec, text.size());
    std::printf("  hot-key press → first interim text: %.0f ms\n", median(to_interim));
    std::printf("  end of speech → first text in the window: %.0f ms; typed alone %.0f ms; ratio %.2f\n",
                median(to_first), median(ref_first), median(first_ratio));
    std::printf("  end of speech → whole text in the window: %.0f ms; typed alone %.0f ms; ratio %.2f\n",
                median(to_whole), median(ref_whole), median(whole_ratio));
    std::printf("  (engine decode of the same audio alone: %.1f ms)\n", median(decode));

    state.request_stop();
    state.live->requests->close();
    platform::unregister_all_shortcuts();
    testsupport::reset_speech_model();
    lib::set_app(nullptr);
    return 0;
}
