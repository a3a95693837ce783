// Recognition quality on real model files, when a folder of them is given:
// VELMORA_REAL_MODELS names a folder laid out like the data folder's "models"
// ("asr/<owner>_<name>/...", "whisper-onnx/<owner>_<name>/..."). Speech comes
// from espeak-ng; the word error rate is checked against the spoken text.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "asr/load.h"
#include "asr/resources.h"
#include "asr/runtime_support.h"
#include "support/asr_models.h"
#include "support/process.h"
#include "support/temp_env.h"

namespace {

namespace fs = std::filesystem;
using namespace testsupport;

// Nine words, so the limit of 0.5 used below allows four wrong words (4/9 = 0.44) but not five
// (5/9 = 0.56).
const char* const kSentence = "сегодня хорошая погода и мы пойдём гулять в парк";

// 16-bit mono PCM samples of a RIFF WAVE file as floats.
std::vector<float> read_wav(const fs::path& path) {
    // Walks the RIFF chunks until it meets "data". The format chunk is not examined: the caller
    // must supply 16-bit mono, as the sox step does. Without a data chunk the result is empty.
    const std::string bytes = read_text(path);
    std::vector<float> samples;
    // Skips "RIFF", the file size and "WAVE", 12 bytes in all.
    std::size_t pos = 12;
    while (pos + 8 <= bytes.size()) {
        std::uint32_t size;
        std::memcpy(&size, bytes.data() + pos + 4, 4);
        if (bytes.compare(pos, 4, "data") == 0) {
            // The declared size is limited to the bytes really present, so a header that promises
            // more than the file holds does not cause a read past the end. An odd last byte is
            // dropped.
            const std::size_t count = std::min<std::size_t>(size, bytes.size() - pos - 8) / 2;
            for (std::size_t i = 0; i < count; ++i) {
                std::int16_t s;
                std::memcpy(&s, bytes.data() + pos + 8 + 2 * i, 2);
                // Maps -32768 to -1.0 and 32767 to just under 1.0.
                samples.push_back(static_cast<float>(s) / 32768.0f);
            }
            break;
        }
        // Chunks are padded to an even length: a body of 5 bytes moves the position by 8 + 5 + 1 =
        // 14.
        pos += 8 + size + (size & 1);
    }
    return samples;
}

// Lower case for Russian and Latin letters, ё as е; anything else but letters
// and digits separates words.
std::vector<std::string> normalise(const std::string& text) {
    // Works on code points, because the Russian letters take two bytes each in UTF-8. Four-byte
    // sequences become 0 and a sequence cut off at the end is read as a single byte; both end up
    // as separators.
    std::u32string u;
    for (std::size_t i = 0; i < text.size();) {
        const auto b = static_cast<unsigned char>(text[i]);
        char32_t cp = b;
        std::size_t len = 1;
        if (b >= 0xC0 && b < 0xE0 && i + 1 < text.size())
            cp = ((b & 0x1F) << 6) | (text[i + 1] & 0x3F), len = 2;
        else if (b >= 0xE0 && b < 0xF0 && i + 2 < text.size())
            cp = ((b & 0x0F) << 12) | ((text[i + 1] & 0x3F) << 6) | (text[i + 2] & 0x3F), len = 3;
        else if (b >= 0xF0)
            len = 4, cp = 0;
        i += len;
        if (cp >= U'А' && cp <= U'Я') cp += 0x20;
        // Both forms of ё lie outside the А–Я and а–я ranges, so without this line they would
        // split a word in two.
        if (cp == U'Ё' || cp == U'ё') cp = U'е';
        if (cp >= U'A' && cp <= U'Z') cp += 0x20;
        const bool letter = (cp >= U'а' && cp <= U'я') || (cp >= U'a' && cp <= U'z') || (cp >= U'0' && cp <= U'9');
        u += letter ? cp : U' ';
    }
    std::vector<std::string> words;
    std::string current;
    for (const char32_t cp : u) {
        if (cp == U' ') {
            // Several separators in a row, such as a comma and a space, leave current empty and
            // add no word.
            if (!current.empty()) words.push_back(current);
            current.clear();
        } else if (cp < 0x80) {
            current += static_cast<char>(cp);
        } else {
            // Past ASCII only а–я are left, all below U+0800, so two bytes are enough: п (U+043F)
            // becomes D0 BF.
            current += static_cast<char>(0xC0 | (cp >> 6));
            current += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    if (!current.empty()) words.push_back(current);
    return words;
}

// Word-level edit distance kept in a single row: after step i, row[j] is the cost of turning the
// first i reference words into the first j recognised ones. An empty reference gives 0, and many
// extra words can push the rate above 1.
double word_error_rate(const std::vector<std::string>& ref, const std::vector<std::string>& hyp) {
    std::vector<std::size_t> row(hyp.size() + 1);
    for (std::size_t j = 0; j <= hyp.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= ref.size(); ++i) {
        std::size_t diag = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= hyp.size(); ++j) {
            // The old value must be saved before it is overwritten, as it is the diagonal
            // neighbour for the next column.
            const std::size_t up = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diag + (ref[i - 1] == hyp[j - 1] ? 0 : 1)});
            diag = up;
        }
    }
    return ref.empty() ? 0.0 : static_cast<double>(row[hyp.size()]) / static_cast<double>(ref.size());
}

// Missing preconditions (no folder, no espeak-ng, no known model) skip the test, whereas a failed
// conversion, load or transcription fails it.
TEST(RealModels, RecogniseSynthesisedRussianSpeech) {
    const char* folder = std::getenv("VELMORA_REAL_MODELS");
    if (!folder || !*folder) GTEST_SKIP() << "VELMORA_REAL_MODELS не задана: проверка на настоящих моделях пропущена";
    asrtest::use_build_runtime();
    TempEnv env;
    const fs::path raw = env.root() / "speech.wav", wav = env.root() / "speech16k.wav";
    auto spoken = run_process({"espeak-ng", "-v", "ru", "-w", raw.string(), kSentence});
    if (spoken.exit_code != 0) GTEST_SKIP() << "espeak-ng недоступен: " << spoken.err;
    // Resamples to the 16 kHz mono 16-bit form that read_wav assumes; -D turns dithering off, so
    // no random noise is added.
    auto converted = run_process({"sox", "-D", raw.string(), "-r", "16000", "-c", "1", "-b", "16", wav.string()});
    ASSERT_EQ(converted.exit_code, 0) << converted.err;
    const auto samples = read_wav(wav);
    ASSERT_GT(samples.size(), 16000u);

    ModelTree tree{folder};
    auto source = tree.source();
    // The given folder holds models only, so the preprocessors are taken from the application's
    // own resources.
    source.resource = [](std::string_view name) { return asr::resources_dir(name); };
    int tried = 0;
    for (const char* id : {"tolvik-ml/gigaam-v4-rnnt-onnx", "dovrast/gigaam-v3-onnx",
                           "dovrast/parakeet-tdt-0.6b-v3-onnx", "whisper-base", "whisper-large-v3-turbo"}) {
        const bool whisper = asr::family_of(id) == asr::Family::Whisper;
        if (!fs::exists(whisper ? tree.whisper_dir(id) : tree.asr_dir(id))) continue;
        ++tried;
        auto engine = asr::load_engine_from(source, id, "ru", false);
        ASSERT_TRUE(engine) << id << ": " << engine.error();
        const auto words = (*engine)->transcribe(samples);
        ASSERT_TRUE(words) << id << ": " << words.error();
        std::string text;
        for (const auto& w : *words) text += w.text + " ";
        const double wer = word_error_rate(normalise(kSentence), normalise(text));
        std::cout << id << ": «" << text << "» WER " << wer << "\n";
        EXPECT_LE(wer, 0.5) << id << ": " << text;
        // Start times may be equal but must not go backwards.
        for (std::size_t i = 1; i < words->size(); ++i) EXPECT_LE((*words)[i - 1].start, (*words)[i].start) << id;
    }
    if (tried == 0) GTEST_SKIP() << "в " << folder << " нет ни одной известной модели";
}

// The first pair differs only in case, ё and punctuation, which normalise removes. The second
// needs one substitution (b to x) and one deletion (d): 2 edits / 4 words = 0.5.
TEST(RealModels, WordErrorRateCountsEditsOverReferenceWords) {
    EXPECT_DOUBLE_EQ(word_error_rate(normalise("Мы пойдём в парк"), normalise("мы пойдем, в парк!")), 0.0);
    EXPECT_DOUBLE_EQ(word_error_rate(normalise("a b c d"), normalise("a x c")), 0.5);
}

}  // namespace
