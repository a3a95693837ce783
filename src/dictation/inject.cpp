#include "dictation/inject.h"

#include <algorithm>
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
// How long the target has to fetch the pasted text.
constexpr auto kFetchWait = 3000ms;
constexpr std::size_t kBatchChars = 64;

// Stock X terminals bind no key to the CLIPBOARD; Shift+Insert pastes PRIMARY.
constexpr std::array<std::string_view, 4> kPrimaryTerminals = {"xterm", "uxterm", "urxvt", "rxvt"};
constexpr std::array<std::string_view, 14> kClipboardTerminals = {"gnome-terminal-server",
                                                                  "gnome-terminal",
                                                                  "konsole",
                                                                  "xfce4-terminal",
                                                                  "terminator",
                                                                  "tilix",
                                                                  "alacritty",
                                                                  "kitty",
                                                                  "st-256color",
                                                                  "lxterminal",
                                                                  "mate-terminal",
                                                                  "qterminal",
                                                                  "terminology",
                                                                  "org.wezfurlong.wezterm"};

const char* const kFocusLost = "фокус ушёл в другое окно";
const char* const kNotFetched = "окно не забрало текст из буфера обмена";

template <std::size_t N>
bool named_in(const std::vector<std::string>& window_class, const std::array<std::string_view, N>& names) {
    for (const auto& name : window_class) {
        const std::string lower = text::lower_ascii(name);
        if (std::ranges::find(names, std::string_view(lower)) != names.end()) return true;
    }
    return false;
}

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
    using platform::clipboard::Selection;
    std::optional<std::string> saved;
    if (auto read = platform::clipboard::read_text(kOwnerAnswer); read) saved = *read;
    const auto keys = paste_keys(platform::window_class(target.window));
    const bool primary = keys == platform::PasteKeys::ShiftInsert;
    // The user's selection, which a middle click pastes, comes back as the
    // clipboard does; with none, the dictated text does not stay behind in it.
    std::optional<std::string> saved_primary;
    if (primary)
        if (auto read = platform::clipboard::read_text(kOwnerAnswer, Selection::Primary); read) saved_primary = *read;
    const auto where =
            primary ? platform::clipboard::Selections::ClipboardAndPrimary : platform::clipboard::Selections::Clipboard;
    if (auto put = platform::clipboard::write_text(text, where); !put) return put;
    const auto put_back = [&] {
        if (saved) (void)clipboard_insert(*saved);
        if (primary) (void)platform::clipboard::restore_primary(saved_primary);
    };
    if (!target_is_active(target)) {
        put_back();
        return lib::fail(kFocusLost);
    }
    // A clipboard manager fetches every new text at once: only the target's
    // own fetch after the keys says the text arrived, and only then may the
    // earlier text come back without being pasted in its place.
    platform::clipboard::watch_fetches();
    if (auto pressed = platform::press_paste(keys); !pressed) {
        put_back();
        return pressed;
    }
    // Unfetched, the text stays on the clipboard for the user to paste.
    if (!platform::clipboard::wait_fetched_by(target.window, kFetchWait)) return lib::fail(kNotFetched);
    put_back();
    return {};
}

}  // namespace

lib::Status clipboard_insert(const std::string& text) { return platform::clipboard::write_text(text); }

platform::PasteKeys paste_keys(const std::vector<std::string>& window_class) {
    if (named_in(window_class, kPrimaryTerminals)) return platform::PasteKeys::ShiftInsert;
    if (named_in(window_class, kClipboardTerminals)) return platform::PasteKeys::CtrlShiftV;
    return platform::PasteKeys::CtrlV;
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
