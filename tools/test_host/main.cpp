// velmora_test_host: the shell core and the dispatcher behind stdin/stdout, with
// the process-wide states the commands expect. Tests give it a private HOME.
//
// Model downloads can be pointed at a loopback server (this host only; the
// program has no such switch):
//   VELMORA_TEST_MODEL_HUB     "http://127.0.0.1:PORT": the model hub, and the
//                              folders "/embedders/" (speaker models) and
//                              "/tools/" (ffmpeg archive, yt-dlp) on it;
//   VELMORA_TEST_MODEL_DIGESTS a JSON file {"<path under models>": "<sha256>"}
//                              pinning the files the server serves.
// VELMORA_TEST_LLM_HOST "http://127.0.0.1:PORT" points the two hosted
// language-model services at "/polza/api/v1" and "/proxyapi/v1" there.
// With VELMORA_TEST_MODELS naming a folder laid out like the program's own
// (resources/ with the preprocessors, models/diarization/), jobs run on the
// generated models found there.
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>
#ifdef __SANITIZE_ADDRESS__
#include <sanitizer/lsan_interface.h>
#endif

#include "app/entry.h"
#include "app/hooks.h"
#include "llm/providers.h"
#include "models/download.h"
#include "models/manifest.h"
#include "platform/process.h"
#include "shell/stdio_host.h"

namespace {

// False when the variables are set but unusable; the host then refuses to start.
bool point_downloads_at_test_hub() {
    const char* hub = std::getenv("VELMORA_TEST_MODEL_HUB");
    if (!hub || !*hub) return true;
    const std::string base = hub;
    if (!base.starts_with("http://127.0.0.1:")) {
        std::cerr << "VELMORA_TEST_MODEL_HUB must be a loopback address\n";
        return false;
    }
    models::set_hf_base_url_for_tests(base);
    models::PinnedData pins = models::built_in_pins();
    const std::string old_release = pins.embedder_release;
    pins.embedder_release = base + "/embedders/";
    for (auto& row : pins.manifest)
        if (row.repo.empty() && row.remote_file.starts_with(old_release))
            row.remote_file = pins.embedder_release + row.remote_file.substr(old_release.size());

    if (const char* digests = std::getenv("VELMORA_TEST_MODEL_DIGESTS"); digests && *digests) {
        std::ifstream in(digests);
        const auto table = nlohmann::json::parse(in, nullptr, false);
        if (!table.is_object()) {
            std::cerr << "VELMORA_TEST_MODEL_DIGESTS is not a JSON object\n";
            return false;
        }
        for (auto& row : pins.manifest)
            if (const auto it = table.find(row.local_path); it != table.end() && it->is_string())
                row.sha256 = it->get<std::string>();
    }
    models::set_pinned_data_for_tests(std::move(pins));
    return true;
}

// False when the variable is set but not a loopback address.
bool point_llm_services_at_test_host() {
    const char* host = std::getenv("VELMORA_TEST_LLM_HOST");
    if (!host || !*host) return true;
    const std::string base = host;
    if (!base.starts_with("http://127.0.0.1:")) {
        std::cerr << "VELMORA_TEST_LLM_HOST must be a loopback address\n";
        return false;
    }
    llm::set_hosted_base_urls_for_tests(base + "/polza/api/v1", base + "/proxyapi/v1");
    return true;
}

}  // namespace

int main() {
    std::signal(SIGPIPE, SIG_IGN);
    std::ios::sync_with_stdio(false);
    if (!point_downloads_at_test_hub() || !point_llm_services_at_test_host()) return 2;
    if (const char* models = std::getenv("VELMORA_TEST_MODELS"); models && *models)
        platform::set_executable_path_for_tests(std::filesystem::path(models) / "velmora");
    app::register_states();
    app::install_hooks();
    shell::run_stdio_host(std::cin, std::cout);
    // As the program does on exit: background threads (a download, the job
    // worker) may still run, so static objects are not destroyed under them.
    std::cout.flush();
#ifdef __SANITIZE_ADDRESS__
    __lsan_do_leak_check();
#endif
    std::_Exit(0);
}
