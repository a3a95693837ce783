// The product's data folder has one writer, whatever runtime folder each
// start has (two login sessions, `su`, a shell without a session manager): a
// later start hands over to the running copy, or, when it cannot reach it,
// says so with its pid and ends having written nothing; a copy that died
// holds nothing.
#include <signal.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <functional>

#include <gtest/gtest.h>

#include "config/config.h"
#include "lib/text.h"
#include "logs/log.h"
#include "support/log_lines.h"
#include "gui/gui_support.h"
#include "support/temp_env.h"
#include "test_paths.h"

namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using guitest::Background;
using guitest::eventually;
using guitest::logged;

// The program's peak resident memory so far, in MiB.
std::uint64_t peak_mib(pid_t pid) {
    const std::string status = testsupport::read_text("/proc/" + std::to_string(pid) + "/status");
    const auto at = status.find("VmHWM:");
    return at == std::string::npos ? 0 : std::stoull(status.substr(at + 6)) / 1024;
}

class DataFolder : public testsupport::TempEnvTest {
protected:
    void SetUp() override { testsupport::write_text(config::config_path(), R"({"onboarding": {"completed": true}})"); }
    // The program with a runtime folder of its own.
    Background start(const std::string& name, std::vector<std::string> args = {}) {
        const fs::path runtime = env.root() / ("runtime-" + name);
        fs::create_directories(runtime);
        fs::permissions(runtime, fs::perms::owner_all);
        env.set_env("XDG_RUNTIME_DIR", runtime.string());
        args.insert(args.begin(), VELMORA_EXE);
        return Background(args, env.root(), env.root() / (name + ".out"));
    }
    std::string output(const std::string& name) { return testsupport::read_text(env.root() / (name + ".out")); }
    // The running `program`'s window thread serves a later launch, all within
    // 30 s of `began`, and its memory peaks below `peak_below` MiB; said
    // under `what` with the time taken and the peak.
    void serves_a_later_launch(const Background& program, std::chrono::steady_clock::time_point began,
                               std::uint64_t peak_below, const char* what) {
        auto later = start("later");
        EXPECT_EQ(later.wait(30s), 0) << output("later");
        EXPECT_TRUE(eventually([] { return logged("INFO окно поднято: второй запуск приложения"); }, 30s));
        const auto took = std::chrono::steady_clock::now() - began;
        EXPECT_LT(took, 30s);
        const auto peak = peak_mib(program.pid());
        EXPECT_LT(peak, peak_below) << "MiB at the peak";
        std::printf("%s: %lld ms, %llu MiB at the peak\n", what,
                    static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()),
                    static_cast<unsigned long long>(peak));
    }
    static std::size_t starts() {
        const auto lines = testsupport::log_entries();
        return std::count(lines.begin(), lines.end(), "INFO старт Velmora v3.8.0 (x86_64)");
    }
    fs::path holder_path() { return env.data_dir() / "velmora.lock"; }
    std::string holder() { return testsupport::read_text(holder_path()); }
};

TEST_F(DataFolder, AStartFromAnotherSessionHandsOverToTheRunningCopy) {
    auto first = start("first", {"--autostart"});
    ASSERT_TRUE(eventually([] { return logged("INFO автозапуск: окно не открываю, жду в трее"); })) << output("first");
    EXPECT_TRUE(holder().starts_with(std::to_string(first.pid()) + "\n")) << holder();

    auto second = start("second");
    EXPECT_EQ(second.wait(60s), 0) << output("second");
    EXPECT_TRUE(eventually([] { return logged("INFO окно поднято: второй запуск приложения"); }))
            << testsupport::log_text();
    EXPECT_EQ(starts(), 1u) << "the second start ran nothing of its own";
    EXPECT_TRUE(first.running());
}

TEST_F(DataFolder, AHolderOutOfReachIsNamedAndADeadOneHoldsNothing) {
    auto first = start("first", {"--autostart"});
    ASSERT_TRUE(eventually([] { return logged("INFO автозапуск: окно не открываю, жду в трее"); })) << output("first");
    // Its runtime folder is gone from under it, as when its session ended.
    fs::remove(env.root() / "runtime-first" / "velmora.sock");
    const std::string settings = testsupport::read_text(config::config_path());

    auto second = start("second");
    EXPECT_EQ(second.wait(60s), 101);
    EXPECT_NE(output("second").find("занята другой запущенной копией (pid " + std::to_string(first.pid()) + ")"),
              std::string::npos)
            << output("second");
    EXPECT_EQ(starts(), 1u);
    EXPECT_TRUE(holder().starts_with(std::to_string(first.pid()) + "\n")) << holder();
    EXPECT_EQ(testsupport::read_text(config::config_path()), settings);
    EXPECT_TRUE(first.running());

    ::kill(first.pid(), SIGKILL);
    EXPECT_TRUE(first.wait(10s));
    auto third = start("third", {"--autostart"});
    EXPECT_TRUE(eventually([] { return starts() == 2; })) << output("third");
    EXPECT_TRUE(eventually([&] { return holder().starts_with(std::to_string(third.pid()) + "\n"); })) << holder();
    EXPECT_TRUE(third.running());
}

// What a start finds in place of its own files, the rows grouped into two
// starts (a settings file the program cannot take makes a start a first
// run, which leaves the queue and the journal alone).
struct WorkFileStart {
    const char* what;
    std::function<void()> lay_out;
    std::vector<std::string> lines;  // logged, each within the bound
};

// Each bad file is refused at once and set aside with one line, the start
// goes on (a later launch is handed over to it), and nothing is read in bulk.
TEST_F(DataFolder, WorkFilesOfAnyKindNeitherStallNorSwellTheStart) {
    const auto fifo = [](const fs::path& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); };
    const auto sparse = [](const fs::path& path, std::uintmax_t bytes) {
        testsupport::write_text(path, "[");
        fs::resize_file(path, bytes);
    };
    // An entry whose call was killed and left nothing: a start that finds it says so.
    const auto killed_entry = [](const fs::path& file, const fs::path& recording) {
        testsupport::write_text(file, nlohmann::json{{"key", recording.string()},
                                                     {"file", recording.string()},
                                                     {"created_at", 1700000000},
                                                     {"in_progress", true}}
                                              .dump());
    };
    const fs::path transcripts = env.data_dir() / "transcripts";
    const fs::path calls = env.data_dir() / "Созвоны";
    const fs::path list = env.data_dir() / "transcripts-unfinished.json";
    const fs::path outside = env.data_dir() / "outside.json";
    const std::string gone = "созвон: от оборванной записи ничего не осталось — строка Истории убрана (";
    const WorkFileStart starts[] = {
            {"a FIFO queue, a journal linked to a device, a FIFO and an 8 GB entry, a list naming files outside",
             [&] {
                 fifo(env.data_dir() / "pending_jobs.json");
                 fs::create_symlink("/dev/zero", env.data_dir() / "compressing.json");
                 fifo(transcripts / "zz.json");
                 sparse(transcripts / "big.json", 8ull << 30);
                 killed_entry(transcripts / "own.json", calls / "own.wav");
                 killed_entry(outside, calls / "forged.wav");
                 testsupport::write_text(list, nlohmann::json{outside.string(), "../outside.json"}.dump());
             },
             {"WARN очередь прошлого запуска не прочитана: не обычный файл (канал, устройство или ссылка) — отложена в "
              "pending_jobs.json.broken",
              "WARN журнал сжатий не читается (не обычный файл (канал, устройство или ссылка)) — отложен в "
              "compressing.json.broken",
              "WARN история: в списке незавершённых записей чужое имя — читаю все записи",
              "INFO " + gone + (calls / "own.wav").string() + ")"}},
            {"settings of a gigabyte, a list put back older than the call killed after it, a lock of no entry and "
             "a FIFO named as a lock",
             [&] {
                 sparse(config::config_path(), 1ull << 30);
                 testsupport::write_text(list, "[]");
                 fs::last_write_time(list, fs::file_time_type::clock::now() - 1h);
                 killed_entry(transcripts / "after.json", calls / "after.wav");
                 fs::create_directories(calls);
                 testsupport::write_text(calls / "stray.lock", "");
                 fifo(calls / "pipe.lock");
             },
             {"WARN config.json не читается (файл слишком велик для файла программы) — отложен в config.json.broken",
              "INFO " + gone + (calls / "after.wav").string() + ")",
              "WARN запись: замок прерванной записи без её записи в истории убран — stray"}},
    };
    for (const auto& row : starts) {
        SCOPED_TRACE(row.what);
        fs::remove_all(env.data_dir());
        fs::create_directories(transcripts);
        SetUp();
        row.lay_out();
        const auto outside_now = [&] { return fs::exists(outside) ? testsupport::read_text(outside) : std::string(); };
        const std::string laid_outside = outside_now();
        const auto began = std::chrono::steady_clock::now();
        auto program = start("bad", {"--autostart"});
        for (const auto& line : row.lines)
            EXPECT_TRUE(eventually([&] { return logged(line); }, 30s)) << line << "\n" << testsupport::log_text();
        serves_a_later_launch(program, began, 1500, row.what);
        // The list's names outside the history were never taken for entries.
        EXPECT_EQ(outside_now(), laid_outside);
        EXPECT_FALSE(logged("INFO " + gone + (calls / "forged.wav").string() + ")"));
        ::kill(program.pid(), SIGTERM);
        EXPECT_TRUE(program.wait(30s));
    }
    // The lock nobody held and no entry named is gone; what only bore a lock's name stays.
    EXPECT_FALSE(fs::exists(calls / "stray.lock"));
    EXPECT_EQ(fs::symlink_status(calls / "pipe.lock").type(), fs::file_type::fifo);
}

// Lists the start reads that hold what is not the program's (nested past any
// reason, not UTF-8, not a list): each is named once in the log and kept
// aside as it lay, the program going on without it.
TEST_F(DataFolder, DamagedListsAreNamedOnceAndKeptAside) {
    const std::string deep = std::string(5000, '[') + std::string(5000, ']');
    const fs::path journal = env.data_dir() / "compressing.json";
    const fs::path list = env.data_dir() / "transcripts-unfinished.json";
    const std::string line = " не читается (повреждён: не то, что пишет программа) — отложен в ";
    const std::string journal_line = "WARN журнал сжатий" + line + "compressing.json.broken";
    const std::string list_line =
            "WARN история: список незавершённых записей" + line + "transcripts-unfinished.json.broken";
    struct Damage {
        const char* what;
        std::string journal;
        std::string list;
    };
    const Damage rows[] = {
            {"a journal nested deep, a list with a name not UTF-8", deep, "[\"1700000000-\xff\xfe.json\"]"},
            {"a journal with a source not UTF-8, a list nested deep",
             "[{\"src\": \"/v/\xff.mp4\", \"part\": \"/v/x.part.mp4\", \"height\": 720}]", deep},
            {"a journal and a list that are no lists", "{\"src\": 1}", "\"1700000000-a.json\""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        fs::remove_all(env.data_dir());
        fs::create_directories(env.data_dir() / "transcripts");
        SetUp();
        testsupport::write_text(journal, row.journal);
        testsupport::write_text(list, row.list);
        auto program = start("damaged", {"--autostart"});
        for (const auto& wanted : {journal_line, list_line})
            EXPECT_TRUE(eventually([&] { return logged(wanted); }, 30s)) << wanted << "\n" << testsupport::log_text();
        auto later = start("later");
        EXPECT_EQ(later.wait(30s), 0) << output("later");
        EXPECT_TRUE(eventually([] { return logged("INFO окно поднято: второй запуск приложения"); }, 30s));
        const auto lines = testsupport::log_entries();
        EXPECT_EQ(std::count(lines.begin(), lines.end(), journal_line), 1) << testsupport::log_text();
        EXPECT_EQ(std::count(lines.begin(), lines.end(), list_line), 1) << testsupport::log_text();
        EXPECT_EQ(testsupport::read_text(journal.string() + ".broken"), row.journal);
        EXPECT_EQ(testsupport::read_text(list.string() + ".broken"), row.list);
        ::kill(program.pid(), SIGTERM);
        EXPECT_TRUE(program.wait(30s));
    }
}

// A file the program keeps for the user (its settings, the saved voices, the
// editor's defaults) in each form a user's folder may hold it, all three at
// once, at a start with the main window up (its page asks for the editor's
// defaults). What is not a file of ours is refused at once, told and, where
// another read would meet it again, set aside; a link to a regular file is
// read through and the start's saves write at its target.
struct KeptFileKind {
    const char* what;
    std::function<void(const fs::path& file, const std::string& good)> lay_out;
    std::vector<std::string> lines;  // prefixes of lines logged, one each
    std::function<void(const fs::path& file)> after;
};

TEST_F(DataFolder, KeptFilesAreReadThroughLinksOrRefusedAndToldQuickly) {
    const fs::path dotfiles = env.root() / "dotfiles";
    const fs::path voices = env.data_dir() / "speakers.json";
    const fs::path defaults = env.data_dir() / "video-defaults" / "defaults.json";
    const std::vector<std::pair<fs::path, std::string>> files = {
            {config::config_path(), R"({"onboarding": {"completed": true}, "ui": {"kept": "в dotfiles"}})"},
            {voices, R"({"speakers": []})"},
            {defaults, R"({"zoom": {"auto": false}})"},
    };
    const auto linked_to = [&](const fs::path& target) {
        return [target](const fs::path& file, const std::string&) { fs::create_symlink(target, file); };
    };
    const auto stays = [](fs::file_type type) {
        return [type](const fs::path& file) { EXPECT_EQ(fs::symlink_status(file).type(), type) << file; };
    };
    const auto set_aside_as = [](fs::file_type type) {
        return [type](const fs::path& file) {
            // The saved voices are refused, not moved: saving them stays off instead.
            if (file.filename() == "speakers.json") return;
            fs::path aside = file;
            aside += ".broken";
            EXPECT_EQ(fs::symlink_status(aside).type(), type) << aside;
        };
    };
    const std::string refused = "не обычный файл (канал, устройство или ссылка)";
    const std::string big = "файл слишком велик для файла программы";
    const auto refused_lines = [&](const std::string& why) {
        return std::vector<std::string>{
                "WARN config.json не читается (" + why + ") — отложен в config.json.broken",
                "WARN speakers.json не читается (" + voices.string() + ": " + why + ") — голоса не загружены",
                "WARN файл настроек роликов по умолчанию не читается (" + why + ") — отложен в defaults.json.broken"};
    };
    const KeptFileKind kinds[] = {
            {"a link to a regular file in a dotfiles folder",
             [&](const fs::path& file, const std::string& good) {
                 testsupport::write_text(dotfiles / file.filename(), good);
                 fs::create_symlink(dotfiles / file.filename(), file);
             },
             {},
             [&](const fs::path& file) {
                 EXPECT_TRUE(fs::is_symlink(file)) << file;
                 fs::path aside = file;
                 aside += ".broken";
                 EXPECT_FALSE(fs::exists(fs::symlink_status(aside))) << aside;
             }},
            // The settings' link stays the user's whatever it leads to.
            {"a link to /dev/zero",
             linked_to("/dev/zero"),
             {"WARN config.json сейчас не читается (/dev/zero: " + refused + ") — работаю с настройками по умолчанию",
              "WARN speakers.json не читается (/dev/zero: " + refused + ") — голоса не загружены",
              "WARN файл настроек роликов по умолчанию не читается (" + refused + ") — отложен в defaults.json.broken"},
             [&](const fs::path& file) {
                 if (file == config::config_path()) return stays(fs::file_type::symlink)(file);
                 set_aside_as(fs::file_type::symlink)(file);
             }},
            {"a FIFO", [](const fs::path& file, const std::string&) { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); },
             refused_lines(refused), set_aside_as(fs::file_type::fifo)},
            {"a folder",
             [](const fs::path& file, const std::string&) { fs::create_directories(file / "inside"); },
             {"WARN config.json сейчас не читается (" + config::config_path().string() +
                      ": на месте файла лежит папка)",
              "WARN speakers.json не читается (",
              "WARN файл настроек роликов по умолчанию сейчас не читается (на месте файла лежит папка) — беру обычные"},
             stays(fs::file_type::directory)},
            {"a sparse file of a gigabyte",
             [](const fs::path& file, const std::string& good) {
                 testsupport::write_text(file, good);
                 fs::resize_file(file, 1ull << 30);
             },
             refused_lines(big), set_aside_as(fs::file_type::regular)},
            {"nesting a hundred thousand deep",
             [](const fs::path& file, const std::string&) { testsupport::write_text(file, std::string(100000, '[')); },
             {"ERROR config.json не разобран (", "ERROR speakers.json не разобран (",
              "WARN файл настроек роликов по умолчанию не читается ("},
             set_aside_as(fs::file_type::regular)},
            {"bytes that are not UTF-8",
             [](const fs::path& file, const std::string&) { testsupport::write_text(file, "{\"a\": \"\xff\xfe\"}"); },
             {"ERROR config.json не в UTF-8 (", "ERROR speakers.json не разобран (",
              "WARN файл настроек роликов по умолчанию не читается ("},
             set_aside_as(fs::file_type::regular)},
            // A file not made yet in a dotfiles folder: the first save makes
            // it there, and the link stays.
            {"a link to a file that is not there",
             [&](const fs::path& file, const std::string&) {
                 fs::create_symlink(dotfiles / ("new-" + file.filename().string()), file);
             },
             {"INFO первый запуск: "},
             [&](const fs::path& file) {
                 EXPECT_TRUE(fs::is_symlink(file)) << file;
                 // The start's own save made the settings where the link leads.
                 if (file == config::config_path()) EXPECT_TRUE(fs::is_regular_file(dotfiles / "new-config.json"));
             }},
            // A dotfiles folder not there yet: the user's link is left for it.
            {"a link into a folder that is not there",
             [&](const fs::path& file, const std::string&) { fs::create_symlink(dotfiles / "gone" / "x.json", file); },
             {"WARN config.json сейчас не читается (папки " + (dotfiles / "gone").string() + " нет)",
              "WARN speakers.json не читается (папки " + (dotfiles / "gone").string() + " нет)"},
             [&](const fs::path& file) {
                 EXPECT_TRUE(fs::is_symlink(file)) << file;
                 EXPECT_FALSE(fs::exists(dotfiles / "gone"));
             }},
            {"a link to itself",
             [](const fs::path& file, const std::string&) { fs::create_symlink(file.filename(), file); },
             {"WARN config.json сейчас не читается (" + config::config_path().string() +
                      ": в пути к файлу ссылка указывает сама на себя)",
              "WARN speakers.json не читается (",
              "WARN файл настроек роликов по умолчанию сейчас не читается (в пути к файлу ссылка указывает сама на "
              "себя) — беру обычные"},
             stays(fs::file_type::symlink)},
            {"another owner's file of mode 000",
             [](const fs::path& file, const std::string& good) {
                 testsupport::write_text(file, good);
                 fs::permissions(file, fs::perms::none);
             },
             {"WARN config.json сейчас не читается (" + config::config_path().string() + ": нет прав на чтение)",
              "WARN speakers.json не читается (",
              "WARN файл настроек роликов по умолчанию сейчас не читается (нет прав на чтение) — беру обычные"},
             stays(fs::file_type::regular)},
    };
    for (const auto& kind : kinds) {
        SCOPED_TRACE(kind.what);
        // Root reads a file of mode 000 all the same.
        if (std::string_view(kind.what).find("mode 000") != std::string_view::npos && ::geteuid() == 0) continue;
        fs::remove_all(env.data_dir());
        fs::remove_all(dotfiles);
        fs::create_directories(defaults.parent_path());
        fs::create_directories(dotfiles);
        for (const auto& [file, good] : files) kind.lay_out(file, good);
        const auto began = std::chrono::steady_clock::now();
        auto program = start("kept");
        // It holds the data folder, and its page asks for the editor's defaults.
        ASSERT_TRUE(eventually([] { return logged("INFO интерфейс загрузился"); }, 30s)) << output("kept");
        for (const auto& prefix : kind.lines)
            EXPECT_TRUE(eventually([&] { return !testsupport::log_entries_starting(prefix).empty(); }, 30s))
                    << prefix << "\n"
                    << testsupport::log_text();
        // The sanitised program's own start takes about 360 MiB.
        serves_a_later_launch(program, began, 700, kind.what);
        ::kill(program.pid(), SIGTERM);
        EXPECT_TRUE(program.wait(30s));
        // A file set aside is told once, and so are the editor's defaults left in place.
        for (const auto& prefix : kind.lines)
            if (prefix.find("отложен") != std::string::npos || prefix.find("по умолчанию") != std::string::npos)
                EXPECT_EQ(testsupport::log_entries_starting(prefix).size(), 1u) << prefix;
        for (const auto& [file, good] : files) kind.after(file);
        // Whatever bytes the files held, the log stays UTF-8.
        EXPECT_TRUE(text::is_valid_utf8(testsupport::read_text(logs::log_path()))) << testsupport::log_text();
    }
}

// The settings kept as a link into a dotfiles folder survive a start and its
// saves, which write at the link's target and leave the link a link.
TEST_F(DataFolder, LinkedSettingsSurviveAStartAndItsSaves) {
    const fs::path target = env.root() / "dotfiles" / "velmora.json";
    testsupport::write_text(target, R"({"onboarding": {"completed": true}, "ui": {"kept": "в dotfiles"}})");
    fs::remove(config::config_path());
    fs::create_symlink(target, config::config_path());
    // The autostart entry, kept the same way and lacking its flag, is rewritten by the start.
    const fs::path entry = env.root() / "config" / "autostart" / "velmora.desktop";
    const fs::path entry_target = env.root() / "dotfiles-entries" / "velmora.desktop";
    testsupport::write_text(entry_target,
                            std::string("[Desktop Entry]\nType=Application\nName=Velmora\nExec=") + VELMORA_EXE + "\n");
    fs::create_directories(entry.parent_path());
    fs::create_symlink(entry_target, entry);
    auto program = start("linked", {"--autostart"});
    EXPECT_TRUE(eventually([] { return logged("INFO автозапуск: запись переписана с флагом --autostart"); }))
            << testsupport::log_text();
    EXPECT_TRUE(fs::is_symlink(entry));
    EXPECT_NE(testsupport::read_text(entry_target).find("--autostart"), std::string::npos);
    // The start's own save (the prompt presets' mark) has landed at the target.
    ASSERT_TRUE(eventually([&] {
        const auto saved = nlohmann::json::parse(testsupport::read_text(target), nullptr, false);
        return saved.is_object() && saved.value(nlohmann::json::json_pointer("/ai/prompts_migrated"), 0) == 2;
    })) << testsupport::read_text(target);
    ASSERT_TRUE(eventually([] { return logged("INFO автозапуск: окно не открываю, жду в трее"); })) << output("linked");
    ::kill(program.pid(), SIGTERM);
    EXPECT_TRUE(program.wait(30s));
    EXPECT_TRUE(fs::is_symlink(config::config_path()));
    EXPECT_EQ(fs::read_symlink(config::config_path()), target);
    const auto saved = nlohmann::json::parse(testsupport::read_text(target));
    EXPECT_EQ(saved.value(nlohmann::json::json_pointer("/ui/kept"), ""), "в dotfiles");
    EXPECT_EQ(saved.value(nlohmann::json::json_pointer("/onboarding/completed"), false), true);
    EXPECT_FALSE(fs::exists(fs::symlink_status(env.data_dir() / "config.json.broken")));
    EXPECT_TRUE(testsupport::log_entries_starting("WARN config.json").empty()) << testsupport::log_text();
    // Nothing but the target was written in the dotfiles folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(target.parent_path()), fs::directory_iterator()), 1);
}

// The log is appended to as a work file: what is no file in its place (a
// stray `mkfifo`, a tool that tails the log that way, a link, a folder)
// neither holds a start nor takes its lines, nor is followed: the run says
// so once, in Russian, where a desktop session keeps a program's output, and
// logs there.
TEST_F(DataFolder, WhatIsNoFileInTheLogsPlaceHoldsNoStartAndTheLinesGoAside) {
    const fs::path log = env.data_dir() / "logs" / "app.log";
    const fs::path elsewhere = env.root() / "elsewhere.log";
    struct Place {
        const char* what;
        std::function<void()> lay_out;
        const char* said;
        fs::file_type stays;
    };
    const Place places[] = {
            {"a FIFO", [&] { ASSERT_EQ(::mkfifo(log.c_str(), 0600), 0); }, "на месте файла лежит канал или устройство",
             fs::file_type::fifo},
            {"a link to a file elsewhere",
             [&] {
                 testsupport::write_text(elsewhere, "");
                 fs::create_symlink(elsewhere, log);
             },
             "на месте файла лежит ссылка", fs::file_type::symlink},
            {"a folder", [&] { fs::create_directories(log / "inside"); }, "на месте файла лежит папка",
             fs::file_type::directory},
    };
    for (const auto& place : places) {
        SCOPED_TRACE(place.what);
        fs::remove_all(env.data_dir() / "logs");
        fs::create_directories(env.data_dir() / "logs");
        place.lay_out();
        const auto began = std::chrono::steady_clock::now();
        auto program = start("odd-log", {"--autostart"});
        ASSERT_TRUE(eventually(
                [&] { return fs::exists(holder_path()) && holder().starts_with(std::to_string(program.pid()) + "\n"); },
                30s))
                << output("odd-log");
        auto later = start("later");
        EXPECT_EQ(later.wait(30s), 0) << output("later");
        EXPECT_LT(std::chrono::steady_clock::now() - began, 30s);
        EXPECT_TRUE(program.running());
        const std::string said = "[WARN] журнал " + log.string() + " не пишется (" + place.said +
                                 ") — строки журнала идут в поток ошибок программы\n";
        EXPECT_TRUE(eventually(
                [&] {
                    return output("odd-log").find("[INFO] окно поднято: второй запуск приложения") != std::string::npos;
                },
                30s))
                << output("odd-log");
        const std::string out = output("odd-log");
        const auto first = out.find(said);
        EXPECT_NE(first, std::string::npos) << out;
        EXPECT_EQ(out.find(said, first + 1), std::string::npos) << "said once";
        EXPECT_NE(out.find("[INFO] старт Velmora"), std::string::npos) << out;
        ::kill(program.pid(), SIGTERM);
        EXPECT_TRUE(program.wait(30s));
        EXPECT_EQ(fs::symlink_status(log).type(), place.stays);
        if (fs::exists(elsewhere)) EXPECT_EQ(testsupport::read_text(elsewhere), "") << "the link was not followed";
    }
}

// The history's index files and the compression journal as no run left them:
// an index of a gigabyte (junk from its first bytes, or beginning as the
// program's own) costs the start no more than one copy of it, and is named
// with its reason; a folder at the journal's name is named and left.
TEST_F(DataFolder, AnIndexOfAGigabyteAndAFolderAtTheJournalAreToldWithoutSwellingTheStart) {
    const fs::path index = env.data_dir() / "transcripts-index.json";
    struct Laid {
        const char* what;
        const char* begins;
        std::uintmax_t bytes;
        std::uint64_t peak_below;  // MiB: the sanitised program's own start takes about 360
        std::vector<std::string> lines;
    };
    const std::string journal =
            "WARN журнал сжатий не читается (на месте файла лежит папка) — прерванные сжатия не "
            "продолжатся, пока папка там";
    const std::string index_line = "WARN индекс истории transcripts-index.json не читается (";
    const std::string anew = ") — читаю записи истории заново";
    const Laid rows[] = {
            {"a gigabyte beginning as the program's own",
             "[{\"file\":\"",
             1ull << 30,
             700,
             {index_line + "файл слишком велик для файла программы" + anew, journal}},
            // Passed over on its first bytes, as a damaged index is, without a line.
            {"400 MiB of junk from its first bytes", "[", 400ull << 20, 700, {journal}},
            // Read once, in place: what the parse of a damaged one costs besides.
            {"400 MiB beginning as the program's own", "[{\"file\":\"", 400ull << 20, 1500, {journal}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        fs::remove_all(env.data_dir());
        fs::create_directories(env.data_dir() / "transcripts");
        SetUp();
        testsupport::write_text(env.data_dir() / "transcripts" / "1700000000-a.json",
                                R"({"created_at": 1700000000, "key": "/r/a.m4a", "title": "запись"})");
        testsupport::write_text(index, row.begins);
        fs::resize_file(index, row.bytes);
        fs::create_directories(env.data_dir() / "compressing.json" / "inside");
        const auto began = std::chrono::steady_clock::now();
        auto program = start("index");
        ASSERT_TRUE(eventually([] { return logged("INFO интерфейс загрузился"); }, 30s)) << output("index");
        for (const auto& line : row.lines)
            EXPECT_TRUE(eventually([&] { return logged(line); }, 30s)) << line << "\n" << testsupport::log_text();
        serves_a_later_launch(program, began, row.peak_below, row.what);
        ::kill(program.pid(), SIGTERM);
        EXPECT_TRUE(program.wait(30s));
        for (const auto& line : row.lines) {
            const auto lines = testsupport::log_entries();
            EXPECT_EQ(std::count(lines.begin(), lines.end(), line), 1) << line;
        }
        EXPECT_TRUE(fs::is_directory(env.data_dir() / "compressing.json" / "inside"));
    }
}

}  // namespace
