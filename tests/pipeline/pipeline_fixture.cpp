/*
 * Sets up the world a pipeline test runs in and turns its progress into short strings. A test
 * calls use_model, then load, then run: the first installs and configures a generated recogniser,
 * the second builds a pipeline for it, the third feeds samples through the decode hook and records
 * the events. SetUp also changes process-wide overrides, which TearDown has to drop.
 */
#include "pipeline/pipeline_fixture.h"

#include "asr/labels.h"
#include "asr/runtime_support.h"
#include "config/config.h"
#include "models/catalog.h"
#include "models/manifest.h"
#include "platform/process.h"
#include "support/diar_models.h"

namespace pipetest {
namespace fs = std::filesystem;

// The ids have to agree with Token, and the eight entries with the row width of 8 in spell.
const std::string kVocab = testsupport::vocab_text({{" привет", 0},
                                                    {" мир.", 1},
                                                    {" как", 2},
                                                    {" дела?", 3},
                                                    {" hello", 4},
                                                    {" world", 5},
                                                    {"<unk>", 6},
                                                    {"<blk>", 7}});

std::vector<float> spell(std::size_t frames, const std::map<std::size_t, Token>& tokens) {
    std::vector<float> out(frames * 8, 0.0f);
    for (std::size_t f = 0; f < frames; ++f) {
        const auto it = tokens.find(f);
        // Each frame is a row of 8 samples with a single 1.0 at its token: kPrivet at frame 10
        // sets sample 80, a blank frame 0 sets sample 7.
        out[f * 8 + (it == tokens.end() ? kBlank : it->second)] = 1.0f;
    }
    return out;
}

void PipelineTest::SetUp() {
    asrtest::use_build_runtime();
    platform::set_executable_path_for_tests(env.root() / "app" / "velmora");
    models::set_pinned_data_for_tests(testsupport::pins_for_generated_diar_models());

    // Fails until run or the test itself puts a decoder in, so a forgotten one shows as a clear
    // error.
    services.decode = [](const std::string&, const std::atomic<bool>&) -> pipeline::Result<std::vector<float>> {
        return lib::fail("декодер не задан");
    };
    services.device = pipeline::default_backend();
    services.device.load_engine = [this](const std::string& id, const std::string& language, bool gpu) {
        // `gpu` is written down but not passed on: the loader gets false, so tests can set on_gpu
        // on a machine without a GPU.
        loads.push_back(id + "|" + language + "|" + (gpu ? "gpu" : "cpu"));
        return asr::load_engine_from(tree.source(), id, language, false);
    };
    services.model_installed = [this](const std::string& id) { return fs::exists(tree.asr_dir(id)); };
}

void PipelineTest::TearDown() {
    // The overrides belong to the process, so leaving them set would carry them into the next
    // test.
    models::set_pinned_data_for_tests(std::nullopt);
    platform::set_executable_path_for_tests(std::nullopt);
}

void PipelineTest::use_model(const std::string& id, const std::string& language) {
    tree.install_ctc(id, kVocab);
    config::update([&](config::Config& c) {
        config::set_path(c, "model.asr_model", id);
        c["language"] = language;
    });
}

void PipelineTest::install_diarisation() { testsupport::install_diar_models(models::models_dir()); }

pipeline::Pipeline PipelineTest::load() {
    pipeline::Pipeline p;
    p.model = models::current_asr_model();
    p.language = asr::language_setting(config::load());
    auto engine = services.device.load_engine(p.model, p.language, false);
    EXPECT_TRUE(engine) << engine.error();
    if (engine) p.engine = std::move(*engine);
    // Forgets this first load, so that `loads` later shows nothing but reloads made by the
    // pipeline.
    loads.clear();
    return p;
}

pipeline::Result<pipeline::TranscriptionOutcome> PipelineTest::run(pipeline::Pipeline& p,
                                                                   const std::vector<float>& samples, bool diarize) {
    // Holds the caller's samples by reference and stays set after run returns; a test that then
    // calls transcribe_with directly sets its own decoder first.
    services.decode = [&samples](const std::string&, const std::atomic<bool>&) -> pipeline::Result<std::vector<float>> {
        return samples;
    };
    return pipeline::transcribe_with(services, p, (env.root() / "clip.wav").string(), diarize, cancel,
                                     [this](const pipeline::ProgressEvent& e) {
                                         if (auto* s = std::get_if<pipeline::StageEvent>(&e)) {
                                             char pct[32];
                                             // "%g" drops trailing zeros, so the ends read
                                             // "stage:audio:0" and "stage:done:1".
                                             std::snprintf(pct, sizeof pct, "%g", s->pct);
                                             events.push_back("stage:" + std::string(s->stage) + ":" + pct);
                                         } else if (auto* w = std::get_if<pipeline::WordsEvent>(&e)) {
                                             events.push_back("words:" + std::to_string(w->words.size()));
                                         } else {
                                             events.push_back("log:" + std::get<pipeline::LogEvent>(e).message);
                                         }
                                     });
}

std::vector<std::string> PipelineTest::trail() const { return events; }

}  // namespace pipetest
