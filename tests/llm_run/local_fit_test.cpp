/*
 * Checks whether a local model is reported to fit into video memory. The fixture builds a small
 * hardware tree on disk and points the configuration at a test HTTP server, so a test picks both
 * the free memory and the model list. A built-in model is judged by stored figures without any
 * request, another one by the size the server lists. When no size can be found the result says
 * just that nothing was checked.
 */
#include "llm_run/local_fit.h"

#include <gtest/gtest.h>

#include "config/config.h"
#include "support/http_server.h"
#include "support/temp_env.h"

namespace {

using nlohmann::json;
using namespace testsupport;

constexpr std::uint64_t GiB = 1ull << 30;

// A /sys tree with one card whose driver tells its memory and use.
class LocalFit : public TempEnvTest {
protected:
    platform::HardwareRoots roots;
    HttpServer server;

    // Free memory is total minus used. A second call overwrites the same files, so one test can
    // try two fill levels.
    void card(std::uint64_t total, std::uint64_t used) {
        const auto root = env.root() / "hw";
        const auto dev = root / "sys/class/drm/card0/device";
        std::filesystem::create_directories(dev);
        std::filesystem::create_directories(root / "proc");
        write_text(root / "proc/meminfo", "MemTotal:       16777216 kB\n");
        std::filesystem::create_directories(root / "sys/class/drm/card0-HDMI-A-1");
        write_text(root / "sys/class/drm/card0-HDMI-A-1/status", "connected\n");
        write_text(dev / "vendor", "0x1002\n");
        write_text(dev / "device", "0x73bf\n");
        write_text(dev / "mem_info_vram_total", std::to_string(total) + "\n");
        write_text(dev / "mem_info_vram_used", std::to_string(used) + "\n");
        roots = {root / "proc", root / "sys", root / "pci.ids"};
    }
    // The address ends in /v1 while the model list is served at /api/tags, so the code under test
    // has to leave that suffix out.
    void model(const std::string& name) {
        ASSERT_TRUE(config::update([&](config::Config& s) {
            config::set_path(s, "ai.ollama.model", name);
            config::set_path(s, "ai.ollama.base_url", server.url("/v1"));
        }));
    }
};

TEST_F(LocalFit, BuiltInModelsUseTheirFiguresAtTheMargin) {
    model("qwen3:4b-instruct:latest");
    // The need of 3,873,366,343 bytes plus 5 percent is 4,067,034,660.15; with the fraction
    // dropped, exactly this much free memory fits and one byte less does not.
    card(8 * GiB, 8 * GiB - 4'067'034'660);
    auto fit = llm_run::ai_local_fit(roots);
    EXPECT_EQ(fit["checked"], true);
    EXPECT_EQ(fit["known"], true);
    EXPECT_EQ(fit["need"], 3'873'366'343u);
    EXPECT_EQ(fit["need_label"], "3,6 ГБ");
    EXPECT_EQ(fit["fits"], true);
    card(8 * GiB, 8 * GiB - 4'067'034'659);
    EXPECT_EQ(llm_run::ai_local_fit(roots)["fits"], false);
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(LocalFit, OtherModelsUseTheListedSize) {
    card(8 * GiB, 2 * GiB);
    // No model is configured yet, so there is nothing to check.
    EXPECT_EQ(llm_run::ai_local_fit(roots), (json{{"checked", false}}));
    // The first entry has no size; the second gives 4,000,000,000 bytes, and a quarter on top
    // makes the need of 5,000,000,000. With 6 GiB free that fits.
    server.route("/api/tags", HttpReply::ok(R"({"models":[{"name":"big:latest"},{"name":"big","size":4000000000}]})"));
    model("big");
    const auto fit = llm_run::ai_local_fit(roots);
    EXPECT_EQ(fit["need"], 5'000'000'000u);
    EXPECT_EQ(fit["known"], false);
    EXPECT_EQ(fit["fits"], true);
    EXPECT_EQ(fit["total_label"], "8,0 ГБ");
    // A name absent from the list has no size to judge by, which gives the same bare answer as no
    // model.
    model("other");
    EXPECT_EQ(llm_run::ai_local_fit(roots), (json{{"checked", false}}));
}

}  // namespace
