#include "app/compression_pickup.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "lib/threads.h"
#include "jobs/job_steps.h"
#include "lib/app.h"
#include "logs/log.h"
#include "support/app_states.h"
#include "support/event_recorder.h"
#include "support/fake_app.h"
#include "support/temp_env.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using testsupport::read_text;
using testsupport::TempEnvTest;
using testsupport::write_text;

class CompressionPickup : public TempEnvTest {
protected:
    const std::chrono::system_clock::time_point now = std::chrono::system_clock::now();
    const fs::path watch = env.root() / "watch";
    const json settings = {{"watch_folder", watch.string()}};

    // A file last written `age` before `now`.
    void put(const fs::path& path, std::chrono::seconds age = 0s) {
        write_text(path, "");
        const auto at = std::chrono::time_point_cast<std::chrono::system_clock::duration>(now - age);
        fs::last_write_time(path, std::chrono::file_clock::from_sys(at));
    }
    std::vector<compress::Entry> collect(const json& s, std::vector<compress::Entry> journal = {}) {
        return app::collect_compression_resumes(s, std::move(journal), now);
    }
};

TEST_F(CompressionPickup, StalePartWithSourceIsFound) {
    put(watch / "film_compressed.part.mp4", 20min);
    put(watch / "film.mkv");
    put(watch / "other.mkv");
    const std::vector<compress::Entry> expected = {{watch / "film.mkv", watch / "film_compressed.part.mp4", 720}};
    EXPECT_EQ(collect(settings), expected);
}

TEST_F(CompressionPickup, OnlyPartsAtLeastTenMinutesOld) {
    put(watch / "film.mp4");
    struct Case {
        std::chrono::seconds age;
        bool found;
    };
    const Case cases[] = {{20min, true}, {600s, true}, {599s, false}, {5min, false}, {0s, false}, {-60s, false}};
    for (const auto& c : cases) {
        put(watch / "film_compressed.part.mp4", c.age);
        EXPECT_EQ(collect(settings).size(), c.found ? 1u : 0u) << c.age.count() << " s";
    }
}

TEST_F(CompressionPickup, SourceIsFirstRegularFileInExtensionOrder) {
    struct Case {
        const char* what;
        std::vector<std::string> files;
        std::vector<std::string> folders;
        const char* source;  // nullptr: not found
    };
    const Case cases[] = {
            {"mp4 before mkv", {"film.mkv", "film.mp4"}, {}, "film.mp4"},
            {"mov before webm", {"film.webm", "film.mov"}, {}, "film.mov"},
            {"last in order", {"film.f4v"}, {}, "film.f4v"},
            {"a folder is no source", {"film.mkv"}, {"film.mp4"}, "film.mkv"},
            {"no source", {"film.txt", "film"}, {}, nullptr},
            {"only a folder", {}, {"film.mov"}, nullptr},
    };
    for (const auto& c : cases) {
        fs::remove_all(watch);
        put(watch / "film_compressed.part.mp4", 1h);
        for (const auto& f : c.files) put(watch / f);
        for (const auto& d : c.folders) fs::create_directories(watch / d);
        const auto found = collect(settings);
        if (!c.source) {
            EXPECT_TRUE(found.empty()) << c.what;
        } else {
            ASSERT_EQ(found.size(), 1u) << c.what;
            EXPECT_EQ(found[0].src, watch / c.source) << c.what;
        }
    }
}

TEST_F(CompressionPickup, LinkToSourceFileCountsButLinkToFolderDoesNot) {
    put(watch / "film_compressed.part.mp4", 1h);
    put(env.root() / "elsewhere.mov");
    fs::create_directories(env.root() / "dir");
    fs::create_directory_symlink(env.root() / "dir", watch / "film.mp4");
    fs::create_symlink(env.root() / "elsewhere.mov", watch / "film.mov");
    const auto found = collect(settings);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].src, watch / "film.mov");
}

TEST_F(CompressionPickup, NamesThatAreNoPartialOutputs) {
    put(watch / "film.part_compressed.part.mp4", 1h);  // stem holds ".part"
    put(watch / "film.part.mp4");
    put(watch / "_compressed.part.mp4", 1h);  // nothing before the ending
    put(watch / ".mp4");
    put(watch / "film_compressed.mp4", 1h);  // a finished output
    put(watch / "film.mp4");
    put(watch / "clip_COMPRESSED.part.mp4", 1h);
    put(watch / "clip.mp4");
    EXPECT_TRUE(collect(settings).empty());
}

// A source whose name fills the file system's limit has a work file with a
// cut stem; the pick-up finds the source whose work file it is.
TEST_F(CompressionPickup, CutWorkFileNamesFindTheirSource) {
    std::string ya;
    for (int i = 0; i < 125; ++i) ya += "я";  // 250 bytes
    struct Case {
        const char* what;
        std::string part;
        std::vector<std::string> files;
        json compression;
        std::string source;  // empty: not found
    };
    const std::vector<Case> cases = {
            {"255-byte Cyrillic name",
             ya.substr(0, 234) + "_compressed.part.mp4",
             {ya + "a.mp4"},
             json::object(),
             ya + "a.mp4"},
            {"another suffix",
             ya.substr(0, 232) + "_сжатый.part.mp4",
             {ya + ".mkv"},
             {{"suffix", "_сжатый"}},
             ya + ".mkv"},
            {"extension order among sources of one work file",
             ya.substr(0, 234) + "_compressed.part.mp4",
             {ya.substr(0, 248) + "b.webm", ya + "c.mov"},
             json::object(),
             ya + "c.mov"},
            {"a source that starts alike but has a work file of its own",
             ya.substr(0, 234) + "_compressed.part.mp4",
             {ya.substr(0, 234) + "z.mp4"},
             json::object(),
             ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(watch);
        json s = settings;
        s["compression"] = c.compression;
        put(watch / c.part, 1h);
        for (const auto& f : c.files) put(watch / f);
        const auto found = collect(s);
        if (c.source.empty()) {
            EXPECT_TRUE(found.empty());
            continue;
        }
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(found[0].src, watch / c.source);
        EXPECT_EQ(found[0].part, watch / c.part);
        // The name the compression itself gives that source.
        EXPECT_EQ(compress::part_path(found[0].src, c.compression.value("suffix", "_compressed")), found[0].part);
    }
}

TEST_F(CompressionPickup, SuffixAndHeightFromSettings) {
    struct Case {
        json compression;
        const char* part;
        std::uint32_t height;
    };
    const Case cases[] = {
            {json::object(), "film_compressed.part.mp4", 720},
            {{{"height", 100}}, "film_compressed.part.mp4", 240},
            {{{"height", 5000}}, "film_compressed.part.mp4", 2160},
            {{{"height", 719.5}}, "film_compressed.part.mp4", 720},
            {{{"height", 480.4}}, "film_compressed.part.mp4", 480},
            {{{"height", -7}}, "film_compressed.part.mp4", 240},
            {{{"height", 1e12}}, "film_compressed.part.mp4", 2160},
            {{{"height", "1080"}}, "film_compressed.part.mp4", 720},
            {{{"suffix", "   "}}, "film_compressed.part.mp4", 720},
            {{{"suffix", 5}}, "film_compressed.part.mp4", 720},
            {{{"suffix", " _small "}, {"height", 1080}}, "film_small.part.mp4", 1080},
    };
    for (const auto& c : cases) {
        fs::remove_all(watch);
        put(watch / "film.mp4");
        put(watch / c.part, 1h);
        json s = settings;
        s["compression"] = c.compression;
        const auto found = collect(s);
        ASSERT_EQ(found.size(), 1u) << c.compression.dump();
        EXPECT_EQ(found[0].part, watch / c.part) << c.compression.dump();
        EXPECT_EQ(found[0].height, c.height) << c.compression.dump();
    }
}

TEST_F(CompressionPickup, WatchSettingsDecideWhetherToScan) {
    put(watch / "film.mp4");
    put(watch / "film_compressed.part.mp4", 1h);
    struct Case {
        json settings;
        bool scanned;
    };
    const Case cases[] = {
            {{{"watch_folder", watch.string()}}, true},
            {{{"watch_enabled", 1}, {"watch_folder", " \t" + watch.string() + "\n"}}, true},
            {{{"watch_enabled", false}, {"watch_folder", watch.string()}}, false},
            {{{"watch_enabled", true}}, false},
            {{{"watch_enabled", true}, {"watch_folder", "   "}}, false},
            {{{"watch_folder", (env.root() / "missing").string()}}, false},
            {{{"watch_folder", (watch / "film.mp4").string()}}, false},
            {json::object(), false},
    };
    for (const auto& c : cases) EXPECT_EQ(collect(c.settings).size(), c.scanned ? 1u : 0u) << c.settings.dump();
}

TEST_F(CompressionPickup, JournalEntryWinsOverFoundPart) {
    put(watch / "a.mp4");
    put(watch / "a_compressed.part.mp4", 1h);
    put(watch / "b.mp4");
    put(watch / "b_compressed.part.mp4", 1h);
    // Written differently, same path component by component.
    const std::vector<compress::Entry> journal = {{watch.string() + "//a.mp4", "/elsewhere/a.part.mp4", 480}};
    const auto found = collect(settings, journal);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].src, watch / "b.mp4");
}

class CompressionPickupStart : public CompressionPickup {
protected:
    struct Handed {
        std::string thread;
        std::vector<compress::Entry> journal, found;
        std::string journal_file;
    };
};

// The entries stay in the journal while the resume thread works on them: a
// crash before they are settled finds them again at the next start.
TEST_F(CompressionPickupStart, JournalIsHandedToResumeThreadAndKeptUntilSettled) {
    const std::vector<compress::Entry> journal = {{"/v/a.mkv", "/v/a_compressed.part.mp4", 720},
                                                  {"/v/b.mov", "/v/b_compressed.part.mp4", 1080}};
    compress::journal_write(compress::journal_path(), journal);

    std::promise<Handed> handed;
    app::start_watch_and_resume([&handed](std::vector<compress::Entry> j, std::vector<compress::Entry> f) {
        handed.set_value({lib::current_thread_name(), std::move(j), std::move(f), read_text(compress::journal_path())});
    });
    auto result = handed.get_future();
    ASSERT_EQ(result.wait_for(10s), std::future_status::ready);
    const Handed h = result.get();
    EXPECT_EQ(h.thread, "vl-compress-resume");
    EXPECT_EQ(h.journal, journal);
    EXPECT_TRUE(h.found.empty());
    EXPECT_FALSE(h.journal_file.empty());
    EXPECT_EQ(compress::journal_read(compress::journal_path()), journal);
}

TEST_F(CompressionPickupStart, FoundPartsAloneStartTheThread) {
    put(watch / "film.mp4");
    put(watch / "film_compressed.part.mp4", 1h);
    write_text(env.data_dir() / "config.json", settings.dump());

    std::promise<Handed> handed;
    app::start_watch_and_resume([&handed](std::vector<compress::Entry> j, std::vector<compress::Entry> f) {
        handed.set_value({lib::current_thread_name(), std::move(j), std::move(f), ""});
    });
    auto result = handed.get_future();
    ASSERT_EQ(result.wait_for(10s), std::future_status::ready);
    const Handed h = result.get();
    EXPECT_TRUE(h.journal.empty());
    ASSERT_EQ(h.found.size(), 1u);
    EXPECT_EQ(h.found[0].src, watch / "film.mp4");
    EXPECT_FALSE(fs::exists(compress::journal_path()));
}

TEST_F(CompressionPickupStart, NothingToResumeStartsNothingAndKeepsJournalFile) {
    write_text(compress::journal_path(), " [ ] \n");
    write_text(env.data_dir() / "config.json", json{{"watch_enabled", false}, {"watch_folder", watch.string()}}.dump());
    put(watch / "film.mp4");
    put(watch / "film_compressed.part.mp4", 1h);

    std::atomic<bool> called{false};
    app::start_watch_and_resume([&called](auto, auto) { called = true; });
    std::this_thread::sleep_for(200ms);
    EXPECT_FALSE(called);
    EXPECT_EQ(read_text(compress::journal_path()), " [ ] \n");
}

// The default handler settles the entries: a journalled compression whose
// source is still there is queued again; a stray work file with no history
// entry behind it is left alone.
TEST_F(CompressionPickupStart, DefaultResumeQueuesWhatWasInterrupted) {
    testsupport::EventRecorder events;
    // The queue's worker outlives the test, so its application does too.
    static auto* const app = new testsupport::FakeApp;
    lib::set_app(app);
    testsupport::reset_app_states();
    // The worker finds its components missing and leaves the job queued, so
    // it runs nothing while the test ends.
    auto held = jobs::default_job_steps();
    held.components_ready = [](models::ComponentSet) { return false; };
    held.ensure_components = [](models::ComponentSet) { return lib::Status(lib::fail("held by the test")); };
    jobs::set_job_steps(held);
    const compress::Entry from_journal{watch / "a.mkv", watch / "a_compressed.part.mp4", 720};
    put(from_journal.src);
    compress::journal_write(compress::journal_path(), {from_journal});
    put(watch / "film.mp4");
    put(watch / "film_compressed.part.mp4", 1h);
    write_text(env.data_dir() / "config.json", settings.dump());

    app::start_watch_and_resume();

    std::vector<json> queued;
    for (int i = 0; i < 200 && queued.empty(); ++i) {
        std::this_thread::sleep_for(25ms);
        queued = events.payloads("job:queued");
    }
    ASSERT_EQ(queued.size(), 1u) << read_text(logs::log_path());
    EXPECT_EQ(queued[0]["name"], "a.mkv");
    EXPECT_EQ(queued[0]["source"], "resume");
    EXPECT_TRUE(fs::exists(watch / "film_compressed.part.mp4"));
    lib::set_app(nullptr);
}

}  // namespace
