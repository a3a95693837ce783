// The history bench's fresh-process mode: each figure is timed in a process
// of its own, started anew as the program is, so it pays what a start pays
// (the index files read, the folder checked, the background work begun)
// and ends as the program ends, whatever still runs in the background.
//
// Between the timed processes, untimed ones set the history up: the index
// rebuilt, the folder "settled" (its last look two seconds or more after its
// last change, so the next start may trust it), or an entry changed right
// before the last look. Warm: every file of the data folder is read before
// each timed process, so all are in the page cache. Cold: the data folder's
// files are dropped from the page cache before each (written out, then
// POSIX_FADV_DONTNEED); the rest of the machine's cache stays, as it does
// for a program started again without a restart of the machine.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "app/setup.h"
#include "history/deletion.h"
#include "history/entries.h"
#include "history/index.h"
#include "history/index_files.h"
#include "history/paging.h"
#include "history/unfinished.h"
#include "history_entries.h"
#include "platform/process.h"

namespace history_bench {
namespace {

using Figures = std::vector<std::pair<std::string, Timing>>;

// The child's side: one scenario, its figures written to `out`.

void settle_folder() {
    // A look two seconds after the folder's last change may note it as seen;
    // the look after a rebuild, once its files are written, does.
    struct stat st {};
    if (::stat(history::transcripts_dir().c_str(), &st) == 0) {
        const auto changed = std::chrono::system_clock::time_point(std::chrono::seconds(st.st_mtim.tv_sec) +
                                                                   std::chrono::nanoseconds(st.st_mtim.tv_nsec));
        std::this_thread::sleep_until(changed + std::chrono::milliseconds(2100));
    }
    for (int look = 0; look < 2; ++look) {
        (void)history::history_total();
        history::wait_index_written();
    }
}

Figures child_figures(const std::string& scenario, int count, int victim) {
    const auto start = std::chrono::steady_clock::now();
    const auto since_start = [&] {
        return Timing{std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count(),
                      cpu_ms()};
    };
    const auto remove = [&] {
        if (auto deleted = history::delete_entry(entry_source(victim), kFirstEntrySecond + victim, false);
            !deleted || !*deleted)
            std::fprintf(stderr, "entry %d not deleted\n", victim);
    };
    // After "unsettle", the same first answers as "…-unsettled".
    const bool unsettled = scenario.ends_with("-unsettled");
    if (scenario.starts_with("page"))
        return {{unsettled ? "page unsettl" : "first page", ms([] { (void)history::history_page(std::nullopt); })}};
    if (scenario.starts_with("total"))
        return {{unsettled ? "total unsettl" : "first total", ms([] { (void)history::history_total(); })}};
    if (scenario == "search")
        return {{"first search", ms([] { (void)history::history_search(kRareWord); })},
                {"later common", ms([] { (void)history::history_search(kCommonWord); })},
                {"later rare", ms([] { (void)history::history_search(kRareWord); })}};
    if (scenario == "delete") return {{"first delete", ms(remove)}};
    if (scenario == "recovery") {
        // The check as the start begins it, and the first page asked meanwhile.
        Timing check;
        std::thread recovery(
                [&] { check = ms([] { (void)app::interrupted_entries(history::unfinished_entries()); }); });
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const Timing page = ms([] { (void)history::history_page(std::nullopt); });
        recovery.join();
        return {{"recovery chk", check}, {"page+recovery", page}};
    }
    if (scenario == "idle") {
        // What the start costs beside its answers: the CPU of the whole process
        // until four seconds after the first page.
        (void)history::history_page(std::nullopt);
        std::this_thread::sleep_for(std::chrono::seconds(4));
        return {{"start CPU 4s", since_start()}};
    }
    if (scenario == "rebuild") {
        const Timing page = ms([] { (void)history::history_page(std::nullopt); });
        const Timing del = ms(remove);
        history::wait_index_written();
        return {{"rebuild page", page}, {"rebuild del", del}, {"rebuild end", since_start()}};
    }
    if (scenario == "rebuild-reach") {
        // The delete as soon as a user can ask it of the first page: a row's
        // menu, its item and the confirmation are three clicks, a second at
        // the least. The rebuild's end shows whether it still ran by then.
        (void)history::history_page(std::nullopt);
        std::this_thread::sleep_for(std::chrono::seconds(1));
        const Timing del = ms(remove);
        history::wait_index_written();
        return {{"reached del", del}, {"reached end", since_start()}};
    }
    if (scenario == "settle") {
        settle_folder();
        return {};
    }
    if (scenario == "unsettle") {
        // An entry changed, and the last look right after it.
        const nlohmann::json fields = {{"compressed_bytes", 1000 + victim}};
        (void)history::record_compression(entry_source(count / 2), fields);
        (void)history::history_total();
        history::wait_index_written();
        return {};
    }
    std::fprintf(stderr, "unknown scenario %s\n", scenario.c_str());
    return {};
}

// The parent's side.

// Drops every file under `root` from the page cache, and only those: each is
// written out first, as a dirty page cannot be dropped. False when a file
// could not be dropped.
bool drop_from_page_cache(const fs::path& root) {
    bool all = true;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        if (!it->is_regular_file(ec)) continue;
        const int fd = ::open(it->path().c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0) {
            all = false;
            continue;
        }
        all = ::fdatasync(fd) == 0 && ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED) == 0 && all;
        ::close(fd);
    }
    return all && !ec;
}

// Reads every file under `root` once, so that all of it is in the page cache.
void read_through(const fs::path& root) {
    std::vector<char> buffer(1 << 20);
    std::error_code ec;
    for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        if (!it->is_regular_file(ec)) continue;
        std::ifstream in(it->path(), std::ios::binary);
        while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount() > 0) {
        }
    }
}

struct Runner {
    fs::path data;  // XDG_DATA_HOME
    fs::path results;
    int count = 0;
    bool cold = false;
    int abnormal = 0;  // children that did not end with exit code 0
    std::map<std::string, std::vector<Timing>> runs;

    // Runs one scenario in a new process; with `timed`, the page cache is set
    // first and the figures kept.
    void child(const std::string& scenario, bool timed, int victim = 0) {
        if (timed) {
            if (!cold)
                read_through(data);
            else if (!drop_from_page_cache(data))
                std::fprintf(stderr, "%s: some files of the data folder stayed in the page cache\n", scenario.c_str());
        }
        std::error_code ec;
        fs::remove(results, ec);
        platform::ChildSpec child;
        child.program = fs::read_symlink("/proc/self/exe");
        child.args = {"--child", scenario, std::to_string(count), std::to_string(victim), results.string()};
        child.err = platform::ChildOutput::Inherit;
        auto started = platform::spawn_child(child);
        const auto status = started ? platform::wait_child(started->pid)
                                    : lib::Result<platform::ExitStatus>(lib::fail(started.error()));
        if (!status || !status->success()) {
            ++abnormal;
            std::fprintf(stderr, "%s: %s\n", scenario.c_str(),
                         status ? platform::describe(*status).c_str() : status.error().c_str());
        }
        if (!timed) return;
        std::ifstream in(results);
        std::string line;
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string label;
            Timing t;
            if (std::getline(fields, label, '\t') && fields >> t.wall >> t.cpu) runs[label].push_back(t);
        }
    }

    // Puts a deleted entry back and lets the folder settle again.
    void restore(int victim) {
        write_long_history_entry(history::transcripts_dir(), victim, count);
        child("settle", false);
    }

    void remove_index() {
        std::error_code ec;
        for (const auto& file :
             {history::index_path(history::transcripts_dir()), history::changes_path(history::transcripts_dir()),
              history::head_path(history::transcripts_dir())})
            fs::remove(file, ec);
    }
};

// The labels in the order they are printed.
const char* const kFreshLabels[] = {"rebuild page", "rebuild del",  "rebuild end",   "reached del",
                                    "reached end",  "first page",   "first total",   "total unsettl",
                                    "page unsettl", "first search", "later common",  "later rare",
                                    "first delete", "recovery chk", "page+recovery", "start CPU 4s"};

}  // namespace

int run_child(const std::vector<std::string>& args) {
    if (args.size() != 4) return 2;
    const auto figures = child_figures(args[0], std::atoi(args[1].c_str()), std::atoi(args[2].c_str()));
    std::ofstream out(args[3]);
    for (const auto& [label, t] : figures) out << label << '\t' << t.wall << ' ' << t.cpu << '\n';
    return 0;
}

int run_fresh(const std::vector<int>& counts, bool cold) {
    char tmpl[] = "/tmp/velmora-history-fresh-XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    const fs::path root = tmpl;
    std::vector<Runner> done;
    for (const int count : counts) {
        Runner r;
        r.data = root / std::to_string(count);
        r.results = root / "figures.txt";
        r.count = count;
        r.cold = cold;
        setenv("XDG_DATA_HOME", r.data.c_str(), 1);
        write_long_history(history::transcripts_dir(), count);
        const int runs = count >= 50000 ? 3 : 5;
        int victim = 0;

        // Without index files: the first page, a delete right after it or a
        // second after it, and the end of the rebuild.
        for (int i = 0; i < (count >= 50000 ? 2 : 3); ++i) {
            r.remove_index();
            const int n = victim_of(victim++, count);
            r.child("rebuild", true, n);
            write_long_history_entry(history::transcripts_dir(), n, count);
            r.remove_index();
            r.child("rebuild-reach", true, n);
            write_long_history_entry(history::transcripts_dir(), n, count);
        }
        r.child("settle", false);

        // A start that may trust the folder.
        for (const char* scenario : {"page", "total", "search", "idle"})
            for (int i = 0; i < 5; ++i) r.child(scenario, true);
        for (int i = 0; i < runs; ++i) r.child("recovery", true);
        for (int i = 0; i < 5; ++i) {
            const int n = victim_of(victim++, count);
            r.child("delete", true, n);
            r.restore(n);
        }

        // A start whose last look came right after a change.
        for (const char* scenario : {"total-unsettled", "page-unsettled"})
            for (int i = 0; i < 5; ++i) {
                r.child("unsettle", false, i);
                r.child(scenario, true);
            }
        done.push_back(std::move(r));
        std::error_code ec;
        fs::remove_all(root / std::to_string(count), ec);
    }

    std::printf(
            "fresh process per figure, %s page cache; milliseconds, wall/CPU medians and the wall's least-most\n%-14s",
            cold ? "cold (the data folder dropped before each)" : "warm (every file read before each)", "entries");
    for (const auto& r : done) std::printf(" %15d %11s", r.count, "");
    std::printf("\n");
    for (const char* label : kFreshLabels) {
        std::printf("%-14s", label);
        for (auto& r : done)
            std::printf(" %15s %11s", cell(median_of(r.runs[label])).c_str(), wall_spread(r.runs[label]).c_str());
        std::printf("\n");
    }
    std::printf("%-14s", "abnormal ends");
    for (const auto& r : done) std::printf(" %15d %11s", r.abnormal, "");
    std::printf("\n");
    std::error_code ec;
    fs::remove_all(root, ec);
    return 0;
}

}  // namespace history_bench
