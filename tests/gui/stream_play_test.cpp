// A recording plays in the product's own window through the vlvideo stream
// and goes on after a seek: WebKitGTK, the scheme, the server and ffmpeg real.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "gui/probe_steps.h"
#include "support/log_lines.h"
#include "support/media.h"
#include "support/process.h"
#include "support/temp_env.h"
#include "test_paths.h"

namespace {

class StreamPlay : public testsupport::TempEnvTest {};

TEST_F(StreamPlay, ARecordingPlaysThroughTheStreamAndAfterASeek) {
    const auto clip = env.root() / "Запись экрана.mp4";
    testsupport::make_media({"-f", "lavfi", "-i", "testsrc2=size=640x360:rate=30:duration=30", "-f", "lavfi", "-i",
                             "sine=frequency=440:duration=30", "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac",
                             "-shortest", clip.string()});
    env.set_env("VELMORA_PROBE_CLIP", clip.string());
    const auto probe = testsupport::run_process({VELMORA_STREAM_PROBE});
    ASSERT_EQ(probe.exit_code, 0) << probe.out << probe.err << testsupport::log_text();
    auto steps = guitest::probe_steps(probe.out);
    EXPECT_EQ(steps["play"]["ms"], 30000);
    EXPECT_EQ(steps["play"]["width"], 640);
    EXPECT_TRUE(steps["play"]["error"].is_null()) << steps["play"];
    EXPECT_TRUE(steps["seek"]["error"].is_null()) << steps["seek"];
    EXPECT_GT(steps["seek"]["time"].get<double>(), 21) << steps["seek"];
}

}  // namespace
