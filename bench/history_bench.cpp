// History paging and search speed on synthetic transcripts, and the cost of
// saving one job's result; a program, not a test. Prints milliseconds per
// operation for 10, 1,000 and 10,000 entries, and how saving a job's result
// grows from 10 to 10,000 (it should not).
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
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
const char* const kWords[] = {"проект",  "сроки",  "бюджет", "команда", "релиз",
                              "встреча", "задача", "отчёт",  "клиент",  "план"};

void make_entries(const fs::path& dir, int count) {
    fs::create_directories(dir);
    for (int n = 0; n < count; ++n) {
        std::vector<transcript::Utterance> lines;
        for (int i = 0; i < 30; ++i) {
            std::string text;
            for (int w = 0; w < 12; ++w) text += std::string(w ? " " : "") + kWords[(n + i * 7 + w * 3) % 10];
            lines.push_back({static_cast<float>(i * 4.5), static_cast<float>(i * 4.5 + 4),
                             static_cast<std::size_t>(i % 2), text});
        }
        json entry = {{"key", "/home/user/Видео/Созвоны/запись-" + std::to_string(n) + ".mp4"},
                      {"file", "/home/user/Видео/Созвоны/запись-" + std::to_string(n) + ".mp4"},
                      {"created_at", 1700000000 + n},
                      {"duration_sec", 135.0},
                      {"names", {kNames[n % 8], kNames[(n + 3) % 8]}},
                      {"utterances", transcript::serialize_utterances(lines)},
                      {"model", "tolvik-ml/gigaam-v4-rnnt-onnx"},
                      {"lang", "auto"}};
        if (n % 2 == 0) {
            entry["kind"] = "call";
            entry["call_app"] = "Telefon";
        }
        entry["title"] = n == count / 3 ? "Разбор квазара" : "Еженедельная встреча " + std::to_string(n % 50);
        const std::string name = std::to_string(1700000000 + n) + "-запись-" + std::to_string(n) + ".json";
        if (auto saved = history::save_entry(dir / name, entry); !saved) {
            std::fprintf(stderr, "%s\n", saved.error().c_str());
            std::exit(1);
        }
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

}  // namespace

int main() {
    char tmpl[] = "/tmp/velmora-history-bench-XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    const fs::path root = tmpl;
    std::printf("milliseconds, wall/CPU\n%-8s %14s %14s %14s %14s %14s %14s %14s\n", "entries", "cold page",
                "file page", "warm page", "next page", "rare search", "common srch", "job saved");
    int job = 0;
    std::vector<Timing> saves;
    for (int count : {10, 1000, 10000}) {
        const fs::path data = root / std::to_string(count);
        setenv("XDG_DATA_HOME", data.c_str(), 1);
        make_entries(history::transcripts_dir(), count);
        history::drop_index_cache();
        std::size_t items = 0, rare = 0, common = 0;
        // No index yet: every entry file is read once.
        const Timing cold = ms([&] { items = history::history_page(std::nullopt)["items"].size(); });
        // A new start of the program: the index comes from its file.
        const Timing from_file = median_ms([] {
            history::drop_index_cache();
            history::history_page(std::nullopt);
        });
        history::history_page(std::nullopt);
        const Timing warm = median_ms([] { history::history_page(std::nullopt); });
        const auto first = history::history_page(std::nullopt);
        const auto cursor = *history::read_cursor(&first["nextCursor"]);
        // Ten entries fit on one page: no next page to time.
        const Timing next = cursor ? median_ms([&] { history::history_page(cursor); }) : Timing{};
        const Timing rare_ms = median_ms([&] { rare = history::history_search("квазар")["matches"]; });
        const Timing common_ms = median_ms([&] { common = history::history_search("созвон")["matches"]; });
        const Timing saved = median_ms([&] { save_one_job_result(job++); }, 21);
        saves.push_back(saved);
        std::printf("%-8d %14s %14s %14s %14s %14s %14s %14s   (page %zu items, rare %zu, common %zu matches)\n", count,
                    cell(cold).c_str(), cell(from_file).c_str(), cell(warm).c_str(), cell(next).c_str(),
                    cell(rare_ms).c_str(), cell(common_ms).c_str(), cell(saved).c_str(), items, rare, common);
    }
    std::printf("job saved, 10,000 entries / 10 entries: wall %.2f, CPU %.2f\n", saves.back().wall / saves.front().wall,
                saves.back().cpu / saves.front().cpu);
    std::error_code ec;
    fs::remove_all(root, ec);
    return 0;
}
