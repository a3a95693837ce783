/*
 * Checks the settings first as plain JSON values and then as a file. The key tests touch no disk.
 * The file tests go through load, update and save in a data folder of their own, then compare the
 * file, the .broken copy beside it and the log. The later ones are about the copy kept in memory:
 * they count disk reads and take settings_lock themselves to play a writer in the middle of a
 * save. The read counter is reached through a free function and not reset here, so each test
 * compares it with a value taken just before.
 */
#include "config/config.h"

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include "logs/log.h"
#include "support/log_lines.h"
#include "support/temp_env.h"

namespace {
namespace fs = std::filesystem;
using nlohmann::json;
using testsupport::read_text;
using testsupport::write_text;

// The fallback is -1, so each -1 in the table means "no number here": strings, even "3", null,
// arrays, objects and missing keys. Booleans do count, as 1 and 0. A key is split at every dot and
// empty parts are real names, so "." looks up "" inside "" and finds 7, and "x..y" goes through x,
// "" and y to 9. "a.b.c.d" tries to go below the number 2.5 and gets the fallback. The largest
// 64-bit integer is compared as the nearest double.
TEST(ConfigKeys, GetF64Table) {
    const json settings = json::parse(R"({
        "a": {"b": {"c": 2.5}}, "t": true, "f": false, "s": "3", "low": 0.49, "neg": -3,
        "big": 18446744073709551615, "n": null, "arr": [1], "": {"": 7}, "x": {"": {"y": 9}}
    })");
    struct Case {
        const char* key;
        double expected;
    } cases[] = {
            {"a.b.c", 2.5},
            {"t", 1.0},
            {"f", 0.0},
            {"s", -1},
            {"low", 0.49},
            {"neg", -3.0},
            {"big", 18446744073709551615.0},
            {"n", -1},
            {"arr", -1},
            {"a", -1},
            {"a.b.c.d", -1},
            {"missing", -1},
            {".", 7},
            {"x..y", 9},
            {"a.b", -1},
    };
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(config::get_f64(settings, c.key, -1), c.expected) << c.key;
    // Each default is the opposite of the expected answer, so the result must come from the
    // settings: 0.49 is present and reads as false. Only the missing key returns its default.
    EXPECT_FALSE(config::get_bool(settings, "low", true));
    EXPECT_TRUE(config::get_bool(settings, "t", false));
    EXPECT_TRUE(config::get_bool(settings, "missing", true));
}

// A value in the way that is not an object gives place to one: the 5 at "a" is lost so that
// "a.b.c" can exist, while its neighbour "keep" stays.
TEST(ConfigKeys, SetPathCreatesAndReplacesOnTheWay) {
    json settings = json::parse(R"({"a": 5, "keep": 1})");
    config::set_path(settings, "a.b.c", "v");
    EXPECT_EQ(settings, json::parse(R"({"a": {"b": {"c": "v"}}, "keep": 1})"));

    // The same holds for the root. Reading from an array root merely gives the default, but
    // writing replaces the whole array by an object.
    json array_root = json::parse("[1,2]");
    EXPECT_DOUBLE_EQ(config::get_f64(array_root, "a", 4), 4);
    config::set_path(array_root, "x", 1);
    EXPECT_EQ(array_root, json::parse(R"({"x": 1})"));

    // A null root becomes an object, and an empty path is not "no path" but the single key "".
    json other;
    config::set_path(other, "", true);
    EXPECT_EQ(other, json::parse(R"({"": true})"));
}

TEST(ConfigKeys, NotionSection) {
    EXPECT_EQ(config::notion_section(json::parse(R"({"integrations": {"notion": {"db": "x"}}})")),
              json::parse(R"({"db": "x"})"));
    // A null section is present and comes back as a null value, which differs from the two cases
    // below, where there is no section to return.
    EXPECT_EQ(config::notion_section(json::parse(R"({"integrations": {"notion": null}})")), json());
    EXPECT_FALSE(config::notion_section(json::parse(R"({"integrations": [1]})")));
    EXPECT_FALSE(config::notion_section(json::parse(R"([])")));
}

TEST(ConfigKeys, SavedFormIsSortedIndentedWithoutFinalNewline) {
    const json settings = json::parse(R"({"b": {"z": 1, "a": []}, "a": {}, "c": 2.0, "d": "ё\"", "e": 1e300})");
    EXPECT_EQ(config::serialize(settings),
              "{\n  \"a\": {},\n  \"b\": {\n    \"a\": [],\n    \"z\": 1\n  },\n  \"c\": 2.0,\n  \"d\": \"ё\\\"\",\n"
              "  \"e\": 1e+300\n}");
}

class ConfigFileTest : public testsupport::TempEnvTest {
protected:
    // A read aside a test began may outlive it, and would keep its copy of a
    // folder gone in the next test's place.
    void TearDown() override {
        config::wait_reads_aside_for_tests();
        testsupport::TempEnvTest::TearDown();
    }
    fs::path file() const { return env.data_dir() / "config.json"; }
    fs::path broken() const { return env.data_dir() / "config.json.broken"; }
    std::string log() const { return read_text(logs::log_path()); }
};

TEST_F(ConfigFileTest, MissingFileReadsEmptyAndFirstWriterCreatesIt) {
    EXPECT_EQ(config::load(), json::object());
    // A first start is not a fault, so nothing is logged, not even an empty log file.
    EXPECT_FALSE(fs::exists(logs::log_path()));
    ASSERT_TRUE(config::update([](config::Config& c) { config::set_path(c, "ui.theme", "dark"); }));
    EXPECT_EQ(read_text(file()), "{\n  \"ui\": {\n    \"theme\": \"dark\"\n  }\n}");
}

TEST_F(ConfigFileTest, LeadingByteOrderMarksAreSkippedAndDuplicateKeysKeepTheLast) {
    // Two marks in a row, both skipped. Of the two values for "k" the later one, 2, wins.
    write_text(file(), "\xEF\xBB\xBF\xEF\xBB\xBF{\"k\": 1, \"k\": 2}");
    EXPECT_EQ(config::load(), json::parse(R"({"k": 2})"));
}

TEST_F(ConfigFileTest, DamagedFilesAreCopiedAsideAndReadAsEmpty) {
    // Byte numbers in the messages count from 1 and leave out the leading mark: the six bytes of
    // the cut-off object break at byte 7, and a file with only a mark breaks at byte 1. The 129
    // arrays inside an object make 130 levels, over the bound of 128. The lone 7 is a separate
    // literal because the hex escape before it would otherwise take it in as another digit.
    struct Case {
        std::string content;
        std::string log_part;
    } cases[] = {
            {"{\"a\": \"\xFF\"}", "ERROR config.json не в UTF-8 ("},
            {"\xEF\xBB\xBF{\"a\": \"\xC0\xAF\"}", "ERROR config.json не в UTF-8 ("},
            {"{\"a\": ", "ERROR config.json не разобран (текст оборвался, байт 7"},
            {"", "ERROR config.json не разобран (текст оборвался, байт 1"},
            {"\xEF\xBB\xBF", "ERROR config.json не разобран (текст оборвался, байт 1"},
            {"{\"a\": \"\\ud800\"}", "ERROR config.json не разобран (неверная суррогатная пара"},
            {"{\"a\": 1e999}", "ERROR config.json не разобран (число вне допустимого диапазона"},
            {"{\"a\": -1e999}", "ERROR config.json не разобран (число вне допустимого диапазона"},
            {std::string(100000, '[') + std::string(100000, ']'), "ERROR config.json не разобран (вложенность JSON"},
            {"{\"a\":" + std::string(129, '[') + std::string(129, ']') + "}",
             "ERROR config.json не разобран (вложенность JSON глубже 128 уровней)"},
            {"[1, 2]", "ERROR config.json не разобран (корень не объект, а array)"},
            {"\"text\"", "ERROR config.json не разобран (корень не объект, а string)"},
            {"null", "ERROR config.json не разобран (корень не объект, а null)"},
            {"\xEF\xBB\xBF"
             "7",
             "ERROR config.json не разобран (корень не объект, а number)"},
    };
    for (const auto& c : cases) {
        write_text(file(), c.content);
        // Without this the check of the copy could meet the one left by the case before. Removing
        // a file that is not there is no error.
        fs::remove(broken());
        EXPECT_EQ(config::load(), json::object());
        EXPECT_EQ(read_text(broken()), c.content);
        EXPECT_EQ(read_text(file()), c.content) << "the damaged file stays in place";
        const auto lines = testsupport::log_entries_starting(c.log_part);
        ASSERT_EQ(lines.size(), 1u) << c.log_part << "\n" << log();
        EXPECT_TRUE(lines[0].ends_with(") — читаю как пустой")) << lines[0];
        // Several cases share the same beginning of the message, so an old log would break the
        // count of exactly one.
        fs::remove(logs::log_path());
    }
    // The next writer starts from an empty object; the copy keeps the damaged bytes.
    ASSERT_TRUE(config::update([](config::Config& c) { config::set_path(c, "x", 1); }));
    EXPECT_EQ(config::load(), json::parse(R"({"x": 1})"));
    // The last case is what the loop left in the file when the writer came, so the copy must still
    // hold that content and not the new settings.
    EXPECT_EQ(read_text(broken()), std::end(cases)[-1].content);
}

// A root nested just within the bound is an ordinary settings file.
TEST_F(ConfigFileTest, DeepButBoundedNestingIsRead) {
    // 127 arrays and the object around them make 128 levels, the deepest still accepted.
    const std::string nested = std::string(127, '[') + std::string(127, ']');
    write_text(file(), "{\"a\":" + nested + "}");
    EXPECT_EQ(config::load()["a"].dump(), nested);
    EXPECT_FALSE(fs::exists(broken()));
}

TEST_F(ConfigFileTest, UnreadableFileFailsWritersAndLeavesItAlone) {
    fs::create_directories(file());  // a folder in its place: exists but cannot be read as a file
    EXPECT_EQ(config::load(), json::object());
    EXPECT_NE(log().find("[WARN] config.json сейчас не читается ("), std::string::npos);
    // A failed read must not pass for an empty file here, or a writer would save its one key over
    // settings it had not seen.
    const auto status = config::update([](config::Config& c) { config::set_path(c, "x", 1); });
    ASSERT_FALSE(status);
    // rfind with position 0 tests the beginning only; the reason in the brackets is left open.
    EXPECT_EQ(status.error().rfind("config.json сейчас не читается (", 0), 0u);
    EXPECT_TRUE(fs::is_directory(file()));
    // Setting aside is for content that was read and found damaged. Here nothing was read, so
    // there is nothing to copy.
    EXPECT_FALSE(fs::exists(broken()));
}

TEST_F(ConfigFileTest, SaveFailureNamesThePath) {
    // Needs the data folder not to exist yet, since a file takes its name.
    write_text(env.data_dir(), "a file where the data folder should be");
    const auto status = config::save(json::object());
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error(), "не удалось сохранить " + file().string() + ": на месте папки лежит файл");
}

// Four threads add 1 twenty-five times each, so the sum must be 100. The read and the write inside
// one update have to share a lock: if two threads both read 7, both would save 8 and one step
// would be lost.
TEST_F(ConfigFileTest, ConcurrentWritersLoseNoUpdate) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([] {
            for (int i = 0; i < 25; ++i)
                ASSERT_TRUE(config::update(
                        [](config::Config& c) { config::set_path(c, "n", config::get_f64(c, "n", 0) + 1); }));
        });
    for (auto& th : threads) th.join();
    EXPECT_DOUBLE_EQ(config::get_f64(config::load(), "n", 0), 100);
}

// One parse serves every read while the file stays as it was; any change on
// disk (in place, by size or by a replacing rename) is read at the next load.
TEST_F(ConfigFileTest, OneParseServesReadsUntilTheFileChanges) {
    // Sets the time by hand, so a test can change the size and the time of the file independently
    // of each other.
    const auto written_long_ago = [this](const std::string& content, fs::file_time_type at) {
        write_text(file(), content);
        fs::last_write_time(file(), at);
    };
    const auto earlier = fs::file_time_type::clock::now() - std::chrono::hours(1);
    written_long_ago(R"({"k": 1})", earlier);
    const auto reads = config::disk_reads_for_tests();
    for (int i = 0; i < 5; ++i) EXPECT_EQ(config::get_f64(config::load(), "k", 0), 1);
    // Five loads, one more read than before: the first fills the copy and the other four are
    // answered from it.
    EXPECT_EQ(config::disk_reads_for_tests(), reads + 1);

    // The changes build on one another, so the order matters: the second keeps the time set by the
    // first, and the third keeps the size and time of the second. A check of size and time alone
    // would miss the third, where only the file itself is another one.
    struct Change {
        const char* what;
        std::function<void()> make;
        double expected;
    } changes[] = {
            {"same size, new time", [&] { written_long_ago(R"({"k": 2})", earlier + std::chrono::seconds(1)); }, 2},
            {"new size, same time", [&] { written_long_ago(R"({"k": 30})", earlier + std::chrono::seconds(1)); }, 30},
            {"replaced by a rename, same size and time",
             [&] {
                 write_text(env.data_dir() / "next.json", R"({"k": 40})");
                 fs::last_write_time(env.data_dir() / "next.json", earlier + std::chrono::seconds(1));
                 fs::rename(env.data_dir() / "next.json", file());
             },
             40},
    };
    for (const auto& c : changes) {
        SCOPED_TRACE(c.what);
        c.make();
        const auto before = config::disk_reads_for_tests();
        EXPECT_EQ(config::get_f64(config::load(), "k", 0), c.expected);
        EXPECT_EQ(config::get_f64(config::load(), "k", 0), c.expected);
        // Two loads but a single read, so the copy is also renewed by the change and not merely
        // dropped.
        EXPECT_EQ(config::disk_reads_for_tests(), before + 1);
    }
}

// A writer holds the settings lock through its save, which a slow disk can
// make long: a read the kept copy answers does not wait for it, a read of a
// file another program changed does, and then gets the new file.
TEST_F(ConfigFileTest, AReadTheKeptCopyAnswersDoesNotWaitForAWriter) {
    using namespace std::chrono_literals;
    write_text(file(), R"({"k": 1})");
    fs::last_write_time(file(), fs::file_time_type::clock::now() - std::chrono::hours(1));
    // Fills the copy before the lock is taken; the read beside the writer depends on it.
    ASSERT_EQ(config::get_f64(config::load(), "k", 0), 1);
    std::unique_lock writer(config::settings_lock());
    auto kept = std::async(std::launch::async, [] { return config::get_f64(config::load(), "k", 0); });
    const auto answered = kept.wait_for(10s);
    // Has to come before the assertion. A future from std::async waits for its task when
    // destroyed, and kept is destroyed before writer, so returning with the lock held would hang
    // the test instead of failing it.
    if (answered != std::future_status::ready) writer.unlock();
    ASSERT_EQ(answered, std::future_status::ready) << "the read waited for the writer";
    EXPECT_EQ(kept.get(), 1);

    // One digit longer than before, so the change shows in the size whatever the file time says.
    write_text(file(), R"({"k": 22})");
    auto changed = std::async(std::launch::async, [] { return config::get_f64(config::load(), "k", 0); });
    EXPECT_EQ(changed.wait_for(200ms), std::future_status::timeout) << "a changed file was read beside a writer";
    writer.unlock();
    EXPECT_EQ(changed.get(), 22);
}

// The window's thread never reads the file. One another program changed, or
// removed, is answered from the copy at once, also while a writer holds the
// lock through its save, and is read aside for the loads after.
TEST_F(ConfigFileTest, TheWindowsThreadAnswersFromTheCopyAndAChangeIsReadAside) {
    using namespace std::chrono_literals;
    const auto written_long_ago = [this](const std::string& content) {
        write_text(file(), content);
        fs::last_write_time(file(), fs::file_time_type::clock::now() - std::chrono::hours(1));
    };
    // Also gives 0 when the file or the key is gone, which is how the removal is noticed below.
    const auto k = [] { return config::get_f64(config::load(), "k", 0); };
    // Polls from the calling thread until the loads give `want`.
    const auto comes_to = [&](double want) {
        for (const auto until = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < until;
             std::this_thread::sleep_for(10ms))
            if (k() == want) return true;
        return false;
    };
    written_long_ago(R"({"k": 1})");
    // These fix the order: the window's thread is marked, the file changes and the lock is taken,
    // then that thread loads once. The second promise carries its answer out while the lock is
    // still held.
    std::promise<void> marked, changed;
    std::promise<double> beside_the_writer;
    auto window = std::async(std::launch::async, [&] {
        // Nothing in this test loads the settings before the file changes, so the 1 expected later
        // must be in the copy by the time this call returns.
        config::keep_reads_off_this_thread();
        marked.set_value();
        changed.get_future().wait();
        beside_the_writer.set_value(k());
        // Once the writer is done the change is read aside; then the file goes.
        const bool read = comes_to(22);
        std::filesystem::remove(file());
        // The comparison with an empty object is needed because 0 alone could also mean a file
        // without "k".
        return read && comes_to(0) && config::load() == json::object();
    });
    marked.get_future().wait();
    written_long_ago(R"({"k": 22})");
    std::unique_lock writer(config::settings_lock());
    changed.set_value();
    auto answer = beside_the_writer.get_future();
    const auto answered = answer.wait_for(10s);
    // Released before the assertion whatever the answer: the window's task still has to see the
    // change read aside, and its future waits for it on the way out.
    writer.unlock();
    ASSERT_EQ(answered, std::future_status::ready) << "the window's thread waited for the writer";
    EXPECT_EQ(answer.get(), 1) << "the window's thread read the changed file itself";
    EXPECT_TRUE(window.get()) << "a change was not read aside";
    // Other threads still read a changed file themselves.
    written_long_ago(R"({"k": 5})");
    // A single load without polling, unlike on the window's thread: this thread was not marked, so
    // it must have the new value at once.
    EXPECT_EQ(k(), 5);
}

TEST_F(ConfigFileTest, WritersWriteThroughTheKeptCopy) {
    ASSERT_TRUE(config::update([](config::Config& c) { config::set_path(c, "ui.theme", "dark"); }));
    // Counted after the first update, which may have had to look at the disk. From here on neither
    // the loads nor the second update may read it.
    const auto reads = config::disk_reads_for_tests();
    EXPECT_EQ(config::get_str(config::load(), "ui.theme"), "dark");
    ASSERT_TRUE(config::update([](config::Config& c) { config::set_path(c, "ui.scale", 1.5); }));
    // The theme survives the second update, so that one began from the copy's full settings and
    // not from an empty object.
    EXPECT_EQ(config::load(), json::parse(R"({"ui": {"theme": "dark", "scale": 1.5}})"));
    EXPECT_EQ(config::disk_reads_for_tests(), reads);
    // What the copy holds is what the file says.
    EXPECT_EQ(json::parse(read_text(file())), config::load());
}

}  // namespace
