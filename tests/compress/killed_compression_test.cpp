// A compression cut short by the program's death: ffmpeg dies with the
// program, the journal keeps the entry, and the next start picks it up and
// compresses the video again through the job queue.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "jobs/compress_video.h"
#include "jobs/job_fixture.h"
#include "compress/journal.h"
#include "compress/work_owner.h"
#include "config/config.h"
#include "ffmpeg/probe.h"
#include "app/compression_pickup.h"
#include "platform/process.h"
#include "support/fake_app.h"
#include "support/media.h"
#include "support/temp_env.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

constexpr const char* kChildSource = "VELMORA_TEST_COMPRESS_SOURCE";

// The program whose death the parent test causes; skipped in ordinary runs.
TEST(KilledCompression, ChildCompresses) {
    const char* source = std::getenv(kChildSource);
    if (!source) GTEST_SKIP() << "runs only as the child of KilledCompression.ResumesAfterRestart";
    testsupport::FakeApp app;
    const auto cancel = std::make_shared<std::atomic<bool>>(false);
    (void)jobs::compress_video(app, {{"compression", {{"hardware", 0}}}}, source, source, true, 720, cancel);
}

// The job queue as the program runs it, on the real job steps.
class KilledCompressionTest : public jobtest::JobQueueTest {
protected:
    void SetUp() override {
        JobQueueTest::SetUp();
        use(jobs::default_job_steps());
        ASSERT_TRUE(config::update([](config::Config& c) {
            config::set_path(c, "compression.hardware", 0);
            config::set_path(c, "sounds.enabled", 0);
        }));
    }
    // The next start's pick-up finishes `source` into `finished`: its whole
    // 20 s, the work file gone and the source kept.
    void expect_picked_up(const fs::path& source, const fs::path& part, const fs::path& finished) {
        app::start_watch_and_resume();
        const auto done = wait_event("job:done", source.string(), 120s);
        ASSERT_TRUE(done.has_value()) << (wait_event("job:error", source.string(), 0ms).value_or(json()).dump());
        EXPECT_EQ((*done)["compressed"], finished.string());
        const auto seconds = ffmpeg::probe_duration(finished);
        ASSERT_TRUE(seconds.has_value());
        EXPECT_NEAR(*seconds, 20.0, 0.5);
        EXPECT_FALSE(fs::exists(part));
        EXPECT_TRUE(fs::exists(source));
    }
    // Starts the program compressing `source` and waits for its encoder to
    // write `part`: the program's pid and its encoder's.
    std::pair<std::uint32_t, std::uint32_t> start_compressing(const fs::path& source, const fs::path& part) {
        testsupport::make_media({"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=20", "-c:v", "mpeg4",
                                 "-q:v", "5", "file:" + source.string()});
        env.set_env(kChildSource, source.string());

        platform::ChildSpec launch;
        launch.program = fs::read_symlink("/proc/self/exe");
        launch.args = {"--gtest_filter=KilledCompression.ChildCompresses"};
        auto program = platform::spawn_child(launch);
        env.set_env(kChildSource, std::nullopt);
        if (!program) ADD_FAILURE() << program.error();
        if (!program) return {};

        std::vector<std::uint32_t> encoder;
        for (int i = 0; i < 1500 && (encoder.empty() || !fs::exists(part)); ++i) {
            std::this_thread::sleep_for(20ms);
            encoder = testsupport::children_named("ffmpeg", program->pid);
        }
        EXPECT_EQ(encoder.size(), 1u) << "the compression never started";
        return {program->pid, encoder.empty() ? 0u : encoder[0]};
    }
    // Starts the program compressing `source`, waits for its encoder to write
    // `part` and kills the program the way a crash or a power loss does.
    void kill_while_compressing(const fs::path& source, const fs::path& part) {
        const auto [program, encoder] = start_compressing(source, part);
        ASSERT_NE(encoder, 0u);
        platform::kill_child(program);  // the program's own group only: ffmpeg leads another
        ASSERT_TRUE(platform::wait_child(program));
        for (int i = 0; i < 200 && testsupport::process_state(encoder); ++i) std::this_thread::sleep_for(10ms);
        EXPECT_FALSE(testsupport::process_state(encoder)) << "ffmpeg outlived the program";
    }
    // A start on a `cp -a` copy of the data folder, taken now: its pick-up
    // step, run until it settled the journal it found there.
    void start_on_a_copy() {
        const fs::path home = env.root() / "copy";
        fs::create_directories(home);
        ASSERT_EQ(
                std::system(("cp -a '" + env.data_dir().string() + "' '" + (home / "Velmora").string() + "'").c_str()),
                0);
        const fs::path own_home = env.data_dir().parent_path();
        env.set_env("XDG_DATA_HOME", home.string());
        ASSERT_TRUE(fs::exists(compress::journal_path()));
        app::start_watch_and_resume();
        for (int i = 0; i < 500 && fs::exists(compress::journal_path()); ++i) std::this_thread::sleep_for(20ms);
        EXPECT_FALSE(fs::exists(compress::journal_path())) << "the copy kept another folder's compression";
        env.set_env("XDG_DATA_HOME", own_home.string());
    }
};

std::uint64_t inode_of(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

TEST_F(KilledCompressionTest, ResumesAfterRestart) {
    const fs::path source = env.root() / "videos" / "встреча.mkv";
    const fs::path part = source.parent_path() / "встреча_compressed.part.mp4";
    ASSERT_NO_FATAL_FAILURE(kill_while_compressing(source, part));

    // What the dead program left: its journal entry and a work file cut short.
    {
        std::lock_guard lock(compress::journal_lock());
        ASSERT_EQ(compress::journal_read(compress::journal_path()),
                  (std::vector<compress::Entry>{{source, part, 720}}));
    }
    ASSERT_TRUE(fs::exists(part));

    // A copy of the folder taken now starts first: the dead compression is
    // the original folder's, whose journal still names it.
    const std::string left = testsupport::read_text(part);
    ASSERT_NO_FATAL_FAILURE(start_on_a_copy());
    EXPECT_EQ(testsupport::read_text(part), left);
    EXPECT_FALSE(wait_event("job:done", source.string(), 0ms).has_value());

    // The next start: the program's own pick-up step settles the entry through the job queue.
    ASSERT_NO_FATAL_FAILURE(expect_picked_up(source, part, source.parent_path() / "встреча_compressed.mp4"));
    std::lock_guard lock(compress::journal_lock());
    EXPECT_TRUE(compress::journal_read(compress::journal_path()).empty());
}

// A start on a copy of the data folder taken while the original compresses
// touches nothing of it: the original's work file becomes its result, the
// very file its encoder wrote.
TEST_F(KilledCompressionTest, ACopyOfTheDataFolderLeavesTheOriginalsCompressionAlone) {
    const fs::path source = env.root() / "videos" / "встреча.mkv";
    const fs::path part = source.parent_path() / "встреча_compressed.part.mp4";
    const fs::path finished = source.parent_path() / "встреча_compressed.mp4";
    const auto [program, encoder] = start_compressing(source, part);
    ASSERT_NE(encoder, 0u);
    const auto written = inode_of(part);
    ASSERT_NO_FATAL_FAILURE(start_on_a_copy());
    EXPECT_EQ(inode_of(part), written);

    const auto ended = platform::wait_child(program);
    ASSERT_TRUE(ended);
    EXPECT_EQ(inode_of(finished), written) << "the result is the original's own work file";
    const auto seconds = ffmpeg::probe_duration(finished);
    ASSERT_TRUE(seconds.has_value());
    EXPECT_NEAR(*seconds, 20.0, 0.5);
    EXPECT_FALSE(fs::exists(part));
    EXPECT_FALSE(fs::exists(compress::work_lock_path(part)));
    EXPECT_EQ(std::distance(fs::directory_iterator(source.parent_path()), fs::directory_iterator()), 2)
            << "the source and its one result";
    EXPECT_FALSE(wait_event("job:done", source.string(), 0ms).has_value()) << "the copy compressed nothing";
}

// A name as long as the file system allows gives a work file with a cut
// name. With the journal lost as well (its write failed on a full disk, say),
// the next start finds that work file in the watched folder by the cut name,
// and as the history knows the video, compresses it again.
TEST_F(KilledCompressionTest, LongNameIsFoundByItsCutWorkFileAtTheNextStart) {
    std::string ya;
    for (int i = 0; i < 125; ++i) ya += "я";  // 250 bytes
    const fs::path folder = env.root() / "videos";
    const fs::path source = folder / (ya + "a.mkv");
    const fs::path part = folder / (ya.substr(0, 234) + "_compressed.part.mp4");
    ASSERT_TRUE(config::update([&folder](config::Config& c) {
        config::set_path(c, "watch_enabled", true);
        config::set_path(c, "watch_folder", folder.string());
    }));
    fs::create_directories(env.data_dir() / "transcripts");
    testsupport::write_text(env.data_dir() / "transcripts" / "1-long.json",
                            json{{"key", source.string()}, {"file", source.string()}, {"created_at", 1}}.dump());
    ASSERT_NO_FATAL_FAILURE(kill_while_compressing(source, part));
    ASSERT_TRUE(fs::exists(part));

    fs::remove(compress::journal_path());
    // Older than a work file someone may still be writing.
    fs::last_write_time(part, fs::file_time_type::clock::now() - 1h);

    ASSERT_NO_FATAL_FAILURE(expect_picked_up(source, part, folder / (ya.substr(0, 234) + "_compressed.mp4")));
}

}  // namespace
