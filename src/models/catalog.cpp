/*
 * Maps a recognition model id to its family, its folder under the models directory and the files
 * that make it usable. Installation checks go from family_of to the matching file finder, which
 * returns paths only for a complete set. Whisper ids pass through whisper_repo_id first, so the
 * short and the full spelling share one folder. Ids become path parts only through folder_name,
 * while repo_path applies a stricter check with a user-facing error. Nothing is cached, so a file
 * added or removed shows up in the next call.
 */
#include "models/catalog.h"

#include <glib.h>

#include <mutex>

#include "config/config.h"
#include "lib/text.h"
#include "models/manifest.h"
#include "platform/process.h"
#include "storage/paths.h"

namespace models {
namespace fs = std::filesystem;
namespace {

// An id older versions stored; a setting still holding it means no choice.
constexpr std::string_view kRetiredAsrModel = "nemo-parakeet-tdt-0.6b-v3";

bool contains(std::string_view hay, std::string_view needle) { return hay.find(needle) != std::string_view::npos; }

// Takes an unsigned char because plain char may be signed, and bytes above 127 must fail every
// range here instead of turning negative.
bool safe_id_char(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
           c == '.';
}

}  // namespace

Family family_of(std::string_view id) {
    // The markers are ASCII and no non-ASCII letter lower-cases to them, so
    // ASCII folding answers as a full Unicode mapping would.
    const std::string lower = text::lower_ascii(id);
    if (contains(lower, "whisper")) return Family::Whisper;
    // Version digits are not looked at: "GigaAM-v4-RNNT" folds to lower case and gives GigaamV4,
    // while any gigaam id without "rnnt" gives GigaamV3.
    if (contains(lower, "gigaam")) return contains(lower, "rnnt") ? Family::GigaamV4 : Family::GigaamV3;
    return Family::Transducer;
}

bool is_gigaam_rnnt(std::string_view id) {
    const std::string lower = text::lower_ascii(id);
    return contains(lower, "gigaam") && contains(lower, "rnnt");
}

std::string current_asr_model() { return asr_model_in(config::load()); }

// An explicit choice is returned even when its files are absent, so callers must still check
// is_asr_model_installed.
std::string asr_model_in(const nlohmann::json& settings) {
    const auto chosen = config::get_str(settings, "model.asr_model");
    if (chosen && !chosen->empty() && *chosen != kRetiredAsrModel) return *chosen;
    // The order is the preference: with only the second and third models on disk, the second wins.
    for (const char* id : {kDefaultAsrModel, kGigaamV3Model, kParakeetModel})
        if (is_asr_model_installed(id)) return id;
    // With nothing installed the default is still named, which gives ensure_components an id to
    // download.
    return kDefaultAsrModel;
}

bool is_asr_model_installed(const std::string& id) {
    // Each case asks the finder that also supplies the file paths, so "installed" means the same
    // set of files in both places.
    switch (family_of(id)) {
        case Family::Whisper:
            return whisper_files_present(id);
        case Family::GigaamV4:
            return gigaam_v4_files(asr_model_dir(id)).has_value();
        case Family::GigaamV3:
            return gigaam_v3_files(asr_model_dir(id)).has_value();
        case Family::Transducer:
            return transducer_files(id).has_value();
    }
    return false;
}

bool path_present(const fs::path& path) {
    // The error_code overload keeps this from throwing: a missing file and an unreadable parent
    // both give false. Links are followed, so a dangling link counts as absent; a directory counts
    // as present.
    std::error_code ec;
    const auto st = fs::status(path, ec);
    return !ec && fs::exists(st);
}

fs::path models_dir() { return paths::data_dir() / "models"; }

// Works on whole characters, so a non-ASCII letter stays intact and a rejected character gives one
// underscore: "org/whisper-base" becomes "org_whisper-base".
std::string folder_name(std::string_view id) {
    std::string out;
    std::size_t i = 0;
    while (i < id.size()) {
        // Decode one character; a malformed byte stands for itself and is replaced.
        const char* start = id.data() + i;
        const gunichar cp = g_utf8_get_char_validated(start, static_cast<gssize>(id.size() - i));
        // GLib returns -1 for an invalid sequence and -2 for one cut short. Stepping a single byte
        // keeps the loop moving and lets decoding resume at the next valid character.
        if (cp == static_cast<gunichar>(-1) || cp == static_cast<gunichar>(-2)) {
            out += '_';
            ++i;
            continue;
        }
        // The length comes from the lead byte, which is reliable here only because the sequence
        // was validated above.
        const std::size_t len = static_cast<std::size_t>(g_utf8_next_char(start) - start);
        if (cp < 0x80 ? safe_id_char(static_cast<unsigned char>(cp)) : g_unichar_isalnum(cp))
            text::append_utf8(out, cp);
        else
            out += '_';
        i += len;
    }
    // Without the prefix, an empty or dotted name joined to a parent folder would point at that
    // folder or above it, not at a folder for this model.
    if (out.empty() || out == "." || out == "..") out.insert(0, "_");
    return out;
}

fs::path asr_model_dir(std::string_view id) { return models_dir() / "asr" / folder_name(id); }

// "whisper-base" becomes "onnx-community/whisper-base". The slash alone decides; an id that has
// one is returned untrimmed.
std::string whisper_repo_id(std::string_view id) {
    if (contains(id, "/")) return std::string(id);
    return "onnx-community/" + text::trim(id);
}

fs::path whisper_model_dir(std::string_view id) {
    return models_dir() / "whisper-onnx" / folder_name(whisper_repo_id(id));
}

bool whisper_onnx_present(const fs::path& folder, std::string_view stem) {
    const std::string s(stem);
    return path_present(folder / "onnx" / (s + "_int8.onnx")) || path_present(folder / "onnx" / (s + ".onnx"));
}

bool whisper_files_present(std::string_view id) {
    const fs::path folder = whisper_model_dir(id);
    // Precision is chosen per network, so an int8 encoder beside a full-precision decoder still
    // counts as present.
    for (const char* stem : {"encoder_model", "decoder_model", "decoder_with_past_model"})
        if (!whisper_onnx_present(folder, stem)) return false;
    if (!path_present(folder / "vocab.json")) return false;
    if (manifest_lists(whisper_repo_id(id), "added_tokens.json") && !path_present(folder / "added_tokens.json"))
        return false;
    return true;
}

std::optional<GigaamV4Files> gigaam_v4_files(const fs::path& folder) {
    GigaamV4Files f{folder / "v4_rnnt_encoder.int8.onnx", folder / "v4_rnnt_decoder.onnx",
                    folder / "v4_rnnt_joint.onnx", folder / "v4_rnnt_e2e_vocab.txt"};
    // All four files or nothing: a partly downloaded folder counts as not installed.
    for (const auto* p : {&f.encoder, &f.decoder, &f.joint, &f.vocab})
        if (!path_present(*p)) return std::nullopt;
    return f;
}

std::optional<GigaamV3Files> gigaam_v3_files(const fs::path& folder) {
    const fs::path vocab = folder / "v3_e2e_ctc_vocab.txt";
    if (!path_present(vocab)) return std::nullopt;
    // Int8 wins when both models are there; one vocabulary serves either.
    for (const char* name : {"v3_e2e_ctc.int8.onnx", "v3_e2e_ctc.onnx"})
        if (path_present(folder / name)) return GigaamV3Files{folder / name, vocab};
    return std::nullopt;
}

std::optional<TransducerFiles> pick_onnx_variant(const fs::path& folder) {
    for (const char* suffix : {".int8.onnx", ".onnx"}) {
        // Both names are built from the same suffix. With an int8 encoder and only a
        // full-precision decoder, the first pass fails on the decoder, the second on the encoder,
        // and the result is empty.
        const fs::path encoder = folder / (std::string("encoder-model") + suffix);
        const fs::path decoder = folder / (std::string("decoder_joint-model") + suffix);
        if (path_present(encoder) && path_present(decoder) && path_present(folder / "vocab.txt"))
            return TransducerFiles{folder, encoder, decoder};
    }
    return std::nullopt;
}

std::optional<TransducerFiles> transducer_files(std::string_view id) { return pick_onnx_variant(asr_model_dir(id)); }

fs::path diarization_dir() { return models_dir() / "diarization"; }

std::vector<fs::path> exe_models_dirs() {
    std::vector<fs::path> out;
    const auto exe = platform::executable_path();
    if (!exe) return out;
    // The walk starts at the executable file itself. For /opt/app/bin/tool it tries
    // /opt/app/bin/tool/models, which is no directory, then /opt/app/bin/models, /opt/app/models,
    // /opt/models and /models.
    fs::path cur = *exe;
    for (;;) {
        const fs::path candidate = cur / "models";
        std::error_code ec;
        if (fs::is_directory(candidate, ec)) out.push_back(candidate);
        if (!cur.has_relative_path()) break;  // reached the root
        const fs::path parent = cur.parent_path();
        if (parent == cur) break;
        cur = parent;
    }
    return out;
}

std::optional<DiarFiles> diar_model_files() {
    std::vector<fs::path> candidates{models_dir()};
    for (auto& d : exe_models_dirs()) candidates.push_back(std::move(d));
    for (const auto& base : candidates) {
        // The three files must come from the same base folder; sets split between two candidates
        // are not combined.
        const fs::path dir = base / "diarization";
        DiarFiles f{dir / kSegmentationFile, dir / kEmbedderAFile, dir / kEmbedderBFile};
        if (path_present(f.segmentation) && path_present(f.embedder_a) && path_present(f.embedder_b)) return f;
    }
    return std::nullopt;
}

lib::Status repo_path(std::string_view id) {
    // The limit of 200 counts bytes, not characters. Outer whitespace is refused rather than
    // trimmed, so the id that passes is exactly the one sent.
    if (id.empty() || id.size() > 200 || text::trim(id) != id) return lib::fail("некорректный идентификатор модели");
    const lib::Status unsafe = lib::fail("нужен безопасный id вида org/repo (или имя whisper-*)");
    // The parts are views into id and own no text. Empty pieces are kept: "org/" splits into "org"
    // and "", which the loop below refuses.
    std::vector<std::string_view> parts;
    for (std::size_t start = 0;;) {
        const std::size_t slash = id.find('/', start);
        parts.push_back(id.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    if (parts.size() > 2) return unsafe;
    // A bare name is accepted for Whisper because whisper_repo_id can supply its owner; other
    // families have no such rule.
    if (parts.size() == 1 && family_of(id) != Family::Whisper) return unsafe;
    for (const auto part : parts) {
        if (part.empty() || part == "." || part == "..") return unsafe;
        for (const char c : part)
            if (!safe_id_char(static_cast<unsigned char>(c))) return unsafe;
    }
    return {};
}

fs::path repo_dir(std::string_view id) {
    return family_of(id) == Family::Whisper ? whisper_model_dir(id) : asr_model_dir(id);
}

std::string canonical_id(std::string_view id) {
    return family_of(id) == Family::Whisper ? whisper_repo_id(id) : std::string(id);
}

// "whisper-base" and "onnx-community/whisper-base" compare equal; letter case still matters.
bool same_model(std::string_view a, std::string_view b) { return canonical_id(a) == canonical_id(b); }

}  // namespace models
