// A process that ends while the history's background work runs ends
// cleanly: the work ran on threads that outlived the objects the end
// destroys, and a process that returned from main aborted with "pure
// virtual method called".
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <thread>

#include "history/entries.h"
#include "history/index.h"
#include "history/index_files.h"
#include "history/paging.h"
#include "support/process.h"
#include "support/temp_env.h"

namespace {
namespace fs = std::filesystem;
using nlohmann::json;
using testsupport::write_text;

constexpr const char* kCaseVariable = "VELMORA_TEST_HISTORY_END";

// Entries of some length, named as the program names them, written plainly.
void make_entries(const fs::path& folder, int count) {
    json lines = json::array();
    for (int i = 0; i < 30; ++i) lines.push_back({{"start", i}, {"end", i + 1}, {"text", "реплика для объёма"}});
    for (int n = 0; n < count; ++n)
        write_text(
                folder / (std::to_string(1700000000 + n) + "-запись.json"),
                json{{"created_at", 1700000000 + n}, {"key", "/r/" + std::to_string(n)}, {"utterances", lines}}.dump());
}

// The child: starts the work of its case, then ends at once as told.
TEST(HistoryEndChild, EndsWhileWorkRuns) {
    const char* given = std::getenv(kCaseVariable);
    if (!given) GTEST_SKIP() << "run by HistoryEnd";
    const std::string what = given;
    if (what.starts_with("search")) {
        // A start that trusts the index: the folder is checked aside.
        (void)history::history_search("реплика");
    } else if (what.starts_with("change")) {
        // A look right after a change: the next look waits aside for the folder's time to settle.
        ASSERT_TRUE(history::save_entry(history::transcripts_dir() / "новая.json", json{{"key", "/r/new"}}));
        (void)history::history_total();
    } else {
        // Without an index: the older files are read aside, and the index
        // files written anew.
        (void)history::history_page(std::nullopt);
    }
    if (what.ends_with(":thread")) std::thread([] { std::exit(0); }).join();
}

class HistoryEnd : public testsupport::TempEnvTest {
protected:
    testsupport::ProcessResult end_child(const std::string& what) {
        env.set_env(kCaseVariable, what);
        auto result = testsupport::run_tests_afresh("HistoryEndChild.EndsWhileWorkRuns");
        env.set_env(kCaseVariable, std::nullopt);
        return result;
    }
};

TEST_F(HistoryEnd, NothingAbortsWhenTheProcessEndsWhileWorkRuns) {
    const fs::path folder = history::transcripts_dir();
    make_entries(folder, 2500);
    for (const std::string what : {"rebuild", "search", "change"})
        for (const std::string how : {":main", ":thread"}) {
            const std::string name = what + how;
            if (what == "rebuild") {
                std::error_code ec;
                for (const auto& file :
                     {history::index_path(folder), history::changes_path(folder), history::head_path(folder)})
                    fs::remove(file, ec);
            } else {
                // The index written and the folder's time noted, as a long
                // history leaves them for its next start.
                history::drop_index_cache();
                (void)history::history_total();
                history::wait_index_written();
                ASSERT_TRUE(testsupport::age_an_hour(folder));
                (void)history::history_total();
                history::wait_index_written();
                history::drop_index_cache();
                ASSERT_TRUE(history::peek_listed(folder)) << name;
            }
            const auto ended = end_child(name);
            EXPECT_EQ(ended.exit_code, 0) << name << "\n" << ended.err;
            EXPECT_EQ(ended.err.find("pure virtual"), std::string::npos) << name << "\n" << ended.err;
            EXPECT_EQ(ended.err.find("terminate"), std::string::npos) << name << "\n" << ended.err;
        }
    // What the ended processes left is a history that reads whole.
    history::drop_index_cache();
    EXPECT_EQ(history::history_total(), 2501u);
    history::wait_index_written();
}

}  // namespace
