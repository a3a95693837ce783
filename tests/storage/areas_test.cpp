/*
 * Exercises the storage page's backend on a temporary data folder: listing the areas, measuring
 * them, cleaning some and opening one. storage::areas() supplies the ordered pairs of id and
 * folder that the other calls build on. A scan measures each with folder_size, sends one event per
 * area and saves the sums in the config, from which storage_quick answers later. Cleaning accepts
 * a fixed set of ids and must not reach through links or into a folder owned by someone else. A
 * global flag, scan_running(), keeps two scans from overlapping.
 */
#include "storage/areas.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>

#include "config/config.h"
#include "platform/private_temp.h"
#include "storage/paths.h"
#include "support/event_recorder.h"
#include "support/log_lines.h"
#include "support/temp_env.h"

namespace {
namespace fs = std::filesystem;
using nlohmann::json;
using testsupport::write_text;

class Storage : public testsupport::TempEnvTest {
protected:
    // The program's private temporary folder exists once it has run a while.
    void SetUp() override { ASSERT_TRUE(platform::private_temp_dir()); }
    // Replaces the whole config file, so keys from an earlier call are gone.
    void settings(const json& s) { write_text(config::config_path(), s.dump()); }
    std::vector<std::string> ids() {
        std::vector<std::string> out;
        for (const auto& [id, folder] : storage::areas()) out.push_back(id);
        return out;
    }
    // Sizes as the disk has them, summed independently of the code under test.
    static std::pair<std::uint64_t, std::uint64_t> du(const fs::path& root) {
        std::uint64_t bytes = 0, files = 0;
        std::error_code ec;
        // A missing root sets ec and leaves both sums at zero. The iterator lists links to folders
        // but does not enter them.
        for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
             it.increment(ec)) {
            // The link test has to come first: is_directory follows a link, so a link to a folder
            // would go uncounted. A link counts as one file whose size is the length of its target
            // path.
            if (it->is_symlink() || !it->is_directory()) {
                ++files;
                bytes += it->is_symlink() ? fs::read_symlink(it->path()).string().size() : it->file_size();
            }
        }
        return {bytes, files};
    }
};

TEST_F(Storage, AreaListAndTheOllamaFolder) {
    // The order matters beyond this test: the scan test reads words at index 2, transcripts at 3
    // and calls at 8.
    const std::vector<std::string> nine = {"logs",    "bugreports", "words",  "transcripts", "exports",
                                           "updates", "preview",    "models", "calls"};
    // With the variable unset, the folder under home is looked for; it does not exist yet, so
    // ollama is left out.
    env.set_env("OLLAMA_MODELS", std::nullopt);
    EXPECT_EQ(ids(), nine);
    const auto list = storage::areas();
    EXPECT_EQ(list[4].second, env.data_dir() / "Расшифровки");
    EXPECT_EQ(list[8].second, env.data_dir() / "Созвоны");
    EXPECT_EQ(list[6].second, *platform::private_temp_dir() / "preview");
    EXPECT_FALSE(fs::exists(env.data_dir() / "logs"));  // nothing created

    const fs::path home_models = env.root() / "home" / ".ollama" / "models";
    fs::create_directories(home_models);
    auto with = storage::areas();
    ASSERT_EQ(with.size(), 10u);
    EXPECT_EQ(with.back(), std::make_pair(std::string("ollama"), home_models));

    const fs::path custom = env.root() / "ollama-custom";
    fs::create_directories(custom);
    // The variable wins over the home folder while it names a folder; once it names a plain file,
    // the home folder is used again.
    env.set_env("OLLAMA_MODELS", custom.string());
    EXPECT_EQ(storage::areas().back().second, custom);
    write_text(env.root() / "a-file", "x");
    env.set_env("OLLAMA_MODELS", (env.root() / "a-file").string());
    EXPECT_EQ(storage::areas().back().second, home_models);

    // Models of a server on another machine are not on this disk, so ollama drops out although the
    // home folder exists.
    for (const char* url : {"http://192.168.1.5:11434", "https://ollama.example.com"}) {
        settings({{"ai", {{"ollama", {{"base_url", url}}}}}});
        EXPECT_EQ(ids(), nine) << url;
    }
    // Loopback addresses count as local, IPv6 included, and so does a blank setting.
    for (const char* url : {"http://localhost:1", "http://[::1]:11434", "  "}) {
        settings({{"ai", {{"ollama", {{"base_url", url}}}}}});
        EXPECT_EQ(ids().size(), 10u) << url;
    }
}

// Whatever stands at an area's root or at the private temporary folder's place
// in the shared temporary folder, a cleaning never reaches through it.
TEST_F(Storage, ClearingNeverReachesThroughALinkOrAForeignTempFolder) {
    const fs::path fixture = env.root() / "fixture";
    // 700 and 900 bytes make the 1600 checked after each cleaning, so one file lost through a link
    // would show.
    write_text(fixture / "keep.bin", std::string(700, 'k'));
    write_text(fixture / "preview" / "keep.mp4", std::string(900, 'p'));
    const auto fixture_size = [&] { return storage::folder_size(fixture).bytes; };
    const fs::path own = *platform::private_temp_dir();
    const fs::path temp_base = own.parent_path();
    const auto reset_own = [&] {
        // On a link, remove_all deletes the link and not what it points to, so the fixture
        // survives the reset between cases.
        fs::remove_all(own);
        fs::remove(own);
    };
    // preview_listed tells whether preview may still appear after arrange has run. When the
    // private folder itself is a link it is not taken for the program's own, so preview
    // disappears; a link one level lower leaves preview listed, but cleaning does not go through
    // it.
    struct Case {
        const char* what;
        std::function<void()> arrange;
        const char* area;
        bool preview_listed;
    };
    const Case cases[] = {
            {"the private temporary folder is a link",
             [&] {
                 reset_own();
                 fs::create_directory_symlink(fixture, own);
             },
             "preview", false},
            {"the preview folder is a link",
             [&] {
                 reset_own();
                 fs::create_directories(own);
                 fs::create_directory_symlink(fixture / "preview", own / "preview");
             },
             "preview", true},
            {"the logs folder is a link",
             [&] {
                 reset_own();
                 fs::create_directories(own);
                 fs::create_directory_symlink(fixture, paths::data_dir() / "logs");
             },
             "logs", true},
    };
    fs::create_directories(paths::data_dir());
    for (const auto& c : cases) {
        c.arrange();
        const auto list = ids();
        EXPECT_EQ(std::find(list.begin(), list.end(), "preview") != list.end(), c.preview_listed) << c.what;
        const auto freed = storage::storage_clear(c.area);
        ASSERT_TRUE(freed) << c.what;
        // Cleaning succeeds with zero instead of failing. Even the length of the link is not
        // counted, unlike that of a link found inside an area.
        EXPECT_EQ(*freed, 0u) << c.what;
        EXPECT_EQ(fixture_size(), 1600u) << c.what;
        fs::remove(paths::data_dir() / "logs");
    }

    // A folder of that name in someone else's hands is not the program's either.
    if (::geteuid() != 0) GTEST_SKIP() << "handing a folder to another user needs root";
    reset_own();
    write_text(own / "preview" / "theirs.mp4", std::string(300, 't'));
    // Just the top folder changes hands. Its owner is enough to drop preview from the list and to
    // leave the 300 bytes alone.
    ASSERT_EQ(::chown(own.c_str(), 65534, 65534), 0);
    const auto list = ids();
    EXPECT_EQ(std::find(list.begin(), list.end(), "preview"), list.end());
    EXPECT_EQ(*storage::storage_clear("preview"), 0u);
    EXPECT_EQ(storage::folder_size(own).bytes, 300u);
    // Work that needs the folder gets a fresh private one beside it.
    const auto fresh = platform::private_temp_dir();
    ASSERT_TRUE(fresh);
    EXPECT_NE(*fresh, own);
    EXPECT_EQ(fresh->parent_path(), temp_base);
}

// Ids are matched exactly, so capitals, a trailing space and an empty id are refused like an area
// that may not be cleaned.
TEST(StorageClearable, OnlyTheProgramsOwnCaches) {
    for (const char* id : {"logs", "words", "updates", "preview", "bugreports"})
        EXPECT_TRUE(storage::is_clearable(id)) << id;
    for (const char* id : {"transcripts", "models", "calls", "exports", "ollama", "", "LOGS", "logs "})
        EXPECT_FALSE(storage::is_clearable(id)) << id;
}

TEST_F(Storage, SizesMatchTheFilesOnDisk) {
    const fs::path root = env.root() / "tree";
    write_text(root / "a.bin", std::string(1000, 'a'));
    write_text(root / "sub" / "b.bin", std::string(2345, 'b'));
    write_text(root / "sub" / "deeper" / "c.bin", "");
    write_text(root / ".hidden", "hh");
    fs::create_directories(root / "empty");
    const fs::path big = env.root() / "big";
    write_text(big / "huge.bin", std::string(100000, 'x'));
    fs::create_directory_symlink(big, root / "link-to-big");  // counted as one small file
    const auto size = storage::folder_size(root);
    const auto [bytes, files] = du(root);
    EXPECT_EQ(size.files, files);
    EXPECT_EQ(size.bytes, bytes);
    EXPECT_EQ(size.files, 5u);
    // The empty c.bin adds to the file count but not to the bytes, .hidden adds 2, and the folder
    // without files adds nothing. The link gives the length of its target path, so the 100000
    // bytes behind it stay out.
    EXPECT_EQ(size.bytes, 1000u + 2345u + 2u + big.string().size());
    EXPECT_FALSE(size.partial);

    const auto missing = storage::folder_size(env.root() / "none");
    EXPECT_EQ(missing.files, 0u);
    EXPECT_EQ(missing.bytes, 0u);
    EXPECT_FALSE(missing.partial);
}

TEST_F(Storage, FifteenLevelsDownAndTheTimeLimit) {
    fs::path deep = env.root() / "deep";
    // Puts a 2-byte file at each depth from 0 to 20. Depths 0 to 15 are measured, 16 files and 32
    // bytes; the five deeper files are left out, yet the result is not marked partial.
    for (int level = 0; level <= 20; ++level) {
        write_text(deep / "f", "12");
        deep /= "d";
    }
    const auto size = storage::folder_size(env.root() / "deep");
    EXPECT_EQ(size.files, 16u);  // the folder itself and 15 levels below it
    EXPECT_EQ(size.bytes, 32u);
    EXPECT_FALSE(size.partial);

    // A negative limit has run out before the walk begins, so nothing is counted; partial is what
    // tells this from an empty folder.
    const auto cut = storage::folder_size(env.root() / "deep", std::chrono::nanoseconds(-1));
    EXPECT_TRUE(cut.partial);
    EXPECT_EQ(cut.files, 0u);
}

TEST_F(Storage, ScanReportsEveryAreaAndCachesTheResult) {
    write_text(env.data_dir() / "words" / "a.json", std::string(10, 'w'));
    write_text(env.data_dir() / "Созвоны" / "x" / "call.wav", std::string(300, 'c'));
    // The scan writes its cache into this same config; the key keep shows that other settings
    // survive the write.
    settings({{"keep", 1}});
    testsupport::EventRecorder events;
    // The caller raises the flag and scan_task lowers it. The task runs in this thread, so its
    // events are complete on return.
    storage::scan_running() = true;
    storage::scan_task();
    EXPECT_FALSE(storage::scan_running());

    const auto area_events = events.payloads("storage:area");
    const auto list = storage::areas();
    ASSERT_EQ(area_events.size(), list.size());
    for (std::size_t i = 0; i < list.size(); ++i) {
        EXPECT_EQ(area_events[i]["index"], i);
        EXPECT_EQ(area_events[i]["total"], list.size());
        EXPECT_EQ(area_events[i]["area"]["id"], list[i].first);
        EXPECT_EQ(area_events[i]["area"]["path"], list[i].second.string());
        const auto [bytes, files] = du(list[i].second);
        EXPECT_EQ(area_events[i]["area"]["bytes"], bytes) << list[i].first;
        EXPECT_EQ(area_events[i]["area"]["files"], files) << list[i].first;
    }
    EXPECT_EQ(area_events[2]["area"]["bytes"], 10);
    EXPECT_EQ(area_events[8]["area"]["bytes"], 300);
    const auto done = events.payloads("storage:done");
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0]["areas"].size(), list.size());

    const json saved = config::load();
    EXPECT_EQ(saved["keep"], 1);
    const json& cache = saved["storage"]["cache"];
    ASSERT_EQ(cache["areas"].size(), list.size());
    // The cached entry holds no path and no clearable mark; storage_quick gives those separately,
    // under known.
    EXPECT_EQ(cache["areas"][2], json({{"id", "words"}, {"bytes", 10}, {"files", 1}, {"partial", false}}));
    EXPECT_GT(cache["at"].get<std::int64_t>(), 0);

    const json quick = storage::storage_quick();
    EXPECT_EQ(quick["areas"], cache["areas"]);
    EXPECT_EQ(quick["at"], cache["at"]);
    EXPECT_EQ(quick["scanning"], false);
    EXPECT_EQ(quick["off"], json::array());
    EXPECT_EQ(quick["known"][0],
              json({{"id", "logs"}, {"path", (env.data_dir() / "logs").string()}, {"clearable", true}}));
    EXPECT_EQ(quick["known"][3]["clearable"], false);
}

TEST_F(Storage, ScanCommandRefusesASecondScan) {
    testsupport::EventRecorder events;
    storage::scan_running() = true;
    const auto refused = storage::storage_scan();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Замер уже идёт");
    storage::scan_running() = false;
    ASSERT_TRUE(storage::storage_scan());
    // The scan goes on after storage_scan returns, so the flag is polled for about 5 seconds, 500
    // x 10 ms. The last check relies on storage:done being sent before the flag drops.
    for (int i = 0; i < 500 && storage::scan_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(storage::scan_running());
    EXPECT_EQ(events.payloads("storage:done").size(), 1u);
}

TEST_F(Storage, ClearEmptiesOnlyClearableAreasAndLogsTheBytes) {
    write_text(env.data_dir() / "words" / "a.json", std::string(100, 'a'));
    write_text(env.data_dir() / "words" / "sub" / "b.json", std::string(23, 'b'));
    const fs::path outside = env.root() / "outside";
    write_text(outside / "keep.bin", "keep");
    fs::create_directory_symlink(outside, env.data_dir() / "words" / "link");
    auto freed = storage::storage_clear("words");
    ASSERT_TRUE(freed) << freed.error();
    // 100 + 23 bytes for the two files plus the length of the link's target path, the same measure
    // folder_size uses.
    EXPECT_EQ(*freed, 123u + outside.string().size());
    // The area's own folder stays in place, while its files, subfolder and link are gone.
    EXPECT_TRUE(fs::is_empty(env.data_dir() / "words"));
    EXPECT_TRUE(fs::exists(outside / "keep.bin"));  // a link is removed, not followed
    EXPECT_EQ(testsupport::log_entries_starting("INFO очистка words"),
              std::vector<std::string>{"INFO очистка words: освободилось " + std::to_string(*freed) + " Б"});

    write_text(env.data_dir() / "transcripts" / "a.json", "{}");
    const auto refused = storage::storage_clear("transcripts");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Эту папку приложение не чистит");
    EXPECT_TRUE(fs::exists(env.data_dir() / "transcripts" / "a.json"));
    EXPECT_EQ(*storage::storage_clear("updates"), 0u);  // no folder yet
}

TEST_F(Storage, OpenNeedsAKnownExistingArea) {
    // An id outside the list and a known area whose folder does not exist yet get different texts.
    EXPECT_EQ(storage::storage_open("nope").error(), "Неизвестная папка");
    EXPECT_EQ(storage::storage_open("models").error(), "Папки пока нет — приложение её ещё не создавало");
}

}  // namespace
