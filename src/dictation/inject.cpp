#include "dictation/inject.h"

#include <array>
#include <chrono>
#include <thread>

#include "lib/text.h"
#include "platform/clipboard.h"
#include "platform/desktop_input.h"

namespace inject {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto kModifierWait = 600ms;
constexpr auto kOwnerAnswer = 1000ms;
// A target that never asks for the pasted text still gets its clipboard back.
constexpr auto kFetchWait = 3000ms;
constexpr std::size_t kBatchChars = 64;

constexpr std::array<std::string_view, 18> kTerminals = {"xterm",          "uxterm",      "gnome-terminal-server",
                                                         "gnome-terminal", "konsole",     "xfce4-terminal",
                                                         "terminator",     "tilix",       "alacritty",
                                                         "kitty",          "urxvt",       "rxvt",
                                                         "st-256color",    "lxterminal",  "mate-terminal",
                                                         "qterminal",      "terminology", "org.wezfurlong.wezterm"};

const char* const kFocusLost = "фокус ушёл в другое окно";

bool target_is_active(const dictation::TargetWindow& target) {
    const auto now = platform::active_window();
    return now && now->id == target.window;
}

void wait_for_modifiers() {
    const auto began = Clock::now();
    while (platform::modifier_keys_down() && Clock::now() - began < kModifierWait) std::this_thread::sleep_for(15ms);
}

lib::Status type_text(const std::string& text, const dictation::TargetWindow& target) {
    bool first = true;
    for (const auto& batch : typing_batches(text)) {
        if (!first) std::this_thread::sleep_for(4ms);
        first = false;
        // Keys go wherever the focus is: a window that lost it gets no more.
        if (!target_is_active(target)) return lib::fail(kFocusLost);
        if (auto typed = platform::type_chars(batch); !typed) return typed;
    }
    return {};
}

lib::Status paste(const std::string& text, const dictation::TargetWindow& target) {
    std::optional<std::string> saved;
    if (auto read = platform::clipboard::read_text(kOwnerAnswer); read) saved = *read;
    if (auto put = clipboard_insert(text); !put) return put;
    if (!target_is_active(target)) {
        if (saved) (void)clipboard_insert(*saved);
        return lib::fail(kFocusLost);
    }
    if (auto pressed = platform::press_paste(is_terminal(platform::window_class(target.window))); !pressed) {
        if (saved) (void)clipboard_insert(*saved);
        return pressed;
    }
    if (saved) {
        (void)platform::clipboard::wait_fetched(kFetchWait);
        (void)clipboard_insert(*saved);
    }
    return {};
}

}  // namespace

lib::Status clipboard_insert(const std::string& text) { return platform::clipboard::write_text(text); }

bool is_terminal(const std::vector<std::string>& window_class) {
    for (const auto& name : window_class) {
        const auto lower = text::lower_ascii(name);
        for (const auto t : kTerminals)
            if (lower == t) return true;
    }
    return false;
}

std::vector<std::u32string> typing_batches(std::string_view text) {
    std::vector<std::u32string> out;
    const auto points = text::decode_utf8(text::make_valid(text)).value_or(std::vector<char32_t>{});
    std::u32string batch;
    for (const char32_t c : points) {
        if (c == U'\r') continue;
        batch.push_back(c);
        if (batch.size() == kBatchChars) out.push_back(std::exchange(batch, {}));
    }
    if (!batch.empty()) out.push_back(std::move(batch));
    return out;
}

lib::Status paste_via_clipboard(const std::string& text, const dictation::TargetWindow& target) {
    if (text.empty()) return lib::fail("пустой текст");
    if (!target_is_active(target)) return lib::fail(kFocusLost);
    wait_for_modifiers();
    const auto held = platform::clipboard::content(kOwnerAnswer);
    if (!held || *held == platform::clipboard::Content::Other) return type_text(text, target);
    return paste(text, target);
}

}  // namespace inject
