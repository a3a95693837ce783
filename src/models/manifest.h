#pragma once
// The pinned model data: digests of the built-in model files and the
// repository revisions they are fetched from, and the check that proves a
// model file intact before it is opened.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/result.h"

namespace models {

// Digest (64 lower-case hex) of the manifest row whose repository and remote
// file equal the arguments exactly; a file fetched by its full address has an
// empty repository and the address as remote file. Nothing when no row matches
// or the row's digest is not known.
std::optional<std::string> manifest_digest(std::string_view repo, std::string_view remote_file);

// Whether a manifest row names this repository file (exact comparison).
bool manifest_lists(std::string_view repo, std::string_view remote_file);

// The pinned 40-hex commit of a hub repository; nothing for any other (it is
// fetched from its default branch).
std::optional<std::string> pinned_revision(std::string_view repo);

// One file of a built-in model.
struct ManifestRow {
    std::string repo;         // hub repository id; empty for a file fetched by its full address
    std::string remote_file;  // path inside the repository, or the full address
    std::string local_path;   // relative to the models folder, "/"-separated
    // 64 lower-case hex; nothing while the released file's digest is not
    // known, and then the file is taken as it is.
    std::optional<std::string> sha256;
};

struct PinnedRevision {
    std::string repo;
    std::string revision;  // 40 hex
};

// Everything pinned in this release, in one place. Only values checked
// against the released files belong here: a guessed or placeholder value would
// make every download and every check of a good file fail.
struct PinnedData {
    std::vector<ManifestRow> manifest;      // 28 rows
    std::vector<PinnedRevision> revisions;  // repositories fetched at a fixed commit
    // Folder address of the speaker-embedding release; rows 27 and 28 are this
    // followed by their file names.
    std::string embedder_release;
};

// The data in force: the built-in tables, or what a test put in their place.
std::shared_ptr<const PinnedData> pinned_data();
const PinnedData& built_in_pins();
// Tests point downloads at loopback servers; nothing restores the built-in data.
void set_pinned_data_for_tests(std::optional<PinnedData> data);

// Full address of a speaker-embedding model of the pinned release.
std::string embedder_address(std::string_view file_name);

// The row whose local path equals `key` ("/"-separated, relative to the
// models folder); case counts.
std::optional<ManifestRow> manifest_row_for_local_path(std::string_view key);

// Proves a model file intact before it is opened: a file inside the models
// folder whose manifest row has a digest must hash to it, which a matching
// ".sha256" sidecar vouches for without reading the file. A file that fails is
// moved aside to "<name>.corrupt" and the error tells the user to download the
// model again. A row without a digest lets the file pass with one WARN per
// file and run (opening it as a model is the check left); files outside the
// models folder or without a row pass unchecked.
lib::Status verify_model_file(const std::filesystem::path& path);

// Why a model file could not be opened, in the user's words: not found only
// when it is not there ("файл модели не найден: <path>"), else the true reason
// (a FIFO, a link to a device, no rights).
std::string model_file_refusal(const std::filesystem::path& path, const std::error_code& why);

}  // namespace models
