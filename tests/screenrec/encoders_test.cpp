/*
 * Checks the path from ffmpeg's encoder list to its command line: which encoders are offered, how
 * earlier results reorder them, and which arguments each one gets. Ordering takes the memory as a
 * parameter, while the marks go to one memory shared by the whole process. Probing runs against a
 * scripted ffmpeg and against the installed one.
 */
#include "screenrec/encoders.h"

#include <gtest/gtest.h>

#include "support/media.h"
#include "support/temp_env.h"

namespace {

namespace fs = std::filesystem;
using List = std::vector<std::string>;
using screenrec::EncoderMemory;
using testsupport::TempEnvTest;

// The working encoder moves to the front and the failed one to the end, the rest keeping their
// order: nvenc, qsv, libx264 with libx264 working and nvenc failed gives libx264, qsv, nvenc. A
// remembered name that is not in the list is ignored, never added.
TEST(ScreenrecEncoders, OrderFollowsTheMemory) {
    struct Case {
        List list;
        EncoderMemory memory;
        List expected;
    };
    const Case cases[] = {
            {{"h264_qsv", "libx264"}, {"libx264", std::nullopt}, {"libx264", "h264_qsv"}},
            {{"h264_nvenc", "h264_amf", "libx264"},
             {std::nullopt, "h264_nvenc"},
             {"h264_amf", "libx264", "h264_nvenc"}},
            {{"h264_nvenc", "h264_qsv", "libx264"}, {"libx264", "h264_nvenc"}, {"libx264", "h264_qsv", "h264_nvenc"}},
            {{"h264_qsv", "libx264"}, {"h264_mf", "h264_amf"}, {"h264_qsv", "libx264"}},
            {{}, {"libx264", std::nullopt}, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(screenrec::order_encoders(c.list, c.memory), c.expected);
}

TEST(ScreenrecEncoders, MarkingOneClearsTheOtherForTheSameName) {
    screenrec::forget_encoders();
    screenrec::mark_encoder_failed("libx264");
    screenrec::mark_encoder_working("libx264");
    EXPECT_EQ(screenrec::encoder_memory().working, "libx264");
    EXPECT_EQ(screenrec::encoder_memory().failed, std::nullopt);
    screenrec::mark_encoder_failed("libx264");
    EXPECT_EQ(screenrec::encoder_memory().working, std::nullopt);
    EXPECT_EQ(screenrec::encoder_memory().failed, "libx264");
    // The memory outlives the test, so it is emptied again for whatever runs next.
    screenrec::forget_encoders();
}

// The quality 24 lands in a different option for each encoder; h264_mf takes a fixed bitrate
// instead, so the number does not appear there.
TEST(ScreenrecEncoders, ArgumentsPerEncoder) {
    const std::pair<const char*, List> cases[] = {
            {"h264_nvenc",
             {"-c:v", "h264_nvenc", "-preset", "p4", "-tune", "hq", "-rc", "vbr", "-cq:v", "24", "-b:v", "0"}},
            {"h264_qsv", {"-c:v", "h264_qsv", "-preset", "medium", "-global_quality", "24"}},
            {"h264_amf", {"-c:v", "h264_amf", "-quality", "speed", "-rc", "qvbr", "-qvbr_quality_level", "24"}},
            {"libx264", {"-c:v", "libx264", "-preset", "ultrafast", "-tune", "zerolatency", "-crf", "24"}},
            {"h264_mf", {"-c:v", "h264_mf", "-b:v", "4M"}},
    };
    for (const auto& [name, args] : cases) EXPECT_EQ(screenrec::encoder_args(name, 24), args) << name;
}

class ScreenrecEncoderList : public TempEnvTest {};

// A build that lists hardware encoders whose device is absent: only the ones
// that really encode a frame are offered.
TEST_F(ScreenrecEncoderList, HardwareCountsOnlyWhenItEncodes) {
    // The first matching pattern wins. A trial of libx264 would fall through to the final exit 1,
    // so its place in the result shows that it is taken from the list without a trial.
    const fs::path ffmpeg = testsupport::write_script(env.root() / "bin", "ffmpeg", R"(
case "$*" in
  *-encoders*) printf ' V....D h264_nvenc  NVIDIA\n V..... h264_qsv  Intel\n V....D libx264  x264\n'; exit 0 ;;
  *h264_nvenc*) echo "Cannot load libcuda.so.1" >&2; exit 1 ;;
  *h264_qsv*) exit 0 ;;
esac
exit 1
)");
    EXPECT_EQ(screenrec::pick_encoder(ffmpeg), (List{"h264_qsv", "libx264"}));
    EXPECT_TRUE(screenrec::pick_encoder(env.root() / "bin" / "missing").empty());
}

TEST_F(ScreenrecEncoderList, DebianFfmpegGivesLibx264) {
    EXPECT_EQ(screenrec::pick_encoder("/usr/bin/ffmpeg"), List{"libx264"});
}

}  // namespace
