/*
 * Checks the major version read from ffmpeg's banner, and that the filter-graph arguments suit the
 * binary they are picked for: the installed one, then a script that merely prints a newer banner.
 */
#include "ffmpeg/version.h"

#include <gtest/gtest.h>

#include "support/media.h"
#include "support/temp_env.h"

namespace {

namespace fs = std::filesystem;

TEST(FfmpegVersion, MajorFromTheVersionLine) {
    EXPECT_EQ(ffmpeg::parse_major_version("ffmpeg version 5.1.9-0+deb12u1 Copyright (c) 2000-2026"), 5);
    EXPECT_EQ(ffmpeg::parse_major_version("ffmpeg version n7.1 Copyright"), 7);
    EXPECT_EQ(ffmpeg::parse_major_version("ffmpeg version 8.0.1-full_build-www"), 8);
    // A snapshot build carries a revision count where the release number would be; 113000 must not
    // pass for a major version.
    EXPECT_FALSE(ffmpeg::parse_major_version("ffmpeg version N-113000-g1234abcd Copyright"));
    EXPECT_FALSE(ffmpeg::parse_major_version("something else"));
}

class FilterScript : public testsupport::TempEnvTest {};

// The graph file must be accepted by the very binary that runs it.
TEST_F(FilterScript, SystemFfmpegTakesTheFormPickedForIt) {
    const fs::path script = env.root() / "graph.txt";
    testsupport::write_text(script, "[0:a]volume=0.5[out]");
    std::vector<std::string> args = {"-f", "lavfi", "-i", "sine=duration=0.1"};
    for (auto& a : ffmpeg::filter_script_args("/usr/bin/ffmpeg", script)) args.push_back(a);
    // `[out]` must match the label that ends the graph; the null muxer discards the sound, so no
    // output file is left.
    for (const char* a : {"-map", "[out]", "-f", "null", "-"}) args.emplace_back(a);
    EXPECT_NO_THROW(testsupport::make_media(args));

    // The script prints this banner whatever its arguments, so the newer form is checked without
    // that ffmpeg installed.
    const fs::path newer =
            testsupport::write_script(env.root() / "bin", "ffmpeg", "echo 'ffmpeg version 7.1.1 Copyright'");
    EXPECT_EQ(ffmpeg::filter_script_args(newer, script),
              (std::vector<std::string>{"-/filter_complex", script.string()}));
}

}  // namespace
