#include "screenrec/windows/ffmpeg_log.h"

#include <charconv>
#include <cstdlib>
#include <vector>

#include "lib/text.h"
#include "storage/fsutil.h"

namespace screenrec::windows {
namespace {

std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start <= text.size()) {
        auto end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        auto line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

// A whole piece as a decimal floating-point number (sign, digits, fraction, exponent).
std::optional<double> parse_number(std::string_view piece) {
    if (piece.empty()) return std::nullopt;
    std::string_view body = piece;
    if (body.front() == '+') body.remove_prefix(1);
    double value = 0;
    const auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), value, std::chars_format::general);
    if (ec != std::errc{} || end != body.data() + body.size()) return std::nullopt;
    return value;
}

}  // namespace

std::optional<std::uint64_t> wallclock_stamp(std::string_view text) {
    for (const auto line : split_lines(text)) {
        const auto points = text::decode_utf8(line);
        if (!points) continue;
        std::u32string piece;
        const auto try_piece = [&]() -> std::optional<std::uint64_t> {
            const auto value = parse_number(text::trim(text::encode_utf8(piece)));
            piece.clear();
            if (value && *value > 1e15 && *value < 1e17) return static_cast<std::uint64_t>(*value);
            return std::nullopt;
        };
        for (const char32_t c : *points) {
            if (text::is_unicode_space(c) || c == U']') {
                if (auto stamp = try_piece()) return stamp;
            } else {
                piece += c;
            }
        }
        if (auto stamp = try_piece()) return stamp;
    }
    return std::nullopt;
}

std::optional<std::string> ffmpeg_log_tail(const std::filesystem::path& log) {
    const auto bytes = fsutil::read_work_file(log);
    if (!bytes || !text::is_valid_utf8(*bytes)) return std::nullopt;
    const auto lines = split_lines(*bytes);
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
        std::string line = text::trim(*it);
        if (line.empty() || wallclock_stamp(line)) continue;
        while (line.starts_with('[')) {
            const auto close = line.find("] ", 1);
            if (close == std::string::npos) break;
            line = text::trim(std::string_view(line).substr(close + 2));
        }
        const auto points = text::decode_utf8(line).value_or(std::vector<char32_t>{});
        if (points.size() <= 200) return line;
        return text::encode_utf8(std::u32string(points.begin(), points.begin() + 200));
    }
    return std::nullopt;
}

}  // namespace screenrec::windows
