// The computer's sound through its live chain on a private PulseAudio server
// with the real ffmpeg: the filtered track beside its clean copy, the
// listener's blocks, and the ways the chain or the capture fail to start.
#include "live_filters/system_chain.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <thread>

#include "support/log_lines.h"
#include "support/sound_server.h"
#include "support/temp_env.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace live_filters;
using audio_in::SourceKind;
using nlohmann::json;

std::vector<std::int16_t> pcm(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<std::int16_t> out;
    for (std::int16_t v; in.read(reinterpret_cast<char*>(&v), 2);) out.push_back(v);
    return out;
}

int peak(const std::vector<std::int16_t>& s, std::size_t from, std::size_t to) {
    int p = 0;
    for (std::size_t i = from; i < std::min(to, s.size()); ++i) p = std::max(p, std::abs(int(s[i])));
    return p;
}

class SystemChain : public testsupport::TempEnvTest {
protected:
    testsupport::SoundServer server{env};
    audio_in::TrackCaptureContext context{std::make_shared<audio_in::PauseList>(),
                                          std::make_shared<audio_in::BlockListener>(), std::nullopt, std::nullopt};
    fs::path track = env.root() / "rec.sys48.pcm";
    std::atomic<int> heard{0};

    void SetUp() override {
        std::signal(SIGPIPE, SIG_IGN);  // as the program does at start
        context.listener->on_block = [this](std::vector<float>) { ++heard; };
    }
    static LiveFilterChain chain_of(const json& value) { return {parse_chain(value).value(), value}; }
};

TEST_F(SystemChain, FilteredTrackBesideItsCleanCopy) {
    server.play(server.tone(440, 5, 0.5), testsupport::SoundServer::kOutput, "tone-player");
    const auto chain = chain_of(json::array({json{{"id", "g"}, {"type", "gain"}, {"db", -6}}}));
    auto capture = run_system_chain(chain, context, track, {SourceKind::System});
    ASSERT_TRUE(capture);
    std::this_thread::sleep_for(1500ms);
    ASSERT_TRUE(capture.stop().ok());

    const auto main = pcm(track), clean = pcm(clean_track_path(track));
    ASSERT_GT(clean.size(), 2u * 48000);
    EXPECT_EQ(main.size(), clean.size());
    // The second half: a loaded machine's stream can take a second to start.
    const int clean_peak = peak(clean, clean.size() / 2, clean.size()),
              main_peak = peak(main, main.size() / 2, main.size());
    EXPECT_GT(clean_peak, 12000);
    EXPECT_NEAR(main_peak, clean_peak / 2.0, clean_peak * 0.03);
    EXPECT_EQ(heard.load(), static_cast<int>(clean.size() / 2 / 512 / 3));
    EXPECT_EQ(testsupport::log_entries_starting("INFO запись экрана: живые фильтры звука компьютера — 1 шт.").size(),
              1u);
}

TEST_F(SystemChain, ChainThatCannotStartLeavesThePlainTrack) {
    // A folder holds the clean copy's place: the chain cannot start, the folder stays.
    fs::create_directories(clean_track_path(track) / "user");
    auto capture = run_system_chain(chain_of(json::array({json{{"id", "g"}, {"type", "gain"}, {"db", 6}}})), context,
                                    track, {SourceKind::System});
    ASSERT_TRUE(capture);
    std::this_thread::sleep_for(300ms);
    ASSERT_TRUE(capture.stop().ok());
    EXPECT_GT(fs::file_size(track), 0u);
    EXPECT_TRUE(fs::is_directory(clean_track_path(track) / "user"));
    EXPECT_EQ(testsupport::log_entries_starting(
                      "WARN живые фильтры звука компьютера не запустились (не создать дорожку видео: ")
                      .size(),
              1u);
}

TEST_F(SystemChain, CaptureThatCannotOpenLeavesNoFiles) {
    // A program that has ended will never play: its capture fails at once.
    const auto ended = server.run_shell("true", "gone-app");
    server.stop_program(ended);
    auto capture = run_system_chain(chain_of(json::array({json{{"id", "g"}, {"type", "gain"}, {"db", 6}}})), context,
                                    track, {SourceKind::Program, static_cast<std::uint32_t>(ended)});
    EXPECT_FALSE(capture);
    EXPECT_FALSE(fs::exists(track));
    EXPECT_FALSE(fs::exists(clean_track_path(track)));
    EXPECT_EQ(
            testsupport::log_entries_starting("WARN запись экрана: звука компьютера 48 кГц не открылся: звук процесса")
                    .size(),
            1u);
}

}  // namespace
