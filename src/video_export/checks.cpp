/*
 * Validates the raw parts of an export plan and converts them to the typed forms used for
 * rendering. Each checker walks its input in order and stops at the first bad item, returning a
 * message for the user plus a detail about that item. Pictures pass through base64 decoding and a
 * PNG header test before their size and alpha are judged. The blur and spotlight checkers carry
 * the end of the previous span along, so their spans come out ascending and without overlap.
 */
#include "video_export/checks.h"

#include <algorithm>
#include <cmath>

#include "lib/base64.h"
#include "lib/text.h"

namespace video_export {
namespace {

std::string dims(std::uint64_t w, std::uint64_t h) { return std::to_string(w) + "×" + std::to_string(h); }
std::string num(std::int64_t v) { return std::to_string(v); }

// Reads a big-endian number: 00 00 04 38 gives 1080. The caller must make sure that four bytes
// exist from `at` on. Going through uint8_t keeps a byte of 0x80 or more from sign-extending into
// the higher bits where char is signed.
std::uint32_t be32(std::string_view b, std::size_t at) {
    return (std::uint32_t(std::uint8_t(b[at])) << 24) | (std::uint32_t(std::uint8_t(b[at + 1])) << 16) |
           (std::uint32_t(std::uint8_t(b[at + 2])) << 8) | std::uint32_t(std::uint8_t(b[at + 3]));
}

// The picture's bytes and header, or the refusal naming it.
Checked<std::pair<std::string, PngHeader>> decode_png(std::string_view text, std::string_view name) {
    auto bytes = strip_data_url(text);
    if (!bytes) return lib::fail(job_error(kUserLook, std::string(name) + ": не base64"));
    const auto header = png_size(*bytes);
    if (!header) return lib::fail(job_error(kUserLook, std::string(name) + ": не PNG"));
    return std::pair{std::move(*bytes), *header};
}

bool even(std::int64_t v) { return v % 2 == 0; }

}  // namespace

JobError job_error(std::string_view user, std::string detail) { return {std::string(user), std::move(detail)}; }

JobError plan_mismatch(std::size_t index, const std::vector<std::int64_t>& row, std::int64_t previous_end) {
    std::string list = "[";
    for (std::size_t i = 0; i < row.size(); ++i) list += (i ? ", " : "") + num(row[i]);
    list += "]";
    return job_error(kUserPlan, "отрезок " + std::to_string(index) + ": " + list + " после " + num(previous_end));
}

std::optional<std::string> strip_data_url(std::string_view text) {
    constexpr std::string_view kMark = ";base64,";
    // Text without the mark is taken whole, as bare base64.
    if (const auto at = text.find(kMark); at != std::string_view::npos) text.remove_prefix(at + kMark.size());
    auto bytes = lib::base64_decode(text::trim(text));
    if (!bytes) return std::nullopt;
    return std::move(*bytes);
}

std::optional<PngHeader> png_size(std::string_view b) {
    constexpr std::string_view kSignature = "\x89PNG\r\n\x1a\n";
    // 33 bytes cover the 8-byte signature and the whole IHDR chunk: length 4, type 4, data 13,
    // checksum 4. Testing the size first keeps the fixed reads in bounds: width at 16, height at
    // 20 and, after the bit depth, colour type at 25.
    if (b.size() < 33 || b.substr(0, 8) != kSignature || be32(b, 8) != 13 || b.substr(12, 4) != "IHDR")
        return std::nullopt;
    const PngHeader h{be32(b, 16), be32(b, 20), static_cast<std::uint8_t>(b[25])};
    if (h.width == 0 || h.height == 0) return std::nullopt;
    return h;
}

Checked<std::string> decode_png_layer(std::string_view text, std::uint32_t w, std::uint32_t h, bool alpha,
                                      std::string_view name) {
    auto png = decode_png(text, name);
    if (!png) return lib::fail(png.error());
    const auto& header = png->second;
    // The size must match exactly, as nothing is scaled here. With `alpha` false the colour type
    // is not looked at.
    if (header.width != w || header.height != h)
        return lib::fail(job_error(
                kUserLook, std::string(name) + ": " + dims(header.width, header.height) + " вместо " + dims(w, h)));
    if (alpha && !header.has_alpha()) return lib::fail(job_error(kUserLook, std::string(name) + ": без альфы"));
    return std::move(png->first);
}

Checked<std::string> decode_sprite_png(std::string_view text, std::string_view name) {
    auto png = decode_png(text, name);
    if (!png) return lib::fail(png.error());
    const auto& h = png->second;
    // The caller passes no expected size for a sprite; it has to be square, at most 1024 on a
    // side, and have an alpha channel.
    if (h.width > 1024 || h.width != h.height || !h.has_alpha())
        return lib::fail(job_error(kUserLook, std::string(name) + ": " + dims(h.width, h.height) + ", тип цвета " +
                                                      std::to_string(h.colour_type)));
    return std::move(png->first);
}

// Gives one key per row and expresses hiding by position: a hidden row moves to hidden_x and
// repeats the y, alpha and size of the last visible row. Before the first visible row those are
// the track's start values.
Checked<SpriteTrack> check_fx_track(const std::vector<FxRow>& rows, std::uint64_t frames, std::int64_t hidden_x,
                                    std::string_view name) {
    SpriteTrack track;
    track.start_x = hidden_x;
    // This runs before the rows are checked, so the clamp keeps the cast in range and the mask
    // clears the low bit: 5000 becomes 4096 and 33 becomes 32. The loop still refuses such a first
    // row.
    if (!rows.empty())
        track.start_size = static_cast<std::uint32_t>(std::clamp<std::int64_t>(rows[0].d, 2, 4096)) & ~1u;
    std::int64_t y = track.start_y;
    double alpha = track.start_alpha;
    std::uint32_t size = track.start_size;
    // Capping at INT64_MAX keeps a huge count from turning negative in the cast.
    const auto frame_count = static_cast<std::int64_t>(std::min<std::uint64_t>(frames, INT64_MAX));
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const auto& r = rows[i];
        const auto fail = [&](const char* reason) {
            return lib::fail(job_error(kUserPlan, std::string(name) + ", строка " + std::to_string(i) + ": " + reason));
        };
        // Frames must rise strictly, so a repeated frame is refused. With 100 frames the last
        // valid one is 99.
        if (r.frame < 0 || r.frame >= frame_count || (i > 0 && r.frame <= rows[i - 1].frame))
            return fail("кадр не по порядку или за концом");
        if (!even(r.d) || r.d < 2 || r.d > 4096) return fail("размер");
        // NaN compares false with everything, so without isfinite it would pass both alpha range
        // tests.
        if (std::llabs(r.x) > 65536 || std::llabs(r.y) > 65536 || !std::isfinite(r.alpha) || r.alpha < 0 || r.alpha > 1)
            return fail("место или прозрачность");
        // Visibility is decided on alpha rounded to four places: 0.12346 becomes 0.1235, while
        // 0.00004 becomes 0 and hides the sprite.
        const double rounded = std::round(r.alpha * 10000) / 10000;
        if (rounded > 0) {
            y = r.y;
            alpha = rounded;
            size = static_cast<std::uint32_t>(r.d);
            track.keys.push_back({r.frame, r.x, y, alpha, size});
        } else {
            track.keys.push_back({r.frame, hidden_x, y, alpha, size});
        }
    }
    return track;
}

Checked<WebcamLook> check_webcam_layout(const RawWebcam& look, std::uint32_t sw, std::uint32_t sh) {
    // The camera must lie wholly on the stage: at stage width 1920, one 320 wide may start at x =
    // 1600 but not at 1601. Its size must be even; its position need not be.
    if (!even(look.w) || look.w < 16 || look.w > sw || !even(look.h) || look.h < 16 || look.h > sh || look.x < 0 ||
        look.y < 0 || look.x + look.w > sw || look.y + look.h > sh)
        return lib::fail(
                job_error(kUserPlan, "камера " + dims(look.w, look.h) + " в " + num(look.x) + "," + num(look.y)));
    const auto& c = look.crop;
    // The crop is x, y, width, height. The camera's own frame size is not passed in, so the right
    // and bottom edges are only held to 16384.
    if (c[0] < 0 || c[1] < 0 || c[2] < 16 || c[3] < 16 || c[0] + c[2] > 16384 || c[1] + c[3] > 16384)
        return lib::fail(job_error(kUserPlan, "кадр камеры " + num(c[0]) + "," + num(c[1]) + " " + dims(c[2], c[3])));
    const auto w = static_cast<std::uint32_t>(look.w), h = static_cast<std::uint32_t>(look.h);
    auto mask = decode_png_layer(look.mask_png, w, h, true, "маска камеры");
    if (!mask) return lib::fail(mask.error());
    WebcamLook out{std::move(*mask),
                   std::nullopt,
                   static_cast<std::uint32_t>(look.x),
                   static_cast<std::uint32_t>(look.y),
                   w,
                   h,
                   static_cast<std::uint32_t>(c[0]),
                   static_cast<std::uint32_t>(c[1]),
                   static_cast<std::uint32_t>(c[2]),
                   static_cast<std::uint32_t>(c[3])};
    // The ring is optional, but when present it must have the mask's size and an alpha channel
    // too.
    if (look.ring_png) {
        auto ring = decode_png_layer(*look.ring_png, w, h, true, "обводка камеры");
        if (!ring) return lib::fail(ring.error());
        out.ring = std::move(*ring);
    }
    return out;
}

Checked<std::vector<WebcamLook>> check_webcam_layouts(const std::vector<RawWebcam>& looks, std::uint32_t sw,
                                                      std::uint32_t sh) {
    std::vector<WebcamLook> out;
    for (const auto& look : looks) {
        auto checked = check_webcam_layout(look, sw, sh);
        if (!checked) return lib::fail(checked.error());
        // Results keep the input order, so out[i] belongs to looks[i]. One bad look refuses the
        // whole list.
        out.push_back(std::move(*checked));
    }
    return out;
}

namespace {

// x, y, w, h even, inside the source picture and at least 2×2.
bool fits_source(std::int64_t x, std::int64_t y, std::int64_t w, std::int64_t h, std::uint32_t vw, std::uint32_t vh) {
    return even(x) && even(y) && even(w) && even(h) && x >= 0 && y >= 0 && w >= 2 && h >= 2 && x + w <= vw &&
           y + h <= vh;
}

}  // namespace

Checked<std::vector<BlurSpan>> check_blur_runs(const std::vector<std::vector<std::int64_t>>& rows, std::uint64_t frames,
                                               std::uint32_t vw, std::uint32_t vh) {
    if (rows.size() > 4000) return lib::fail(job_error(kUserBig, "размытий " + std::to_string(rows.size())));
    std::vector<BlurSpan> out;
    std::int64_t previous = 0;
    const auto frame_count = static_cast<std::int64_t>(frames);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const auto& r = rows[i];
        // Each row must hold at least eight values in this order, since they are read by index
        // without a length test.
        const std::int64_t from = r[0], to = r[1], x = r[2], y = r[3], w = r[4], h = r[5], kind = r[6], size = r[7];
        // For kind 0 the limit is a quarter of the shorter side, less 1, and at least 1: 100×60
        // gives 14, 4×4 gives 1. Kind 1 allows the whole shorter side, here 60. Another kind
        // leaves 0, which no size can meet.
        std::int64_t largest = 0;
        if (kind == 0)
            largest = std::max<std::int64_t>(std::min(w, h) / 4, 2) - 1;
        else if (kind == 1)
            largest = std::min(w, h);
        // `to` acts as an exclusive end: it may equal the frame count, and after a span 0 to 50
        // the next may start at 50 but not at 49. Gaps are allowed.
        const bool ok = fits_source(x, y, w, h, vw, vh) && (kind == 0 || kind == 1) && to <= frame_count &&
                        from >= previous && to > from && size >= 1 && size <= largest && (kind == 0 || size >= 2);
        if (!ok) return lib::fail(job_error(kUserPlan, "размытие, отрезок " + std::to_string(i)));
        out.push_back({from, to, static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y),
                       static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h), static_cast<std::uint32_t>(size),
                       kind == 1});
        previous = to;
    }
    return out;
}

Checked<SpotPlan> check_spot(const RawSpot& spot, std::uint64_t frames, std::uint32_t vw, std::uint32_t vh) {
    if (spot.runs.size() > 4000 || spot.masks.size() > 4000)
        return lib::fail(job_error(kUserBig, "прожекторов слишком много"));
    SpotPlan plan;
    std::vector<PngHeader> sizes;
    // Masks are decoded first, used or not, because the spans refer to them by index. sizes[i]
    // describes plan.masks[i].
    for (std::size_t i = 0; i < spot.masks.size(); ++i) {
        const auto name = "маска прожектора " + std::to_string(i);
        auto png = decode_png(spot.masks[i], name);
        if (!png) return lib::fail(png.error());
        if (!png->second.has_alpha()) return lib::fail(job_error(kUserLook, name + ": без альфы"));
        sizes.push_back(png->second);
        plan.masks.push_back(std::move(png->first));
    }
    std::int64_t previous = 0;
    for (std::size_t i = 0; i < spot.runs.size(); ++i) {
        const auto& r = spot.runs[i];
        const std::int64_t from = r[0], to = r[1], x = r[2], y = r[3], w = r[4], h = r[5], dim = r[6], mask = r[7];
        // `mask` is an index into the masks, or -1 for none. Its range test has to come before the
        // size comparison below, which indexes `sizes`; a 200×100 span needs a mask of exactly
        // 200×100.
        const bool ok = fits_source(x, y, w, h, vw, vh) && to <= static_cast<std::int64_t>(frames) &&
                        from >= previous && to > from && dim >= 10 && dim <= 95 && mask >= -1 &&
                        mask < static_cast<std::int64_t>(sizes.size());
        if (!ok) return lib::fail(job_error(kUserPlan, "прожектор, отрезок " + std::to_string(i)));
        if (mask >= 0 && (sizes[mask].width != w || sizes[mask].height != h))
            return lib::fail(job_error(kUserLook, "маска прожектора " + num(mask) + ": не размером области"));
        plan.spans.push_back({mask >= 0 ? std::optional<std::uint64_t>(mask) : std::nullopt, from, to,
                              static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y),
                              static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h),
                              static_cast<std::uint32_t>(dim)});
        previous = to;
    }
    return plan;
}

bool is_music_copy_name(std::string_view name) {
    if (name.empty() || name.size() > 300 || name.front() == '.') return false;
    // The explicit length 4 makes the NUL part of the set; without it the view would end after the
    // backslash. Refusing separators and the colon keeps a path out of the name.
    if (name.find_first_of(std::string_view("/:\\\0", 4)) != std::string_view::npos) return false;
    if (name.find(".video-music-") == std::string_view::npos) return false;
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return false;
    // The extension is compared in lower case, so a.video-music-1.MP3 passes and
    // a.video-music-1.txt does not.
    const auto ext = text::lower_ascii(name.substr(dot + 1));
    for (const char* known : {"mp3", "m4a", "aac", "wav", "ogg", "flac", "opus"})
        if (ext == known) return true;
    return false;
}

Checked<std::vector<ExportMusicBlock>> check_music(const std::vector<RawMusic>& blocks, std::uint64_t total_ms) {
    if (blocks.size() > 64) return lib::fail(job_error(kUserBig, "блоков музыки " + std::to_string(blocks.size())));
    std::vector<ExportMusicBlock> out;
    const auto total = static_cast<std::int64_t>(std::min<std::uint64_t>(total_ms, INT64_MAX));
    // Blocks are not compared with each other, so they may overlap and come in any order.
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        const auto& b = blocks[i];
        if (!is_music_copy_name(b.file))
            return lib::fail(job_error(kUserOld, "музыка, блок " + std::to_string(i) + ": имя файла"));
        // Subtracting at_ms from the total, instead of adding at_ms and len_ms, cannot overflow
        // once at_ms >= 0 holds. With a total of 10000, a block at 8000 may last 2000 but not
        // 2001. The offset may reach 24 hours and each fade 10 seconds.
        const bool ok = b.at_ms >= 0 && b.len_ms > 0 && b.len_ms <= total - b.at_ms && b.offset_ms >= 0 &&
                        b.offset_ms <= 86'400'000 && b.volume >= 0 && b.volume <= 100 && b.fade_in_ms >= 0 &&
                        b.fade_in_ms <= 10'000 && b.fade_out_ms >= 0 && b.fade_out_ms <= 10'000;
        if (!ok) return lib::fail(job_error(kUserPlan, "музыка, блок " + std::to_string(i)));
        out.push_back({b.file, std::nullopt, static_cast<std::uint64_t>(b.at_ms), static_cast<std::uint64_t>(b.len_ms),
                       static_cast<std::uint64_t>(b.offset_ms), static_cast<std::uint64_t>(b.fade_in_ms),
                       static_cast<std::uint64_t>(b.fade_out_ms), static_cast<std::uint32_t>(b.volume), b.duck});
    }
    return out;
}

}  // namespace video_export
