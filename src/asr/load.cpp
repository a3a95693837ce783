/*
 * Chooses the model family from the id, checks the model's files and builds a ready engine.
 * load_engine_from locates the files through a ModelSource, verifies those present before a
 * session opens them, adds the bundled preprocessor and calls the family's loader. Each loader
 * opens its sessions, reads the vocabulary and takes from the graphs the sizes its engine needs.
 * Failures come back as error texts, and a half-built engine is dropped with its unique_ptr.
 */
#include "asr/load.h"

#include <nlohmann/json.hpp>

#include <limits>
#include <map>
#include <system_error>

#include "asr/ctc.h"
#include "asr/ort.h"
#include "asr/rnnt.h"
#include "asr/transducer.h"
#include "asr/vocab.h"
#include "asr/whisper.h"
#include "lib/json_in.h"
#include "lib/text.h"
#include "storage/fsutil.h"
#include "storage/write_failure.h"

namespace asr {
namespace {

namespace fs = std::filesystem;

// Component-wise prefix: "models/a" holds "models/a/x" but not "models/ab".
bool inside(const fs::path& folder, const fs::path& file) {
    // Normalising is purely textual: it removes "." and ".." without touching the disk, so links
    // are not resolved.
    const fs::path f = folder.lexically_normal(), p = file.lexically_normal();
    auto fi = f.begin(), pi = p.begin();
    for (; fi != f.end(); ++fi, ++pi) {
        // "models/a/" ends in an empty component that a file path such as "models/a/x" does not
        // have at that place; comparing it would wrongly answer false.
        if (fi->empty() && std::next(fi) == f.end()) break;  // trailing separator
        if (pi == p.end() || *fi != *pi) return false;
    }
    return true;
}

// Files that are on disk go through verification in the given order.
lib::Status verify_present(const ModelSource& source, std::initializer_list<const fs::path*> files) {
    for (const fs::path* file : files) {
        // A missing file is no error here. A required one fails later, when it is opened, and an
        // optional one may be absent.
        if (!fsutil::path_exists(*file)) continue;
        if (auto ok = source.verify_model_file(*file); !ok) return ok;
    }
    return lib::Ok{};
}

// A state input's (dimension 0, dimension 2), each at least 1.
lib::Result<std::pair<std::int64_t, std::int64_t>> state_shape(const Session& session, const std::string& name) {
    const IoInfo* info = session.input(name);
    if (!info) return lib::fail("нет входа " + name + " у decoder_joint");
    if (info->kind != ValueKind::Tensor) return lib::fail(name + ": не тензор");
    if (info->shape.size() < 3) return lib::fail(name + ": меньше трёх измерений");
    // Free dimensions are reported as negative and become 1, so {2, -1, 640} gives (2, 640) and
    // {-1, -1, 640} gives (1, 640). The middle dimension is not returned.
    return std::pair{std::max<std::int64_t>(info->shape[0], 1), std::max<std::int64_t>(info->shape[2], 1)};
}

// Frames one joint run of a transducer scores when its graph takes many.
constexpr std::int64_t kTdtJointFrames = 8;

// Whether decoder_joint declares the frames' time as free in and out, as the
// exported models do ([batch, dim, time] in, [batch, time, tokens, scores]
// out), so one run can score several frames.
bool takes_frame_runs(const Session& decoder_joint) {
    // Both ends must be free: a graph that fixes the time on either side cannot score several
    // frames per run, and the engine then goes frame by frame.
    const IoInfo* in = decoder_joint.input("encoder_outputs");
    const IoInfo* out = decoder_joint.output("outputs");
    return in && out && in->shape.size() == 3 && in->shape[2] < 0 && out->shape.size() >= 3 && out->shape[1] < 0;
}

// Pairs a file with the engine member its session goes into. Both are borrowed pointers and have
// to live through open_sessions.
struct SessionSlot {
    const fs::path* file;
    Session* session;
    SessionRole role;
};

// Each file into its slot, in order; the first failure stops. use_gpu false
// keeps a session on the CPU whatever the device choice.
lib::Status open_sessions(std::initializer_list<SessionSlot> sessions, bool use_gpu) {
    // Slots filled before a failure stay filled; the loaders return at once and discard the whole
    // engine.
    for (const auto& [file, slot, role] : sessions) {
        auto session = open_session(*file, use_gpu, role);
        if (!session) return lib::fail(session.error());
        *slot = std::move(*session);
    }
    return lib::Ok{};
}

// The engine's token table and blank id from a vocabulary file.
template <class Engine>
lib::Result<Vocab> take_vocab(Engine& engine, const fs::path& file) {
    // The table is moved into the engine, so the returned Vocab is useful only for its remaining
    // values, such as the entry count load_transducer reads.
    auto vocab = load_vocab(file);
    if (!vocab) return lib::fail(vocab.error());
    engine.tokens = std::move(vocab->tokens);
    engine.blank_id = vocab->blank_id;
    return vocab;
}

// A JSON object of token text to 64-bit id.
lib::Result<std::map<std::string, std::int64_t>> read_token_ids(const fs::path& path) {
    // A model's text files as its weights are read: a link to a file kept
    // elsewhere is taken, a FIFO or a huge file is not.
    auto bytes = fsutil::read_work_file(path, fsutil::kWorkFileLimit, fsutil::Links::Follow);
    if (!bytes) return lib::fail("не удалось прочитать " + path.string() + ": " + storage::read_reason(bytes.error()));
    const auto parsed = lib::parse_json(*bytes);
    if (!parsed) return lib::fail(path.filename().string() + " не разобран: " + parsed.error());
    const auto& doc = *parsed;
    if (!doc.is_object()) return lib::fail(path.filename().string() + ": ожидался объект");
    std::map<std::string, std::int64_t> ids;
    for (const auto& [text, id] : doc.items()) {
        // Unsigned has to be tested first, because the JSON library answers true to
        // is_number_integer for unsigned numbers as well. Values above the signed 64-bit maximum
        // are refused here before the cast could turn them negative.
        if (id.is_number_unsigned()) {
            if (id.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
                return lib::fail(path.filename().string() + ": номер токена " + text + " вне диапазона");
            ids[text] = static_cast<std::int64_t>(id.get<std::uint64_t>());
        } else if (id.is_number_integer()) {
            ids[text] = id.get<std::int64_t>();
        } else {
            // Floats are refused even when whole: 5.0 is not accepted as an id.
            return lib::fail(path.filename().string() + ": номер токена " + text + " не целое число");
        }
    }
    return ids;
}

}  // namespace

Family family_of(std::string_view model_id) {
    // The ids are matched against ASCII words. No non-ASCII character lower-cases
    // into one of them (U+0130 gives "i" followed by a combining dot), so ASCII
    // lower-casing decides exactly as full Unicode lower-casing would.
    const std::string id = text::lower_ascii(model_id);
    if (id.find("whisper") != std::string::npos) return Family::Whisper;
    // Must come before the plain "gigaam" test. The word "rnnt" decides, not a version number:
    // "gigaam-v4" without it goes to GigaamV3.
    if (id.find("gigaam") != std::string::npos && id.find("rnnt") != std::string::npos) return Family::GigaamV4;
    if (id.find("gigaam") != std::string::npos) return Family::GigaamV3;
    // Every id that names neither family lands here, so an unknown id fails later, when its files
    // are not found.
    return Family::Transducer;
}

// Opens four sessions in two groups, because only the preprocessor and encoder follow `use_gpu`.
// The paths must be complete, the preprocessor's included.
lib::Result<EnginePtr> load_gigaam_v4(const GigaamV4Files& files, bool use_gpu) {
    auto engine = std::make_unique<RnntEngine>();
    if (auto ok = open_sessions({{&files.preprocessor, &engine->preprocessor, SessionRole::Frames},
                                 {&files.encoder, &engine->encoder, SessionRole::Frames}},
                                use_gpu);
        !ok)
        return lib::fail(ok.error());
    // The prediction and joint networks are small and step by step: always the CPU.
    if (auto ok = open_sessions({{&files.decoder, &engine->decoder, SessionRole::Step},
                                 {&files.joint, &engine->joint, SessionRole::Step}},
                                false);
        !ok)
        return lib::fail(ok.error());
    if (auto vocab = take_vocab(*engine, files.vocab); !vocab) return lib::fail(vocab.error());
    const IoInfo* h = engine->decoder.input("h");
    if (!h || h->kind != ValueKind::Tensor) return lib::fail("нет входа h у декодера GigaAM v4");
    if (h->shape.size() < 3) return lib::fail("вход h у декодера GigaAM v4: меньше трёх измерений");
    // The width of the recurrent state is taken from the decoder's own input, the last of its
    // three dimensions; a free one becomes 1.
    engine->state_size = std::max<std::int64_t>(h->shape[2], 1);
    engine->frame_seconds = 0.04f;
    return EnginePtr(std::move(engine));
}

// Nothing is read from the graph here: the subsampling and frame length are fixed, and they agree
// with each other, since 4 feature frames of 10 ms make 0.04 s.
lib::Result<EnginePtr> load_gigaam_v3(const GigaamV3Files& files, bool use_gpu) {
    auto engine = std::make_unique<CtcEngine>();
    if (auto ok = open_sessions({{&files.preprocessor, &engine->preprocessor, SessionRole::Frames},
                                 {&files.model, &engine->model, SessionRole::Frames}},
                                use_gpu);
        !ok)
        return lib::fail(ok.error());
    if (auto vocab = take_vocab(*engine, files.vocab); !vocab) return lib::fail(vocab.error());
    engine->subsampling = 4;
    engine->frame_seconds = 0.04f;
    return EnginePtr(std::move(engine));
}

// Unlike the GigaAM v4 loader, this one lets the step-by-step session follow `use_gpu` too, as
// decoder and joint are one graph.
lib::Result<EnginePtr> load_transducer(const TransducerFiles& files, bool use_gpu) {
    auto engine = std::make_unique<TransducerEngine>();
    if (auto ok = open_sessions({{&files.preprocessor, &engine->preprocessor, SessionRole::Frames},
                                 {&files.encoder, &engine->encoder, SessionRole::Frames},
                                 {&files.decoder_joint, &engine->decoder_joint, SessionRole::Step}},
                                use_gpu);
        !ok)
        return lib::fail(ok.error());
    auto vocab = take_vocab(*engine, files.folder / "vocab.txt");
    if (!vocab) return lib::fail(vocab.error());
    // The count is kept apart from the token table, which has already been moved into the engine.
    engine->vocab_size = vocab->entries;
    auto s1 = state_shape(engine->decoder_joint, "input_states_1");
    if (!s1) return lib::fail(s1.error());
    // The two states are read separately, so their layer counts and widths may differ.
    engine->state1_shape = *s1;
    auto s2 = state_shape(engine->decoder_joint, "input_states_2");
    if (!s2) return lib::fail(s2.error());
    engine->state2_shape = *s2;
    engine->max_symbols_per_frame = 10;
    engine->frame_seconds = 0.08f;
    // With 1 the engine scores a single frame per run, which suits a graph with a fixed time
    // dimension.
    engine->joint_frames = takes_frame_runs(engine->decoder_joint) ? kTdtJointFrames : 1;
    // A graph that cannot be cut runs whole: the same scores, only slower.
    if (auto parts = split_decoder_joint(engine->decoder_joint)) engine->parts.emplace(std::move(*parts));
    return EnginePtr(std::move(engine));
}

// Opens the two decoders, one for the first step and one that takes past values, then gathers the
// token ids and the input names the engine needs. A missing special token fails the load; an
// unknown language does not.
lib::Result<EnginePtr> load_whisper(const WhisperFiles& files, const std::string& language, bool use_gpu) {
    using whisper_onnx::WhisperEngine;
    auto engine = std::make_unique<WhisperEngine>();
    if (auto ok = open_sessions({{&files.preprocessor, &engine->preprocessor, SessionRole::Frames},
                                 {&files.encoder, &engine->encoder, SessionRole::Frames},
                                 {&files.decoder, &engine->decoder, SessionRole::Step},
                                 {&files.decoder_with_past, &engine->decoder_with_past, SessionRole::Step}},
                                use_gpu);
        !ok)
        return lib::fail(ok.error());
    auto ids = read_token_ids(files.vocab_json);
    if (!ids) return lib::fail(ids.error());
    if (fsutil::path_exists(files.added_tokens_json)) {
        // An unreadable or malformed file of added tokens is ignored, and the main vocabulary is
        // used alone. If a needed special token was only there, the check below reports it.
        if (auto added = read_token_ids(files.added_tokens_json)) {
            // An added token replaces a vocabulary entry with the same text.
            for (auto& [text, id] : *added) (*ids)[text] = id;
        }
    }
    // Two texts with one id: the first in text order keeps it.
    for (const auto& [text, id] : *ids) engine->tokens.emplace(id, text);

    // Pairs each token text with the engine field for its id, so one loop can look up and check
    // all four.
    const std::pair<const char*, std::int64_t*> specials[] = {{"<|startoftranscript|>", &engine->sot_id},
                                                              {"<|endoftext|>", &engine->eot_id},
                                                              {"<|transcribe|>", &engine->transcribe_id},
                                                              {"<|notimestamps|>", &engine->notimestamps_id}};
    for (const auto& [text, slot] : specials) {
        const auto it = ids->find(text);
        if (it == ids->end()) return lib::fail(std::string("нет токена ") + text);
        *slot = it->second;
    }
    // "ru" is looked up as "<|ru|>". For an empty language, "auto" or a language without a token,
    // `language_id` keeps its initial value.
    if (!language.empty() && language != "auto") {
        const auto it = ids->find("<|" + language + "|>");
        if (it != ids->end()) engine->language_id = it->second;
    }
    const auto& pre_inputs = engine->preprocessor.inputs();
    // Inputs are taken by position, not by name: the first is the audio, the second, if there is
    // one, the lengths. The fixed name is used only when the session lists no inputs.
    engine->features_input = pre_inputs.empty() ? "waveforms" : pre_inputs[0].name;
    if (pre_inputs.size() >= 2) engine->lengths_input = pre_inputs[1].name;
    // Exports differ in whether the decoder with past values still asks for the encoder's output,
    // so the graph itself is asked.
    engine->past_has_encoder_states = engine->decoder_with_past.input("encoder_hidden_states") != nullptr;
    // Stays empty unless the encoder's first output has three dimensions; the last of them is the
    // width.
    std::optional<std::int64_t> width;
    if (!engine->encoder.outputs().empty() && engine->encoder.outputs()[0].shape.size() == 3)
        width = engine->encoder.outputs()[0].shape[2];
    // The layers are counted from the input names: 16 inputs starting with "past_key_values." give
    // 16 / 4 = 4 layers.
    std::size_t past_inputs = 0;
    for (const IoInfo& input : engine->decoder_with_past.inputs())
        if (input.name.starts_with("past_key_values.")) ++past_inputs;
    // Four past values per layer: its own keys and values, and the window's.
    engine->window_bytes = whisper_onnx::window_bytes(width, past_inputs / 4);
    engine->byte_decoder = whisper_onnx::build_byte_decoder();
    return EnginePtr(std::move(engine));
}

// Chooses between the two bundled preprocessors by the number of mel bands in the model's
// config.json: 128 gives "whisper128.onnx", 80 gives "whisper80.onnx". A missing or unreadable
// file, or one without the field, gives the latter.
std::string whisper_preprocessor_name(const fs::path& folder) {
    auto bytes = fsutil::read_work_file(folder / "config.json", fsutil::kWorkFileLimit, fsutil::Links::Follow);
    if (bytes) {
        // A parse failure becomes a JSON null, which the object test below turns away.
        const auto doc = lib::parse_json(*bytes).value_or(nullptr);
        if (doc.is_object()) {
            const auto it = doc.find("num_mel_bins");
            if (it != doc.end()) {
                // Integers only: 128.0 is a float and so counts as absent.
                if ((it->is_number_unsigned() && it->get<std::uint64_t>() > 127 &&
                     it->get<std::uint64_t>() <=
                             static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) ||
                    (it->is_number_integer() && !it->is_number_unsigned() && it->get<std::int64_t>() > 127))
                    return "whisper128.onnx";
            }
        }
    }
    return "whisper80.onnx";
}

// Each case keeps the same order: find the files, verify them, add the preprocessor, load.
// Verification comes before loading so that a file that fails it is never opened as a session.
lib::Result<EnginePtr> load_engine_from(const ModelSource& source, const std::string& model_id,
                                        const std::string& language, bool use_gpu) {
    switch (family_of(model_id)) {
        case Family::Whisper: {
            if (!source.whisper_files_present(model_id))
                return lib::fail("Whisper-модель не скачана — скачай её в настройках");
            const fs::path folder = source.whisper_model_dir(model_id);
            for (const fs::path& file : source.manifest_paths()) {
                // The manifest lists the files of all models, so those outside this folder are
                // skipped, and so are variants that were not downloaded.
                if (!inside(folder, file) || !fsutil::path_exists(file)) continue;
                if (auto ok = source.verify_model_file(file); !ok) return lib::fail(ok.error());
            }
            auto pre = source.resource(whisper_preprocessor_name(folder));
            if (!pre) return lib::fail("препроцессор whisper (whisper80/128.onnx) не найден");
            // The encoder file alone picks the variant, with fp16 ahead of int8 and the plain name
            // last. The suffix then applies to both decoders, so with "_int8" the decoder has to
            // be "onnx/decoder_model_int8.onnx".
            std::string suffix;
            if (fsutil::path_exists(folder / "onnx/encoder_model_fp16.onnx"))
                suffix = "_fp16";
            else if (fsutil::path_exists(folder / "onnx/encoder_model_int8.onnx"))
                suffix = "_int8";
            WhisperFiles files{*pre,
                               folder / ("onnx/encoder_model" + suffix + ".onnx"),
                               folder / ("onnx/decoder_model" + suffix + ".onnx"),
                               folder / ("onnx/decoder_with_past_model" + suffix + ".onnx"),
                               folder / "vocab.json",
                               folder / "added_tokens.json"};
            return load_whisper(files, language, use_gpu);
        }
        case Family::GigaamV4: {
            auto files = source.gigaam_v4_files(source.asr_model_dir(model_id));
            if (!files) return lib::fail("GigaAM-модель не скачана — скачай её в настройках");
            // All four downloaded files are checked; the preprocessor is not among them because
            // its path is still empty at this point.
            if (auto ok = verify_present(source, {&files->encoder, &files->decoder, &files->joint, &files->vocab}); !ok)
                return lib::fail(ok.error());
            auto pre = source.resource("gigaam_v4.onnx");
            if (!pre) return lib::fail("препроцессор gigaam_v4.onnx не найден рядом с приложением");
            files->preprocessor = *pre;
            return load_gigaam_v4(*files, use_gpu);
        }
        case Family::GigaamV3: {
            auto files = source.gigaam_v3_files(source.asr_model_dir(model_id));
            if (!files) return lib::fail("GigaAM-модель не скачана — скачай её в настройках");
            if (auto ok = verify_present(source, {&files->model, &files->vocab}); !ok) return lib::fail(ok.error());
            auto pre = source.resource("gigaam_v3.onnx");
            if (!pre) return lib::fail("препроцессор gigaam_v3.onnx не найден рядом с приложением");
            // Fills the path that the source leaves empty; the loader opens it as its first
            // session.
            files->preprocessor = *pre;
            return load_gigaam_v3(*files, use_gpu);
        }
        case Family::Transducer: {
            auto files = source.transducer_files(model_id);
            if (!files) return lib::fail("ASR-модель не найдена — скачай её в настройках");
            // load_transducer builds the same path itself, so a change of this name has to be made
            // in both places.
            const fs::path vocab = files->folder / "vocab.txt";
            fs::path external = files->encoder;
            // Weights too large for the graph file sit beside it: "encoder-model.onnx" becomes
            // "encoder-model.onnx.data". The runtime opens that file on its own, so it is verified
            // here by name; if it is absent, verify_present skips it.
            external.replace_extension(".onnx.data");
            if (auto ok = verify_present(source, {&files->encoder, &files->decoder_joint, &vocab, &external}); !ok)
                return lib::fail(ok.error());
            auto pre = source.resource("nemo128.onnx");
            if (!pre) return lib::fail("nemo128.onnx не найден рядом с приложением");
            files->preprocessor = *pre;
            return load_transducer(*files, use_gpu);
        }
    }
    // family_of gives only the four families handled above, and each case returns. This line
    // covers a value outside them, so the function does not end without a result.
    return lib::fail("неизвестное семейство модели");
}

}  // namespace asr
