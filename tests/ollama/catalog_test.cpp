/*
 * Checks how the Ollama catalogue turns memory figures into budgets, fitting models and Russian
 * verdicts, and how it reads the installed list from a server. Most tests pass made-up hardware
 * straight to the functions. The installed list comes from a local HTTP server through the
 * configured address, and the memory reader runs on a small /proc and /sys tree written to a
 * temporary folder. Expected figures sit on or next to the limits where a verdict changes.
 */
#include "ollama/catalog.h"

#include <gtest/gtest.h>

#include <chrono>

#include "config/config.h"
#include "support/http_server.h"
#include "support/log_lines.h"
#include "support/temp_env.h"

namespace {

using nlohmann::json;
using testsupport::HttpReply;
constexpr std::uint64_t GiB = 1ull << 30;

TEST(OllamaCatalog, FormatsSizes) {
    // From 10 GiB up there are no decimals, below that there is one. The choice is made before
    // rounding: 10'694'468'567 bytes are 9.96 GiB and print as "10,0", while exactly 10 GiB prints
    // as "10". 10.5 GiB rounds up to 11.
    const std::vector<std::pair<std::uint64_t, std::string>> cases = {
            {10'737'418'240, "10 ГБ"}, {10'694'468'567, "10,0 ГБ"}, {11'274'289'152, "11 ГБ"}, {0, "0,0 ГБ"},
            {3'873'366'343, "3,6 ГБ"}, {7'556'508'396, "7,0 ГБ"}};
    for (const auto& [bytes, text] : cases) EXPECT_EQ(ollama::format_size(bytes), text) << bytes;
}

TEST(OllamaCatalog, VerdictsByMemory) {
    // Initialisers of hw give the adapter name, video memory, whether that memory is unknown, RAM
    // and a processor figure.
    struct Case {
        ollama::GpuMemory hw;
        std::uint64_t budget;
        std::vector<bool> fits;
        json recommended;
        bool local_ok;
        std::string second_verdict;
    };
    // The expected budget is a third of RAM without video memory and 86 % of video memory with it,
    // rounded down: 12 GiB of RAM gives 4'294'967'296, and 8 GiB of video memory gives
    // 7'387'343'749. The last two rows differ by one byte of budget: 4'067'034'660 still fits the
    // first model and 4'067'034'659 does not.
    const std::vector<Case> cases = {
            {{"", 0, false, 12 * GiB, 4},
             4'294'967'296,
             {true, false},
             "qwen3:4b-instruct",
             false,
             "Нужно 7,8 ГБ — на этой машине не потянет"},
            {{"GPU", 8 * GiB, false, 16 * GiB, 8},
             7'387'343'749,
             {true, false},
             "qwen3:4b-instruct",
             true,
             "Нужно 7,8 ГБ, а свободно около 6,9 ГБ — часть уедет на процессор, и это в разы медленнее"},
            {{"GPU", 4 * GiB, false, 64 * GiB, 16},
             3'693'671'874,
             {false, false},
             nullptr,
             false,
             "Нужно 7,8 ГБ, а свободно около 3,4 ГБ — часть уедет на процессор, и это в разы медленнее"},
            {{"", 0, false, 4'067'034'660ull * 3, 4},
             4'067'034'660,
             {true, false},
             "qwen3:4b-instruct",
             false,
             "Нужно 7,8 ГБ — на этой машине не потянет"},
            {{"", 0, false, 4'067'034'659ull * 3, 4},
             4'067'034'659,
             {false, false},
             nullptr,
             false,
             "Нужно 7,8 ГБ — на этой машине не потянет"},
    };
    for (const auto& c : cases) {
        const auto out = ollama::catalog_of(false, {}, c.hw);
        EXPECT_EQ(out["budget"], c.budget);
        EXPECT_EQ(out["items"][0]["fits"], c.fits[0]) << c.budget;
        EXPECT_EQ(out["items"][1]["fits"], c.fits[1]);
        // null when no model fits. A recommendation does not imply local_ok: the first row has one
        // and still expects false.
        EXPECT_EQ(out["recommended"], c.recommended);
        EXPECT_EQ(out["local_ok"], c.local_ok);
        EXPECT_EQ(out["items"][1]["verdict"], c.second_verdict);
    }
    const auto cpu = ollama::catalog_of(false, {}, {"", 0, false, 12 * GiB, 4});
    EXPECT_EQ(cpu["items"][0]["verdict"], "Займёт 3,6 ГБ оперативной памяти, считать будет процессор");
}

TEST(OllamaCatalog, InstalledAndOthers) {
    // A name outside the catalogue goes to "others", even with size 0; a catalogue name only sets
    // its installed flag.
    const auto out = ollama::catalog_of(true, {{"qwen3:4b-instruct", 5}, {"llama3", 0}}, {"", 0, false, GiB, 1});
    EXPECT_EQ(out["items"][0]["installed"], true);
    EXPECT_EQ(out["items"][1]["installed"], false);
    EXPECT_EQ(out["others"], json::array({{{"id", "llama3"}, {"size", 0}, {"size_label", "0,0 ГБ"}}}));
    // A trailing ":latest" is ignored, but a longer name is not matched by its beginning and gives
    // 0.
    EXPECT_EQ(ollama::size_hint("qwen3:4b-instruct:latest"), 2'497'293'803u);
    EXPECT_EQ(ollama::size_hint("qwen3:4b-instruct-extra"), 0u);
}

// The installed list is read from a real server in 3 s and 2 MiB at most: a
// body past the cap is a running server without usable models, a trickle or
// an error status is a server that is not reachable.
class OllamaInstalled : public testsupport::TempEnvTest {
protected:
    void SetUp() override {
        // The server member is built before SetUp runs, so its address is known here. If the
        // setting were not saved, the catalogue would not ask this server.
        ASSERT_TRUE(
                config::update([&](config::Config& c) { config::set_path(c, "ai.ollama.base_url", server.url("")); }));
    }
    testsupport::HttpServer server;
};

TEST_F(OllamaInstalled, TheAnswerIsBoundedInSizeAndTime) {
    const std::string list = R"({"models":[{"name":"llama3:latest","size":7}]})";
    // 2'097'152 bytes. The rows pad the list with spaces, which JSON allows after the value, so
    // only the length changes between the row at the cap and the one a byte past it.
    const std::size_t cap = 2u << 20;
    HttpReply trickling = HttpReply::ok(list + std::string(100, ' '));
    trickling.trickle = std::chrono::milliseconds(100);  // about 15 s for the whole body
    struct Case {
        const char* name;
        HttpReply reply;
        bool reachable;
        json others;
    };
    const std::vector<Case> cases = {
            {"at the cap", HttpReply::ok(list + std::string(cap - list.size(), ' ')), true,
             json::array({{{"id", "llama3"}, {"size", 7}, {"size_label", "0,0 ГБ"}}})},
            {"past the cap", HttpReply::ok(list + std::string(cap + 1 - list.size(), ' ')), true, json::array()},
            {"trickling", trickling, false, json::array()},
            {"not found", HttpReply::code(404, list), false, json::array()},
    };
    for (const auto& c : cases) {
        server.route("/api/tags", c.reply);
        const auto started = std::chrono::steady_clock::now();
        const auto out = ollama::catalog();
        // The bound lies above the 3 s limit to allow for slow machines, yet far below the 15 s
        // the trickling body needs.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(6)) << c.name;
        EXPECT_EQ(out["reachable"], c.reachable) << c.name;
        EXPECT_EQ(out["others"], c.others) << c.name;
    }
    // One entry for the whole table: only the row past the cap may log this warning.
    EXPECT_EQ(testsupport::log_entries_starting("WARN ollama: ответ /api/tags длиннее 2 МиБ").size(), 1u);
}

TEST(HardwareVerdict, RowsAtTheirBoundaries) {
    struct Case {
        ollama::GpuMemory hw;
        std::string verdict;
        bool local_ok;
    };
    // Video memory limits lie at 16, 10 and 6 GiB, and one byte under 6 GiB changes both the
    // verdict and local_ok. Without a card, 16 GiB of RAM passes with a processor figure of 8 and
    // fails with 7.
    const std::vector<Case> cases = {
            {{"RTX", 17'179'869'184, false, 32 * GiB, 8}, "Потянет любую локальную модель", true},
            {{"RTX", 10'737'418'240, false, 32 * GiB, 8}, "Хорошее железо для локальной нейронки", true},
            {{"RTX", 6'442'450'944, false, 32 * GiB, 8}, "Локальная нейронка пойдёт", true},
            {{"RTX", 6'442'450'943, false, 32 * GiB, 8}, "Видеопамяти маловато", false},
            {{"", 0, false, 16 * GiB, 8}, "Видеокарты нет — считать будет процессор", true},
            {{"", 0, false, 16 * GiB, 7}, "Для локальной нейронки железа не хватит", false},
            // The adapter is there, its memory is not told: no "no video card" rows.
            {{"Intel UHD", 0, true, 16 * GiB, 8}, "Объём видеопамяти неизвестен — считаю по процессору", true},
            {{"Intel UHD", 0, true, 8 * GiB, 4}, "Объём видеопамяти неизвестен, а процессора мало", false},
    };
    for (const auto& c : cases) {
        const auto out = ollama::hardware_verdict(c.hw, 0);
        EXPECT_EQ(out["verdict"], c.verdict) << c.hw.vram;
        EXPECT_EQ(out["local_ok"], c.local_ok) << c.verdict;
        // The number of keys stays the same whichever verdict is given.
        EXPECT_EQ(out.size(), 13u);
    }
    const auto gpu8 = ollama::hardware_verdict({"", 8 * GiB, false, 16 * GiB, 8}, 0);
    EXPECT_EQ(gpu8["vram_label"], "8,0 ГБ");
    // The second argument is 0 here, yet the budget is still 86 % of the 8 GiB total.
    EXPECT_EQ(gpu8["budget"], 7'387'343'749u);
    EXPECT_EQ(gpu8["note"],
              "Видеокарта с 8,0 ГБ видеопамяти. Подойдут модели поменьше — они справляются с конспектами.");
    const auto cpu = ollama::hardware_verdict({"", 0, false, 16 * GiB, 8}, 0);
    // Without a card the total has an empty label, while the free amount is still printed as zero.
    EXPECT_EQ(cpu["vram_label"], "");
    EXPECT_EQ(cpu["budget"], 5'726'623'061u);
    EXPECT_EQ(cpu["vram_free_label"], "0,0 ГБ");
    const auto unknown = ollama::hardware_verdict({"Intel UHD", 0, true, 16 * GiB, 8}, 0);
    // An adapter of unknown size must not be described as a missing video card.
    EXPECT_EQ(unknown["note"].get<std::string>().find("отдельной видеокарты нет"), std::string::npos);
}

// Fixture /proc and /sys trees: a card whose driver tells its memory, and one that does not.
TEST(GpuMemory, ReadsTheFixtureTrees) {
    testsupport::TempEnv env;
    const auto root = env.root() / "hw";
    // Writes one card with a connected output. Passing nullopt leaves the memory file out, which
    // stands for a driver that does not tell the figure.
    auto card = [&](int n, std::optional<std::uint64_t> vram, std::optional<std::uint64_t> used) {
        const auto dev = root / "sys/class/drm" / ("card" + std::to_string(n)) / "device";
        std::filesystem::create_directories(dev);
        std::filesystem::create_directories(root / "sys/class/drm" / ("card" + std::to_string(n) + "-HDMI-A-1"));
        testsupport::write_text(root / "sys/class/drm" / ("card" + std::to_string(n) + "-HDMI-A-1") / "status",
                                "connected\n");
        testsupport::write_text(dev / "vendor", "0x1002\n");
        testsupport::write_text(dev / "device", "0x73bf\n");
        if (vram) testsupport::write_text(dev / "mem_info_vram_total", std::to_string(*vram) + "\n");
        if (used) testsupport::write_text(dev / "mem_info_vram_used", std::to_string(*used) + "\n");
    };
    std::filesystem::create_directories(root / "proc");
    // 16777216 kB times 1024 is 16 GiB. The small MemAvailable shows that the total is what counts
    // as RAM.
    testsupport::write_text(root / "proc/meminfo", "MemTotal:       16777216 kB\nMemAvailable:    1000 kB\n");
    const platform::HardwareRoots roots{root / "proc", root / "sys", root / "pci.ids"};

    // A card without memory files gives 0 with vram_unknown set, which keeps it apart from a
    // machine with no card.
    card(0, std::nullopt, std::nullopt);
    auto hw = ollama::gpu_memory(roots);
    EXPECT_EQ(hw.vram, 0u);
    EXPECT_TRUE(hw.vram_unknown);
    EXPECT_EQ(hw.ram, 16 * GiB);
    EXPECT_EQ(ollama::free_vram(roots), 0u);

    card(1, 8 * GiB, 2 * GiB);
    card(2, 12 * GiB, 1 * GiB);
    hw = ollama::gpu_memory(roots);
    // Card 0 is still there, but one known size is enough to clear the unknown flag. The largest
    // card counts, not the sum of 20 GiB; the free figure is its 12 - 1 = 11 GiB.
    EXPECT_EQ(hw.vram, 12 * GiB);
    EXPECT_FALSE(hw.vram_unknown);
    EXPECT_EQ(ollama::free_vram(roots), 11 * GiB);
}

}  // namespace
