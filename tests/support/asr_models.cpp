/*
 * Builds model folders on disk for tests and answers the loader's lookups from them. ModelTree's
 * install functions copy generated ONNX files and write a vocabulary beside them, and the
 * callbacks from source() resolve ids through the same asr_dir and whisper_dir, so what was
 * installed is what gets found. The free functions further down place small CTC sets in a program
 * folder and a models folder. Of these, install_speech_model also changes process-wide state, the
 * executable path and the settings, and reset_speech_model clears the path again.
 */
#include "support/asr_models.h"

#include <system_error>

#include <nlohmann/json.hpp>

#include "asr/whisper_text.h"
#include "config/config.h"
#include "models/catalog.h"
#include "platform/process.h"
#include "support/diar_models.h"
#include "support/temp_env.h"

namespace testsupport {
namespace fs = std::filesystem;

// Goes up from the path the compiler saw, tests/support/asr_models.cpp, to tests and then into
// data/asr, so the source tree has to be in place when the tests run.
fs::path asr_test_models() { return fs::path(__FILE__).parent_path().parent_path() / "data" / "asr"; }

// Text is written unescaped and a leading space is kept: {" a", 1} becomes the line " a 1".
std::string vocab_text(const std::vector<std::pair<std::string, std::int64_t>>& entries) {
    std::string out;
    for (const auto& [text, id] : entries) out += text + " " + std::to_string(id) + "\n";
    return out;
}

std::string byte_level(const std::string& utf8) {
    // The decoder table maps character to byte; spelling text needs the opposite direction.
    std::map<std::uint8_t, char32_t> encode;
    for (const auto& [ch, byte] : whisper_onnx::build_byte_decoder()) encode[byte] = ch;
    std::string out;
    for (const char c : utf8) {
        // The cast matters where char is signed: 0xD0 would otherwise be looked up as a negative
        // number. at() throws if the table lacks a byte.
        const char32_t cp = encode.at(static_cast<std::uint8_t>(c));
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else {  // every character of the alphabet is below U+0800
            // Two-byte UTF-8. A space maps to U+0120: 0x120 >> 6 is 4, giving 0xC4, and the low
            // six bits 0x20 give 0xA0.
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    return out;
}

namespace {

// Turns an id into a single folder level: "e2e/gigaam-tiny" becomes "e2e_gigaam-tiny". Ids that
// differ only in replaced characters share a folder.
std::string folder_name(const std::string& id) {
    std::string out;
    for (const char c : id) {
        const bool keep = std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_';
        out += keep ? c : '_';
    }
    return out;
}

// Does not throw on a failed status query; an error counts as absent. A directory counts as
// present.
bool present(const fs::path& p) {
    std::error_code ec;
    return fs::exists(fs::status(p, ec));
}

}  // namespace

ModelTree::ModelTree(fs::path root) : root_(std::move(root)) {}

fs::path ModelTree::asr_dir(const std::string& model_id) const { return root_ / "asr" / folder_name(model_id); }

fs::path ModelTree::whisper_dir(const std::string& model_id) const {
    // An id without an owner gets the default one, so "x" lands in whisper-onnx/onnx-community_x,
    // while "me/x" lands in me_x.
    const std::string repo = model_id.find('/') != std::string::npos ? model_id : "onnx-community/" + model_id;
    return root_ / "whisper-onnx" / folder_name(repo);
}

// Overwrites, so a set can be installed again over an earlier one. A failed copy throws.
void ModelTree::copy(const fs::path& generated, const fs::path& dest) {
    fs::create_directories(dest.parent_path());
    fs::copy_file(generated, dest, fs::copy_options::overwrite_existing);
}

void ModelTree::install_ctc(const std::string& model_id, const std::string& vocab, const std::string& variant) {
    const fs::path from = asr_test_models() / variant;
    // Preprocessors go to the resources folder shared by the whole tree, so a later install of
    // another variant replaces this one for every CTC model in it.
    copy(from / "gigaam_v3.onnx", resources() / "gigaam_v3.onnx");
    copy(from / "v3_e2e_ctc.onnx", asr_dir(model_id) / "v3_e2e_ctc.onnx");
    write_text(asr_dir(model_id) / "v3_e2e_ctc_vocab.txt", vocab);
}

void ModelTree::install_rnnt(const std::string& model_id, const std::string& vocab) {
    const fs::path from = asr_test_models() / "rnnt";
    copy(from / "gigaam_v4.onnx", resources() / "gigaam_v4.onnx");
    for (const char* name : {"v4_rnnt_encoder.int8.onnx", "v4_rnnt_decoder.onnx", "v4_rnnt_joint.onnx"})
        copy(from / name, asr_dir(model_id) / name);
    write_text(asr_dir(model_id) / "v4_rnnt_e2e_vocab.txt", vocab);
}

void ModelTree::install_tdt(const std::string& model_id, const std::string& vocab, const std::string& variant) {
    const fs::path from = asr_test_models() / variant;
    // A variant folder without its own preprocessor borrows the one from "tdt".
    const fs::path pre =
            present(from / "nemo128.onnx") ? from / "nemo128.onnx" : asr_test_models() / "tdt" / "nemo128.onnx";
    copy(pre, resources() / "nemo128.onnx");
    copy(from / "encoder-model.onnx", asr_dir(model_id) / "encoder-model.onnx");
    copy(from / "decoder_joint-model.onnx", asr_dir(model_id) / "decoder_joint-model.onnx");
    write_text(asr_dir(model_id) / "vocab.txt", vocab);
}

void ModelTree::install_whisper(const std::string& model_id, const std::string& vocab_json,
                                const std::string& variant) {
    const fs::path from = asr_test_models() / variant;
    copy(from / "whisper80.onnx", resources() / "whisper80.onnx");
    for (const char* name : {"encoder_model.onnx", "decoder_model.onnx", "decoder_with_past_model.onnx"})
        copy(from / "onnx" / name, whisper_dir(model_id) / "onnx" / name);
    write_text(whisper_dir(model_id) / "vocab.json", vocab_json);
}

// The callbacks hold a pointer to this tree, so it must outlive the source and stay where it is.
// They read manifest and tampered at call time, so a test may change both after the source is
// made.
asr::ModelSource ModelTree::source() {
    asr::ModelSource s;
    s.asr_model_dir = [this](const std::string& id) { return asr_dir(id); };
    s.gigaam_v4_files = [](const fs::path& folder) -> std::optional<asr::GigaamV4Files> {
        asr::GigaamV4Files f{{},
                             folder / "v4_rnnt_encoder.int8.onnx",
                             folder / "v4_rnnt_decoder.onnx",
                             folder / "v4_rnnt_joint.onnx",
                             folder / "v4_rnnt_e2e_vocab.txt"};
        if (!present(f.encoder) || !present(f.decoder) || !present(f.joint) || !present(f.vocab)) return std::nullopt;
        return f;
    };
    s.gigaam_v3_files = [](const fs::path& folder) -> std::optional<asr::GigaamV3Files> {
        const fs::path vocab = folder / "v3_e2e_ctc_vocab.txt";
        if (!present(vocab)) return std::nullopt;
        // Order is preference: the int8 file wins when both exist. install_ctc places only the
        // plain one.
        for (const char* name : {"v3_e2e_ctc.int8.onnx", "v3_e2e_ctc.onnx"})
            if (present(folder / name)) return asr::GigaamV3Files{{}, folder / name, vocab};
        return std::nullopt;
    };
    s.transducer_files = [this](const std::string& id) -> std::optional<asr::TransducerFiles> {
        const fs::path folder = asr_dir(id);
        // Encoder and decoder are picked separately, so an int8 encoder may be paired with a plain
        // decoder.
        auto pick = [&](const std::string& stem) -> std::optional<fs::path> {
            for (const char* suffix : {".int8.onnx", ".onnx"})
                if (present(folder / (stem + suffix))) return folder / (stem + suffix);
            return std::nullopt;
        };
        const auto enc = pick("encoder-model");
        const auto dj = pick("decoder_joint-model");
        if (!enc || !dj) return std::nullopt;
        return asr::TransducerFiles{{}, folder, *enc, *dj};
    };
    s.whisper_files_present = [this](const std::string& id) {
        const fs::path folder = whisper_dir(id);
        for (const char* stem : {"encoder_model", "decoder_model", "decoder_with_past_model"}) {
            const std::string s1 = std::string("onnx/") + stem + "_int8.onnx",
                              s2 = std::string("onnx/") + stem + ".onnx";
            if (!present(folder / s1) && !present(folder / s2)) return false;
        }
        return present(folder / "vocab.json");
    };
    s.whisper_model_dir = [this](const std::string& id) { return whisper_dir(id); };
    s.manifest_paths = [this] { return manifest; };
    s.verify_model_file = [this](const fs::path& file) -> lib::Status {
        // Recorded before the tampered lookup, so refused files are listed too.
        verified.push_back(file);
        const auto it = tampered.find(file);
        if (it != tampered.end()) return lib::fail(it->second);
        return lib::Ok{};
    };
    s.resource = [this](std::string_view name) -> std::optional<fs::path> {
        const fs::path p = resources() / name;
        if (present(p)) return p;
        return std::nullopt;
    };
    return s;
}

std::string whisper_vocab_json(const std::map<std::string, std::int64_t>& extra) {
    nlohmann::json v = nlohmann::json::object();
    v["<|endoftext|>"] = kEot;
    v["<|startoftranscript|>"] = kSot;
    v["<|en|>"] = kEn;
    v["<|ru|>"] = kRu;
    v["<|transcribe|>"] = kTranscribe;
    v["<|notimestamps|>"] = kNoTimestamps;
    v[byte_level(" hello")] = 6;
    v[byte_level(" world")] = 7;
    // Printable ASCII stands for itself in the byte alphabet, so these entries need no byte_level.
    v["!"] = 8;
    v[byte_level(" ")] = 9;
    v[byte_level(" при")] = 10;
    v[byte_level("вет")] = 11;
    // Tokens 12 and 13 split one character: only in sequence do they give valid UTF-8.
    v[byte_level("\xD0")] = 12;  // first byte of "п"
    v[byte_level("\xBF")] = 13;  // second byte of "п"
    v["<"] = 14;
    v["<a"] = 15;
    v["<|"] = 16;
    v["<|0.00|>"] = 17;
    v["x\xC5\x84y"] = 18;  // U+0144 is outside the byte alphabet
    // Fills ids 19 to 63 with " t19" to " t63", so every id below 64 has a text.
    for (int id = 19; id < 64; ++id) v[byte_level(" t" + std::to_string(id))] = id;
    // Applied last: a text already present gets the new id. Keys are stored as given, without
    // byte_level.
    for (const auto& [text, id] : extra) v[text] = id;
    return v.dump();
}

namespace {

// The recogniser kSpeechModel and its vocabulary in `model`.
void write_speech_model(const fs::path& model) {
    ModelTree::copy(asr_test_models() / "ctc" / "v3_e2e_ctc.onnx", model / "v3_e2e_ctc.onnx");
    write_text(
            model / "v3_e2e_ctc_vocab.txt",
            vocab_text(
                    {{" речь", 0}, {" a", 1}, {" b", 2}, {" c", 3}, {" d", 4}, {" e", 5}, {"<unk>", 6}, {"<blk>", 7}}));
}

void write_dense_model(const fs::path& model) {
    ModelTree::copy(asr_test_models() / "ctc" / "v3_e2e_ctc.onnx", model / "v3_e2e_ctc.onnx");
    std::vector<std::pair<std::string, std::int64_t>> vocab;
    // The size is read before the entry is added, so "alpha" gets 0 and "omega" 5, just below the
    // fixed id 6 of "<unk>".
    for (const char* word : kDenseWords) vocab.emplace_back(std::string(" ") + word, std::ssize(vocab));
    vocab.emplace_back("<unk>", 6);
    vocab.emplace_back("<blk>", kDenseBlank);
    write_text(model / "v3_e2e_ctc_vocab.txt", vocab_text(vocab));
}

void place_preprocessor(const fs::path& app_dir) {
    // The network is the same as the dense recogniser's; this preprocessor makes the difference.
    // Both are stored as gigaam_v3.onnx, so a program folder holds one or the other.
    ModelTree::copy(asr_test_models() / "e2e" / "gigaam_v3.onnx", app_dir / "resources" / "gigaam_v3.onnx");
}

}  // namespace

void install_speech_model(const std::filesystem::path& app_dir) {
    platform::set_executable_path_for_tests(app_dir / "velmora");
    place_preprocessor(app_dir);
    write_speech_model(models::asr_model_dir(kSpeechModel));
    (void)config::update([](config::Config& c) {
        config::set_path(c, "model.asr_model", kSpeechModel);
        c["language"] = "ru";
    });
}

// Works only on the given folders and leaves this process's executable path and settings alone.
void place_ready_components(const std::filesystem::path& program, const std::filesystem::path& data_models) {
    place_preprocessor(program);
    install_diar_models(program / "models");
    write_speech_model(ModelTree(data_models).asr_dir(kSpeechModel));
}

void place_dense_recogniser(const std::filesystem::path& program, const std::filesystem::path& data_models) {
    ModelTree::copy(asr_test_models() / "ctc" / "gigaam_v3.onnx", program / "resources" / "gigaam_v3.onnx");
    install_diar_models(program / "models");
    write_dense_model(ModelTree(data_models).asr_dir(kDenseModel));
}

std::vector<float> dense_speech(const std::vector<std::int64_t>& tokens) {
    constexpr std::size_t kFrame = 8;  // the preprocessor's samples per frame
    std::vector<float> samples(tokens.size() * kFrame, 0.0f);
    // Raises one sample per frame, at the token's own offset: {0, 7, 2} gives 24 samples with 0.5
    // at 0, 15 and 18. Tokens must lie in 0 to 7, or the write leaves its frame.
    for (std::size_t f = 0; f < tokens.size(); ++f) samples[f * kFrame + static_cast<std::size_t>(tokens[f])] = 0.5f;
    return samples;
}

// Clears only the path override; the copied files and the changed settings stay.
void reset_speech_model() { platform::set_executable_path_for_tests(std::nullopt); }

}  // namespace testsupport
