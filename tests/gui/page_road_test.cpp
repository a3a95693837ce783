// Roads through the pages of the product itself, started as a user starts
// it, each page area reached by real clicks and keys and read as a screen
// reader reads it: what the program's own start-up set up (the records and
// the cut-short call it found in its data folder, the first-run wizard, the
// watched folder, the hot keys it registered, the call detector) shows there.
#include <signal.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/config.h"
#include "history/entries.h"
#include "record_files/lookup.h"
#include "storage/paths.h"
#include "store/speakers_db.h"
#include "support/export_job.h"
#include "support/log_lines.h"
#include "support/long_history.h"
#include "support/long_history_index.h"
#include "support/http_server.h"
#include "support/media.h"
#include "support/process.h"
#include "support/sound_server.h"
#include "platform/process.h"
#include "support/temp_env.h"
#include "support/web_processes.h"
#include "support/x_client.h"
#include "test_paths.h"

#include "gui/ready_user.h"

// After the program's own headers: Xlib's macros would clash with their names.
#include "gui/finished_video.h"
#include "gui/page_road.h"
#include "gui/screen_entry.h"

#include <X11/keysym.h>

namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using guitest::eventually;
using guitest::RealProgram;

class PageRoad : public testsupport::TempEnvTest {
protected:
    // A user past the first run, with these settings besides.
    static void settings(nlohmann::json extra = nlohmann::json::object()) {
        extra["onboarding"]["completed"] = true;
        extra["ui"]["notes_seen"] = VELMORA_VERSION_LINE;
        testsupport::write_text(config::config_path(), extra.dump());
    }
    // A transcribed meeting in the history, its speakers named so when given.
    static void place_record(const std::vector<std::string>& names = {}) {
        nlohmann::json record = {
                {"key", "/media/Планёрка.wav"},
                {"file", "/media/Планёрка.wav"},
                {"created_at", 1765000000},
                {"title", "Планёрка.wav"},
                {"duration_sec", 9},
                {"speakers", 2},
                {"utterances",
                 {{{"start", 0}, {"end", 2}, {"speaker", 0}, {"text", "Доброе утро, начнём планёрку"}},
                  {{"start", 3}, {"end", 5}, {"speaker", 1}, {"text", "Сроки по проекту сдвигаются на неделю"}}}}};
        if (!names.empty()) record["names"] = names;
        testsupport::write_text(history::transcripts_dir() / "1765000000-Планёрка.json", record.dump());
    }
};

// The roads that hear sound run on each sound server users have.
using HeardPageRoad = testsupport::OnBothSoundServers<PageRoad>;

TEST_F(PageRoad, HistoryOpensARecordFoundInTheDataFolder) {
    settings();
    place_record();
    RealProgram velmora(env.root());
    ASSERT_TRUE(velmora.click("push button", "История")) << velmora.output() << velmora.everything();
    ASSERT_TRUE(velmora.shows("Планёрка.wav")) << velmora.everything();
    EXPECT_TRUE(velmora.click("push button", "Планёрка.wav")) << velmora.everything();
    EXPECT_TRUE(velmora.shows("Сроки по проекту сдвигаются на неделю")) << velmora.everything();
}

// The file's length as the editor's timeline words it: minutes, seconds
// and frames of 30 a second.
std::string timeline_end(const fs::path& video) {
    const int frame = static_cast<int>(guitest::media_ms(video) * 30 / 1000 + 0.000001);
    const int secs = frame / 30;
    const auto two = [](int n) { return (n < 10 ? "0" : "") + std::to_string(n); };
    return std::to_string(secs / 60) + ":" + two(secs % 60) + ":" + two(frame % 30);
}

// Whether the editor shown is on `video`'s own length and frame: its
// timeline's end handle stands at the file's end, its size fields hold the
// file's frame.
testing::AssertionResult edits(RealProgram& velmora, const fs::path& video) {
    const auto size = guitest::picture_size(video);
    const std::string wide = "Ширина кадра " + std::to_string(size.w), high = "Высота кадра " + std::to_string(size.h);
    std::optional<std::string> end;
    const bool on_it = eventually(
            [&] {
                end = velmora.value_text("slider", "Конец ролика");
                return end == timeline_end(video) && velmora.shows(wide, 0s) && velmora.shows(high, 0s);
            },
            60s);
    if (on_it) return testing::AssertionSuccess();
    return testing::AssertionFailure() << "the editor ends at " << end.value_or("nothing") << ", not "
                                       << timeline_end(video) << ", or has no «" << wide << "», «" << high << "»:\n"
                                       << velmora.everything();
}

// Two screen recordings of different lengths and frame sizes the data
// folder holds, opened from History in turn, the first again after the
// second: each editor is on its own recording's length and frame, and its
// export button makes a film of that length and size in the folder the
// settings name.
TEST_F(PageRoad, EachScreenRecordingsEditorTakesItsOwnLengthAndSizeAndSoDoesItsFilm) {
    const fs::path out = env.root() / "Выгрузка";
    fs::create_directories(out);
    settings({{"video", {{"export_dir", out.string()}}}});
    struct Recording {
        std::string title;
        fs::path video;
        guitest::PictureSize size;
    };
    const std::vector<Recording> recordings = {{"Демо экрана", env.root() / "Видео" / "Экран.mp4", {320, 180}},
                                               {"Демо окна", env.root() / "Видео" / "Окно.mp4", {448, 256}}};
    fs::create_directories(recordings[0].video.parent_path());
    for (const auto& [title, video, size] : recordings) {
        const int seconds = size.w == 320 ? 3 : 6;
        testsupport::make_recording(video, seconds, size.w, size.h, 30, 2);
        guitest::place_screen_entry(video, seconds, title, video.stem().string());
    }
    RealProgram velmora(env.root());
    std::set<fs::path> made;
    for (const auto* shown : {&recordings[0], &recordings[1], &recordings[0]}) {
        const auto& [title, video, size] = *shown;
        SCOPED_TRACE(title);
        ASSERT_TRUE(velmora.click("push button", "История")) << velmora.output() << velmora.everything();
        ASSERT_TRUE(velmora.click("push button", title)) << velmora.everything();
        ASSERT_TRUE(velmora.click("page tab", "Видео")) << velmora.everything();
        EXPECT_TRUE(edits(velmora, video));
        ASSERT_TRUE(velmora.click("push button", "Выгрузить")) << velmora.everything();
        // The save dialog opens in that folder; its name as the program gives it.
        ASSERT_TRUE(velmora.click("push button", "Save")) << velmora.everything();
        fs::path film;
        EXPECT_TRUE(eventually(
                [&] {
                    for (const auto& e : fs::directory_iterator(out))
                        if (!made.count(e.path()) && e.path().extension() == ".mp4" &&
                            guitest::picture_size(e.path()).w > 0 && !guitest::stream_ends(e.path()).empty())
                            film = e.path();
                    return !film.empty();
                },
                120s))
                << velmora.everything() << testsupport::log_text();
        if (film.empty()) continue;
        made.insert(film);
        EXPECT_EQ(guitest::picture_size(film), size) << film;
        EXPECT_NEAR(guitest::stream_ends(film)[0] * 1000, guitest::media_ms(video), 150) << film;
    }
}

// Real time: a screen recording played in its editor, then Home: every
// decoder of the preview ends soon after nothing shows its pictures.
TEST_F(PageRoad, LeavingThePlayingEditorForHomeLeavesNoDecoderOfItsPreview) {
    settings();
    const fs::path video = env.root() / "Видео" / "Экран.mp4";
    fs::create_directories(video.parent_path());
    testsupport::make_recording(video, 60, 320, 180, 30, 2);
    guitest::place_screen_entry(video, 60);
    RealProgram velmora(env.root());
    // The preview's ffmpegs: pictures into a pipe, JPEG or raw.
    const auto decoders = [&] {
        std::size_t found = 0;
        for (const auto& line : testsupport::child_command_lines(velmora.process().pid(), "ffmpeg"))
            if (line.find("pipe:1") != std::string::npos &&
                (line.find("image2pipe") != std::string::npos || line.find("rawvideo") != std::string::npos))
                ++found;
        return found;
    };
    ASSERT_TRUE(velmora.click("push button", "История")) << velmora.output() << velmora.everything();
    ASSERT_TRUE(velmora.click("push button", "Демо экрана")) << velmora.everything();
    ASSERT_TRUE(velmora.click("page tab", "Видео")) << velmora.everything();
    ASSERT_TRUE(velmora.click("push button", "Смотреть запись")) << velmora.everything();
    ASSERT_TRUE(velmora.element("push button", "Пауза", 30s)) << velmora.everything();
    ASSERT_TRUE(eventually([&] { return decoders() > 0; }, 30s)) << testsupport::log_text();
    const std::size_t playing = decoders();
    ASSERT_TRUE(velmora.click("push button", "Главная")) << velmora.everything();
    const auto left = std::chrono::steady_clock::now();
    EXPECT_TRUE(eventually([&] { return decoders() == 0; }, 45s))
            << decoders() << " of " << playing << " decoders still there\n"
            << testing::PrintToString(testsupport::child_command_lines(velmora.process().pid(), "ffmpeg"));
    std::printf("%zu decoders while it played, %zu left %.1f s after Home\n", playing, decoders(),
                std::chrono::duration<double>(std::chrono::steady_clock::now() - left).count());
}

// The record's summary from a language model at a loopback address of the
// settings: asked for on the record's summary tab, it comes back there.
TEST_F(PageRoad, ARecordsSummaryComesFromTheModelOfTheSettings) {
    testsupport::HttpServer model;
    const std::string piece =
            nlohmann::json{{"choices", {{{"delta", {{"content", "Демо переносится на пятницу."}}}}}}}.dump();
    auto streamed = testsupport::HttpReply::ok("data: " + piece + "\n\ndata: [DONE]\n\n");
    streamed.headers.push_back({"Content-Type", "text/event-stream"});
    model.route("/v1/chat/completions", streamed);
    model.route("/v1/models", testsupport::HttpReply::ok(R"({"data":[{"id":"m"}]})"));
    settings({{"ai",
               {{"enabled", true}, {"provider", "custom"}, {"base_url", model.base_url() + "/v1"}, {"model", "m"}}}});
    place_record();
    RealProgram velmora(env.root());
    ASSERT_TRUE(velmora.click("push button", "История")) << velmora.output() << velmora.everything();
    ASSERT_TRUE(velmora.click("push button", "Планёрка.wav")) << velmora.everything();
    ASSERT_TRUE(velmora.click("page tab", "Конспект")) << velmora.everything();
    ASSERT_TRUE(velmora.click("push button", "Сделать конспект")) << velmora.everything();
    EXPECT_TRUE(velmora.shows("Демо переносится на пятницу.")) << velmora.everything() << testsupport::log_text();
}

// A call recording the last run left unfinished (a crash): the start-up's
// recovery keeps its sound and the history row says so, where it would
// otherwise still say the recording goes on. One whose files lie in another
// data folder (this one was copied or moved) stays, shown as failed.
TEST_F(PageRoad, HistoryTellsACallTheLastRunCutShort) {
    settings();
    const fs::path wav = record_files::calls_dir() / "2025-12-06 05-46 · Zoom.wav";
    const fs::path elsewhere = env.root() / "Прежняя папка" / "Velmora" / "Созвоны" / "2025-12-06 06-10 · Teams.wav";
    fs::create_directories(wav.parent_path());
    // Shorter than a recording worth transcribing again by itself.
    testsupport::make_media({"-f", "lavfi", "-i", "sine=frequency=440:duration=2", "-ar", "16000", "-ac", "1", "-c:a",
                             "pcm_s16le", wav.string()});
    for (const auto& [file, app, exe, created] :
         {std::tuple{wav, "Zoom", "zoom", 1765000000}, {elsewhere, "Teams", "teams", 1765001400}})
        testsupport::write_text(
                history::transcripts_dir() / (std::to_string(created) + "-" + file.stem().string() + ".json"),
                nlohmann::json{{"key", file.string()},
                               {"file", file.string()},
                               {"kind", "call"},
                               {"call_app", app},
                               {"call_exe", exe},
                               {"created_at", created},
                               {"in_progress", true},
                               {"duration_sec", 0},
                               {"utterances", nlohmann::json::array()},
                               {"names", nlohmann::json::array()},
                               {"speakers", 0}}
                        .dump());
    RealProgram velmora(env.root());
    ASSERT_TRUE(velmora.click("push button", "История")) << velmora.output() << velmora.everything();
    EXPECT_TRUE(velmora.shows("Запись прервалась — звук сохранён")) << velmora.everything();
    EXPECT_TRUE(velmora.shows("Ошибка")) << velmora.everything() << testsupport::log_text();
    EXPECT_FALSE(velmora.shows("Идёт запись", 0s)) << velmora.everything();
}

// A history with files no page can list, and a queue the last run left
// damaged: the start tells of the queue on screen, History counts what it
// cannot read apart from its total, and entries another program adds while
// it is open come into the list and the count with no click.
TEST_F(PageRoad, HistoryCountsWhatItCannotReadAndTakesInWhatAnotherProgramAdds) {
    settings();
    constexpr int kEntries = 150;
    const fs::path dir = history::transcripts_dir();
    testsupport::write_long_history(dir, kEntries);
    testsupport::write_text(dir / "1765000001-обрыв.json", R"({"created_at": 1765000001, "key": "/media/обрыв)");
    testsupport::write_text(dir / "1765000002-мусор.json", "not json");
    ASSERT_EQ(::mkfifo((dir / "1765000003-канал.json").c_str(), 0600), 0);
    testsupport::write_text(paths::data_dir() / "pending_jobs.json", "{\"path\": ");
    RealProgram velmora(env.root());
    EXPECT_TRUE(velmora.shows("Очередь прошлого запуска не прочитана и отложена в pending_jobs.json.broken", 20s))
            << velmora.output() << velmora.everything();
    ASSERT_TRUE(velmora.click("push button", "История")) << velmora.output() << velmora.everything();
    EXPECT_TRUE(velmora.shows("3 файла истории не читаются — их нет в списке")) << velmora.everything();
    // Another program's entry, the newest, of a title no other has.
    auto outside = testsupport::long_history_entry(kEntries + 1, kEntries + 2);
    outside["title"] = "Запись другой программы";
    testsupport::write_text(dir / testsupport::entry_file(kEntries + 1), outside.dump());
    const auto added = velmora.element("push button", "Запись другой программы", 30s);
    ASSERT_TRUE(added) << velmora.everything();
    // The count under the loaded rows, the list scrolled to its end as a user scrolls it.
    constexpr int kPastTheRows = 200;
    guitest::X().wheel(added->x + added->w / 2, added->y + added->h / 2, kPastTheRows);
    EXPECT_TRUE(velmora.shows("из " + std::to_string(kEntries + 1) + ".", 30s)) << velmora.everything();
}

// Entries a page cannot read any more though the index still holds their
// rows: each damaged in place with its size and time kept, so only reading
// it shows. History counts them apart from its total as a fresh look at the
// folder would, and the log names them.
TEST_F(PageRoad, HistoryCountsEntriesDamagedAfterItsIndexHeldThem) {
    settings();
    constexpr int kEntries = 150;
    constexpr int kDamaged = 12;
    const fs::path made = env.root() / "made";
    const auto maker = testsupport::run_process({VELMORA_LONG_HISTORY, made.string(), std::to_string(kEntries)});
    ASSERT_EQ(maker.exit_code, 0) << maker.err;
    testsupport::LongHistory(made, kEntries).place(env.data_dir(), testsupport::IndexAtStart::Trusted);
    const fs::path dir = history::transcripts_dir();
    // Among the newest, so the first page passes them all.
    const auto damaged = [&](int i) { return testsupport::entry_file(kEntries - 1 - 7 * i); };
    for (int i = 0; i < kDamaged; ++i) {
        const fs::path file = dir / damaged(i);
        std::string bytes = testsupport::read_text(file);
        bytes[0] = '#';
        testsupport::replace_at(file, bytes, fs::last_write_time(file));
    }
    RealProgram velmora(env.root());
    ASSERT_TRUE(velmora.click("push button", "История")) << velmora.output() << velmora.everything();
    EXPECT_TRUE(velmora.shows("12 файлов истории не читаются — их нет в списке")) << velmora.everything();
    EXPECT_FALSE(velmora.shows(testsupport::entry_title(kEntries - 1), 0s)) << velmora.everything();
    const std::string log = testsupport::log_text();
    EXPECT_NE(log.find("WARN история: не читаются файлы записей, их нет в списке (12): "), std::string::npos) << log;
    for (int i = 0; i < kDamaged; ++i) EXPECT_NE(log.find(damaged(i)), std::string::npos) << damaged(i) << log;
}

// Settings the start cannot take and saved voices it cannot load cost the
// user what they held: the window says so, not the log alone, and without
// the system's English.
TEST_F(PageRoad, AStartTellsOnScreenOfSettingsSetAsideAndVoicesNotLoaded) {
    const auto fifo = [](const fs::path& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); };
    const auto cut_short = [](const fs::path& path) { testsupport::write_text(path, R"({"onboarding": {"co)"); };
    const std::string settings_told =
            "Файл настроек не прочитался и отложен — программа работает с настройками по умолчанию, подробности в "
            "журнале";
    struct Start {
        const char* what;
        std::function<void(const fs::path&)> settings;
        std::function<void(const fs::path&)> voices;
        std::string voices_told;
    };
    const Start starts[] = {
            {"settings cut short, voices a FIFO", cut_short, fifo,
             "Сохранённые голоса не загружены: speakers.json не читается (" +
                     (paths::data_dir() / "speakers.json").string() +
                     ": не обычный файл (канал, устройство или ссылка)) — сохранение голосов отключено до перезапуска"},
            {"settings a FIFO, voices cut short", fifo, cut_short,
             "Сохранённые голоса не загружены: speakers.json повреждён — подробности в журнале"},
    };
    for (const auto& start : starts) {
        SCOPED_TRACE(start.what);
        fs::remove_all(paths::data_dir());
        fs::create_directories(paths::data_dir());
        start.settings(config::config_path());
        start.voices(paths::data_dir() / "speakers.json");
        RealProgram velmora(env.root());
        for (const auto& told : {settings_told, start.voices_told})
            EXPECT_TRUE(velmora.shows(told, 30s)) << told << "\n" << velmora.output() << velmora.everything();
    }
}

// Saved voices that could not be read are not "none": the Speakers screen
// says why while they are not loaded, long after the start's notice.
TEST_F(PageRoad, SpeakersSaysWhyItsVoicesAreNotLoaded) {
    settings();
    fs::create_directories(paths::data_dir() / "speakers.json" / "inside");
    RealProgram velmora(env.root());
    ASSERT_TRUE(velmora.click("push button", "Спикеры")) << velmora.output() << velmora.everything();
    const std::string told = "Сохранённые голоса не загружены: speakers.json не читается (" +
                             (paths::data_dir() / "speakers.json").string() +
                             ": на месте файла лежит папка) — сохранение голосов отключено до перезапуска";
    EXPECT_TRUE(velmora.shows(told)) << velmora.everything();
    const std::string screen = velmora.everything();
    EXPECT_EQ(screen.find("Пока нет сохранённых голосов"), std::string::npos) << screen;
    EXPECT_EQ(screen.find("голос запомнится"), std::string::npos) << screen;
}

// Settings kept as a link into a dotfiles folder that is not there: the
// window says so once, naming the folder, and the wizard still ends, its
// end holding for the run; nothing is made in the user's place.
TEST_F(PageRoad, TheWizardEndsOverSettingsThatCannotBeMade) {
    const fs::path gone = env.root() / "dotfiles" / "velmora";
    fs::create_directories(paths::data_dir());
    fs::create_symlink(gone / "config.json", config::config_path());
    RealProgram velmora(env.root());
    const std::string told = "config.json сейчас не читается (папки " + gone.string() +
                             " нет) — программа работает с настройками по умолчанию, изменения этого запуска не "
                             "сохранятся";
    EXPECT_TRUE(velmora.shows(told)) << velmora.output() << velmora.everything();
    ASSERT_TRUE(velmora.shows("Настройка приложения")) << velmora.everything();
    ASSERT_TRUE(velmora.click("push button", "Скачать")) << velmora.everything();
    ASSERT_TRUE(velmora.click("push button", "Завершить настройку")) << velmora.everything();
    EXPECT_TRUE(velmora.gone("push button", "Завершить настройку")) << velmora.everything();
    EXPECT_TRUE(velmora.click("push button", "История")) << velmora.everything();
    EXPECT_EQ(testsupport::log_entries_starting("WARN config.json сейчас не читается (").size(), 1u)
            << testsupport::log_text();
    EXPECT_TRUE(fs::is_symlink(config::config_path()));
    EXPECT_FALSE(fs::exists(gone));
}

// The last run's queue named one file twice, once by a path through "..":
// the start transcribes it once and says why the other was not taken, on
// screen and in the log, rather than take it up unsaid.
TEST_F(PageRoad, AFileQueuedTwiceUnderTwoNamesIsTakenUpOnceAndTheOtherTold) {
    const auto exe = guitest::ready_user(env.root() / "program");
    env.set_env("VELMORA_TEST_MODELS", (env.root() / "program").string());
    env.set_env("ORT_DYLIB_PATH", VELMORA_ORT_LIBRARY);
    const fs::path media = env.root() / "Записи";
    fs::create_directories(media / "вложенная");
    const fs::path plain = media / "Встреча.wav";
    testsupport::make_media(
            {"-f", "lavfi", "-i", "sine=frequency=440:duration=3", "-ar", "16000", "-ac", "1", plain.string()});
    const fs::path through_parent = media / "вложенная" / ".." / "Встреча.wav";
    testsupport::write_text(paths::data_dir() / "pending_jobs.json",
                            nlohmann::json::array({{{"path", through_parent.string()}, {"cut", false}},
                                                   {{"path", plain.string()}, {"cut", false}}})
                                    .dump());
    RealProgram velmora(env.root(), {}, exe);
    EXPECT_TRUE(velmora.shows("Из очереди прошлого запуска не взято файлов: 1 — подробности в журнале", 30s))
            << velmora.output() << velmora.everything();
    EXPECT_TRUE(
            guitest::logged("WARN очередь: файл прошлого запуска не взят (этот файл уже в работе) — " + plain.string()))
            << testsupport::log_text();
    ASSERT_TRUE(velmora.click("push button", "История")) << velmora.everything();
    EXPECT_TRUE(velmora.element("push button", "Встреча.wav", 120s)) << velmora.everything() << testsupport::log_text();
    EXPECT_TRUE(eventually([] { return !testsupport::log_entries_starting("INFO джоб готов: ").empty(); }, 120s));
    EXPECT_EQ(testsupport::log_entries_starting("INFO джоб начат").size(), 1u) << testsupport::log_text();
}

// A job that fails for want of the speech runtime beside the program: the
// screen says what failed in Russian, the loader's English goes to the log.
TEST_F(PageRoad, AFailedJobSaysWhatFailedWithoutTheSystemsEnglish) {
    const fs::path program = env.root() / "program";
    const auto exe = guitest::ready_user(program);
    const fs::path talk = env.root() / "Встреча.wav";
    testsupport::make_media(
            {"-f", "lavfi", "-i", "sine=frequency=440:duration=2", "-ar", "16000", "-ac", "1", talk.string()});
    testsupport::write_text(paths::data_dir() / "pending_jobs.json",
                            nlohmann::json::array({{{"path", talk.string()}, {"cut", false}}}).dump());
    RealProgram velmora(env.root(), {}, exe);
    const std::string told = "Встреча.wav: ONNX Runtime не загрузился: библиотека " +
                             (program / "libonnxruntime.so").string() + " не открылась — подробности в журнале";
    EXPECT_TRUE(velmora.shows(told, 60s)) << velmora.output() << velmora.everything();
    const std::string screen = velmora.everything();
    for (const char* english : {"cannot open", "No such file"})
        EXPECT_EQ(screen.find(english), std::string::npos) << english << "\n" << screen;
    const auto logged = testsupport::log_entries_starting("ERROR ONNX Runtime не загрузился: ");
    ASSERT_EQ(logged.size(), 1u) << testsupport::log_text();
    EXPECT_NE(logged[0].find("cannot open shared object file"), std::string::npos) << logged[0];
}

// A fresh data folder: the start-up decides on the first-run wizard, where
// the user turns dictation on (nothing is downloaded: no network here).
TEST_F(PageRoad, AFirstStartOpensTheWizardWhichTurnsDictationOn) {
    RealProgram velmora(env.root());
    ASSERT_TRUE(velmora.shows("Настройка приложения")) << velmora.output() << velmora.everything();
    ASSERT_TRUE(velmora.click("check box", "Диктовка")) << velmora.everything();
    EXPECT_TRUE(eventually([] {
        const auto settings = config::load();
        const auto* on = config::find(settings, "dictation.enabled");
        return on && *on == true;
    })) << testsupport::read_text(config::config_path());
    EXPECT_EQ(*config::find(config::load(), "onboarding.completed"), false);
}

// Real time: a session's end soon after a first start, with the wizard open
// and nothing to finish, ends the program within two seconds; so does the
// end after the wizard turned dictation on, and after a second start.
TEST_F(PageRoad, AnExitWithNothingToFinishIsQuickFromTheFirstStartOn) {
    const auto ends_quickly = [](RealProgram& velmora, const char* when) {
        SCOPED_TRACE(when);
        const auto sent = std::chrono::steady_clock::now();
        ASSERT_EQ(::kill(velmora.process().pid(), SIGTERM), 0);
        EXPECT_EQ(velmora.process().wait(10s), 0) << velmora.output() << testsupport::log_text();
        const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count();
        std::printf("%s: ended %.2f s after the signal\n", when, took);
        EXPECT_LT(took, 2.0) << testsupport::log_text();
        EXPECT_EQ(testsupport::log_entries().back(), "INFO выход") << testsupport::log_text();
    };
    {
        RealProgram velmora(env.root());
        ASSERT_TRUE(velmora.shows("Настройка приложения")) << velmora.output() << velmora.everything();
        ends_quickly(velmora, "the wizard just shown");
    }
    fs::remove_all(paths::data_dir());
    {
        RealProgram velmora(env.root());
        ASSERT_TRUE(velmora.click("check box", "Диктовка")) << velmora.output() << velmora.everything();
        ASSERT_TRUE(eventually([] { return config::get_f64(config::load(), "dictation.enabled", 0) >= 0.5; }));
        ends_quickly(velmora, "dictation turned on in the wizard");
    }
    {
        RealProgram velmora(env.root());
        ASSERT_TRUE(velmora.shows("Настройка приложения")) << velmora.output() << velmora.everything();
        ends_quickly(velmora, "the second start");
    }
}

// The folder the settings name is watched from the start: a recording put
// there is taken into the work queue on the home screen. Its record says
// what it waits for: the components, not a job running before it.
TEST_F(PageRoad, HomeQueuesARecordingPutInTheWatchedFolder) {
    const fs::path folder = env.root() / "Записи";
    fs::create_directories(folder);
    settings({{"watch_folder", folder.string()}, {"watch_enabled", true}});
    RealProgram velmora(env.root());
    ASSERT_TRUE(eventually([&] { return guitest::logged("INFO слежу за папкой: " + folder.string()); }))
            << velmora.output() << testsupport::log_text();
    const fs::path made = env.root() / "Встреча.wav";
    testsupport::make_media(
            {"-f", "lavfi", "-i", "sine=frequency=440:duration=2", "-ar", "16000", "-ac", "1", made.string()});
    fs::rename(made, folder / "Встреча.wav");
    // No models here (no network): the file waits in the queue for them.
    EXPECT_TRUE(velmora.shows("В очереди 1 файл")) << velmora.everything() << testsupport::log_text();
    EXPECT_TRUE(guitest::logged("INFO в очередь (watch, transcribe): " + (folder / "Встреча.wav").string()));
    ASSERT_TRUE(velmora.click("push button", "История")) << velmora.everything();
    ASSERT_TRUE(velmora.click("push button", "Встреча.wav")) << velmora.everything();
    EXPECT_TRUE(velmora.shows("Задача в очереди — начнём, когда компоненты будут на месте")) << velmora.everything();
    EXPECT_EQ(velmora.everything().find("как закончится текущая"), std::string::npos) << velmora.everything();
}

// The dictation key the start-up registered, pressed on the desktop: the
// dictation window comes up.
TEST_P(HeardPageRoad, TheDictationKeyBringsUpTheDictationWindow) {
    settings({{"dictation", {{"enabled", true}}}});
    testsupport::SoundServer sound{env};
    RealProgram velmora(env.root());
    ASSERT_TRUE(velmora.shows("История")) << velmora.output() << velmora.everything();
    EXPECT_FALSE(velmora.element("frame", "Диктовка", 0s));
    guitest::X().press({XK_Control_L, XK_Shift_L}, XK_space);
    EXPECT_TRUE(velmora.element("frame", "Диктовка")) << velmora.everything() << testsupport::log_text();
}

// A call program that talks (it plays and listens to the microphone): the
// call detector the start-up began sees it and the call pill comes up.
TEST_P(HeardPageRoad, ACallProgramThatTalksBringsUpTheCallPill) {
    settings({{"calls", {{"enabled", true}, {"rules", {{"zoom.exe", "ask"}}}}}});
    testsupport::SoundServer sound{env};
    RealProgram velmora(env.root());
    ASSERT_TRUE(velmora.shows("История")) << velmora.output() << velmora.everything();
    EXPECT_FALSE(velmora.element("frame", "Созвон", 0s));
    (void)sound.run_shell(
            std::string("exec $PLAYER --record --device=") + testsupport::SoundServer::kMic + " >/dev/null", "zoom");
    (void)sound.play(sound.tone(440, 60, 0.5), testsupport::SoundServer::kOutput, "zoom");
    EXPECT_TRUE(velmora.element("frame", "Созвон")) << velmora.everything() << testsupport::log_text();
}

// Records without a picture (a dictation's WAV, an MP3 interview, an M4A
// lecture, a call's mix), each opened from History: ▶ on its record screen
// puts the program's own stream at the sound server, the slider's place
// moves and the transcript's current line follows the time codes to the
// second line. One start serves the rows of its server: the kinds of file
// are shared out between the two, each of which hears a WAV.
TEST_P(HeardPageRoad, RecordsWithoutAPicturePlayOnTheirRecordScreens) {
    settings();
    struct Row {
        std::string title;
        fs::path file;
        std::string codec;
        bool call;
    };
    const fs::path dir = env.root() / "Записи";
    const bool pulseaudio = GetParam() == testsupport::SoundServerKind::PulseAudio;
    std::vector<Row> rows;
    if (pulseaudio) {
        rows = {{"Диктовка", dir / "Диктовка.wav", "pcm_s16le", false}, {"Лекция", dir / "Лекция.m4a", "aac", false}};
    } else {
        rows = {{"Интервью", dir / "Интервью.mp3", "libmp3lame", false},
                {"Созвон в Zoom", record_files::calls_dir() / "2025-12-06 05-46 · Zoom.wav", "pcm_s16le", true}};
    }
    std::int64_t created = 1765000000;
    for (const auto& row : rows) {
        fs::create_directories(row.file.parent_path());
        testsupport::make_media({"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=8", "-c:a",
                                 row.codec, row.file.string()});
        nlohmann::json record = {{"key", row.file.string()},
                                 {"file", row.file.string()},
                                 {"created_at", created += 100000},
                                 {"title", row.title},
                                 {"duration_sec", 8},
                                 {"utterances",
                                  {{{"start", 0}, {"end", 1.5}, {"speaker", 0}, {"text", "Начало: " + row.title}},
                                   {{"start", 2}, {"end", 7}, {"speaker", 0}, {"text", "Продолжение: " + row.title}}}}};
        if (row.call) record.update({{"kind", "call"}, {"call_app", "Zoom"}, {"call_exe", "zoom"}});
        testsupport::write_text(history::transcripts_dir() / (std::to_string(created) + "-" + row.title + ".json"),
                                record.dump());
    }
    testsupport::SoundServer sound{env};
    RealProgram velmora(env.root());
    ASSERT_TRUE(velmora.shows("История")) << velmora.output() << velmora.everything();
    sound.record();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.title);
        ASSERT_TRUE(velmora.click("push button", "История")) << velmora.everything();
        ASSERT_TRUE(velmora.click("push button", row.title)) << velmora.everything();
        ASSERT_TRUE(velmora.shows("Продолжение: " + row.title)) << velmora.everything();
        const auto before = sound.playing_streams();
        const auto looked = std::chrono::steady_clock::now();
        ASSERT_TRUE(velmora.click("push button", "Играть")) << velmora.everything();
        const auto clicked = std::chrono::steady_clock::now();
        const auto came = sound.wait_new_stream(before, looked, 10s);
        const auto ms = [&](auto at) {
            return static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(at - clicked).count());
        };
        std::printf("%s: the stream came %lld–%lld ms after the click\n", row.title.c_str(), ms(came.from),
                    ms(came.by));
        // A quarter of a second on a quiet machine, up to two seconds beside
        // a load of twice the processors; a copy or decode of the whole file
        // first would take longer than that.
        EXPECT_LT(came.from - clicked, 3s);
        // The current line moves on to the second at 2 s (the time codes count whole
        // seconds); the slider's place, a thousandth of the length a step, moves with it.
        EXPECT_TRUE(eventually(
                [&] {
                    const auto line = velmora.current(0s);
                    return line && line->find("Продолжение: " + row.title) != std::string::npos;
                },
                20s))
                << velmora.current(0s).value_or("no current line") << testsupport::log_text();
        // Drawn with the line; on a busy machine one look at the
        // accessibility tree just after the line's read 0 for it, so it is
        // read again (-1 below: not found at all).
        EXPECT_TRUE(eventually([&] { return velmora.value("slider", "Позиция", 0s).value_or(0) >= 2000.0 / 8; }, 5s))
                << velmora.value("slider", "Позиция", 0s).value_or(-1) << velmora.everything();
        ASSERT_TRUE(velmora.click("push button", "Пауза")) << velmora.everything();
        ASSERT_TRUE(velmora.click("push button", "Назад к истории")) << velmora.everything();
    }
    const auto heard = sound.stop_recording();
    EXPECT_GT(heard.peak, 0.1) << heard.loud_sec;
}

// Home's record button opens the capture panel with its choices: what to
// record, and the switches of its sound, one of which the user turns off
// for the next recordings.
TEST_F(PageRoad, HomesRecordButtonOpensTheCapturePanel) {
    settings();
    testsupport::SoundServer sound{env};
    RealProgram velmora(env.root());
    ASSERT_TRUE(velmora.click("push button", "Записать")) << velmora.output() << velmora.everything();
    for (const char* target : {"Экран", "Окно", "Область"})
        EXPECT_TRUE(velmora.element("push button", target, 60s, "Захват видео")) << target << velmora.everything();
    ASSERT_TRUE(velmora.click("toggle button", "Микрофон", 60s, "Захват видео")) << velmora.everything();
    EXPECT_TRUE(eventually([] {
        const auto settings = config::load();
        const auto* mic = config::find(settings, "recording.mic");
        return mic && *mic == false;
    })) << testsupport::read_text(config::config_path());
    ASSERT_TRUE(velmora.click("push button", "Закрыть", 60s, "Захват видео")) << velmora.everything();
    EXPECT_TRUE(velmora.gone("push button", "Экран", 60s, "Захват видео")) << velmora.everything();
}

// The recording window, opened from the screen-recording settings, lists
// another program's window; recorded from there, the main window and the
// pill show it going on until the capture key the start-up registered
// stops it into a film, whose editor then opens by itself, on the film's
// own length and frame, though another recording's editor was open before.
TEST_P(HeardPageRoad, TheRecordingWindowRecordsAWindowItListsUntilStopped) {
    const fs::path videos = env.root() / "Видео";
    fs::create_directories(videos);
    settings({{"sounds", {{"enabled", false}}},
              {"recording", {{"open_editor", true}, {"countdown", false}, {"dir", videos.string()}}}});
    const fs::path before = env.root() / "Записи" / "Экран.mp4";
    fs::create_directories(before.parent_path());
    testsupport::make_recording(before, 9, 320, 180, 30, 1);
    guitest::place_screen_entry(before, 9);
    testsupport::SoundServer sound{env};
    guitest::Background desk({VELMORA_TEST_WINDOW, "Стол", "640", "400", "at", "200", "200"}, env.root(),
                             env.root() / "desk.log");
    ASSERT_TRUE(eventually([] { return guitest::X().find("Стол") != 0; }, 20s));
    RealProgram velmora(env.root());
    ASSERT_TRUE(velmora.click("push button", "История")) << velmora.output() << velmora.everything();
    ASSERT_TRUE(velmora.click("push button", "Демо экрана")) << velmora.everything();
    // The record's own button opens its film: the window plays no picture
    // apart, so the film opens in the editor.
    ASSERT_TRUE(velmora.click("push button", "Видео")) << velmora.everything();
    ASSERT_TRUE(edits(velmora, before));
    ASSERT_TRUE(velmora.click("push button", "Настройки")) << velmora.everything();
    ASSERT_TRUE(velmora.click("push button", "Запись экрана")) << velmora.everything();
    ASSERT_TRUE(velmora.click("push button", "Записать приложение…")) << velmora.everything();
    ASSERT_TRUE(velmora.shows("Что записать?")) << velmora.everything();
    ASSERT_TRUE(velmora.click("list item", "Velmora_test_window Стол", 60s, "Запись")) << velmora.everything();
    ASSERT_TRUE(velmora.click("push button", "Записать", 60s, "Запись")) << velmora.everything();
    // The main window names what it records beside its stop button, the pill shows.
    ASSERT_TRUE(velmora.element("push button", "Velmora_test_window", 60s, "Velmora"))
            << velmora.everything() << testsupport::log_text();
    EXPECT_TRUE(velmora.element("push button", "Стоп", 0s, "Velmora")) << velmora.everything();
    EXPECT_TRUE(velmora.element("frame", "Созвон")) << velmora.everything();
    // Filmed: on a busy machine the capture's start can outlast a short
    // recording, which is then kept without its picture.
    EXPECT_TRUE(
            eventually([] { return testsupport::log_text().find("запись экрана: видео ") != std::string::npos; }, 60s))
            << testsupport::log_text();
    // Long enough to be kept: the button's clock, "Velmora_test_window · 0:03", has passed two seconds.
    EXPECT_TRUE(eventually([&] {
        const auto label = velmora.name("push button", "Velmora_test_window", 0s, "Velmora");
        return label && label->size() >= 2 && label->substr(label->size() - 2) > "02";
    })) << velmora.everything();
    // The capture key the start-up registered stops a recording that goes on.
    guitest::X().press({XK_Shift_L}, XK_Print);
    EXPECT_TRUE(velmora.gone("push button", "Стоп", 60s, "Velmora")) << velmora.everything();
    // The join runs below normal priority: on a busy machine of two cores it
    // waits its turn, as the recording roads allow for.
    std::vector<fs::path> films;
    EXPECT_TRUE(eventually(
            [&] {
                films.clear();
                for (const auto& e : fs::directory_iterator(videos))
                    if (e.path().extension() == ".mp4") films.push_back(e.path());
                return films.size() == 1 && guitest::picture_size(films[0]).w > 0;
            },
            120s))
            << testsupport::log_text();
    if (films.size() != 1) return;
    EXPECT_TRUE(edits(velmora, films[0]));
}

// A saved voice the data folder holds is on the speakers page, and renamed
// there by typing, its new name is saved and carried into the record that
// named it.
TEST_F(PageRoad, SpeakersRenamesAVoiceFoundInTheDataFolder) {
    settings();
    {
        speakers::SpeakerStore store;
        speakers::load_db(env.data_dir(), store);
        const std::vector<float> voice{0.6f, 0.8f, 0.0f};
        ASSERT_TRUE(speakers::remember_voice(store, "Анна", voice));
    }
    place_record({"Анна", "Спикер 2"});
    RealProgram velmora(env.root());
    ASSERT_TRUE(velmora.click("push button", "Спикеры")) << velmora.output() << velmora.everything();
    ASSERT_TRUE(velmora.shows("Анна")) << velmora.everything();
    ASSERT_TRUE(velmora.click("push button", "Переименовать")) << velmora.everything();
    ASSERT_TRUE(velmora.element("entry", "")) << velmora.everything();
    guitest::X().press({XK_Control_L}, XK_a);
    RealProgram::type("Anna Smirnova");
    guitest::X().press({}, XK_Return);
    EXPECT_TRUE(velmora.element("push button", "Записи голоса Anna Smirnova")) << velmora.everything();
    speakers::SpeakerStore saved;
    speakers::load_db(env.data_dir(), saved);
    ASSERT_EQ(speakers::list_voices(saved).size(), 1u);
    EXPECT_EQ(speakers::list_voices(saved)[0].first, "Anna Smirnova");
    const auto record =
            nlohmann::json::parse(testsupport::read_text(history::transcripts_dir() / "1765000000-Планёрка.json"));
    EXPECT_EQ(record["names"], nlohmann::json({"Anna Smirnova", "Спикер 2"})) << record;
}

// Another program holds the key the settings give to recording sound, from
// before the program starts: its start-up cannot register it, and the hot
// key page says so.
// Three toasts over a record's screen, as three copies of its text bring
// them: the screen's controls stand where they stood and none lies under a
// toast.
TEST_F(PageRoad, ToastsOverARecordsScreenHideAndMoveNoneOfItsControls) {
    settings();
    place_record();
    RealProgram velmora(env.root());
    ASSERT_TRUE(velmora.click("push button", "История")) << velmora.output() << velmora.everything();
    ASSERT_TRUE(velmora.click("push button", "Планёрка.wav")) << velmora.everything();
    ASSERT_TRUE(velmora.shows("Сроки по проекту сдвигаются на неделю")) << velmora.everything();
    const std::vector<std::string> controls = {"Назад к истории", "Скопировать расшифровку", "Спикеры", "Инфо"};
    std::vector<guitest::Box> before;
    for (const auto& name : controls) {
        const auto box = velmora.element("push button", name);
        ASSERT_TRUE(box) << name << "\n" << velmora.everything();
        before.push_back(*box);
    }
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(velmora.click("push button", "Скопировать расшифровку"));
    // Three toasts at rest: each slides in from off the window's right edge,
    // over whatever stands there, before it takes its place.
    std::vector<guitest::Box> toasts, last;
    const bool three = eventually(
            [&] {
                last = std::exchange(toasts, velmora.all("status bar", "Транскрипт скопирован"));
                return toasts.size() == 3 && toasts == last;
            },
            30s);
    ASSERT_TRUE(three) << toasts.size() << " toasts\n" << velmora.everything();
    const auto overlap = [](const guitest::Box& a, const guitest::Box& b) {
        return a.x < b.x + b.w && a.x + a.w > b.x && a.y < b.y + b.h && a.y + a.h > b.y;
    };
    for (std::size_t i = 0; i < controls.size(); ++i) {
        const auto now = velmora.element("push button", controls[i], 0s);
        ASSERT_TRUE(now) << controls[i];
        EXPECT_EQ(*now, before[i]) << controls[i] << " moved";
        for (const auto& t : toasts)
            EXPECT_FALSE(overlap(t, *now))
                    << controls[i] << " lies under a toast at " << t.x << "," << t.y << " " << t.w << "×" << t.h;
    }
}

TEST_F(PageRoad, SettingsTellAHotKeyTheStartUpCouldNotTake) {
    settings({{"hotkeys", {{"record_sound", "ctrl+alt+F9"}}}});
    auto holder = testsupport::run_x_client({testsupport::ctrl_alt_key_script(), "F9"}, "held");
    {
        RealProgram velmora(env.root());
        ASSERT_TRUE(velmora.click("push button", "Настройки")) << velmora.output() << velmora.everything();
        ASSERT_TRUE(velmora.click("push button", "Горячие клавиши")) << velmora.everything();
        EXPECT_TRUE(velmora.shows("занята другой программой")) << velmora.everything();
        EXPECT_TRUE(velmora.shows("Записать только звук")) << velmora.everything();
    }
    platform::kill_child(holder.pid);
    (void)platform::wait_child(holder.pid);
}

INSTANTIATE_TEST_SUITE_P(Servers, HeardPageRoad, testsupport::kBothSoundServers, testsupport::sound_server_name);

}  // namespace
