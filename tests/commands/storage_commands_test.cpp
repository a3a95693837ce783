/*
 * Runs the storage_quick, storage_scan, storage_clear and storage_open commands against a
 * temporary home and compares their answers with what the disk holds. The fixture points the
 * environment at that home, fills areas with files of known sizes and measures them with its own
 * walk, so a counting error in the program cannot slip into the expected values. A scan works on
 * another thread and reports through the events sink; GatedEvents takes that sink over, holds the
 * scan at its first event and records payloads once opened. TearDown waits for a running scan,
 * because the next test brings new folders.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "config/config.h"
#include "events/events.h"
#include "platform/private_temp.h"
#include "storage/areas.h"
#include "support/command_call.h"
#include "support/file_manager.h"
#include "support/log_lines.h"
#include "support/temp_env.h"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using testsupport::call_command;
using testsupport::read_text;
using testsupport::write_text;

// The exact texts shown to the user. storage_clear gives the first one also for ids that name no
// area at all, while storage_open tells an unknown id from a known folder that is not there.
constexpr const char* kNotClearable = "Эту папку приложение не чистит";
constexpr const char* kUnknown = "Неизвестная папка";
constexpr const char* kNoFolder = "Папки пока нет — приложение её ещё не создавало";

// Holds every event back until opened, so a test can look at a scan midway.
class GatedEvents {
public:
    GatedEvents() {
        // The sink runs on the emitting thread, so waiting here stops the scan itself. The notify
        // comes before waiting_ is set, yet a waiter sees the flag: the mutex stays held until
        // wake_.wait releases it.
        previous_ = events::set_sink([this](const std::string&, const std::string& name, const json& payload) {
            std::unique_lock lock(mutex_);
            arrived_.notify_all();
            waiting_ = true;
            wake_.wait(lock, [this] { return open_; });
            // Recorded only after the gate opens, so neither wait_for() nor payloads() can see an
            // event that is still held.
            events_.emplace_back(name, payload);
            arrived_.notify_all();
        });
    }
    ~GatedEvents() {
        // Opens first, so that a thread held in the sink can return; nothing else would wake it.
        open();
        events::set_sink(previous_);
    }
    // The gate never closes again: later events find open_ already true and pass without waiting.
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        wake_.notify_all();
    }
    // True once an event is held at the gate.
    bool wait_held() {
        // Returns false after ten seconds, so a scan that emits nothing fails the test instead of
        // hanging it.
        std::unique_lock lock(mutex_);
        return arrived_.wait_for(lock, std::chrono::seconds(10), [this] { return waiting_; });
    }
    // The condition is tested before the first wait, so an event recorded before this call also
    // counts and cannot be missed.
    bool wait_for(const std::string& name) {
        std::unique_lock lock(mutex_);
        return arrived_.wait_for(lock, std::chrono::seconds(30), [&] {
            for (const auto& e : events_)
                if (e.first == name) return true;
            return false;
        });
    }
    // Copies in order of arrival, which the scan test needs when it compares each payload's
    // "index" with its position.
    std::vector<json> payloads(const std::string& name) {
        std::lock_guard lock(mutex_);
        std::vector<json> out;
        for (const auto& e : events_)
            if (e.first == name) out.push_back(e.second);
        return out;
    }

private:
    std::mutex mutex_;
    std::condition_variable wake_, arrived_;
    // waiting_ is set by the first event and not cleared, so it means "one has reached the gate",
    // not "one is held now".
    bool open_ = false, waiting_ = false;
    std::vector<std::pair<std::string, json>> events_;
    events::Sink previous_;
};

class StorageCommands : public testsupport::TempEnvTest {
protected:
    void SetUp() override {
        testsupport::ensure_process_states();
        // Only the file associations of this test's own home count.
        env.set_env("XDG_DATA_DIRS", (env.root() / "data").string());
        env.set_env("XDG_CONFIG_DIRS", (env.root() / "config").string());
        // With the variable unset, the model folder is expected under the test's home; a value
        // inherited from the machine could name another place.
        env.set_env("OLLAMA_MODELS", std::nullopt);
        env.set_env("USERPROFILE", std::nullopt);
        // The program's private temporary folder exists once it has run a while.
        ASSERT_TRUE(platform::private_temp_dir());
    }
    // Polls for at most 30 seconds (3000 times 10 ms), then goes on without failing the test.
    void TearDown() override {
        // A scan still running would measure the next test's folders.
        for (int i = 0; i < 3000 && storage::scan_running(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    fs::path data() const { return env.data_dir(); }
    // Dereferences the result unchecked and so relies on the ASSERT in SetUp having found the
    // folder.
    fs::path preview_area() const { return *platform::private_temp_dir() / "preview"; }

    // The bytes and files under a folder as the disk has them, counted apart
    // from the code under test (links as files of their own size).
    static std::pair<std::uint64_t, std::uint64_t> du(const fs::path& root) {
        std::uint64_t bytes = 0, files = 0;
        std::error_code ec;
        // A missing folder sets ec in the constructor, so the loop does not run and the answer is
        // {0, 0}. By default the iterator does not descend into linked folders, so a link is met
        // once and its target stays out of the sum.
        for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
             it.increment(ec)) {
            // is_directory follows links, so without the symlink test a link to a folder would
            // count as a folder and be left out.
            if (it->is_symlink() || !it->is_directory()) {
                ++files;
                // A link weighs as much as the path it holds: one pointing to /tmp/x adds 6 bytes.
                bytes += it->is_symlink() ? fs::read_symlink(it->path()).string().size() : it->file_size();
            }
        }
        return {bytes, files};
    }
    // Every entry under a folder with its content, to show that nothing changed.
    static std::map<std::string, std::string> snapshot(const fs::path& root) {
        // Keeping the content and not just the path also reveals a file rewritten at the same
        // length. Folders, and links to folders, get the placeholder. A missing root gives an
        // empty map.
        std::map<std::string, std::string> out;
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
             it.increment(ec))
            out[it->path().string()] = it->is_regular_file() ? read_text(it->path()) : std::string("<entry>");
        return out;
    }
    // Something in every area, of sizes no two areas share.
    void fill_areas() {
        // The logs area gets nothing here: the scan test expects 0 bytes in it and the clear test
        // writes its own log files.
        write_text(data() / "bugreports" / "r1" / "shot.png", std::string(1200, 'b'));
        write_text(data() / "words" / "a.json", std::string(300, 'w'));
        // Lies two folders down, so a count or a clear that stopped at the top level would miss
        // these 45 bytes.
        write_text(data() / "words" / "deep" / "er" / "b.json", std::string(45, 'w'));
        write_text(data() / "transcripts" / "1-a.json", std::string(70, 't'));
        // The folder's name differs from the area's id: this one is "exports", and "Созвоны" below
        // is "calls".
        write_text(data() / "Расшифровки" / "Запись.md", std::string(900, 'm'));
        write_text(data() / "updates" / "velmora-9.9.9.tar.gz", std::string(4096, 'u'));
        write_text(preview_area() / "old.mp4", std::string(5000, 'p'));
        write_text(data() / "models" / "org" / "m" / "model.onnx", std::string(77777, 'o'));
        write_text(data() / "Созвоны" / "2026" / "call.wav", std::string(6001, 'c'));
        // Points at the test's whole root: a scan that followed it would count far more than this
        // area, and a clear that followed it would delete outside it.
        fs::create_directory_symlink(env.root(), data() / "words" / "link-to-home");
    }
    // Asks the program where its areas are instead of repeating the paths. Callers look ids up
    // with at(), which throws if an area is not listed.
    std::map<std::string, fs::path> area_folders() {
        std::map<std::string, fs::path> out;
        const json quick = call_command("storage_quick").value();
        for (const auto& c : quick["known"]) out[c["id"]] = c["path"].get<std::string>();
        return out;
    }
};

TEST_F(StorageCommands, QuickAnswersFromTheSettingsWithoutMeasuring) {
    const std::vector<std::string> nine = {"logs",    "bugreports", "words",  "transcripts", "exports",
                                           "updates", "preview",    "models", "calls"};
    const fs::path ollama = env.root() / "home" / ".ollama" / "models";
    // areas, at and off are the values the answer must carry; known is the number of folders
    // listed, 10 when a local Ollama folder joins the nine fixed ones.
    struct Case {
        std::string settings;  // config.json as written; empty: none
        bool ollama_folder;
        json areas, at, off;
        std::size_t known;
    };
    // Odd settings must not make the command fail. A stored "areas" or "off" comes back as it is,
    // even as a string or an object, while an "at" of 1.5 or -3 becomes 0. A cache or storage
    // value of the wrong type counts as absent.
    const Case cases[] = {
            {"", false, json::array(), 0, json::array(), 9},
            {R"({"storage":{"cache":{"at":1700000000,"areas":[{"id":"logs","bytes":5,"files":1,"partial":false}]},"off":["models"]}})",
             false, json::parse(R"([{"id":"logs","bytes":5,"files":1,"partial":false}])"), 1700000000, json{"models"},
             9},
            {R"({"storage":{"cache":{"at":1.5,"areas":"not a list"},"off":{"x":1}}})", true, "not a list", 0,
             json{{"x", 1}}, 10},
            {R"({"storage":{"cache":{"at":-3}}})", true, json::array(), 0, json::array(), 10},
            {R"({"storage":{"cache":[1,2]}})", false, json::array(), 0, json::array(), 9},
            {R"({"storage":5})", false, json::array(), 0, json::array(), 9},
            {"{ broken", false, json::array(), 0, json::array(), 9},
            // A remote model server has no folder here, whatever the disk holds.
            {R"({"ai":{"ollama":{"base_url":"http://10.0.0.5:11434"}}})", true, json::array(), 0, json::array(), 9},
    };
    for (const auto& c : cases) {
        // Settings or a model folder left by the previous case would change this one's answer.
        fs::remove_all(data());
        fs::remove_all(env.root() / "home" / ".ollama");
        if (!c.settings.empty()) write_text(data() / "config.json", c.settings);
        if (c.ollama_folder) fs::create_directories(ollama);
        const auto before = snapshot(data());

        // A raw bytes body instead of JSON: the command reads no arguments, so the kind of body
        // must not matter.
        const auto out = call_command("storage_quick", commands::Body(commands::Bytes{1, 2}));
        ASSERT_TRUE(out.resolved()) << out.error();
        const json v = out.value();
        EXPECT_EQ(v["areas"], c.areas) << c.settings;
        EXPECT_EQ(v["at"], c.at) << c.settings;
        EXPECT_EQ(v["off"], c.off) << c.settings;
        EXPECT_EQ(v["scanning"], false);
        ASSERT_EQ(v["known"].size(), c.known) << c.settings;
        // The fixed areas come first and in this order, with the Ollama folder after them at index
        // 9, so the positions checked below hold with and without it.
        for (std::size_t i = 0; i < nine.size(); ++i) {
            EXPECT_EQ(v["known"][i]["id"], nine[i]);
            EXPECT_EQ(v["known"][i]["clearable"], storage::is_clearable(nine[i]));
        }
        EXPECT_EQ(v["known"][2]["path"], (data() / "words").string());
        EXPECT_EQ(v["known"][4]["path"], (data() / "Расшифровки").string());
        EXPECT_EQ(v["known"][6]["path"], preview_area().string());
        if (c.known == 10) {
            EXPECT_EQ(v["known"][9], (json{{"id", "ollama"}, {"path", ollama.string()}, {"clearable", false}}));
        }
        // Nothing measured, nothing written, no folder made (a broken file stays as it was put aside).
        if (c.settings != "{ broken") {
            EXPECT_EQ(snapshot(data()), before) << c.settings;
        }
    }
}

TEST_F(StorageCommands, ScanReportsTheBytesOnDiskAndRefusesASecondOneWhileItRuns) {
    fill_areas();
    // "calls" is switched off, yet nine areas are expected below, this one with its real size: the
    // setting is kept but does not take an area out of the scan.
    write_text(data() / "config.json", R"({"ui":{"lang":"ru"},"storage":{"off":["calls"]}})");
    // Installed before the scan starts, so that its very first event meets the gate.
    GatedEvents events;

    const auto first = call_command("storage_scan", json{{"unused", 1}});
    ASSERT_TRUE(first.resolved()) << first.error();
    EXPECT_EQ(first.value(), json(nullptr));
    ASSERT_TRUE(events.wait_held());  // the scan is midway: its first area waits at the gate

    // The gate guarantees that this call falls inside the first scan; on folders this small the
    // scan could otherwise be over already.
    const auto second = call_command("storage_scan");
    EXPECT_EQ(second.error(), "Замер уже идёт");
    const json midway = call_command("storage_quick").value();
    EXPECT_EQ(midway["scanning"], true);
    EXPECT_EQ(midway["areas"], json::array());

    events.open();
    ASSERT_TRUE(events.wait_for("storage:done"));
    // The done event may arrive while the running flag is still set, so the flag gets up to 5
    // seconds (500 times 10 ms) to drop.
    for (int i = 0; i < 500 && storage::scan_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));

    const auto folders = area_folders();
    const auto areas = events.payloads("storage:area");
    ASSERT_EQ(areas.size(), 9u);
    std::map<std::string, std::uint64_t> expected_bytes;
    for (std::size_t i = 0; i < areas.size(); ++i) {
        const json& a = areas[i]["area"];
        const std::string id = a["id"];
        EXPECT_EQ(areas[i]["index"], i);
        EXPECT_EQ(areas[i]["total"], 9);
        EXPECT_EQ(a["path"], folders.at(id).string());
        const auto [bytes, files] = du(folders.at(id));
        EXPECT_EQ(a["bytes"], bytes) << id;
        EXPECT_EQ(a["files"], files) << id;
        EXPECT_EQ(a["partial"], false);
        expected_bytes[id] = bytes;
    }
    EXPECT_EQ(expected_bytes["models"], 77777u);
    // The two files give 300 + 45, and the link adds the length of its target path: with a root of
    // /tmp/ab the area would be 345 + 7 = 352 bytes.
    EXPECT_EQ(expected_bytes["words"], 345u + env.root().string().size());
    EXPECT_EQ(expected_bytes["logs"], 0u);

    const json done = events.payloads("storage:done").at(0);
    const json quick = call_command("storage_quick").value();
    EXPECT_EQ(quick["scanning"], false);
    EXPECT_EQ(quick["off"], json{"calls"});
    ASSERT_EQ(quick["areas"].size(), 9u);
    for (std::size_t i = 0; i < 9; ++i) {
        json cached = done["areas"][i];
        // The cached areas carry no path, since storage_quick gives the paths under "known"; in
        // everything else they must equal the event's.
        cached.erase("path");
        EXPECT_EQ(quick["areas"][i], cached);
    }
    // The event's time may equal the cached one or be later, so a test for equality would be too
    // strict.
    EXPECT_GE(done["at"].get<std::uint64_t>(), quick["at"].get<std::uint64_t>());
    EXPECT_GT(quick["at"].get<std::uint64_t>(), 1'700'000'000u);
    EXPECT_EQ(config::load()["ui"]["lang"], "ru");  // the rest of the settings kept

    // Once it has finished, a new scan is accepted.
    EXPECT_TRUE(call_command("storage_scan").resolved());
}

TEST_F(StorageCommands, ClearEmptiesOnlyTheClearableAreas) {
    fill_areas();
    write_text(data() / "logs" / "app.old.log", std::string(2500, 'l'));
    write_text(data() / "logs" / "app.log", std::string(100, 'l'));
    const auto folders = area_folders();
    const std::string args = "invalid args `id` for command `storage_clear`: ";
    struct Case {
        json args;
        std::string error;  // empty: cleared
    };
    // Ids are matched whole and exactly: other letter case, a trailing space or a path leading to
    // a clearable folder is refused like an area that may not be cleared. A missing id or one of
    // the wrong type fails earlier, as an argument error.
    const Case cases[] = {
            {{{"id", "transcripts"}}, kNotClearable},
            {{{"id", "exports"}}, kNotClearable},
            {{{"id", "models"}}, kNotClearable},
            {{{"id", "calls"}}, kNotClearable},
            {{{"id", "ollama"}}, kNotClearable},
            {{{"id", "LOGS"}}, kNotClearable},
            {{{"id", ""}}, kNotClearable},
            {{{"id", "../logs"}}, kNotClearable},
            {{{"id", "logs/.."}}, kNotClearable},
            {{{"id", data().string()}}, kNotClearable},
            {{{"id", "words "}}, kNotClearable},
            {json::object(), args + "command storage_clear missing required key id"},
            {{{"id", 3}}, args + "invalid type: integer `3`, expected a string"},
            {{{"id", json{"logs"}}}, args + "invalid type: sequence, expected a string"},
            {{{"id", nullptr}}, args + "invalid type: null, expected a string"},
    };
    // Covers the whole root and not just the data folder, because an id such as "../logs" could
    // reach outside the area it seems to name.
    const auto before = snapshot(env.root());
    for (const auto& c : cases) EXPECT_EQ(call_command("storage_clear", c.args).error(), c.error) << c.args.dump();
    EXPECT_EQ(snapshot(env.root()), before);
    EXPECT_TRUE(testsupport::log_entries_starting("INFO очистка").empty());

    for (const std::string id : {"bugreports", "words", "updates", "preview", "logs"}) {
        // Measured before the call, since the answer must be the bytes that were there. For
        // "words" this includes the link's own length, not its target.
        const auto [bytes, files] = du(folders.at(id));
        ASSERT_GT(files, 0u) << id;
        const auto out = call_command("storage_clear", json{{"id", id}});
        ASSERT_TRUE(out.resolved()) << id << ": " << out.error();
        EXPECT_EQ(out.value(), bytes) << id;
        EXPECT_TRUE(fs::is_directory(folders.at(id))) << "the folder itself stays";
        // Clearing the logs writes a log line of its own, so that folder is not empty afterwards.
        if (id != "logs") {
            EXPECT_TRUE(fs::is_empty(folders.at(id))) << id;
        }
        EXPECT_EQ(testsupport::log_entries_starting("INFO очистка " + id + ":"),
                  std::vector<std::string>{"INFO очистка " + id + ": освободилось " + std::to_string(bytes) + " Б"});
    }
    // The link was removed, not followed; the log's own line started a new file.
    EXPECT_TRUE(fs::exists(env.root() / "data"));
    EXPECT_EQ(fs::directory_iterator(data() / "logs")->path().filename(), "app.log");
    EXPECT_FALSE(fs::exists(data() / "logs" / "app.old.log"));
    // The areas it may not clear are as they were.
    EXPECT_EQ(du(folders.at("models")).first, 77777u);
    EXPECT_EQ(du(folders.at("calls")).first, 6001u);
    EXPECT_EQ(du(folders.at("exports")).first, 900u);
    EXPECT_EQ(du(folders.at("transcripts")).first, 70u);
}

TEST_F(StorageCommands, ClearingAFolderNeverCreatedFreesNothingAndSaysNothing) {
    const auto out = call_command("storage_clear", json{{"id", "updates"}});
    ASSERT_TRUE(out.resolved()) << out.error();
    EXPECT_EQ(out.value(), 0);
    EXPECT_FALSE(fs::exists(data() / "updates"));
    EXPECT_TRUE(testsupport::log_entries_starting("INFO очистка").empty());
}

TEST_F(StorageCommands, OpenShowsAKnownFolderAndRefusesTheRest) {
    // Created before any command runs, so that it can tell whether a refused call started a file
    // manager after all.
    const testsupport::StandInFileManager files(env);
    write_text(data() / "Созвоны" / "a.wav", "x");
    write_text(data() / "updates", "a file where the folder would be");

    const std::string args = "invalid args `id` for command `storage_open`: ";
    struct Case {
        json args;
        std::string error;
    };
    // A folder must first be known and then exist. "ollama" is known only while its folder is
    // there, so here it is refused as unknown; "models" is known but absent, and a plain file
    // named "updates" counts as absent too.
    const Case cases[] = {
            {{{"id", "nope"}}, kUnknown},
            {{{"id", "ollama"}}, kUnknown},  // no local model folder here
            {{{"id", "Logs"}}, kUnknown},
            {{{"id", "../calls"}}, kUnknown},
            {{{"id", (data() / "Созвоны").string()}}, kUnknown},
            {{{"id", "models"}}, kNoFolder},
            {{{"id", "updates"}}, kNoFolder},
            {json::object(), args + "command storage_open missing required key id"},
            {{{"id", false}}, args + "invalid type: boolean `false`, expected a string"},
    };
    for (const auto& c : cases) EXPECT_EQ(call_command("storage_open", c.args).error(), c.error) << c.args.dump();
    EXPECT_FALSE(files.ran());
    EXPECT_FALSE(fs::exists(data() / "models"));

    const auto out = call_command("storage_open", json{{"id", "calls"}});
    ASSERT_TRUE(out.resolved()) << out.error();
    EXPECT_EQ(out.value(), json(nullptr));
    const std::string opened = files.opened();
    // The folder may be handed over as a plain path or as a file URI. In the URI each UTF-8 byte
    // of the Cyrillic name is percent-encoded, so "С" becomes %D0%A1.
    EXPECT_TRUE(opened == (data() / "Созвоны").string() + "\n" ||
                opened == "file://" + data().string() + "/%D0%A1%D0%BE%D0%B7%D0%B2%D0%BE%D0%BD%D1%8B\n")
            << opened;
}

}  // namespace
