// Job keys and names, the same-file rule, the queue listing and cancelling.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>

#include "compress/journal.h"
#include "jobs/job_failures.h"
#include "lib/exit_flags.h"
#include "jobs/job_records.h"
#include "job_fixture.h"

namespace {

namespace fs = std::filesystem;
using jobtest::JobQueueTest;

TEST(JobKeys, KeyAndNameFollowThePath) {
    struct Case {
        std::string path, key, name;
    };
    // Keys keep the path as given, trailing slash included, and differ from it just where bytes
    // are not valid UTF-8. Two stray bytes become two U+FFFD, while the cut sequence E2 82 becomes
    // a single one. Names take the last real component, so /home/u/talks/. gives talks; the root,
    // a final .., an empty path and broken bytes fall back to файл.
    const Case cases[] = {
            {"/home/u/Lecture.MP4", "/home/u/Lecture.MP4", "Lecture.MP4"},
            {"/home/u/talks/", "/home/u/talks/", "talks"},
            {"/home/u/talks/.", "/home/u/talks/.", "talks"},
            {"/", "/", "файл"},
            {"/home/u/..", "/home/u/..", "файл"},
            {"", "", "файл"},
            {"/m/запись 1.wav", "/m/запись 1.wav", "запись 1.wav"},
            {"/m/bad\xff\xfe.mp4", "/m/bad\xEF\xBF\xBD\xEF\xBF\xBD.mp4", "файл"},
            {"/m/cut\xE2\x82.mp4", "/m/cut\xEF\xBF\xBD.mp4", "файл"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(jobs::job_key(c.path), c.key) << c.path;
        EXPECT_EQ(jobs::job_name(c.path), c.name) << c.path;
    }
}

class SameFile : public testsupport::TempEnvTest {};

TEST_F(SameFile, ComponentsOrTheSameFileOnDisk) {
    const fs::path dir = env.root() / "m";
    testsupport::write_text(dir / "b.mp4", "x");
    // The link has another name but leads to the same file, so it can match by looking at the
    // disk, not by comparing components.
    fs::create_symlink(dir / "b.mp4", dir / "link.mp4");
    const std::string d = dir.string();
    EXPECT_TRUE(jobs::same_job_file(d + "/b.mp4", d + "//b.mp4"));
    EXPECT_TRUE(jobs::same_job_file(d + "/b.mp4", d + "/./b.mp4"));
    EXPECT_TRUE(jobs::same_job_file(d + "/b.mp4", d + "/link.mp4"));
    // Neither path exists, so the answer must come from the components alone, where a doubled
    // slash does not count.
    EXPECT_TRUE(jobs::same_job_file("/gone/a.mp4", "/gone//a.mp4"));
    EXPECT_FALSE(jobs::same_job_file(d + "/b.mp4", d + "/B.mp4"));
    EXPECT_FALSE(jobs::same_job_file("/gone/a.mp4", "/gone/A.mp4"));
    EXPECT_FALSE(jobs::same_job_file("a.mp4", "/a.mp4"));
}

// A page that loads after failures (window in the tray) finds them in the snapshot.
TEST_F(JobQueueTest, FailuresSinceStartReachTheEventAndTheSnapshot) {
    // The last field is the code. Left empty, it is absent from both the event and the snapshot
    // entry, not sent as an empty string.
    jobs::report_failure(state(), {"/m/a.mp3", "a.mp3", "Файл не читается как аудио или видео", ""});
    jobs::report_failure(state(),
                         {"https://h/w", "h/w", "сайт просит войти в аккаунт, чтобы скачать это видео", "youtube_bot"});
    EXPECT_EQ(events.payloads("job:error"),
              (std::vector<nlohmann::json>{{{"key", "/m/a.mp3"}, {"message", "Файл не читается как аудио или видео"}},
                                           {{"key", "https://h/w"},
                                            {"message", "сайт просит войти в аккаунт, чтобы скачать это видео"},
                                            {"code", "youtube_bot"}}}));
    auto failed = testsupport::call_command("queue_snapshot").value()["failed"];
    ASSERT_EQ(failed.size(), 2u);
    // Two reports can fall within the same clock tick, hence less or equal. The times differ from
    // run to run, so they are removed before the exact comparison.
    EXPECT_LE(failed[0]["at"].get<std::uint64_t>(), failed[1]["at"].get<std::uint64_t>());
    EXPECT_GT(failed[0]["at"].get<std::uint64_t>(), 1'700'000'000'000u);
    for (auto& f : failed) f.erase("at");
    EXPECT_EQ(failed,
              (nlohmann::json::array(
                      {{{"key", "/m/a.mp3"}, {"name", "a.mp3"}, {"message", "Файл не читается как аудио или видео"}},
                       {{"key", "https://h/w"},
                        {"name", "h/w"},
                        {"message", "сайт просит войти в аккаунт, чтобы скачать это видео"},
                        {"code", "youtube_bot"}}})));
    // With the two above, 152 failures have been reported and the list keeps 100. The oldest 52
    // go: the first two and numbers 0 to 49, so /m/50 leads.
    for (int i = 0; i < 150; ++i) jobs::report_failure(state(), {"/m/" + std::to_string(i), "n", "m", ""});
    const auto kept = jobs::queue_snapshot(state())["failed"];
    ASSERT_EQ(kept.size(), 100u);
    EXPECT_EQ(kept.front()["key"], "/m/50");
}

TEST_F(JobQueueTest, SnapshotListsQueueAndActiveJob) {
    auto& st = state();
    EXPECT_EQ(jobs::queue_snapshot(st),
              (nlohmann::json{
                      {"active", nullptr}, {"pending", nlohmann::json::array()}, {"failed", nlohmann::json::array()}}));
    {
        std::lock_guard lock(st.queue_lock);
        st.queue.push_back({"/m/one.mp4", std::nullopt, std::nullopt, std::nullopt});
        st.queue.push_back({"/m/bad\xff.wav", std::nullopt, std::nullopt, std::nullopt});
    }
    {
        std::lock_guard lock(st.current_job_lock);
        st.current_job = jobs::ActiveJob{"/m/run.mkv"};
    }
    auto snap = testsupport::call_command("queue_snapshot").value();
    EXPECT_EQ(snap["active"], (nlohmann::json{{"key", "/m/run.mkv"}, {"name", "run.mkv"}}));
    EXPECT_EQ(snap["pending"], (nlohmann::json::array({{{"key", "/m/one.mp4"}, {"name", "one.mp4"}},
                                                       {{"key", "/m/bad\xEF\xBF\xBD.wav"}, {"name", "файл"}}})));

    // Told to stop, or its result final: no longer active.
    for (auto flag : {&jobs::ActiveJob::cancel, &jobs::ActiveJob::finished}) {
        // A fresh job for each flag, since a flag left set from the earlier pass would hide
        // whether this one is honoured by itself.
        jobs::ActiveJob job{"/m/run.mkv"};
        (job.*flag)->store(true);
        {
            std::lock_guard lock(st.current_job_lock);
            st.current_job = job;
        }
        EXPECT_TRUE(jobs::queue_snapshot(st)["active"].is_null());
    }
    // Both locks are taken in one step, which cannot deadlock with a thread that takes them in the
    // other order. The active job was put in by hand, and TearDown waits until there is none, so
    // the test removes it itself.
    std::scoped_lock lock(st.queue_lock, st.current_job_lock);
    st.queue.clear();
    st.current_job.reset();
}

TEST_F(JobQueueTest, CancelTakesQueuedJobsOutByExactKey) {
    auto& st = state();
    {
        std::lock_guard lock(st.queue_lock);
        // Both /m/a.mp4 entries go with a single call. /m//a.mp4 stays, although same_job_file
        // treats such spellings as one file: cancelling compares the key text.
        for (const char* p : {"/m/a.mp4", "/m/b.mp4", "/m/a.mp4", "/m/A.mp4", "/m//a.mp4"})
            st.queue.push_back({p, std::nullopt, std::nullopt, std::nullopt});
    }
    auto out = testsupport::call_command("cancel_job", {{"file", "/m/a.mp4"}});
    EXPECT_EQ(out.value(), "queued");
    std::vector<std::string> left;
    {
        std::lock_guard lock(st.queue_lock);
        for (const auto& j : st.queue) left.push_back(j.path.string());
        st.queue.clear();
    }
    EXPECT_EQ(left, (std::vector<std::string>{"/m/b.mp4", "/m/A.mp4", "/m//a.mp4"}));
    EXPECT_TRUE(events.payloads("job:cancel-requested").empty());
}

// A resumed compression cancelled while the queue waits: the window's
// thread answers at once even while a compression's start holds the
// journal, and the entry is gone after an exit that follows at once.
TEST_F(JobQueueTest, CancelOfAResumedCompressionNeverWaitsForTheJournal) {
    auto& st = state();
    const fs::path journal = compress::journal_path();
    const compress::Entry other{"/m/b.mp4", "/m/b_compressed.part.mp4", 480};
    compress::journal_write(journal, {{"/m/a.mp4", "/m/a_compressed.part.mp4", 720}, other});
    {
        std::lock_guard lock(st.queue_lock);
        st.queue.push_back({"/m/a.mp4", "compress_720", std::nullopt, std::nullopt});
    }
    // The order of these two declarations matters. If the assertion below returns early, held is
    // destroyed first and frees the journal, so the future's destructor, which waits for the async
    // call, can finish. The other way round, a blocked cancel would hang the test.
    std::future<testsupport::CallOutcome> answer;
    std::unique_lock held(compress::journal_lock());
    answer = std::async(std::launch::async, [] {
        return testsupport::call_command("cancel_job", {{"file", "/m/a.mp4"}});
    });
    ASSERT_EQ(answer.wait_for(std::chrono::seconds(5)), std::future_status::ready)
            << "the cancel waited for the journal's file";
    EXPECT_EQ(answer.get().value(), "queued");
    held.unlock();
    // Imitates an exit straight after the cancel: settling must leave the journal without the
    // cancelled entry. The flag is shared by the process, so it is put back for the tests that
    // follow.
    lib::exiting.store(true);
    compress::journal_settle();
    lib::exiting.store(false);
    EXPECT_EQ(compress::journal_read(journal), std::vector<compress::Entry>{other});
}

TEST_F(JobQueueTest, CancelAsksTheRunningJobOnlyWhileItsResultIsOpen) {
    auto& st = state();
    // Copies of an ActiveJob share their flags through pointers: the copy stored in the state is
    // the one cancelled, yet job.cancel here shows it.
    jobs::ActiveJob job{"/m/run.mkv"};
    {
        std::lock_guard lock(st.current_job_lock);
        st.current_job = job;
    }
    EXPECT_EQ(testsupport::call_command("cancel_job", {{"file", "/m/other.mkv"}}).value(), "");
    EXPECT_FALSE(job.cancel->load());
    EXPECT_EQ(testsupport::call_command("cancel_job", {{"file", "/m/run.mkv"}}).value(), "active");
    EXPECT_TRUE(job.cancel->load());
    EXPECT_EQ(events.payloads("job:cancel-requested"), (std::vector<nlohmann::json>{{{"key", "/m/run.mkv"}}}));

    jobs::ActiveJob done{"/m/done.mkv"};
    // Once finished is set the result stands, so the cancel gets an empty answer and the flag
    // stays down.
    done.finished->store(true);
    {
        std::lock_guard lock(st.current_job_lock);
        st.current_job = done;
    }
    EXPECT_EQ(testsupport::call_command("cancel_job", {{"file", "/m/done.mkv"}}).value(), "");
    EXPECT_FALSE(done.cancel->load());
    std::lock_guard lock(st.current_job_lock);
    st.current_job.reset();
}

TEST_F(JobQueueTest, CancelReachesAWebLinkInWork) {
    auto& st = state();
    auto flag = st.begin_link("https://example.org/v");
    // begin_link gives back an optional around the flag's pointer, so it is checked before the
    // double dereference. The link is neither queued nor the active job here, yet cancelling it
    // answers active.
    ASSERT_TRUE(flag);
    EXPECT_EQ(testsupport::call_command("cancel_job", {{"file", "https://example.org/v"}}).value(), "active");
    EXPECT_TRUE((*flag)->load());
    st.end_link("https://example.org/v");
}

TEST_F(JobQueueTest, ArgumentsAreChecked) {
    EXPECT_EQ(testsupport::call_command("cancel_job", nlohmann::json::object()).error(),
              "invalid args `file` for command `cancel_job`: command cancel_job missing required key file");
    // A string is given where a list is expected. The test fixes the message up to the type error
    // and leaves the rest open.
    EXPECT_TRUE(testsupport::call_command("enqueue_paths", {{"paths", "/m/a.mp4"}})
                        .error()
                        .starts_with("invalid args `paths` for command `enqueue_paths`: invalid type: "));
}

}  // namespace
