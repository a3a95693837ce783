/*
 * Generates history entries from their number and the history's size alone, so the same arguments
 * give the same text on every run. Since no entry depends on another, write_long_history can split
 * the numbers among threads that share nothing but the folder and the counts.
 */
#include "support/long_history.h"

#include <algorithm>
#include <fstream>
#include <thread>
#include <vector>

#include "transcript/utterance.h"

namespace testsupport {
namespace {

namespace fs = std::filesystem;

const char* const kNames[] = {"Иван", "Мария", "Пётр", "Анна", "Сергей", "Ольга", "Дмитрий", "Елена"};
const char* const kWords[] = {"проект", "сроки",    "бюджет",  "команда",   "релиз",  "встреча", "задача",
                              "отчёт",  "клиент",   "план",    "давайте",   "сейчас", "значит",  "вообще",
                              "хорошо", "неделе",   "понятно", "договор",   "макет",  "сервер",  "тестовый",
                              "нужно",  "посмотрю", "пришлю",  "согласуем", "в",      "и",       "на",
                              "что",    "это",      "мы",      "по",        "уже",    "тогда",   "потом"};
constexpr int kWordCount = sizeof kWords / sizeof *kWords;
constexpr std::size_t kEntryBytes = 12 * 1024;  // one entry file, most of it spoken text
constexpr std::size_t kLineBytes = 52;          // a stored line's keys and times besides its text
constexpr std::size_t kOtherBytes = 600;        // the entry's other keys

// One line of speech: 2 to 9 words, as speakers trade short turns in a call.
std::string spoken_line(unsigned seed) {
    std::string text;
    // Seed 7 gives 9 words, seed 8 is back at 2.
    const unsigned words = 2 + seed % 8;
    for (unsigned w = 0; w < words; ++w) {
        // A linear congruential step; unsigned arithmetic wraps without harm. The word comes from
        // the upper bits because the low bits of such a generator repeat in short cycles.
        seed = seed * 1103515245u + 12345u;
        text += std::string(w ? " " : "") + kWords[(seed >> 16) % kWordCount];
    }
    return text;
}

}  // namespace

std::string entry_source(int n) { return "/home/user/Видео/Созвоны/запись-" + std::to_string(n) + ".mp4"; }

// Entry 5 is named "1700000005-запись-5.json", the same second its created_at holds.
std::string entry_file(int n) {
    return std::to_string(kFirstEntrySecond + static_cast<std::uint64_t>(n)) + "-запись-" + std::to_string(n) + ".json";
}

// Titles repeat every 50 entries: 3 and 53 share one.
std::string entry_title(int n) { return "Еженедельная встреча " + std::to_string(n % 50); }

nlohmann::json long_history_entry(int n, int count) {
    std::vector<transcript::Utterance> lines;
    std::size_t bytes = kOtherBytes;
    // Adds lines until the estimate reaches 12288 bytes. The count starts at 600, so at least one
    // line is made, which back() and the middle index below rely on. text.size() counts UTF-8
    // bytes, two for a Cyrillic letter.
    for (int i = 0; bytes < kEntryBytes; ++i) {
        std::string text = spoken_line(static_cast<unsigned>(n * 7919 + i));
        bytes += text.size() + kLineBytes;
        lines.push_back({static_cast<float>(i * 4.5), static_cast<float>(i * 4.5 + 4), static_cast<std::size_t>(i % 2),
                         std::move(text)});
    }
    // Integer division: in a history of 10 this is entry 3. An entry numbered `count`, added to a
    // finished history, does not get the word unless count is 0.
    if (n == count / 3) lines[lines.size() / 2].text += std::string(" ") + kRareWord;
    lines.back().text += std::string(" ") + kCommonWord;
    nlohmann::json entry = {
            {"key", entry_source(n)},
            {"file", entry_source(n)},
            {"created_at", kFirstEntrySecond + static_cast<std::uint64_t>(n)},
            {"duration_sec", 1200.0},
            {"elapsed_sec", 41.5},
            {"names", {kNames[n % 8], kNames[(n + 3) % 8]}},
            {"speakers", 2},
            {"utterances", transcript::serialize_utterances(lines)},
            {"model", "tolvik-ml/gigaam-v4-rnnt-onnx"},
            {"lang", "auto"},
            {"app_md", "/home/user/.local/share/Velmora/Расшифровки/запись-" + std::to_string(n) + ".md"},
            {"title", entry_title(n)}};
    if (n % 2 == 0) {
        entry["kind"] = "call";
        entry["call_app"] = "Telefon";
    }
    return entry;
}

void write_long_history_entry(const fs::path& dir, int n, int count) {
    std::ofstream(dir / entry_file(n), std::ios::binary) << long_history_entry(n, count).dump();
}

void write_long_history(const fs::path& dir, int count) {
    fs::create_directories(dir);
    // hardware_concurrency may return 0 when it cannot tell.
    const int writers = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    // A jthread joins when destroyed, so the function returns only after every writer is done, and
    // `dir`, captured by reference, outlives them.
    std::vector<std::jthread> threads;
    for (int first = 0; first < writers; ++first)
        threads.emplace_back([&dir, count, writers, first] {
            // With 4 writers and 10 entries, writer 1 takes 1, 5 and 9; no file has two writers.
            for (int n = first; n < count; n += writers) write_long_history_entry(dir, n, count);
        });
}

}  // namespace testsupport
