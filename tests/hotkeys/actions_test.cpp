// Stored combinations, the bare-key check, the combination parse and the mode.
#include <gtest/gtest.h>

#include "hotkeys/actions.h"
#include "platform/shortcut.h"

namespace {

using nlohmann::json;

TEST(HotkeyBinding, DefaultsNoneAndBlanks) {
    // Picked by position: index 1 has a default combination and index 2 has none, which the table
    // relies on. Reordering the list would break the expectations below.
    const auto& capture = hotkeys::CONFIGURABLE[1];
    const auto& record = hotkeys::CONFIGURABLE[2];
    // Both actions get the same stored value. "none", in any case and with spaces around it,
    // switches the action off even where a default exists. Blank text and values that are not text
    // fall back to the default, which for the second action is nothing.
    const struct {
        json stored;
        std::optional<std::string> capture, record;
    } cases[] = {
            {nullptr, "shift+PrintScreen", std::nullopt}, {"none", std::nullopt, std::nullopt},
            {"NONE", std::nullopt, std::nullopt},         {" None ", std::nullopt, std::nullopt},
            {"", "shift+PrintScreen", std::nullopt},      {"   ", "shift+PrintScreen", std::nullopt},
            {5, "shift+PrintScreen", std::nullopt},       {" ctrl+F5 ", "ctrl+F5", "ctrl+F5"},
    };
    for (const auto& c : cases) {
        json settings = json::object();
        // The null row leaves the whole "hotkeys" section out, covering settings that were never
        // saved.
        if (!c.stored.is_null()) settings["hotkeys"] = {{"capture", c.stored}, {"record_sound", c.stored}};
        EXPECT_EQ(hotkeys::binding(settings, capture), c.capture) << c.stored;
        EXPECT_EQ(hotkeys::binding(settings, record), c.record) << c.stored;
    }
    const auto all = hotkeys::bindings(json::object());
    EXPECT_EQ(all.at("dictate"), "ctrl+shift+space");
    // The map holds empty text for an action without a combination, where binding() gives an empty
    // optional.
    EXPECT_EQ(all.at("rec_stop"), "");
    EXPECT_EQ(hotkeys::defaults().at("capture"), "shift+PrintScreen");
}

TEST(HotkeyBareKeyCheck, TableOfCases) {
    // Shift alone does not make a letter acceptable, since shift+KeyA is ordinary typing, but
    // service keys pass without a modifier. The F keys run from F1 to F24, so F0 and F25 fail.
    // This check does not validate names: "win+KeyD" passes here and is refused later by the
    // parse.
    const std::pair<const char*, bool> cases[] = {
            {"shift+KeyA", false},
            {"KeyA", false},
            {"shift+PrintScreen", true},
            {"F24", true},
            {"Pause", true},
            {"ScrollLock", true},
            {"F25", false},
            {"F0", false},
            {"win+KeyD", true},
            {"Meta+x", true},
            {"ctrl+shift+space", true},
            {"f1", true},
            {"shift + End", true},
            {"Fx", false},
    };
    for (const auto& [combo, passes] : cases) EXPECT_EQ(hotkeys::passes_bare_key_check(combo), passes) << combo;
}

TEST(ShortcutParse, SameShortcutForCaseSpacingAndOrder) {
    const auto a = platform::parse_shortcut("ctrl+shift+space");
    const auto b = platform::parse_shortcut("Shift + Ctrl + Space");
    const auto c = platform::parse_shortcut("CONTROL+SHIFT+SPACE");
    ASSERT_TRUE(a && b && c);
    EXPECT_EQ(*a, *b);
    EXPECT_EQ(*a, *c);
    EXPECT_EQ(a->key, "space");
    EXPECT_EQ(a->modifiers, platform::kModCtrl | platform::kModShift);
    // The right side holds X keysym names, which can differ a lot from the typed ones: PageDown
    // becomes "Next" and ArrowUp becomes "Up". Letters come out in lower case.
    const std::pair<const char*, const char*> keys[] = {
            {"alt+KeyQ", "q"},
            {"ctrl+7", "7"},
            {"super+F13", "F13"},
            {"ctrl+NumpadAdd", "KP_Add"},
            {"ctrl+NUM5", "KP_5"},
            {"cmdorctrl+ArrowUp", "Up"},
            {"ctrl+`", "grave"},
            {"ctrl+PageDown", "Next"},
            {"ctrl+MediaPlayPause", "XF86AudioPlay"},
            {"Pause", "Pause"},
    };
    for (const auto& [text, key] : keys) {
        const auto s = platform::parse_shortcut(text);
        ASSERT_TRUE(s) << text << ": " << s.error();
        EXPECT_EQ(s->key, key) << text;
    }
}

TEST(ShortcutParse, Failures) {
    // In turn: a key before its modifier, an empty part, modifiers without a key, empty text, an
    // unknown modifier, an unknown key and an F key past F24.
    for (const char* text : {"KeyA+ctrl", "ctrl++KeyA", "ctrl+shift", "", "win+KeyD", "ctrl+KeyAA", "ctrl+F25"}) {
        EXPECT_FALSE(platform::parse_shortcut(text)) << text;
    }
}

TEST(HotkeyMode, OnlyExactHoldAndToggle) {
    // The comparison is exact, unlike that of the combinations: "Toggle" with a capital, a number
    // and a missing value each give Hybrid.
    const std::pair<json, hotkeys::HotkeyMode> cases[] = {
            {json::object(), hotkeys::HotkeyMode::Hybrid},
            {{{"dictation", {{"mode", "hold"}}}}, hotkeys::HotkeyMode::Hold},
            {{{"dictation", {{"mode", "toggle"}}}}, hotkeys::HotkeyMode::Toggle},
            {{{"dictation", {{"mode", "Toggle"}}}}, hotkeys::HotkeyMode::Hybrid},
            {{{"dictation", {{"mode", 2}}}}, hotkeys::HotkeyMode::Hybrid},
    };
    for (const auto& [settings, mode] : cases) EXPECT_EQ(hotkeys::mode_of(settings), mode) << settings;
}

}  // namespace
