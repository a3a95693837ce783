/*
 * Turns the X server's monitor list into the entries a user picks from. Each monitor gets its
 * identifier from its place in the server's list, then the entries are sorted by position on the
 * desktop and numbered in that order. The number in the name and the identifier can therefore
 * differ, and only the identifier may be used to find a monitor again.
 */
#include "screenrec/outputs.h"

#include <algorithm>
#include <tuple>

#include "ffmpeg/pipe.h"
#include "lib/text.h"
#include "logs/log.h"

namespace screenrec {
namespace {

bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

bool is_invisible(char32_t c) {
    return (c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) || (c >= 0x2060 && c <= 0x206F) || c == 0xFEFF;
}

}  // namespace

std::string clean_model_name(const std::string& raw) {
    const auto points = text::decode_utf8(ffmpeg::lossy_utf8(raw)).value_or(std::vector<char32_t>{});
    std::u32string cleaned, word;
    // The space is added before a word and only after an earlier one, so leading, trailing and
    // repeated blanks leave no trace.
    const auto end_word = [&] {
        if (word.empty()) return;
        if (!cleaned.empty()) cleaned += U' ';
        cleaned += word;
        word.clear();
    };
    for (const char32_t c : points) {
        // Control characters end a word as blanks do, so a tab between two words still separates
        // them; an invisible character is skipped without splitting its word.
        if (text::is_unicode_space(c) || is_control(c)) {
            end_word();
        } else if (!is_invisible(c)) {
            word += c;
        }
    }
    end_word();
    // Lengths count code points, not UTF-8 bytes, so Cyrillic names get the same 40 as Latin ones.
    if (cleaned.size() <= 40) return text::encode_utf8(cleaned);
    std::u32string head = cleaned.substr(0, 39);
    while (!head.empty() && text::is_unicode_space(head.back())) head.pop_back();
    return text::encode_utf8(head) + "…";
}

std::vector<DxgiOutput> outputs_from(const std::vector<platform::XMonitor>& monitors) {
    std::vector<DxgiOutput> out;
    for (std::size_t i = 0; i < monitors.size(); ++i) {
        const auto& m = monitors[i];
        DxgiOutput item;
        item.x = m.x;
        item.y = m.y;
        item.w = m.w;
        item.h = m.h;
        item.output = static_cast<std::uint32_t>(i);
        item.rotation = m.rotation;
        item.primary = m.primary;
        if (m.model) {
            auto model = clean_model_name(*m.model);
            // A name that cleans to nothing leaves the model unset, which keeps an empty part out
            // of the display name.
            if (!model.empty()) item.model = std::move(model);
        }
        out.push_back(std::move(item));
    }
    std::stable_sort(out.begin(), out.end(), [](const DxgiOutput& a, const DxgiOutput& b) {
        return std::tie(a.x, a.y, a.adapter, a.output) < std::tie(b.x, b.y, b.adapter, b.output);
    });
    for (std::size_t n = 0; n < out.size(); ++n) {
        auto& item = out[n];
        // Adapter 0, output 2 gives 2; adapter 1, output 2 would give 258.
        item.index = item.adapter * 256 + item.output % 256;
        item.name = "Экран " + std::to_string(n + 1);
        if (item.model) item.name += " · " + *item.model;
        item.name += " · " + std::to_string(item.w) + "×" + std::to_string(item.h);
        if (item.primary) item.name += " · основной";
    }
    return out;
}

std::vector<DxgiOutput> dxgi_outputs() {
    auto monitors = platform::x_monitors();
    if (!monitors) {
        logs::warn("запись экрана: XRandR не ответил: " + monitors.error());
        return {};
    }
    return outputs_from(*monitors);
}

}  // namespace screenrec
