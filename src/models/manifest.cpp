#include "models/manifest.h"

#include <openssl/evp.h>

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <set>

#include "storage/write_failure.h"
#include "lib/text.h"
#include "logs/log.h"
#include "models/catalog.h"
#include "models/sidecar.h"
#include "platform/own_file.h"
#include "storage/fsutil.h"

namespace models {
namespace fs = std::filesystem;
namespace {

// Release data. Digests and commits are integrity constants taken from the
// verified artefacts of a release; none is known for the files below yet, so
// every row carries no digest and no repository is pinned: downloads ask for
// the default branch with the missing-digest warning, and a file the user
// brings is taken as it is.
constexpr const char* kEmbedderRelease =
        "https://github.com/k2-fsa/sherpa-onnx/releases/download/speaker-recongition-models/";

PinnedData make_built_in() {
    PinnedData d;
    d.embedder_release = kEmbedderRelease;

    const auto add_repo = [&](const std::string& repo, const std::string& family,
                              std::initializer_list<const char*> files) {
        const std::string folder = family + "/" + folder_name(repo) + "/";
        for (const char* f : files) d.manifest.push_back({repo, f, folder + f, std::nullopt});
    };
    add_repo("tolvik-ml/gigaam-v4-rnnt-onnx", "asr",
             {"v4_rnnt_encoder.int8.onnx", "v4_rnnt_decoder.onnx", "v4_rnnt_joint.onnx", "v4_rnnt_e2e_vocab.txt"});
    add_repo("dovrast/gigaam-v3-onnx", "asr", {"v3_e2e_ctc.int8.onnx", "v3_e2e_ctc.onnx", "v3_e2e_ctc_vocab.txt"});
    add_repo("dovrast/parakeet-tdt-0.6b-v3-onnx", "asr",
             {"encoder-model.int8.onnx", "decoder_joint-model.int8.onnx", "encoder-model.onnx",
              "encoder-model.onnx.data", "decoder_joint-model.onnx", "vocab.txt"});
    for (const char* whisper : {"onnx-community/whisper-large-v3-turbo", "onnx-community/whisper-base"})
        add_repo(whisper, "whisper-onnx",
                 {"onnx/encoder_model_int8.onnx", "onnx/decoder_model_int8.onnx",
                  "onnx/decoder_with_past_model_int8.onnx", "vocab.json", "added_tokens.json", "config.json"});
    d.manifest.push_back({"brenhaul/sherpa-onnx-pyannote-segmentation-3-0", "model.onnx",
                          std::string("diarization/") + kSegmentationFile, std::nullopt});
    for (const char* f : {kEmbedderAFile, kEmbedderBFile})
        d.manifest.push_back({"", d.embedder_release + f, std::string("diarization/") + f, std::nullopt});
    return d;
}

// Never destroyed: a job worker may still ask for the pins while the program exits.
std::mutex& pins_lock() {
    static auto* m = new std::mutex;
    return *m;
}

std::shared_ptr<const PinnedData>& active_pins() {
    static auto* p = new std::shared_ptr<const PinnedData>(std::make_shared<const PinnedData>(built_in_pins()));
    return *p;
}

bool equal_ignore_ascii_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() && text::lower_ascii(a) == text::lower_ascii(b);
}

// Component-wise prefix test on the paths as given.
bool path_inside(const fs::path& path, const fs::path& folder) {
    auto p = path.begin();
    for (auto f = folder.begin(); f != folder.end(); ++f, ++p) {
        if (f->empty() && std::next(f) == folder.end()) break;  // a trailing separator
        if (p == path.end() || *p != *f) return false;
    }
    return true;
}

// A model the user may keep as a link is hashed through it; a FIFO or a
// device, in its place or led to, is refused before anything is read.
lib::Result<std::string> hash_file(const fs::path& path) {
    const auto opened = platform::open_own_file(path, platform::OwnLinks::Follow);
    if (!opened) return lib::fail(model_file_refusal(path, opened.error()));
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
    char buf[65536];
    std::string failure;
    for (;;) {
        const ssize_t n = ::read(opened->fd(), buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0)
            failure = "модель " + path.filename().string() +
                      " не читается: " + storage::read_reason({errno, std::generic_category()});
        if (n <= 0) break;
        EVP_DigestUpdate(ctx, buf, static_cast<std::size_t>(n));
    }
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_DigestFinal_ex(ctx, md, &len);
    EVP_MD_CTX_free(ctx);
    if (!failure.empty()) return lib::fail(failure);
    return text::hex(md, len);
}

// The line up to "\n" starting at `pos`, without one "\r" before the "\n";
// nothing when the text has no such line.
std::optional<std::string_view> line_at(std::string_view text, std::size_t& pos) {
    if (pos > text.size()) return std::nullopt;
    const std::size_t nl = text.find('\n', pos);
    std::string_view line = text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    pos = nl == std::string_view::npos ? text.size() + 1 : nl + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
}

bool sidecar_vouches(const fs::path& path, const std::string& stamp, const std::string& expected) {
    // Two short lines, beside a model file that may be a link as the model may.
    const auto body = fsutil::read_work_file(sha256_sidecar_path(path), 4096, fsutil::Links::Follow);
    if (!body) return false;
    std::size_t pos = 0;
    const auto first = line_at(*body, pos);
    if (!first || *first != stamp) return false;
    const auto second = line_at(*body, pos);
    return second && equal_ignore_ascii_case(*second, expected);
}

// Warns once per file and run that it is used without a digest check, so a
// model loaded for every job does not fill the log.
void warn_unchecked(const fs::path& path) {
    static std::mutex lock;
    static std::set<std::string> warned;
    {
        std::lock_guard guard(lock);
        if (!warned.insert(path.string()).second) return;
    }
    logs::warn("модель без известной контрольной суммы, принята без проверки: " + path.string());
}

}  // namespace

const PinnedData& built_in_pins() {
    static const auto* d = new PinnedData(make_built_in());
    return *d;
}

std::shared_ptr<const PinnedData> pinned_data() {
    std::lock_guard lock(pins_lock());
    return active_pins();
}

void set_pinned_data_for_tests(std::optional<PinnedData> data) {
    auto next = data ? std::make_shared<const PinnedData>(std::move(*data))
                     : std::make_shared<const PinnedData>(built_in_pins());
    std::lock_guard lock(pins_lock());
    active_pins() = std::move(next);
}

std::optional<std::string> manifest_digest(std::string_view repo, std::string_view remote_file) {
    const auto pins = pinned_data();
    for (const auto& row : pins->manifest)
        if (row.repo == repo && row.remote_file == remote_file) return row.sha256;
    return std::nullopt;
}

bool manifest_lists(std::string_view repo, std::string_view remote_file) {
    const auto pins = pinned_data();
    for (const auto& row : pins->manifest)
        if (row.repo == repo && row.remote_file == remote_file) return true;
    return false;
}

std::optional<std::string> pinned_revision(std::string_view repo) {
    const auto pins = pinned_data();
    for (const auto& r : pins->revisions)
        if (r.repo == repo) return r.revision;
    return std::nullopt;
}

std::string embedder_address(std::string_view file_name) {
    return pinned_data()->embedder_release + std::string(file_name);
}

std::optional<ManifestRow> manifest_row_for_local_path(std::string_view key) {
    const auto pins = pinned_data();
    for (const auto& row : pins->manifest)
        if (row.local_path == key) return row;
    return std::nullopt;
}

std::string model_file_refusal(const fs::path& path, const std::error_code& why) {
    if (why == std::errc::no_such_file_or_directory) return "файл модели не найден: " + path.string();
    return "файл модели " + path.string() + " не открывается: " + storage::read_reason(why);
}

lib::Status verify_model_file(const fs::path& path) {
    const fs::path root = models_dir();
    if (!path_inside(path, root)) return {};
    std::string key = path.lexically_relative(root).generic_string();
    for (char& c : key)
        if (c == '\\') c = '/';
    const auto row = manifest_row_for_local_path(key);
    if (!row) return {};
    if (!row->sha256) {
        warn_unchecked(path);
        return {};
    }
    const std::string& expected = *row->sha256;
    const std::string name = path.filename().string();

    const auto stamp = sidecar_stamp(path);
    if (!stamp) return lib::fail(storage::read_reason(stamp.error()));
    if (sidecar_vouches(path, *stamp, expected)) return {};

    const auto actual = hash_file(path);
    if (!actual) return lib::fail(actual.error());
    if (equal_ignore_ascii_case(*actual, expected)) {
        (void)write_sha256_sidecar(path, *actual);
        logs::info("модель проверена: " + name);
        return {};
    }

    std::error_code ec;
    fs::remove(sha256_sidecar_path(path), ec);
    fs::path corrupt = path;
    corrupt += ".corrupt";
    fs::remove(corrupt, ec);
    fs::rename(path, corrupt, ec);
    logs::error("модель повреждена или подменена: " + path.string() + " (ожидалось " + expected + ", на диске " +
                *actual + "); " + (ec ? "убрать не удалось" : "убрана в .corrupt"));
    return lib::fail("Файл модели повреждён или подменён: " + name +
                     ". Скачайте модель заново в настройках — повреждённая копия убрана в сторону.");
}

}  // namespace models
