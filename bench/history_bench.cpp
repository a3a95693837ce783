// What a returning user waits for in a long history, on entries of real size
// (12 KB files of spoken Russian text, as a call leaves them, written in the
// program's own form), for 1,000, 10,000 and 50,000 entries; a
// program, not a test. A start of the program is the index cache dropped: the
// entry files and the index file stay in the system's file cache, as after a
// restart of the program without a restart of the machine.
//
// Prints milliseconds, wall/CPU, medians of several runs, then each figure's
// growth per doubling of the entries, and the times against the targets at
// 50,000 entries (below 1 is within them).
//
// With --fresh, each figure is timed in a new process instead, as the
// program's start is (history_fresh.cpp); --cold then drops the data
// folder's files from the page cache before each.
#include <stdlib.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "history/deletion.h"
#include "history/entries.h"
#include "history/index.h"
#include "history/index_files.h"
#include "history/paging.h"
#include "history_entries.h"
#include "jobs/job_result.h"
#include "jobs/voice_prints.h"

namespace {
using namespace history_bench;

// `prepare` runs before each timed run, untimed.
Timing median_ms(const std::function<void()>& body, int runs = 7, const std::function<void()>& prepare = {}) {
    std::vector<Timing> all;
    for (int i = 0; i < runs; ++i) {
        if (prepare) prepare();
        all.push_back(ms(body));
    }
    return median_of(all);
}

// A start of the program as far as the history knows it.
void program_start() { history::drop_index_cache(); }

std::uint64_t bytes_of(std::initializer_list<fs::path> files) {
    std::error_code ec;
    std::uint64_t total = 0;
    for (const auto& p : files) {
        const auto size = fs::file_size(p, ec);
        if (!ec) total += size;
    }
    return total;
}

void remove_index(const fs::path& folder) {
    std::error_code ec;
    fs::remove(history::index_path(folder), ec);
    fs::remove(history::changes_path(folder), ec);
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

enum Figure {
    kRebuild,     // first page with no index file
    kRebuilt,     // the same start until every entry was read and the index files written
    kRebuildDel,  // a delete of an old entry right after that first page, while the rest are read
    kFirstPage,   // start to the first page drawn: the answer and the page's parse of it
    kTotal,       // history_total right after a start
    kIndexRead,   // the index files alone read into rows
    kPage,        // the first page again
    kParse,       // the page's parse of one page's answer
    kNextPage,    // the page after it
    kRare,        // search for a word one entry holds
    kCommon,      // search for a word every entry holds
    kDelete,      // delete_history of one entry by key and creation time
    kChanged,     // one entry changed, and the next look
    kJobSaved,    // a job's result saved
    kFigures
};
const char* const kLabels[kFigures] = {"rebuild pg",  "rebuild end", "rebuild del", "first page", "total",
                                       "index read",  "page",        "page parse",  "next page",  "rare search",
                                       "common srch", "delete",      "entry chgd",  "job saved"};

struct Row {
    int count = 0;
    Timing t[kFigures];
    std::size_t page_bytes = 0, items = 0, rare = 0, common = 0;
    std::uint64_t index_size = 0, head_size = 0, entry_bytes = 0;
};

Row measure(const fs::path& root, int count, int& job) {
    Row r;
    r.count = count;
    const fs::path data = root / std::to_string(count);
    setenv("XDG_DATA_HOME", data.c_str(), 1);
    const fs::path folder = history::transcripts_dir();
    write_long_history(folder, count);
    r.entry_bytes = fs::file_size(folder / entry_file(0));

    // No index file: the first page, then the end of the rebuild, when every
    // entry file was read once and the index files are written (only once at
    // 50,000: it is long).
    {
        std::vector<Timing> pages, ends;
        for (int run = 0; run < (count >= 50000 ? 1 : 3); ++run) {
            program_start();
            remove_index(folder);
            const auto start = std::chrono::steady_clock::now();
            const double cpu_start = cpu_ms();
            pages.push_back(ms([] { (void)history::history_page(std::nullopt); }));
            history::wait_index_written();
            ends.push_back({std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count(),
                            cpu_ms() - cpu_start});
        }
        r.t[kRebuild] = median_of(pages);
        r.t[kRebuilt] = median_of(ends);
        // Once more, with the oldest entry deleted meanwhile, as the page sends it.
        program_start();
        remove_index(folder);
        (void)history::history_page(std::nullopt);
        r.t[kRebuildDel] = ms([] {
            if (auto deleted = history::delete_entry(entry_source(0), kFirstEntrySecond, false); !deleted || !*deleted)
                std::fprintf(stderr, "entry 0 not deleted\n");
        });
        history::wait_index_written();
    }
    r.index_size = bytes_of({history::index_path(folder), history::changes_path(folder)});
    r.head_size = bytes_of({history::head_path(folder)});

    std::string answer;
    r.t[kFirstPage] = median_ms(
            [&] {
                answer = history::history_page(std::nullopt);
                r.items = json::parse(answer)["items"].size();
            },
            5, program_start);
    r.t[kTotal] = median_ms([] { (void)history::history_total(); }, 5, program_start);
    // What a start reads of the index files: the head while it belongs to
    // the rows file, else the rows file.
    r.t[kIndexRead] = median_ms(
            [&] {
                history::IndexOnDisk disk;
                if (!history::read_index_head(folder, disk)) (void)history::read_index_files(folder, disk);
            },
            5);

    (void)history::history_page(std::nullopt);
    r.t[kPage] = median_ms([&] { answer = history::history_page(std::nullopt); });
    r.page_bytes = answer.size();
    r.t[kParse] = median_ms([&] { r.items = json::parse(answer)["items"].size(); });
    const auto first = json::parse(answer);
    const auto cursor = *history::read_cursor(&first["nextCursor"]);
    if (cursor) r.t[kNextPage] = median_ms([&] { (void)history::history_page(cursor); });

    std::string rare, common;
    r.t[kRare] = median_ms([&] { rare = history::history_search(kRareWord); });
    r.t[kCommon] = median_ms([&] { common = history::history_search(kCommonWord); });
    r.rare = json::parse(rare)["matches"];
    r.common = json::parse(common)["matches"];

    // Deletes of entries spread over the history, as the page sends them.
    int victim = 0;
    r.t[kDelete] = median_ms([&] {
        const int n = victim_of(victim++, count);
        if (auto deleted = history::delete_entry(entry_source(n), kFirstEntrySecond + n, false); !deleted || !*deleted)
            std::fprintf(stderr, "entry %d not deleted\n", n);
    });

    int round = 0;
    r.t[kChanged] = median_ms([&] {
        const json fields = {{"compressed_bytes", 1000 + round++}};
        if (auto changed = history::record_compression(entry_source(count / 2), fields); !changed || !*changed)
            std::fprintf(stderr, "entry %d not changed\n", count / 2);
        (void)history::history_total();
    });
    r.t[kJobSaved] = median_ms([&] { save_one_job_result(job++); }, 21);

    std::error_code ec;
    fs::remove_all(data, ec);
    return r;
}

}  // namespace

// Arguments: --fresh (and --cold with it), then the entry counts to time
// (1000, 10000 and 50000 when none); or --make <count> <folder>, which only
// writes that many entries for a data folder ($XDG_DATA_HOME) there, to start
// the program on.
int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--child") == 0) return run_child({argv + 2, argv + argc});
    if (argc == 4 && std::strcmp(argv[1], "--make") == 0) {
        setenv("XDG_DATA_HOME", argv[3], 1);
        write_long_history(history::transcripts_dir(), std::atoi(argv[2]));
        return 0;
    }
    bool fresh = false, cold = false;
    std::vector<int> counts;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--fresh") == 0)
            fresh = true;
        else if (std::strcmp(argv[i], "--cold") == 0)
            cold = true;
        else
            counts.push_back(std::atoi(argv[i]));
    }
    if (counts.empty()) counts = {1000, 10000, 50000};
    if (fresh || cold) return run_fresh(counts, cold);

    char tmpl[] = "/tmp/velmora-history-bench-XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    const fs::path root = tmpl;

    int job = 0;
    std::vector<Row> rows;
    std::printf("milliseconds, wall/CPU, medians\n%-11s", "entries");
    for (int c : counts) std::printf(" %15d", c);
    std::printf("\n");
    for (int count : counts) {
        rows.push_back(measure(root, count, job));
        std::fflush(stdout);
    }
    for (int f = 0; f < kFigures; ++f) {
        std::printf("%-11s", kLabels[f]);
        for (const auto& r : rows) std::printf(" %15s", cell(r.t[f]).c_str());
        std::printf("\n");
    }
    std::printf("%-11s", "page bytes");
    for (const auto& r : rows) std::printf(" %15zu", r.page_bytes);
    std::printf("\n%-11s", "index bytes");
    for (const auto& r : rows) std::printf(" %15llu", static_cast<unsigned long long>(r.index_size));
    std::printf("\n%-11s", "head bytes");
    for (const auto& r : rows) std::printf(" %15llu", static_cast<unsigned long long>(r.head_size));
    std::printf("\n");
    for (const auto& r : rows)
        std::printf("%d entries: %llu bytes each, page of %zu items, rare %zu and common %zu matches\n", r.count,
                    static_cast<unsigned long long>(r.entry_bytes), r.items, r.rare, r.common);

    // Growth per doubling between neighbouring counts (wall time): 1 keeps
    // flat, 2 grows with the entries.
    if (rows.size() > 1) {
        std::printf("growth per doubling, wall:\n%-11s", "");
        for (std::size_t i = 1; i < rows.size(); ++i) std::printf(" %7d→%-7d", rows[i - 1].count, rows[i].count);
        std::printf("\n");
        for (int f = 0; f < kFigures; ++f) {
            std::printf("%-11s", kLabels[f]);
            for (std::size_t i = 1; i < rows.size(); ++i) {
                const double a = rows[i - 1].t[f].wall, b = rows[i].t[f].wall;
                const double doublings = std::log2(static_cast<double>(rows[i].count) / rows[i - 1].count);
                if (a > 0 && b > 0)
                    std::printf(" %15.2f", std::pow(b / a, 1 / doublings));
                else
                    std::printf(" %15s", "-");
            }
            std::printf("\n");
        }
    }

    // Targets at 50,000 entries, wall time.
    for (const auto& r : rows) {
        if (r.count < 50000) continue;
        const double on_screen = r.t[kFirstPage].wall;
        std::printf(
                "against the targets at %d (below 1 is within): first page %.2f (300 ms), total %.2f (100 ms), "
                "first page without index %.2f (300 ms), rebuild %.2f (30 s), delete %.2f (200 ms), rare search "
                "%.2f, common search %.2f (200 ms), delete during a rebuild %.2f (200 ms)\n",
                r.count, on_screen / 300, r.t[kTotal].wall / 100, r.t[kRebuild].wall / 300, r.t[kRebuilt].wall / 30000,
                r.t[kDelete].wall / 200, r.t[kRare].wall / 200, r.t[kCommon].wall / 200, r.t[kRebuildDel].wall / 200);
    }
    std::error_code ec;
    fs::remove_all(root, ec);
    return 0;
}
