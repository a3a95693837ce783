#pragma once
// The shortest recognition loops over the runtime's own C++ API, with the
// program's session settings: the reference the engine benchmark holds the
// engines against. A run returns the number of tokens it decoded.
#include <cstddef>
#include <filesystem>
#include <memory>
#include <span>

namespace bare {

class Recogniser {
public:
    virtual ~Recogniser() = default;
    // 28-second chunks, as the engines cut them.
    virtual std::size_t run(std::span<const float> samples) = 0;
};

// Makes the runtime's C++ API usable; call once, after the runtime is loaded.
void init();

std::unique_ptr<Recogniser> ctc(const std::filesystem::path& preprocessor, const std::filesystem::path& model);
std::unique_ptr<Recogniser> rnnt(const std::filesystem::path& preprocessor, const std::filesystem::path& encoder,
                                 const std::filesystem::path& decoder, const std::filesystem::path& joint);
// Whisper in 30-second windows, batched as the engine batches them, greedy
// decoding with past keys and values; the prompt's ids are read from vocab.json.
std::unique_ptr<Recogniser> whisper(const std::filesystem::path& preprocessor, const std::filesystem::path& folder);
std::unique_ptr<Recogniser> tdt(const std::filesystem::path& preprocessor, const std::filesystem::path& encoder,
                                const std::filesystem::path& decoder_joint);

}  // namespace bare
