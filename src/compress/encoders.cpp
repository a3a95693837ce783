#include "compress/encoders.h"

#include <algorithm>
#include <array>

#include "lib/text.h"

namespace compress {
namespace fs = std::filesystem;

namespace {

EncoderRow row(std::string name, std::vector<std::string> args, std::string label) {
    return {std::move(name), std::move(args), std::move(label)};
}

std::vector<EncoderRow> hevc_rows() {
    return {
            row("hevc_nvenc", {"-c:v", "hevc_nvenc", "-preset", "p5", "-rc", "vbr", "-cq", "28", "-tag:v", "hvc1"},
                "H.265 · NVENC (NVIDIA)"),
            row("hevc_amf", {"-c:v", "hevc_amf", "-rc", "cqp", "-qp_i", "28", "-qp_p", "28", "-tag:v", "hvc1"},
                "H.265 · AMF (AMD)"),
            row("hevc_qsv", {"-c:v", "hevc_qsv", "-global_quality", "28", "-tag:v", "hvc1"},
                "H.265 · QuickSync (Intel)"),
    };
}

bool name_char_allowed(char32_t c) {
    if (c == U' ' || c == U'(' || c == U')' || c == U'-' || c == U'.' || c == U'_') return true;
    return text::is_letter_or_number(c);
}

// The file name without its last extension; a leading dot alone is no extension.
std::optional<std::string> stem_of(const fs::path& path) {
    const std::string name = path.filename().string();
    if (name.empty() || name == "." || name == "..") return std::nullopt;
    const auto dot = name.rfind('.');
    std::string stem = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
    if (!text::is_valid_utf8(stem)) return std::nullopt;
    return stem;
}

}  // namespace

std::vector<EncoderRow> hardware_rows(std::string_view codec) {
    const std::string c = text::lower_ascii(codec);
    if (c == "av1") {
        std::vector<EncoderRow> rows = {
                row("av1_nvenc", {"-c:v", "av1_nvenc", "-preset", "p5", "-rc", "vbr", "-cq", "32"},
                    "AV1 · NVENC (NVIDIA)"),
                row("av1_amf", {"-c:v", "av1_amf", "-rc", "cqp", "-qp_i", "32", "-qp_p", "32"}, "AV1 · AMF (AMD)"),
                row("av1_qsv", {"-c:v", "av1_qsv", "-global_quality", "32"}, "AV1 · QuickSync (Intel)"),
        };
        for (auto& r : hevc_rows()) rows.push_back(std::move(r));
        return rows;
    }
    if (c == "h264") {
        return {
                row("h264_nvenc", {"-c:v", "h264_nvenc", "-preset", "p5", "-rc", "vbr", "-cq", "25"},
                    "H.264 · NVENC (NVIDIA)"),
                row("h264_amf", {"-c:v", "h264_amf", "-rc", "cqp", "-qp_i", "25", "-qp_p", "25"}, "H.264 · AMF (AMD)"),
                row("h264_qsv", {"-c:v", "h264_qsv", "-global_quality", "25"}, "H.264 · QuickSync (Intel)"),
        };
    }
    return hevc_rows();
}

EncoderRow cpu_row() { return row("libx264", {"-c:v", "libx264", "-preset", "veryfast", "-crf", "25"}, "H.264 · CPU"); }

std::string output_suffix(const config::Config& settings) {
    if (const auto s = config::get_str(settings, "compression.suffix"); s && text::is_valid_utf8(*s)) {
        std::string trimmed = text::trim(*s);
        if (!trimmed.empty()) return trimmed;
    }
    return "_compressed";
}

std::string codec_setting(const config::Config& settings) {
    const auto c = config::get_str(settings, "compression.codec");
    if (c && (*c == "av1" || *c == "h264" || *c == "h265")) return *c;
    return "h265";
}

bool suffix_allowed(std::string_view suffix) {
    const auto chars = text::decode_utf8(suffix);
    if (!chars || chars->size() > 80 || suffix.ends_with('.')) return false;
    return std::all_of(chars->begin(), chars->end(), name_char_allowed);
}

bool is_video_source(const fs::path& path) {
    static constexpr std::array<std::string_view, 19> kExts = {
            "ts",  "mp4", "mov", "mkv", "avi", "m4v", "wmv",  "flv",  "mpg",  "mts",
            "3gp", "ogv", "vob", "mxf", "asf", "f4v", "webm", "mpeg", "m2ts",
    };
    const std::string name = path.filename().string();
    if (name.empty() || name == "..") return false;
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return false;
    const std::string ext = name.substr(dot + 1);
    if (!text::is_valid_utf8(ext)) return false;
    return std::find(kExts.begin(), kExts.end(), text::lower_ascii(ext)) != kExts.end();
}

bool is_compression_output(const fs::path& path, std::string_view suffix) {
    const auto stem = stem_of(path);
    if (!stem) return false;
    for (std::size_t start = 0;;) {
        const auto dot = stem->find('.', start);
        if (stem->substr(start, dot - start) == "part") return true;
        if (dot == std::string::npos) break;
        start = dot + 1;
    }
    const std::string wanted = text::is_valid_utf8(suffix) ? text::trim(suffix) : std::string(suffix);
    if (wanted.empty()) return false;
    std::string base = text::trim(*stem);
    // Only the end is trimmed: a stem that begins with blanks keeps them.
    base = stem->substr(0, stem->find(base) + base.size());
    if (base.ends_with(')')) {
        const auto open = base.rfind(" (");
        if (open != std::string::npos) {
            const std::string digits = base.substr(open + 2, base.size() - open - 3);
            if (!digits.empty() &&
                std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
                base = base.substr(0, open);
        }
    }
    return base.ends_with(wanted);
}

std::string thread_count(const std::vector<std::string>& args, unsigned processors) {
    const bool cpu = std::any_of(args.begin(), args.end(),
                                 [](const std::string& a) { return a == "libx264" || a == "libx265"; });
    if (!cpu) return "0";
    if (processors == 0) return "2";
    if (processors < 2) return "1";
    return std::to_string(std::clamp(processors - 1, 1u, 4u));
}

}  // namespace compress
