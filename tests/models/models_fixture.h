#pragma once
// A private data folder, a loopback model hub standing in for every remote
// address the models subsystem uses, pins that match what the hub serves, and
// a recorder of the events sent.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "jobs/app_state.h"
#include "models/manifest.h"
#include "support/event_recorder.h"
#include "support/http_server.h"
#include "support/sha256.h"
#include "support/temp_env.h"

namespace modeltest {

using testsupport::sha256_hex;

// The recognition model the download tests fetch, and its files.
inline constexpr const char* kGigaamV4Repo = "tolvik-ml/gigaam-v4-rnnt-onnx";
inline constexpr const char* kGigaamV4Files[] = {"v4_rnnt_e2e_vocab.txt", "v4_rnnt_decoder.onnx", "v4_rnnt_joint.onnx",
                                                 "v4_rnnt_encoder.int8.onnx"};

// Deterministic content of a given size, different per seed.
std::string blob(std::size_t size, char seed);

// The process-wide application state, registered on first use.
jobs::AppState& app_state();

// One "models:progress" event.
struct Progress {
    std::string part;
    std::string file;
    std::uint64_t done;
    std::uint64_t total;
    bool operator==(const Progress&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Progress& p);

class HubTest : public testsupport::TempEnvTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // Path on the hub of a repository file at the revision the program asks for.
    std::string hub_path(const std::string& repo, const std::string& file) const;
    // Serves the file and pins its digest when the repository is in the manifest.
    void serve(const std::string& repo, const std::string& file, const std::string& content);
    void serve_replies(const std::string& repo, const std::string& file, std::vector<testsupport::HttpReply> replies);
    int hits(const std::string& repo, const std::string& file) const;

    // Pins the manifest row with this local path (relative to the models
    // folder) to the content's digest.
    void pin_local(const std::string& local_path, const std::string& content);
    // Writes a file under the models folder and pins it like pin_local.
    std::filesystem::path place(const std::string& local_path, const std::string& content);

    // Paths of every request the hub saw, in order.
    std::vector<std::string> requested() const;

    // The figures of "models:progress", without its failed and waiting forms.
    std::vector<Progress> progress() const;
    // The waiting form: sent before each pause between two attempts.
    std::vector<nlohmann::json> waiting() const;
    std::vector<nlohmann::json> done_events() const { return events.payloads("models:done"); }

    std::filesystem::path models() const { return env.data_dir() / "models"; }
    std::string log_text() const;

    // An empty folder put on the PATH, so no tool of the machine is found.
    std::filesystem::path path_dir;

    testsupport::HttpServer hub;
    testsupport::EventRecorder events;
    models::PinnedData pins;

    void apply_pins();
};

}  // namespace modeltest
