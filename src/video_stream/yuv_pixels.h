#pragma once
// Raw preview pictures leave the decoder as planar YUV 4:2:0 (limited range,
// BT.601, as the page's JPEG pictures are read): a third of the bytes of the
// four-byte pixels the window draws, so the pipe between them carries and
// copies a third as much. They become those pixels here.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct SwsContext;

namespace video_stream {

class YuvToBgrx {
public:
    // Null where the scaler refuses the size (it takes any above 0).
    static std::unique_ptr<YuvToBgrx> make(std::uint32_t width, std::uint32_t height);
    ~YuvToBgrx();
    YuvToBgrx(const YuvToBgrx&) = delete;
    YuvToBgrx& operator=(const YuvToBgrx&) = delete;

    // The bytes of one picture as the decoder writes it: the luma plane,
    // then both chroma planes at half the size rounded up, no padding.
    std::size_t yuv_bytes() const;
    // `yuv`, yuv_bytes() long, as width × height pixels of B G R and one
    // unused, written into `into`'s memory (an earlier picture's, no longer
    // shown). The converter reads a little past the end: `yuv` must lie in
    // memory kReadSlack bytes longer.
    std::string convert(std::string_view yuv, std::string into = {});
    static constexpr std::size_t kReadSlack = 64;

private:
    YuvToBgrx(std::uint32_t width, std::uint32_t height, SwsContext* sws);
    std::size_t chroma_width() const;

    std::uint32_t width_;
    std::uint32_t height_;
    SwsContext* sws_;
    std::vector<std::uint8_t> scratch_;
};

}  // namespace video_stream
