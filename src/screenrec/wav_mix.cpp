#include "screenrec/wav_mix.h"

#include <algorithm>
#include <system_error>

#include "calls/work_wav.h"
#include "screenrec/wav_reader.h"
#include "storage/fsutil.h"
#include "storage/write_failure.h"

namespace screenrec {
namespace {

constexpr float kHeadroom = 0.8f;
constexpr std::size_t kBlock = 4096;

lib::Result<WavSampleReader> open_track(const std::filesystem::path& path, WavLength length) {
    auto reader = WavSampleReader::open(path, length);
    if (!reader) return lib::fail("не прочитать " + path.string() + ": " + reader.error());
    return reader;
}

float side(std::optional<std::int32_t> sample) { return sample ? static_cast<float>(*sample) / 32767.0f : 0.0f; }

}  // namespace

std::filesystem::path mix_part_path(const std::filesystem::path& output) {
    return output.parent_path() / fsutil::fitted_name(output.parent_path(), "", output.filename().string(), ".part");
}

namespace {

lib::Result<float> mix_into(const std::filesystem::path& part, const std::filesystem::path& output,
                            const std::filesystem::path& first, const std::optional<std::filesystem::path>& second,
                            float first_gain, float second_gain, WavLength length) {
    auto out = calls::WorkWav::create(part);
    if (!out) {
        const std::string prefix = "не создать " + part.string() + ": ";
        return lib::fail("не создать " + output.string() + ": " + out.error().substr(prefix.size()));
    }
    auto a = open_track(first, length);
    if (!a) return lib::fail(a.error());
    std::optional<WavSampleReader> b;
    if (second) {
        auto opened = open_track(*second, length);
        if (!opened) return lib::fail(opened.error());
        b.emplace(std::move(*opened));
    }
    std::vector<std::int16_t> block;
    block.reserve(kBlock);
    for (;;) {
        const auto sa = a->next();
        const auto sb = b ? b->next() : std::nullopt;
        if (!sa && !sb) break;
        const float x = side(sa) * kHeadroom * first_gain + side(sb) * kHeadroom * second_gain;
        block.push_back(calls::to_pcm16(x));
        if (block.size() == kBlock) {
            if (auto written = out->write_pcm(block); !written) return lib::fail(written.error());
            block.clear();
        }
    }
    if (auto written = out->write_pcm(block); !written) return lib::fail(written.error());
    const auto samples = out->samples();
    if (auto done = out->finish(); !done) return lib::fail(done.error());
    if (auto moved = fsutil::rename_retry(part, output); !moved) return lib::fail(storage::write_reason(moved.error()));
    return static_cast<float>(samples) / static_cast<float>(calls::kWorkRate);
}

}  // namespace

lib::Result<float> mix_wav_tracks(const std::filesystem::path& output, const std::filesystem::path& first,
                                  const std::optional<std::filesystem::path>& second, float first_gain,
                                  float second_gain, WavLength length) {
    const auto part = mix_part_path(output);
    auto mixed = mix_into(part, output, first, second, first_gain, second_gain, length);
    std::error_code ec;
    if (!mixed) std::filesystem::remove(part, ec);
    return mixed;
}

}  // namespace screenrec
