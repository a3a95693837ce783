// History paging, search and update speed on entries as a 20-minute
// transcript makes them (hundreds of Russian lines, 12 KB and more), and the
// cost of saving one job's result; a program, not a test. Prints milliseconds
// per operation, wall/CPU, for 10, 10,000 and 50,000 entries, each against its
// target as a ratio (below 1 is within it), and how saving a job's result grows
// from 10 to 10,000 entries (it should not).
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "jobs/job_result.h"
#include "jobs/voice_prints.h"
#include "history/entries.h"
#include "history/index.h"
#include "history/paging.h"
#include "transcript/utterance.h"

namespace {
namespace fs = std::filesystem;
using nlohmann::json;

const char* const kNames[] = {"Иван", "Мария", "Пётр", "Анна", "Сергей", "Ольга", "Дмитрий", "Елена"};
const char* const kWords[] = {"проект", "сроки",    "бюджет",  "команда",   "релиз",  "встреча", "задача",
                              "отчёт",  "клиент",   "план",    "давайте",   "сейчас", "значит",  "вообще",
                              "хорошо", "неделе",   "понятно", "договор",   "макет",  "сервер",  "тестовый",
                              "нужно",  "посмотрю", "пришлю",  "согласуем", "в",      "и",       "на",
                              "что",    "это",      "мы",      "по",        "уже",    "тогда",   "потом"};
constexpr int kWordCount = sizeof kWords / sizeof *kWords;

// One line of speech: 2 to 9 words, as speakers trade short turns in a call.
std::string spoken_line(unsigned seed) {
    std::string text;
    const unsigned words = 2 + seed % 8;
    for (unsigned w = 0; w < words; ++w) {
        seed = seed * 1103515245u + 12345u;
        text += std::string(w ? " " : "") + kWords[(seed >> 16) % kWordCount];
    }
    return text;
}

// Entries as a 20-minute call leaves them: 100 to 250 lines (12 KB and more
// on disk), every tenth twice as long; the rare word is spoken in one of
// them, the common one in each.
void make_entries(const fs::path& dir, int count) {
    fs::create_directories(dir);
    for (int n = 0; n < count; ++n) {
        std::vector<transcript::Utterance> lines;
        const int line_count = (100 + (n * 37) % 150) * (n % 10 == 0 ? 2 : 1);
        for (int i = 0; i < line_count; ++i)
            lines.push_back({static_cast<float>(i * 4.5), static_cast<float>(i * 4.5 + 4),
                             static_cast<std::size_t>(i % 2), spoken_line(static_cast<unsigned>(n * 7919 + i))});
        if (n == count / 3) lines[line_count / 2].text += " квазар";
        lines[line_count - 1].text += " созвонимся";
        json entry = {{"key", "/home/user/Видео/Созвоны/запись-" + std::to_string(n) + ".mp4"},
                      {"file", "/home/user/Видео/Созвоны/запись-" + std::to_string(n) + ".mp4"},
                      {"created_at", 1700000000 + n},
                      {"duration_sec", 1200.0},
                      {"names", {kNames[n % 8], kNames[(n + 3) % 8]}},
                      {"utterances", transcript::serialize_utterances(lines)},
                      {"model", "tolvik-ml/gigaam-v4-rnnt-onnx"},
                      {"lang", "auto"}};
        if (n % 2 == 0) {
            entry["kind"] = "call";
            entry["call_app"] = "Telefon";
        }
        entry["title"] = "Еженедельная встреча " + std::to_string(n % 50);
        const std::string name = std::to_string(1700000000 + n) + "-запись-" + std::to_string(n) + ".json";
        // Written plainly: synced writes of 50,000 files would take longer than the whole run.
        std::ofstream(dir / name, std::ios::binary) << entry.dump();
    }
}

// CPU time of this process: on a busy machine wall time mostly measures the wait
// for a processor, so both are printed.
double cpu_ms() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

struct Timing {
    double wall = 0;
    double cpu = 0;
};

Timing ms(const std::function<void()>& body) {
    const auto start = std::chrono::steady_clock::now();
    const double cpu_start = cpu_ms();
    body();
    return {std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count(),
            cpu_ms() - cpu_start};
}

// The median of several runs, wall and CPU time apart.
Timing median_ms(const std::function<void()>& body, int runs = 7) {
    std::vector<double> wall, cpu;
    for (int i = 0; i < runs; ++i) {
        const Timing t = ms(body);
        wall.push_back(t.wall);
        cpu.push_back(t.cpu);
    }
    std::sort(wall.begin(), wall.end());
    std::sort(cpu.begin(), cpu.end());
    return {wall[wall.size() / 2], cpu[cpu.size() / 2]};
}

std::string cell(const Timing& t) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "%.1f/%.1f", t.wall, t.cpu);
    return buf;
}

// The time against its target: "wall/CPU" as fractions of it.
std::string ratio(const Timing& t, double target_ms) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "%.2f/%.2f", t.wall / target_ms, t.cpu / target_ms);
    return buf;
}

// What a transcription job writes to the history once its result is in: the
// entry, its voice prints, then the fields known at its end; a new source
// each time, as every job brings its own.
void save_one_job_result(int job) {
    const std::string source = "/home/user/Видео/новая-запись-" + std::to_string(job) + ".mp4";
    json record = {{"key", source},
                   {"file", source},
                   {"created_at", 1800000000 + job},
                   {"duration_sec", 60.0},
                   {"names", {"Вы", "Спикер 2"}},
                   {"utterances", json::array()}};
    if (auto saved = history::upsert_entry(record); !saved) std::fprintf(stderr, "%s\n", saved.error().c_str());
    jobs::save_voice_prints(source, {std::vector<float>(192, 0.25f), std::vector<float>(192, -0.25f)});
    const json fields = {{"compressed", nullptr}, {"source_deleted", false}, {"elapsed_sec", 3.5}};
    if (auto updated = jobs::update_entry_after_job(source, fields, source); !updated)
        std::fprintf(stderr, "%s\n", updated.error().c_str());
}

// One entry's fields changed, as a finished compression records them, and the
// next look at the history that follows it.
void change_one_entry(int count, int round) {
    const std::string key = "/home/user/Видео/Созвоны/запись-" + std::to_string(count / 2) + ".mp4";
    const json fields = {{"compressed_bytes", 1000 + round}};
    if (auto changed = history::record_compression(key, fields); !changed || !*changed)
        std::fprintf(stderr, "entry of %s not changed\n", key.c_str());
    history::history_total();
}

struct Row {
    int count = 0;
    Timing warm, next, rare, common;
};

}  // namespace

// Arguments: the entry counts to time (10, 10000 and 50000 when none); the
// first is the base of the job-saved ratio.
int main(int argc, char** argv) {
    char tmpl[] = "/tmp/velmora-history-bench-XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    const fs::path root = tmpl;
    std::printf("milliseconds, wall/CPU\n%-8s %13s %13s %13s %13s %13s %13s %13s %13s\n", "entries", "cold page",
                "file page", "warm page", "next page", "rare search", "common srch", "entry changed", "job saved");
    int job = 0;
    std::vector<Timing> saves;
    std::vector<Row> rows;
    std::vector<int> counts;
    for (int i = 1; i < argc; ++i) counts.push_back(std::atoi(argv[i]));
    if (counts.empty()) counts = {10, 10000, 50000};
    for (int count : counts) {
        const fs::path data = root / std::to_string(count);
        setenv("XDG_DATA_HOME", data.c_str(), 1);
        make_entries(history::transcripts_dir(), count);
        history::drop_index_cache();
        std::size_t items = 0, bytes = 0;
        // No index yet: every entry file is read once.
        const Timing cold = ms([&] { items = json::parse(history::history_page(std::nullopt))["items"].size(); });
        // A new start of the program: the index comes from its file.
        const Timing from_file = median_ms(
                [] {
                    history::drop_index_cache();
                    history::history_page(std::nullopt);
                },
                3);
        history::history_page(std::nullopt);
        // What the page receives: the answer's text as the command bridge sends it.
        const Timing warm = median_ms([&] { bytes = history::history_page(std::nullopt).size(); });
        const auto first = json::parse(history::history_page(std::nullopt));
        const auto cursor = *history::read_cursor(&first["nextCursor"]);
        // Ten entries fit on one page: no next page to time.
        const Timing next = cursor ? median_ms([&] { (void)history::history_page(cursor); }) : Timing{};
        std::string rare_answer, common_answer;
        const Timing rare_ms = median_ms([&] { rare_answer = history::history_search("квазар"); });
        const Timing common_ms = median_ms([&] { common_answer = history::history_search("созвонимся"); });
        const std::size_t rare = json::parse(rare_answer)["matches"], common = json::parse(common_answer)["matches"];
        int round = 0;
        const Timing changed = median_ms([&] { change_one_entry(count, round++); });
        const Timing saved = median_ms([&] { save_one_job_result(job++); }, 21);
        saves.push_back(saved);
        rows.push_back({count, warm, next, rare_ms, common_ms});
        std::printf(
                "%-8d %13s %13s %13s %13s %13s %13s %13s %13s   (page %zu items, %zu bytes; rare %zu, common %zu "
                "matches)\n",
                count, cell(cold).c_str(), cell(from_file).c_str(), cell(warm).c_str(), cell(next).c_str(),
                cell(rare_ms).c_str(), cell(common_ms).c_str(), cell(changed).c_str(), cell(saved).c_str(), items,
                bytes, rare, common);
        std::error_code ec;
        fs::remove_all(data, ec);
    }
    // Targets: 50 ms at 10,000 entries, 200 ms at 50,000.
    std::printf("against the target, wall/CPU (below 1 is within it):\n");
    for (const auto& r : rows) {
        if (r.count < 10000) continue;
        const double target = r.count >= 50000 ? 200 : 50;
        std::printf("%-8d page %s, next page %s, rare search %s, common search %s (target %.0f ms)\n", r.count,
                    ratio(r.warm, target).c_str(), ratio(r.next, target).c_str(), ratio(r.rare, target).c_str(),
                    ratio(r.common, target).c_str(), target);
    }
    if (saves.size() > 1)
        std::printf("job saved, %d entries / %d entries: wall %.2f, CPU %.2f\n", counts[1], counts[0],
                    saves[1].wall / saves[0].wall, saves[1].cpu / saves[0].cpu);
    std::error_code ec;
    fs::remove_all(root, ec);
    return 0;
}
