// Live chains with the real ffmpeg: the main track matches an offline render
// of the clean copy through the same graph, and a stage killed mid-recording
// is named in the log while the main track is completed from the clean copy.
#include "live_filters/live_chain.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <cmath>
#include <csignal>
#include <fstream>
#include <thread>

#include "live_filters/graph.h"
#include "live_filters/rnnoise_model.h"
#include "audio_in/track_file.h"
#include "support/fake_clock.h"
#include "support/log_lines.h"
#include "support/plugin_tree.h"
#include "support/process.h"
#include "support/temp_env.h"

namespace {

using namespace std::chrono_literals;
using namespace live_filters;
using nlohmann::json;

class LiveChainTest : public testsupport::TempEnvTest {
protected:
    // Writing to a pipe whose reader has died raises SIGPIPE, which would end the whole test
    // program. Ignored, it becomes a plain write error.
    void SetUp() override { std::signal(SIGPIPE, SIG_IGN); }  // as the program does at start
    std::filesystem::path main = env.root() / "rec.mic48.pcm";
    // Shared with the chain, which puts its report here when it finishes. An empty slot therefore
    // means that the chain is still running.
    std::shared_ptr<ReportSlot> report = std::make_shared<ReportSlot>();
    std::vector<AudioFilter> filters;

    // The returned sink shares ownership of the writer, so the track file stays open for as long
    // as some copy of the sink exists.
    SampleSink track(const std::filesystem::path& path, const char* label) {
        auto made = audio_in::create_track_file(path, label, 1, std::make_shared<audio_in::PauseList>(), nullptr);
        EXPECT_TRUE(made) << made.error();
        auto writer = std::shared_ptr<audio_in::TrackWriter>(std::move(made).value());
        return [writer](std::span<const float> s) { writer->write(s); };
    }
    // Starts a microphone chain with two tracks, the filtered main one and the clean copy beside
    // it. The clock can be replaced so that a test of a long wait need not wait.
    std::unique_ptr<LiveChain> start(const json& chain, lib::Clock* clock = &lib::steady_clock()) {
        filters = parse_chain(chain).value();
        ChainSetup setup{filters,
                         chain,
                         track(main, "микрофона"),
                         track(clean_track_path(main), "микрофона (чистый)"),
                         main,
                         report,
                         1,
                         clock};
        auto started = run_mic_chain(std::move(setup));
        EXPECT_TRUE(started) << started.error();
        return std::move(started).value();
    }
    // The `second`-th second of a 16-bit exact tone, in 10 ms blocks.
    static void feed_tone(LiveChain& chain, int second, double hz = 300, double amplitude = 0.3) {
        std::vector<float> block(480);
        for (int b = 0; b < 100; ++b) {
            for (int i = 0; i < 480; ++i) {
                // Time is counted from the start of the recording and not of the block, so the
                // tone runs on without a jump between blocks and seconds. Block 1 of second 2
                // starts at sample 96480.
                const double t = (second * 48000.0 + b * 480 + i) / 48000.0;
                block[i] = static_cast<float>(std::round(amplitude * std::sin(2 * M_PI * hz * t) * 32767) / 32767);
            }
            feed_chain(chain, block);
        }
    }
    static void feed_second(LiveChain& chain, int second) { feed_tone(chain, second); }
    // Waits until the chain has given back `frames` frames.
    static void wait_produced(LiveChain& chain, std::uint64_t frames) {
        // Waits at most 250 times 20 ms, five seconds, because the stages are separate processes
        // and answer in their own time.
        for (int i = 0; i < 250 && chain.state->produced < frames; ++i) std::this_thread::sleep_for(20ms);
        ASSERT_GE(chain.state->produced, frames);
    }
    // Reads mono 16-bit samples, so an index is also a frame number and 48000 of them are one
    // second.
    static std::vector<std::int16_t> pcm(const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        std::vector<std::int16_t> out;
        std::int16_t v;
        while (in.read(reinterpret_cast<char*>(&v), 2)) out.push_back(v);
        return out;
    }
};

TEST_F(LiveChainTest, MainTrackMatchesTheOfflineRenderOfTheCleanCopy) {
    const auto chain =
            json::array({json{{"id", "g"}, {"type", "gain"}, {"db", -6}},
                         json{{"id", "q"}, {"type", "eq"}, {"low", 3}, {"high", -2}},
                         json{{"id", "n"}, {"type", "noise"}, {"method", "speex"}, {"suppress_level", -20}}});
    {
        // The inner block matters: destroying the chain finishes it, and only then are both tracks
        // and the report complete.
        auto live = start(chain);
        for (int s = 0; s < 2; ++s) feed_second(*live, s);
    }
    const auto clean = pcm(clean_track_path(main));
    const auto filtered = pcm(main);
    ASSERT_EQ(clean.size(), 96000u);
    // The filters hold sound back while running, yet the main track has to end up exactly as long
    // as the clean copy.
    ASSERT_EQ(filtered.size(), clean.size());
    ASSERT_TRUE(report->report);
    EXPECT_FALSE(report->report->failure);

    // The same graph over the clean copy, offline, folded to mono as the chain does.
    const auto folder = live_filters::rnnoise_model_path().value();
    const auto parsed = parse_chain(chain).value();
    // The stage graph works in stereo, so the mono copy is put on both sides first. Folding back
    // takes half of each side, which keeps the level: 0.5x + 0.5x = x.
    std::ofstream(folder / "graph.txt") << "[0:a]pan=stereo|c0=c0|c1=c0[src];"
                                        << stage_graph({&parsed[0], &parsed[1], &parsed[2]})
                                        << ";[o]pan=mono|c0=0.5*c0+0.5*c1[m]";
    const auto offline = env.root() / "offline.pcm";
    const auto ran = testsupport::run_process({"/bin/sh", "-c",
                                               "cd '" + folder.string() +
                                                       "' && ffmpeg -v error -y -f s16le -ar 48000 -ac 1 -i '" +
                                                       clean_track_path(main).string() +
                                                       "' -filter_complex_script graph.txt -map '[m]' -c:a pcm_s16le "
                                                       "-f s16le '" +
                                                       offline.string() + "'"});
    ASSERT_EQ(ran.exit_code, 0) << ran.err;
    const auto expected = pcm(offline);
    // The offline render may come out up to 0.1 s (4800 samples) short, as nothing there fills up
    // the end.
    ASSERT_GE(expected.size(), filtered.size() - 4800);
    // The last 0.2 s differ: the filters flush their last window differently in the two runs.
    int worst = 0;
    // Keeps the place of the largest difference, so that a failure shows where the two signals
    // part.
    std::size_t where = 0;
    // The last 9600 samples, 0.2 s, are left out. The difference of two 16-bit samples is computed
    // as int, so it cannot overflow.
    for (std::size_t i = 0; i < std::min(expected.size(), filtered.size()) - 9600; ++i)
        if (std::abs(expected[i] - filtered[i]) > worst) {
            worst = std::abs(expected[i] - filtered[i]);
            where = i;
        }
    // Four steps of 32768 is about 78 dB below full scale: room for rounding, but not for a filter
    // that is missing or set differently.
    EXPECT_LE(worst, 4) << "at " << where << " of " << expected.size() << ": " << expected[where] << " vs "
                        << filtered[where];
    EXPECT_EQ(testsupport::log_entries_starting("INFO живые фильтры: обработано 2000 мс из 2000 мс").size(), 1u);
}

// RMS level in dB of samples [from, to).
double level_db(const std::vector<std::int16_t>& pcm, std::size_t from, std::size_t to) {
    double sum = 0;
    for (std::size_t i = from; i < to; ++i) sum += (pcm[i] / 32768.0) * (pcm[i] / 32768.0);
    // The floor of 1e-12 makes pure silence -120 dB instead of the logarithm of zero. The range
    // must not be empty and must lie inside the data, as neither is checked.
    return 10 * std::log10(std::max(sum / static_cast<double>(to - from), 1e-12));
}

TEST_F(LiveChainTest, EqualiserAndCompressorChangeTheSoundByBandAndLoudness) {
    const json eq = json::array({json{{"id", "q"}, {"type", "eq"}, {"low", 6}, {"mid", 0}, {"high", -6}}});
    const json compressor = json::array(
            {json{{"id", "c"}, {"type", "compressor"}, {"threshold", -20}, {"ratio", 4}, {"output_gain", 0}}});
    // The tones lie well inside the equaliser's bands, which split at 800 and 5000 Hz. For the
    // compressor, amplitude 0.5 peaks near -6 dB, 14 dB over the threshold; ratio 4 would leave
    // 3.5 dB of that, a cut of 10.5 dB. A sine is at its peak only briefly, so about 8 dB is
    // expected, with a wider tolerance. Amplitude 0.02 is about -34 dB and stays under the
    // threshold.
    const struct {
        const char* what;
        json chain;
        double hz, amplitude;
        double change_db;  // filtered level minus clean level
        double tolerance_db;
    } cases[] = {
            {"low band raised", eq, 150, 0.2, 6, 1},
            {"middle band kept", eq, 2000, 0.2, 0, 1},
            {"high band lowered", eq, 10000, 0.2, -6, 1},
            {"loud tone compressed", compressor, 1000, 0.5, -8, 2.5},
            {"quiet tone left alone", compressor, 1000, 0.02, 0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        {
            // Each case records to the same two paths again, and the length check below shows that
            // the tracks start afresh.
            auto live = start(c.chain);
            for (int s = 0; s < 2; ++s) feed_tone(*live, s, c.hz, c.amplitude);
        }
        const auto clean = pcm(clean_track_path(main));
        const auto filtered = pcm(main);
        ASSERT_EQ(clean.size(), 96000u);
        ASSERT_EQ(filtered.size(), clean.size());
        // Past the filters' first window, before their last.
        EXPECT_NEAR(level_db(filtered, 24000, 72000) - level_db(clean, 24000, 72000), c.change_db, c.tolerance_db);
    }
}

TEST_F(LiveChainTest, KilledStageIsBlamedAndTheCleanCopyTakesOver) {
    auto live = start(json::array({json{{"id", "g"}, {"type", "gain"}, {"db", -6}}}));
    feed_second(*live, 0);
    // ffmpeg keeps back its last part-frame until more comes.
    for (int i = 0; i < 200 && live->state->produced < 46000; ++i) std::this_thread::sleep_for(20ms);
    // 46000 of the 48000 frames fed, about 0.96 s, must be back before the kill, so that the
    // failure falls near the end of the first second.
    ASSERT_GE(live->state->produced, 46000u);
    ::kill(static_cast<pid_t>(live->state->processes.front().pid), SIGKILL);
    // Gives the chain time to notice the death before more sound comes in.
    std::this_thread::sleep_for(200ms);
    feed_second(*live, 1);
    // The end of the chain fills in the rest of the main track, so the log, the report and the
    // files are read only after this.
    live.reset();
    EXPECT_EQ(
            testsupport::log_entries_starting("WARN живые фильтры: Фильтры звука упал — дальше чистый микрофон").size(),
            1u);
    ASSERT_TRUE(report->report && report->report->failure);
    // The 50 ms leave room for the last part-frame that ffmpeg had not yet given back when it was
    // killed.
    EXPECT_NEAR(static_cast<double>(report->report->failure->at_ms), 1000.0, 50.0);
    EXPECT_EQ(report->report->failure->filter_id, "g");
    const auto clean = pcm(clean_track_path(main));
    const auto filtered = pcm(main);
    // Losing the stage costs no length: what it did not deliver is filled from the clean copy.
    ASSERT_EQ(filtered.size(), clean.size());
    // Filtered (6 dB down) up to the failure, clean after it.
    EXPECT_NEAR(filtered[12000], clean[12000] / 2.0, 2.0);
    EXPECT_EQ(filtered[72000], clean[72000]);
}

TEST_F(LiveChainTest, CaptureSinkFeedsAndItsReleaseFinishes) {
    // The sink takes over the chain, as capture code would hold it: calling it feeds the chain,
    // and letting go of it finishes the chain.
    auto sink = mic_chain_sink(start(json::array({json{{"id", "g"}, {"type", "gain"}, {"db", 6}}})));
    // A whole second in one call, unlike the 10 ms blocks elsewhere, so the block size is left to
    // the caller.
    sink(std::vector<float>(48000, 0.25f));
    EXPECT_FALSE(report->report);
    sink = nullptr;
    ASSERT_TRUE(report->report);
    EXPECT_FALSE(report->report->failure);
    const auto filtered = pcm(main);
    ASSERT_EQ(filtered.size(), 48000u);
    // 6 dB is a factor of 1.995 and not exactly 2, so the sample is about 16345 where half scale
    // is 16383.5. The tolerance of 40 covers that.
    EXPECT_NEAR(filtered[24000], 0.5 * 32767, 40);
}

TEST_F(LiveChainTest, EmptyChainStartsNothing) {
    // A gain of 0 dB is a valid setting that changes nothing, so the chain has no stage to run.
    // Starting it is refused with an error instead of running a chain that does nothing.
    std::vector<AudioFilter> none = parse_chain(json::array({json{{"id", "g"}, {"type", "gain"}, {"db", 0}}})).value();
    auto started = run_mic_chain(ChainSetup{none, json::array(), nullptr, nullptr, main, report, 1});
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error(), "цепочка пустая");
}

TEST_F(LiveChainTest, CleanPathReplacesTheLastExtension) {
    // Only the part after the last dot is replaced, so ".mic48" stays in the name. A path with no
    // extension just gets the new ending.
    EXPECT_EQ(clean_track_path("/rec/a.mic48.pcm"), "/rec/a.mic48.clean.pcm");
    EXPECT_EQ(clean_track_path("/rec/a"), "/rec/a.clean.pcm");
}

// A stopped process is still alive, so there is no exit to notice. Only the growing distance
// between sound fed and sound returned gives it away.
TEST_F(LiveChainTest, StoppedStageLagsAndTheCleanCopyTakesOver) {
    auto live = start(json::array({json{{"id", "g"}, {"type", "gain"}, {"db", -6}}}));
    feed_second(*live, 0);
    // Nearly all of the first second is back before the stop, which puts the failure at about 1000
    // ms.
    wait_produced(*live, 46000);
    const auto pid = static_cast<pid_t>(live->state->processes.front().pid);
    ::kill(pid, SIGSTOP);
    // More than three seconds behind: the chain is given up.
    for (int s = 1; s < 6; ++s) feed_second(*live, s);
    // Finishing must work although the stage is still stopped and will not react to the end of its
    // input.
    live.reset();
    EXPECT_EQ(testsupport::log_entries_starting(
                      "WARN живые фильтры: фильтры микрофона не успевают за записью — дальше чистый микрофон")
                      .size(),
              1u);
    ASSERT_TRUE(report->report && report->report->failure);
    EXPECT_EQ(report->report->failure->filter_id, "g");
    EXPECT_NEAR(static_cast<double>(report->report->failure->at_ms), 1000.0, 50.0);
    const auto clean = pcm(clean_track_path(main));
    const auto filtered = pcm(main);
    // Six seconds were fed, and the clean copy holds all of them whatever happened to the filters.
    ASSERT_EQ(clean.size(), 6u * 48000);
    ASSERT_EQ(filtered.size(), clean.size());
    EXPECT_NEAR(filtered[12000], clean[12000] / 2.0, 2.0);
    EXPECT_EQ(filtered[4 * 48000], clean[4 * 48000]);
}

TEST_F(LiveChainTest, StageThatNeverAnswersIsGivenUpAfterTwentySeconds) {
    // Declared before the chain, so it is destroyed after it; the chain keeps a pointer to this
    // clock until it ends.
    testsupport::FakeClock clock;
    auto live = start(json::array({json{{"id", "g"}, {"type", "gain"}, {"db", -6}}}), &clock);
    ::kill(static_cast<pid_t>(live->state->processes.front().pid), SIGSTOP);
    // The stage was stopped before its first block, so it has returned nothing at all. That case
    // has its own limit and its own message, apart from a stage that falls behind later.
    feed_second(*live, 0);
    clock.advance(std::chrono::seconds(19));
    feed_second(*live, 1);
    EXPECT_FALSE(report->report);
    EXPECT_TRUE(testsupport::log_entries_starting("WARN живые фильтры: ").empty()) << "19 s is not yet too long";
    // 19 + 2 = 21 s, past the limit of twenty.
    clock.advance(std::chrono::seconds(2));
    // With this block three seconds are outstanding, which is not more than three. So it is the
    // missing start that is reported and not the lag.
    feed_second(*live, 2);
    live.reset();
    EXPECT_EQ(testsupport::log_entries_starting(
                      "WARN живые фильтры: цепочка фильтров не запустилась — дальше чистый микрофон")
                      .size(),
              1u);
    ASSERT_TRUE(report->report && report->report->failure);
    // Nothing filtered ever arrived, so the clean sound starts at the very beginning.
    EXPECT_EQ(report->report->failure->at_ms, 0u);
    EXPECT_EQ(pcm(main), pcm(clean_track_path(main))) << "all of it from the clean copy";
}

TEST_F(LiveChainTest, PluginStagesRunInTheChain) {
    testsupport::PluginTree tree{env};
    // Needs the ZamComp plug-in installed on the machine. The chain gets a copy in the test's own
    // plug-in folder.
    const auto zam = tree.add_copy(tree.vst2_dir(), "/usr/lib/vst/ZamComp-vst.so");
    {
        auto live = start(json::array(
                {json{{"id", "g"}, {"type", "gain"}, {"db", -6}}, json{{"id", "z"},
                                                                       {"type", "vst3"},
                                                                       {"path", zam.string()},
                                                                       {"cid", "565354325A434D500000000000000000"},
                                                                       {"name", "ZamComp"}}}));
        // The built-in gain runs in one process and the plug-in in another, in the chain's order,
        // so index 1 is the plug-in.
        ASSERT_EQ(live->state->processes.size(), 2u);
        EXPECT_EQ(live->state->processes[1].label, "Плагин «ZamComp»");
        for (int s = 0; s < 2; ++s) feed_second(*live, s);
        // The loudness check below reads up to sample 90000, so that much must really have come
        // through the stages and not from the clean copy.
        wait_produced(*live, 90000);
    }
    ASSERT_TRUE(report->report);
    EXPECT_FALSE(report->report->failure);
    const auto clean = pcm(clean_track_path(main)), filtered = pcm(main);
    ASSERT_EQ(filtered.size(), clean.size());
    int loudest = 0;
    for (std::size_t i = 48000; i < 90000; ++i) loudest = std::max(loudest, std::abs(int(filtered[i])));
    EXPECT_GT(loudest, 1000) << "the plug-in passes the sound on";
    // The tone's amplitude of 0.3 is about halved by -6 dB: 0.3 * 32767 / 2 is about 4915, and 200
    // is added as margin. Sound that had skipped the gain would reach about 9830.
    EXPECT_LT(loudest, 0.3 * 32767 / 2 + 200) << "after the gain stage";

    // A plug-in that crashes on its first block is the one blamed.
    const auto crash = tree.add_test_plugin(tree.vst2_dir(), "crash_process.so");
    // The first run left its report in the old slot, so the second run gets an empty one.
    report = std::make_shared<ReportSlot>();
    {
        auto live = start(
                json::array({json{{"id", "g"}, {"type", "gain"}, {"db", -6}}, json{{"id", "c"},
                                                                                   {"type", "vst3"},
                                                                                   {"path", crash.string()},
                                                                                   {"cid", testsupport::kTestPluginCid},
                                                                                   {"name", "Тест"}}}));
        feed_second(*live, 0);
        // Waits up to five seconds for the crash to be noticed while the chain is still running,
        // before the end of the block finishes it.
        for (int i = 0; i < 250; ++i) {
            {
                // The failure is set from another thread, so it is read under its lock. The extra
                // braces release the lock before the sleep, so the chain is not held up.
                std::lock_guard lock(live->state->failure_lock);
                if (live->state->failure) break;
            }
            std::this_thread::sleep_for(20ms);
        }
    }
    ASSERT_TRUE(report->report && report->report->failure);
    // The gain stage in front stays healthy although its reader is gone, and must not be blamed in
    // place of the plug-in.
    EXPECT_EQ(report->report->failure->filter_id, "c");
    EXPECT_EQ(
            testsupport::log_entries_starting("WARN живые фильтры: Плагин «Тест» упал — дальше чистый микрофон").size(),
            1u);
}

}  // namespace
