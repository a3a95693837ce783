// A compression cut short by the program's death: ffmpeg dies with the
// program, the journal keeps the entry, and the next start picks it up.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "jobs/compress_video.h"
#include "compress/journal.h"
#include "platform/process.h"
#include "support/fake_app.h"
#include "support/media.h"
#include "support/temp_env.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kChildSource = "VELMORA_TEST_COMPRESS_SOURCE";

// The program whose death the parent test causes; skipped in ordinary runs.
TEST(KilledCompression, ChildCompresses) {
    const char* source = std::getenv(kChildSource);
    if (!source) GTEST_SKIP() << "runs only as the child of KilledCompression.ResumesAfterRestart";
    testsupport::FakeApp app;
    const auto cancel = std::make_shared<std::atomic<bool>>(false);
    (void)jobs::compress_video(app, {{"compression", {{"hardware", 0}}}}, source, source, true, 720, cancel);
}

class KilledCompressionTest : public testsupport::TempEnvTest {};

TEST_F(KilledCompressionTest, ResumesAfterRestart) {
    const fs::path source = env.root() / "videos" / "встреча.mkv";
    testsupport::make_media({"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=20", "-c:v", "mpeg4", "-q:v",
                             "5", "file:" + source.string()});
    env.set_env(kChildSource, source.string());

    platform::ChildSpec launch;
    launch.program = fs::read_symlink("/proc/self/exe");
    launch.args = {"--gtest_filter=KilledCompression.ChildCompresses"};
    auto program = platform::spawn_child(launch);
    ASSERT_TRUE(program) << program.error();
    env.set_env(kChildSource, std::nullopt);

    std::vector<std::uint32_t> encoder;
    const fs::path part = source.parent_path() / "встреча_compressed.part.mp4";
    for (int i = 0; i < 1500 && (encoder.empty() || !fs::exists(part)); ++i) {
        std::this_thread::sleep_for(20ms);
        encoder = testsupport::children_named("ffmpeg", program->pid);
    }
    ASSERT_EQ(encoder.size(), 1u) << "the compression never started";
    ASSERT_TRUE(fs::exists(compress::journal_path()));

    platform::kill_child(program->pid);  // the program's own group only: ffmpeg leads another
    ASSERT_TRUE(platform::wait_child(program->pid));
    for (int i = 0; i < 200 && testsupport::process_state(encoder[0]); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_FALSE(testsupport::process_state(encoder[0])) << "ffmpeg outlived the program";

    // The next start takes the journal and settles its entries.
    std::vector<compress::Entry> journal;
    {
        std::lock_guard lock(compress::journal_lock());
        journal = compress::journal_read(compress::journal_path());
        compress::journal_write(compress::journal_path(), {});
    }
    ASSERT_EQ(journal, (std::vector<compress::Entry>{{source, part, 720}}));
    // Started again from the beginning, as the queued job does.
    testsupport::FakeApp app;
    const auto cancel = std::make_shared<std::atomic<bool>>(false);
    const auto done = jobs::compress_video(app, {{"compression", {{"hardware", 0}}}}, journal[0].src,
                                           journal[0].src.string(), true, 240, cancel);
    ASSERT_TRUE(done && *done);
    EXPECT_TRUE(fs::exists(source.parent_path() / "встреча_compressed.mp4"));
    EXPECT_FALSE(fs::exists(compress::journal_path()));
}

}  // namespace
