// The host child as the main side meets it: its command line, the lines and
// error line it writes, and the audio it renders and streams, on the test
// plug-in and on installed plug-ins.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <fstream>
#include <cstring>
#include <filesystem>
#include <thread>
#include <vector>

#include "platform/process.h"
#include "support/plugin_tree.h"
#include "support/process.h"
#include "support/temp_env.h"
#include "test_paths.h"
#include "vst_host/host/state_files.h"
#include "vst_host/launcher.h"

namespace {

namespace fs = std::filesystem;
using testsupport::Frames;
using testsupport::kTestPluginCid;
using testsupport::ProcessResult;

// Needs the plug-in installed at this path; the scan test and the compressor test both load it
// from there.
constexpr const char* kZamCompVst2 = "/usr/lib/vst/ZamComp-vst.so";
constexpr const char* kZamCompVst2Cid = "565354325A434D500000000000000000";

// The host's own executable beside the program, as the main side starts it.
const fs::path kHostExe = fs::path(VELMORA_EXE).parent_path() / "velmora-vst-host";

// Runs one command to its end and hands back the exit code with both outputs kept apart. The words
// are taken by value because the program and "--vst-host" are put in front of them.
ProcessResult host(std::vector<std::string> words, const fs::path& program = kHostExe) {
    words.insert(words.begin(), {program.string(), "--vst-host"});
    return testsupport::run_process(words);
}

class HostChild : public testsupport::TempEnvTest {
protected:
    testsupport::PluginTree tree{env};
    // Puts the named test plug-in into the VST2 folder and returns its path. One test calls it
    // with the same name on each turn of a loop, so a repeated call has to work.
    fs::path plugin(const std::string& name) { return tree.add_test_plugin(tree.vst2_dir(), name); }
    // Builds the path without creating anything; a test writes the file itself when it needs one.
    fs::path file(const std::string& name) { return env.root() / name; }
};

TEST_F(HostChild, WordsThatNameNoCompleteCommandAreRefusedWithTheirErrorLine) {
    // Command words are matched by case, so "SCAN" is unknown. The others are known commands with
    // too few words: render gets four here, while the complete calls below pass five.
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
            {{}, "неизвестная команда хоста VST3"},
            {{"SCAN", "x"}, "неизвестная команда хоста VST3"},
            {{"scan"}, "scan: нет пути"},
            {{"render", "a", "b", "c", "d"}, "render: не хватает аргументов"},
            {{"stream", "a", "b"}, "stream: не хватает аргументов"},
            {{"edit", "a", "b", "c"}, "edit: не хватает аргументов"},
    };
    // The error line goes on the protocol output, except where that carries
    // the stream's audio.
    // The program itself serves the same command line as the host's executable.
    for (const fs::path& program : {kHostExe, fs::path(VELMORA_EXE)}) {
        for (const auto& [words, message] : cases) {
            const auto run = host(words, program);
            // The first case has no words at all, so emptiness is checked before words[0] is read.
            const bool audio = !words.empty() && words[0] == "stream";
            EXPECT_EQ(run.exit_code, 2) << program << " " << message;
            EXPECT_EQ(audio ? run.err : run.out, "vl-error: " + message + "\n");
            // The other output must stay empty, so the message may not be written to both.
            EXPECT_EQ(audio ? run.out : run.err, "");
        }
    }
}

TEST_F(HostChild, ScanListsTheClassesOfTestAndInstalledPlugins) {
    // The expected lines are complete, keys in sorted order included, so a renamed, added or moved
    // field fails the test.
    const std::vector<std::pair<std::string, std::string>> cases = {
            {plugin("gain.so").string(),
             R"(vl-classes: {"classes":[{"category":"Audio Module Class","cid":"56535432564C74700000000000000000",)"
             R"("name":"Test Gain","sub":"Fx","vendor":"Velmora Tests"}]})"},
            {kZamCompVst2, R"(vl-classes: {"classes":[{"category":"Audio Module Class","cid":")" +
                                   std::string(kZamCompVst2Cid) +
                                   R"(","name":"ZamComp","sub":"Fx","vendor":"Damien Zammit"}]})"},
    };
    for (const auto& [path, line] : cases) {
        const auto run = host({"scan", path});
        EXPECT_EQ(run.exit_code, 0) << run.err;
        EXPECT_EQ(run.out, line + "\n");
    }
    const auto vst3 = host({"scan", "/usr/lib/vst3/ZamComp.vst3"});
    EXPECT_EQ(vst3.exit_code, 0) << vst3.err;
    // Just a fragment is searched for, so the bundle may list further classes and fields around
    // it.
    EXPECT_NE(vst3.out.find(R"("category":"Audio Module Class","cid":"2046504473616C63504D435A00000000")"),
              std::string::npos)
            << vst3.out;
}

TEST_F(HostChild, ScanOfFilesThatAreNoPluginsGivesTheLoadersSentence) {
    testsupport::write_text(tree.vst2_dir() / "notes.so", "not a library\n");
    const auto text = host({"scan", (tree.vst2_dir() / "notes.so").string()});
    EXPECT_EQ(text.exit_code, 2);
    // rfind with position 0 is a prefix test: the sentence must open the output, and the loader's
    // own text after it is left open.
    EXPECT_EQ(text.out.rfind("vl-error: Плагин не загрузился: ", 0), 0u) << text.out;
    // A bundle folder with nothing inside, so there is no Linux binary to find and the loader is
    // not what refuses it.
    fs::create_directories(tree.vst3_dir() / "Empty.vst3");
    const auto bundle = host({"scan", (tree.vst3_dir() / "Empty.vst3").string()});
    EXPECT_EQ(bundle.out, "vl-error: У плагина нет версии для 64-битного Linux.\n");
}

TEST_F(HostChild, RenderWithLatencyKeepsLengthAndImpulsePosition) {
    // One impulse in silence makes any shift visible: a delay of 100 frames left in the result
    // would move it from 700 to 800. The two channels differ, so swapping them would show as well.
    Frames input(1500, {0.0f, 0.0f});
    input[700] = {1.0f, -0.5f};
    testsupport::write_frames(file("in.raw"), input);
    // After the plug-in and its class comes the state; "-" stands where the compressor test passes
    // a state file. Input and output files follow.
    const auto run = host({"render", plugin("latency100.so").string(), kTestPluginCid, "-", file("in.raw").string(),
                           file("out.raw").string()});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out, "vl-done\n");
    // Exact equality covers length, position and sample values at once.
    EXPECT_EQ(testsupport::read_frames(file("out.raw")), input);
}

TEST_F(HostChild, RenderServesAPluginDeclaringEightyChannels) {
    const Frames input = testsupport::sine(0.5f, 3000);
    testsupport::write_frames(file("in.raw"), input);
    // The files still hold two-channel frames, so the host has to serve the plug-in's other
    // channels itself and keep them out of the result.
    const auto run = host({"render", plugin("wide.so").string(), kTestPluginCid, "-", file("in.raw").string(),
                           file("out.raw").string()});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(testsupport::read_frames(file("out.raw")), input);
}

// A VLV2 state for ZamComp: its eight parameters with the threshold low.
std::string low_threshold_state() {
    // The values carry no names: the position in the list ties each one to its parameter, so
    // neither order nor count may change.
    return vst_host::encode_vst2_state(0, std::nullopt, {0.099f, 0.158f, 0.0f, 0.158f, 0.3f, 0.0f, 0.0f, 0.0f});
}

TEST_F(HostChild, CompressorWithLowThresholdLowersLoudSineAndKeepsQuietOne) {
    testsupport::write_text(file("comp.state"), low_threshold_state());
    // A peak of 0.8 is about -2 dB and must be turned down; 0.0005 is about -66 dB and must pass
    // nearly unchanged. The quiet run shows that the drop is compression and not a fixed loss of
    // level.
    for (const auto& [amplitude, lowered] : {std::pair{0.8f, true}, std::pair{0.0005f, false}}) {
        const Frames input = testsupport::sine(amplitude, 48000);
        testsupport::write_frames(file("in.raw"), input);
        const auto run = host({"render", kZamCompVst2, kZamCompVst2Cid, file("comp.state").string(),
                               file("in.raw").string(), file("out.raw").string()});
        ASSERT_EQ(run.exit_code, 0) << run.err;
        const Frames output = testsupport::read_frames(file("out.raw"));
        // Has to stop the test on a mismatch, since the tails below start at frame 24000 and a
        // shorter output would be read past its end.
        ASSERT_EQ(output.size(), input.size());
        // The second half, once the compressor has settled.
        const Frames in_tail(input.begin() + 24000, input.end()), out_tail(output.begin() + 24000, output.end());
        // A difference of two levels in dB: -6 means the tail came out at about half its
        // amplitude.
        const double change = testsupport::rms_db(out_tail) - testsupport::rms_db(in_tail);
        if (lowered) {
            EXPECT_LT(change, -6.0) << "amplitude " << amplitude;
        } else {
            EXPECT_NEAR(change, 0.0, 0.5) << "amplitude " << amplitude;
        }
    }
}

TEST_F(HostChild, DamagedOrHugeStateEndsTheRunBeforeTheOutputIsTouched) {
    testsupport::write_frames(file("in.raw"), testsupport::sine(0.5f, 100));
    // Stands in the output's place beforehand; finding it unchanged shows that the state is
    // checked before the output file is opened for writing.
    testsupport::write_text(file("out.raw"), "the user's file");
    testsupport::write_text(file("bad.state"), "VLV2\x02\x00\x00\x00\x00\x03\x00\x00\x00");
    { std::ofstream(file("huge.state")); }
    // Stretches the empty file to 300 MiB as a hole, so the size is real to the host without the
    // data being written. truncate does not create files, which is why the file is made first.
    ASSERT_EQ(::truncate(file("huge.state").c_str(), 300LL << 20), 0);
    for (const auto& [state, message] : {std::pair{"bad.state", "Файл настроек плагина повреждён."},
                                         std::pair{"huge.state", "Файл настроек плагина слишком большой."}}) {
        const auto run = host({"render", plugin("gain.so").string(), kTestPluginCid, file(state).string(),
                               file("in.raw").string(), file("out.raw").string()});
        EXPECT_EQ(run.exit_code, 2);
        EXPECT_EQ(run.out, std::string("vl-error: ") + message + "\n");
        EXPECT_EQ(testsupport::read_text(file("out.raw")), "the user's file");
    }
}

TEST_F(HostChild, UnwritableOutputIsReportedWithTheSystemText) {
    testsupport::write_frames(file("in.raw"), testsupport::sine(0.5f, 100));
    // The folder "missing" does not exist, so opening the output fails with error 2, no such file
    // or directory; the host must pass that text on.
    const auto run = host({"render", plugin("gain.so").string(), kTestPluginCid, "-", file("in.raw").string(),
                           (env.root() / "missing" / "out.raw").string()});
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_EQ(run.out.rfind("vl-error: Звук после плагина не пишется: ", 0), 0u) << run.out;
    EXPECT_NE(run.out.find("(os error 2)"), std::string::npos) << run.out;
}

// A stream child whose input the test writes and whose output it reads.
struct StreamChild {
    // Holds the process number and both pipe ends. Tests close "in" to end the audio and then wait
    // for the child by its number.
    platform::Child child;
    explicit StreamChild(const fs::path& plugin) {
        // The command line the main side starts (the test tree points it at the build's program).
        const auto launch = vst_host::host_command({"stream", plugin.string(), kTestPluginCid, "-"});
        child = platform::spawn_child(launch.value()).value();
    }
};

// The libraries a living process has mapped, by file name.
std::vector<std::string> mapped_libraries(std::uint32_t pid) {
    // Linux lists one line per mapping, so a library can appear several times. The process must
    // still be alive: without the file the result is an empty list.
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    std::vector<std::string> names;
    for (std::string line; std::getline(maps, line);) {
        const auto slash = line.rfind('/');
        // Searching from the last slash ignores ".so" in a folder name and still accepts versioned
        // names such as libgtk-3.so.0. Lines without a path have no slash and drop out.
        if (slash != std::string::npos && line.find(".so", slash) != std::string::npos)
            names.push_back(line.substr(slash + 1));
    }
    return names;
}

TEST_F(HostChild, HostChildrenRunTheHostExecutableWithoutTheWindowLibraries) {
    EXPECT_EQ(vst_host::host_program(VELMORA_EXE), kHostExe);
    StreamChild stream(plugin("gain.so"));
    const Frames input = testsupport::sine(0.25f, 4800);
    const std::string bytes = testsupport::frames_bytes(input);
    // 4800 frames of two 4-byte samples are 38,400 bytes, less than the 64 KiB a Linux pipe holds
    // by default, so this write can finish before anything is read back.
    ASSERT_TRUE(platform::write_all(stream.child.in, bytes.data(), bytes.size()));
    // Once audio has come back the plug-in is loaded and running.
    std::string out;
    char buffer[4096];
    while (out.empty()) {
        const auto got = platform::read_some(stream.child.out, buffer, sizeof buffer);
        // Zero bytes would mean that the child closed its output without giving audio; going on
        // would loop forever.
        ASSERT_TRUE(got && *got > 0);
        out.append(buffer, *got);
    }
    const auto libraries = mapped_libraries(stream.child.pid);
    // Also proves that the list was read: on an empty one the checks for absent libraries below
    // would pass without meaning anything.
    EXPECT_NE(std::ranges::find_if(libraries, [](const auto& n) { return n.starts_with("gain.so"); }), libraries.end());
    for (const char* window_library : {"libgtk-3", "libwebkit2gtk", "libgdk-3", "libpulse", "libcurl"})
        EXPECT_EQ(std::ranges::find_if(libraries, [&](const auto& n) { return n.starts_with(window_library); }),
                  libraries.end())
                << window_library;
    // The end of input tells the host to finish. Without it the loop below would wait for an end
    // that does not come.
    stream.child.in.reset();
    while (auto got = platform::read_some(stream.child.out, buffer, sizeof buffer)) {
        if (*got == 0) break;
        out.append(buffer, *got);
    }
    EXPECT_TRUE(platform::wait_child(stream.child.pid)->success());
    // The bytes read while waiting for the first audio are still at the front of "out", so the
    // whole stream is compared.
    EXPECT_EQ(testsupport::frames_of(out), input);
}

TEST_F(HostChild, StreamTakesOddChunksAndGivesBackExactlyAsManyFrames) {
    StreamChild stream(plugin("latency100.so"));
    const Frames input = testsupport::sine(0.25f, 5000);
    const std::string bytes = testsupport::frames_bytes(input);
    // Writing runs beside the reading below; with both in one thread, two full pipes could leave
    // test and host waiting for each other.
    std::thread writer([&] {
        // Chunks that split frames and samples alike.
        std::size_t at = 0;
        // The first five sizes are used once each, 5124 bytes together, and 77 repeats for the
        // rest. Of the 40,000 bytes 34,876 remain: 452 chunks of 77 and a last one of 72.
        for (std::size_t size : {3u, 13u, 8u, 1001u, 4099u, 77u}) {
            while (at < bytes.size()) {
                const std::size_t n = std::min(size, bytes.size() - at);
                ASSERT_TRUE(platform::write_all(stream.child.in, bytes.data() + at, n));
                at += n;
                if (size != 77u) break;
            }
        }
        // Closed by the writer after its last byte, which lets the host end its output and so ends
        // the read loop.
        stream.child.in.reset();
    });
    std::string out;
    char buffer[4096];
    while (auto got = platform::read_some(stream.child.out, buffer, sizeof buffer)) {
        if (*got == 0) break;
        out.append(buffer, *got);
    }
    // The thread uses bytes and stream by reference, so it has to finish before they go out of
    // scope.
    writer.join();
    const auto status = platform::wait_child(stream.child.pid).value();
    EXPECT_TRUE(status.success()) << platform::describe(status);
    EXPECT_EQ(testsupport::frames_of(out), input);
}

TEST_F(HostChild, StreamEndsWithSuccessWhenItsReaderGoesAway) {
    // As in the program: a gone reader is an error to the writer, not a signal.
    std::signal(SIGPIPE, SIG_IGN);
    StreamChild stream(plugin("gain.so"));
    const std::string bytes = testsupport::frames_bytes(testsupport::sine(0.25f, 48000));
    // Closes the test's reading end before any audio is sent, so the host's output has nobody to
    // take it.
    stream.child.out.reset();
    // The host finds its reader gone at its first block and ends; writing on
    // until then is fine, after it fails.
    for (int i = 0; i < 50 && platform::write_all(stream.child.in, bytes.data(), bytes.size()); ++i) {
    }
    // Ends the input too, so a host still waiting for audio can finish and the wait below returns.
    stream.child.in.reset();
    const auto status = platform::wait_child(stream.child.pid).value();
    EXPECT_TRUE(status.success()) << platform::describe(status);
}

TEST_F(HostChild, PluginPrintsNeverMixIntoTheProtocolOrTheAudio) {
    const auto scan = host({"scan", plugin("noisy.so").string()});
    EXPECT_EQ(scan.out.rfind("vl-classes: ", 0), 0u) << scan.out;
    // Shows that the plug-in really printed something and that its text went to the error output;
    // without this the check above could pass on a silent plug-in.
    EXPECT_NE(scan.err.find("noise"), std::string::npos);
    // The scan above has already put the library into the folder, so its path is enough here.
    StreamChild stream(tree.vst2_dir() / "noisy.so");
    const Frames input = testsupport::sine(0.25f, 2000);
    const std::string bytes = testsupport::frames_bytes(input);
    ASSERT_TRUE(platform::write_all(stream.child.in, bytes.data(), bytes.size()));
    stream.child.in.reset();
    std::string out;
    char buffer[4096];
    while (auto got = platform::read_some(stream.child.out, buffer, sizeof buffer)) {
        if (*got == 0) break;
        out.append(buffer, *got);
    }
    EXPECT_TRUE(platform::wait_child(stream.child.pid)->success());
    // Any stray byte in the audio would shift the samples after it, so equality shows that no
    // print got in.
    EXPECT_EQ(testsupport::frames_of(out), input);
}

}  // namespace
