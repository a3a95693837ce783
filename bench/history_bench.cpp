// History paging and search speed on synthetic transcripts; a program, not a
// test. Prints milliseconds per operation for 1,000 and 10,000 entries.
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "history/entries.h"
#include "history/index.h"
#include "history/paging.h"
#include "transcript/utterance.h"

namespace {
namespace fs = std::filesystem;
using nlohmann::json;

const char* const kNames[] = {"Иван", "Мария", "Пётр", "Анна", "Сергей", "Ольга", "Дмитрий", "Елена"};
const char* const kWords[] = {"проект", "сроки", "бюджет", "команда", "релиз", "встреча", "задача", "отчёт", "клиент", "план"};

void make_entries(const fs::path& dir, int count) {
    fs::create_directories(dir);
    for (int n = 0; n < count; ++n) {
        std::vector<transcript::Utterance> lines;
        for (int i = 0; i < 30; ++i) {
            std::string text;
            for (int w = 0; w < 12; ++w) text += std::string(w ? " " : "") + kWords[(n + i * 7 + w * 3) % 10];
            lines.push_back({static_cast<float>(i * 4.5), static_cast<float>(i * 4.5 + 4), static_cast<std::size_t>(i % 2), text});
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

double ms(const std::function<void()>& body) {
    const auto start = std::chrono::steady_clock::now();
    body();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// The median of several runs.
double median_ms(const std::function<void()>& body, int runs = 7) {
    std::vector<double> t;
    for (int i = 0; i < runs; ++i) t.push_back(ms(body));
    std::sort(t.begin(), t.end());
    return t[t.size() / 2];
}

}  // namespace

int main() {
    char tmpl[] = "/tmp/velmora-history-bench-XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    const fs::path root = tmpl;
    std::printf("%-8s %12s %12s %12s %12s %12s %12s\n", "entries", "cold page", "file page", "warm page", "next page",
                "rare search", "common srch");
    for (int count : {1000, 10000}) {
        const fs::path data = root / std::to_string(count);
        setenv("XDG_DATA_HOME", data.c_str(), 1);
        make_entries(history::transcripts_dir(), count);
        history::drop_index_cache();
        std::size_t items = 0, rare = 0, common = 0;
        // No index yet: every entry file is read once.
        const double cold = ms([&] { items = history::history_page(std::nullopt)["items"].size(); });
        // A new start of the program: the index comes from its file.
        const double from_file = median_ms([] {
            history::drop_index_cache();
            history::history_page(std::nullopt);
        });
        history::history_page(std::nullopt);
        const double warm = median_ms([] { history::history_page(std::nullopt); });
        const auto first = history::history_page(std::nullopt);
        const auto cursor = *history::read_cursor(&first["nextCursor"]);
        const double next = median_ms([&] { history::history_page(cursor); });
        const double rare_ms = median_ms([&] { rare = history::history_search("квазар")["matches"]; });
        const double common_ms = median_ms([&] { common = history::history_search("созвон")["matches"]; });
        std::printf("%-8d %12.1f %12.1f %12.1f %12.1f %12.1f %12.1f   (page %zu items, rare %zu, common %zu matches)\n",
                    count, cold, from_file, warm, next, rare_ms, common_ms, items, rare, common);
    }
    std::error_code ec;
    fs::remove_all(root, ec);
    return 0;
}
