/*
 * Checks the plain rules around compressing a video: which encoders are listed for a codec, how
 * settings fall back to defaults, which names count as sources or as outputs, how many threads an
 * encoder gets and which fields describe a result. The tests call these functions directly with
 * literal values and run no encoder. They share no state, so their order doesn't matter.
 */
#include "compress/encoders.h"

#include <gtest/gtest.h>

#include "jobs/compress_video.h"

namespace {

using nlohmann::json;

std::vector<std::string> names(const std::vector<compress::EncoderRow>& rows) {
    std::vector<std::string> out;
    for (const auto& r : rows) out.push_back(r.name);
    return out;
}

TEST(CompressEncoders, ListsPerCodec) {
    using V = std::vector<std::string>;
    // The AV1 list goes on with the HEVC encoders, and the comparison covers their order as well
    // as their names.
    EXPECT_EQ(names(compress::hardware_rows("av1")),
              (V{"av1_nvenc", "av1_amf", "av1_qsv", "hevc_nvenc", "hevc_amf", "hevc_qsv"}));
    EXPECT_EQ(names(compress::hardware_rows("h264")), (V{"h264_nvenc", "h264_amf", "h264_qsv"}));
    EXPECT_EQ(names(compress::hardware_rows("h265")), (V{"hevc_nvenc", "hevc_amf", "hevc_qsv"}));
    // A codec with no list of its own gets the same rows as h265.
    EXPECT_EQ(names(compress::hardware_rows("vp9")), (V{"hevc_nvenc", "hevc_amf", "hevc_qsv"}));
    const auto cpu = compress::cpu_row();
    EXPECT_EQ(cpu.args, (V{"-c:v", "libx264", "-preset", "veryfast", "-crf", "25"}));
    EXPECT_EQ(cpu.label, "H.264 · CPU");
}

TEST(CompressEncoders, Settings) {
    EXPECT_EQ(compress::output_suffix(json::object()), "_compressed");
    EXPECT_EQ(compress::output_suffix({{"compression", {{"suffix", "   "}}}}), "_compressed");
    // A suffix that isn't a string falls back to the default, just like a blank one. A usable
    // suffix is trimmed, so " _small " becomes "_small".
    EXPECT_EQ(compress::output_suffix({{"compression", {{"suffix", 5}}}}), "_compressed");
    EXPECT_EQ(compress::output_suffix({{"compression", {{"suffix", " _small "}}}}), "_small");
    // Codec names are matched with their letter case, so "AV1" isn't recognised and gives h265.
    EXPECT_EQ(compress::codec_setting({{"compression", {{"codec", "AV1"}}}}), "h265");
    EXPECT_EQ(compress::codec_setting({{"compression", {{"codec", "av1"}}}}), "av1");
    EXPECT_EQ(compress::codec_setting({{"compression", {{"codec", "h264"}}}}), "h264");
}

TEST(CompressEncoders, SuffixRule) {
    EXPECT_TRUE(compress::suffix_allowed(std::string(80, 'a')));
    EXPECT_TRUE(compress::suffix_allowed("_small (x2)-a.b"));
    EXPECT_TRUE(compress::suffix_allowed("_сжато٣"));
    // Covers the length limit (80 passes, 81 fails), path separators, reserved characters, a
    // trailing dot and a control character.
    for (const std::string& bad : {std::string(81, 'a'), std::string("a/b"), std::string("a:b"), std::string("end."),
                                   std::string("a\\b"), std::string("a*"), std::string("tab\t")})
        EXPECT_FALSE(compress::suffix_allowed(bad)) << bad;
}

TEST(CompressEncoders, VideoSources) {
    for (const char* yes : {"/v/Clip.MP4", "/v/a.mkv", "/v/a.m2ts", "/v/.x.webm"})
        EXPECT_TRUE(compress::is_video_source(yes)) << yes;
    // "/v/.mp4" is refused because a leading dot starts a hidden name, not an extension, whereas
    // "/v/.x.webm" above has a real one.
    for (const char* no : {"/v/clip.mp3", "/v/notes.txt", "/v/.mp4", "/v/noext", "/v/.."})
        EXPECT_FALSE(compress::is_video_source(no)) << no;
}

TEST(CompressEncoders, CompressionOutputs) {
    // Besides the suffix, with or without a number in brackets, a "part" piece between dots marks
    // an output by itself. "part.mp4" therefore matches, while "particle.mp4" below doesn't.
    for (const char* yes : {"clip_compressed.mp4", "clip_compressed (2).mp4", "clip_compressed.part.mp4", "part.mp4",
                            "/v/clip_compressed (12) .mp4", "a.part.b.mkv"})
        EXPECT_TRUE(jobs::is_compression_output(yes, "_compressed")) << yes;
    for (const char* no :
         {"clip_compressed (2a).mp4", "clip_Compressed.mp4", "clip.mp4", "clip_compressed ().mp4", "particle.mp4"})
        EXPECT_FALSE(jobs::is_compression_output(no, "_compressed")) << no;
    // A suffix that is blank after trimming must match nothing, since every name ends with an
    // empty string.
    EXPECT_FALSE(jobs::is_compression_output("clip.mp4", "  "));
    EXPECT_TRUE(jobs::is_compression_output("clip_small.mp4", " _small "));
}

TEST(CompressEncoders, ThreadCounts) {
    const std::vector<std::string> x264 = {"-c:v", "libx264"};
    EXPECT_EQ(compress::thread_count(x264, 8), "4");
    // With 2 or 4 cores x264 gets one fewer, with 8 it gets 4, and a single core still gives 1. A
    // count of 0 is a case of its own and gives 2.
    EXPECT_EQ(compress::thread_count(x264, 4), "3");
    EXPECT_EQ(compress::thread_count(x264, 2), "1");
    EXPECT_EQ(compress::thread_count(x264, 1), "1");
    EXPECT_EQ(compress::thread_count(x264, 0), "2");
    EXPECT_EQ(compress::thread_count({"-c:v", "hevc_nvenc"}, 8), "0");
}

TEST(CompressEncoders, ResultFields) {
    // The old speed of 9 must survive, because a length of 0 gives no speed to write. The missing
    // file turns the byte count into null. In the second call 60 / 20 gives 3.0.
    json result = {{"compress_speed", 9}};
    jobs::compress_result_fields(result, "/nonexistent/file.mp4", "H.264 · CPU", 0, 20);
    EXPECT_EQ(result,
              (json{{"compressed_source_bytes", nullptr}, {"compress_tech", "H.264 · CPU"}, {"compress_speed", 9}}));
    json timed;
    jobs::compress_result_fields(timed, "/nonexistent/file.mp4", "x", 60, 20);
    EXPECT_EQ(timed["compress_speed"], 3.0);
}

}  // namespace
