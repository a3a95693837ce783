// The folder watch on a real folder: files written or moved in are queued once
// through the common enqueue step, and files that arrived while the program was
// closed are caught up at the next start.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "jobs/enqueue.h"
#include "jobs/job_fixture.h"
#include "config/config.h"
#include "logs/log.h"
#include "support/log_lines.h"
#include "watch/seen.h"
#include "watch/watch.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The worker is held before its first job, so the queue shows what the watch queued.
class FolderWatch : public jobtest::JobQueueTest {
protected:
    void SetUp() override {
        JobQueueTest::SetUp();
        stubs->hold_components = true;
        fs::create_directories(folder);
        set_settings({{"watch_folder", folder.string()}, {"watch", {{"action", "both"}}}});
    }

    void TearDown() override {
        stop();
        JobQueueTest::TearDown();
    }

    void set_settings(const nlohmann::json& settings) {
        ASSERT_TRUE(config::update([&](config::Config& c) { c = settings; }));
    }

    // Starts a watcher as start-up does and waits until it listens.
    void start() {
        const auto before = testsupport::log_entries_starting("INFO слежу за папкой").size();
        watch::restart(lib::app());
        const auto listening = [&] {
            return testsupport::log_entries_starting("INFO слежу за папкой").size() > before;
        };
        ASSERT_TRUE(wait_until(listening));
    }

    // As when the program ends: the watcher sees another generation and ends within a tick.
    void stop() {
        state().watch_generation.fetch_add(1);
        std::this_thread::sleep_for(400ms);
    }

    struct Queued {
        std::string path;
        std::string action;
        std::string source;
        bool operator==(const Queued&) const = default;
    };

    std::vector<Queued> queued() {
        std::vector<Queued> out;
        std::vector<nlohmann::json> announced = events.payloads("job:queued");
        std::lock_guard lock(state().queue_lock);
        for (std::size_t i = 0; i < state().queue.size(); ++i) {
            const auto& job = state().queue[i];
            out.push_back({job.path.string(), job.action.value_or(""),
                           i < announced.size() ? announced[i].value("source", std::string()) : "not announced"});
        }
        return out;
    }

    bool wait_queued(std::size_t n) {
        return wait_until([&] { return queued().size() >= n; }, 10s);
    }

    fs::path folder = env.root() / "Входящие";
};

TEST_F(FolderWatch, CompleteMediaFilesAreQueuedOnceWithTheChosenAction) {
    start();
    // Written bit by bit: nothing is queued while the file is still open.
    const fs::path talk = folder / "talk.mp4";
    const int fd = ::open(talk.c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "abc", 3), 3);
    std::this_thread::sleep_for(600ms);
    EXPECT_TRUE(queued().empty());
    ::close(fd);
    ASSERT_TRUE(wait_queued(1)) << testsupport::read_text(logs::log_path());

    // Moved in from elsewhere; not media, a folder, the compression's own output and work file: not queued.
    testsupport::write_text(env.root() / "elsewhere.wav", "x");
    fs::rename(env.root() / "elsewhere.wav", folder / "moved in.wav");
    testsupport::write_text(folder / "notes.txt", "x");
    fs::create_directories(folder / "sub.mp4");
    testsupport::write_text(folder / "talk_compressed.mp4", "x");
    testsupport::write_text(folder / "talk_compressed.part.mp4", "x");
    ASSERT_TRUE(wait_queued(2));
    std::this_thread::sleep_for(300ms);
    const std::vector<Queued> expected{{talk.string(), "both", "watch"},
                                       {(folder / "moved in.wav").string(), "both", "watch"}};
    EXPECT_EQ(queued(), expected);
    EXPECT_EQ(testsupport::log_entries_starting("INFO в очередь (watch, both): ").size(), 2u);

    // Once out of the queue, a file closed again without a change is not queued a second time.
    {
        std::lock_guard lock(state().queue_lock);
        state().queue.clear();
    }
    ::close(::open(talk.c_str(), O_WRONLY));
    std::this_thread::sleep_for(600ms);
    EXPECT_TRUE(queued().empty());
}

TEST_F(FolderWatch, CompressOnlyTakesTheCompressionHeight) {
    set_settings({{"watch_folder", folder.string()},
                  {"watch", {{"action", "compress"}}},
                  {"compression", {{"height", 480}}}});
    start();
    testsupport::write_text(folder / "a.mkv", "x");
    ASSERT_TRUE(wait_queued(1));
    EXPECT_EQ(queued().front().action, "compress_480");
}

TEST_F(FolderWatch, FilesAddedWhileClosedAreCaughtUpAtTheNextStart) {
    testsupport::write_text(folder / "earlier work.mp4", "x");
    // The first watch of a folder takes what is there as handled.
    start();
    stop();
    EXPECT_TRUE(queued().empty());
    ASSERT_TRUE(watch::read_seen());
    EXPECT_EQ(watch::read_seen()->folder, folder);

    // While closed: two files arrive, one after the other.
    std::this_thread::sleep_for(20ms);
    testsupport::write_text(folder / "first.m4a", "x");
    std::this_thread::sleep_for(20ms);
    testsupport::write_text(folder / "second.mp4", "x");
    start();
    ASSERT_TRUE(wait_queued(2));
    std::this_thread::sleep_for(300ms);
    const std::vector<Queued> expected{{(folder / "first.m4a").string(), "both", "watch-catchup"},
                                       {(folder / "second.mp4").string(), "both", "watch-catchup"}};
    EXPECT_EQ(queued(), expected);

    // Handled ones are not caught up again at the start after.
    {
        std::lock_guard lock(state().queue_lock);
        state().queue.clear();
    }
    stop();
    start();
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(queued().empty());
}

TEST_F(FolderWatch, ARestartEndsTheOldWatcher) {
    start();
    set_settings({{"watch_folder", folder.string()}, {"watch_enabled", false}});
    watch::restart(lib::app());
    std::this_thread::sleep_for(400ms);
    testsupport::write_text(folder / "late.mp4", "x");
    std::this_thread::sleep_for(600ms);
    EXPECT_TRUE(queued().empty());
}

TEST_F(FolderWatch, AFolderThatIsNotThereIsLoggedNotWatched) {
    fs::remove_all(folder);
    watch::restart(lib::app());
    const auto refused = [] {
        return !testsupport::log_entries_starting("WARN слежка за папкой не запущена: ").empty();
    };
    ASSERT_TRUE(wait_until(refused));
}

}  // namespace
