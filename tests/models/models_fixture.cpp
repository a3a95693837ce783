/*
 * Prepares the environment for the model tests: process-wide settings are redirected to a loopback
 * hub and a temporary folder, and the pinned digests are kept in step with the content a test
 * serves or places. The helpers edit the member pins and then call apply_pins, which hands them to
 * the code under test. The remaining methods read back the hub's requests, the recorded events and
 * the log.
 */
#include "models/components.h"
#include "platform/process.h"
#include "models/models_fixture.h"

#include <memory>

#include "ffmpeg/locate.h"
#include "lib/state_store.h"
#include "logs/log.h"
#include "models/catalog.h"
#include "models/download.h"

namespace modeltest {
namespace fs = std::filesystem;

std::string blob(std::size_t size, char seed) {
    std::string out(size, '\0');
    // The pattern repeats after 251 bytes and is shifted by the seed: 'a' (97) starts 97, 104,
    // 111. Equal sizes with different seeds therefore differ at every position.
    for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>(seed + static_cast<char>(i * 7 % 251));
    return out;
}

jobs::AppState& app_state() {
    if (!lib::states().has<jobs::AppState>()) lib::states().manage(std::make_shared<jobs::AppState>());
    return lib::states().get<jobs::AppState>();
}

void HubTest::SetUp() {
    // These two flags outlive a single test, so a value left by an earlier one is cleared here.
    models::components_gate().busy = false;
    app_state().engines_stale = false;
    models::set_hf_base_url_for_tests(hub.base_url());
    // Retries go ahead without their pauses, so tests of failing downloads do not wait.
    models::set_retry_sleeper_for_tests([](std::chrono::milliseconds) {});
    path_dir = env.root() / "path";
    fs::create_directories(path_dir);
    env.set_env("PATH", path_dir.string());
    const fs::path exe = env.root() / "app" / "velmora";
    platform::set_executable_path_for_tests(exe);

    pins = models::built_in_pins();
    // Saved before the next line overwrites it; its length is needed to cut the old prefix off
    // each address.
    const std::string old_release = pins.embedder_release;
    pins.embedder_release = hub.url("/k2-fsa/sherpa-onnx/releases/download/speaker-recongition-models/");
    for (auto& row : pins.manifest)
        if (row.repo.empty()) row.remote_file = pins.embedder_release + row.remote_file.substr(old_release.size());
    apply_pins();
}

void HubTest::TearDown() {
    // The overrides are process-wide. Left in place, they would reach later tests that do not use
    // this fixture, such as those reading the built-in pins.
    models::set_pinned_data_for_tests(std::nullopt);
    models::set_hf_base_url_for_tests("");
    models::set_retry_sleeper_for_tests(nullptr);
    platform::set_executable_path_for_tests(std::nullopt);
}

void HubTest::apply_pins() { models::set_pinned_data_for_tests(pins); }

std::string HubTest::hub_path(const std::string& repo, const std::string& file) const {
    // The revision is looked up at call time, so a test that adds one has to do so before serving
    // files, or the route will have the old path.
    std::string revision = "main";
    for (const auto& r : pins.revisions)
        if (r.repo == repo) revision = r.revision;
    return "/" + repo + "/resolve/" + revision + "/" + file;
}

void HubTest::serve(const std::string& repo, const std::string& file, const std::string& content) {
    hub.route(hub_path(repo, file), testsupport::HttpReply::ok(content));
    for (auto& row : pins.manifest)
        if (row.repo == repo && row.remote_file == file) row.sha256 = sha256_hex(content);
    apply_pins();
}

void HubTest::serve_replies(const std::string& repo, const std::string& file,
                            std::vector<testsupport::HttpReply> replies) {
    hub.route(hub_path(repo, file), std::move(replies));
}

int HubTest::hits(const std::string& repo, const std::string& file) const { return hub.hits(hub_path(repo, file)); }

void HubTest::pin_local(const std::string& local_path, const std::string& content) {
    bool found = false;
    for (auto& row : pins.manifest)
        if (row.local_path == local_path) {
            row.sha256 = sha256_hex(content);
            found = true;
        }
    // A failed ASSERT leaves just this helper; the calling test goes on.
    ASSERT_TRUE(found) << local_path;
    apply_pins();
}

fs::path HubTest::place(const std::string& local_path, const std::string& content) {
    const fs::path path = models() / local_path;
    testsupport::write_text(path, content);
    // Unlike pin_local, a path with no row is accepted here and simply stays unpinned.
    for (auto& row : pins.manifest)
        if (row.local_path == local_path) row.sha256 = sha256_hex(content);
    apply_pins();
    return path;
}

std::vector<std::string> HubTest::requested() const {
    std::vector<std::string> out;
    for (const auto& r : hub.requests()) out.push_back(r.target);
    return out;
}

std::vector<Progress> HubTest::progress() const {
    std::vector<Progress> out;
    for (const auto& p : events.payloads("models:progress")) {
        // Failure and waiting events share this channel but are not progress figures.
        if (p.contains("failed") || p.contains("retry_in")) continue;
        out.push_back({p.at("part"), p.at("file"), p.at("done"), p.at("total")});
    }
    return out;
}

std::vector<nlohmann::json> HubTest::waiting() const {
    std::vector<nlohmann::json> out;
    for (const auto& p : events.payloads("models:progress"))
        if (p.contains("retry_in")) out.push_back(p);
    return out;
}

std::string HubTest::log_text() const { return testsupport::read_text(logs::log_path()); }

std::ostream& operator<<(std::ostream& os, const Progress& p) {
    return os << "{" << p.part << ", " << p.file << ", " << p.done << ", " << p.total << "}";
}

}  // namespace modeltest
