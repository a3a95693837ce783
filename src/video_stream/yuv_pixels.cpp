#include "video_stream/yuv_pixels.h"

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

namespace video_stream {
namespace {

// Bytes of a row the converter may write past its end.
constexpr std::size_t kRowSlack = 16 * 4;

std::uint32_t even(std::uint32_t n) { return n + (n & 1); }

}  // namespace

std::unique_ptr<YuvToBgrx> YuvToBgrx::make(std::uint32_t width, std::uint32_t height) {
    // Same size both sides: the scaler's own converter, no filter. Its fast
    // one takes even heights only: an odd one went through the general
    // scaler, at five times the cost and with its chroma rows spread apart.
    const int w = static_cast<int>(width), h = static_cast<int>(even(height));
    SwsContext* sws =
            sws_getContext(w, h, AV_PIX_FMT_YUV420P, w, h, AV_PIX_FMT_BGR0, SWS_POINT, nullptr, nullptr, nullptr);
    return sws ? std::unique_ptr<YuvToBgrx>(new YuvToBgrx(width, height, sws)) : nullptr;
}

YuvToBgrx::YuvToBgrx(std::uint32_t width, std::uint32_t height, SwsContext* sws)
    : width_(width), height_(height), sws_(sws) {}

YuvToBgrx::~YuvToBgrx() { sws_freeContext(sws_); }

std::size_t YuvToBgrx::yuv_bytes() const {
    return std::size_t{width_} * height_ + 2 * chroma_width() * ((height_ + 1) / 2);
}

std::size_t YuvToBgrx::chroma_width() const { return (width_ + 1) / 2; }

std::string YuvToBgrx::convert(std::string_view yuv, std::string into) {
    const auto* y = reinterpret_cast<const std::uint8_t*>(yuv.data());
    const auto* u = y + std::size_t{width_} * height_;
    const auto* v = u + chroma_width() * ((height_ + 1) / 2);
    const std::uint8_t* const planes[] = {y, u, v, nullptr};
    const int half = static_cast<int>(chroma_width());
    const int strides[] = {static_cast<int>(width_), half, half, 0};
    // The fast converter writes whole blocks of pixels, past a row's right
    // edge, and an odd height's last row is converted with a row more (the
    // start of the chroma as its luma). It writes into a picture with room
    // for both, whose rows are then packed.
    const std::size_t row = std::size_t{width_} * 4;
    const std::size_t wide = (row + kRowSlack + 63) / 64 * 64;
    scratch_.resize(wide * even(height_));
    std::uint8_t* const out[] = {scratch_.data(), nullptr, nullptr, nullptr};
    const int out_strides[] = {static_cast<int>(wide), 0, 0, 0};
    sws_scale(sws_, planes, strides, 0, static_cast<int>(even(height_)), out, out_strides);
    std::string pixels = std::move(into);
    pixels.clear();
    pixels.reserve(row * height_);
    for (std::uint32_t r = 0; r < height_; ++r)
        pixels.append(reinterpret_cast<const char*>(scratch_.data() + r * wide), row);
    return pixels;
}

}  // namespace video_stream
